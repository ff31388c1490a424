// The saved login: the account name lives in config.ini ([user] name), its password in
// the desktop's Secret Service (libsecret; attributes application=kelp-client and
// account=<name>), never in a file of the client.
//
// A plain `pass` value that an older config.ini still holds is moved into the Secret
// Service on the next load and removed from the file only after the Secret Service has
// stored it. Without a Secret Service the password is simply not kept (stderr says so once
// per process); everything else goes on working. Nothing here prints a password.
//
// The asynchronous forms are for the UI thread, which must never wait on D-Bus (a locked
// keyring may prompt); their callbacks run later on the calling thread's thread-default
// GLib main context, never inside the call. The synchronous forms block and are for tools
// and tests.
// Failures are results: false, or a load without a password; nothing throws.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct SavedCredentials {
    std::u16string name;
    std::u16string password;  // empty when none is saved or none can be read
};

// Cancels the load it was returned for when destroyed (or on Cancel): the callback then
// never runs. An owner that may die before the answer keeps this object as a member.
class CredentialsRequest {
public:
    CredentialsRequest() = default;
    explicit CredentialsRequest(GCancellable* cancellable);  // takes a reference of its own
    CredentialsRequest(CredentialsRequest&&) noexcept = default;
    CredentialsRequest& operator=(CredentialsRequest&& other) noexcept;
    ~CredentialsRequest();
    void Cancel();

private:
    struct Unref {
        void operator()(GCancellable* cancellable) const { g_object_unref(cancellable); }
    };
    std::unique_ptr<GCancellable, Unref> cancellable_;
};

// Load: the saved name and its password (migrating a plain `pass` first).
SavedCredentials LoadCredentials();
[[nodiscard]] CredentialsRequest LoadCredentialsAsync(std::function<void(SavedCredentials)> done);

// Save: name into config.ini, password into the Secret Service (an empty password removes
// the stored one). A plain `pass` left in config.ini is removed, since it is no longer the
// saved password, and so is the stored password of a previous, different name. True when
// the name was written and the password stored.
bool SaveCredentials(std::u16string_view name, std::u16string_view password);
// done (may be empty) gets the same result; the save runs to its end even if nobody waits.
void SaveCredentialsAsync(std::u16string_view name, std::u16string_view password, std::function<void(bool)> done);

// Whether an account name that came from outside (the portal's account service, a page) may
// be kept and offered: at most 259 UTF-16 units, as config.ini keeps no longer value, and no
// control character (U+0000-U+001F, U+007F-U+009F), which would end or garble the line it is
// written on and could hide what the name really is. The empty name passes.
bool IsAcceptableAccountName(std::u16string_view name);

// Forget: removes the name from config.ini and the password from the Secret Service.
bool ForgetCredentials();

// The Secret Service item of one account, for the functions above and for tests.
bool StoreAccountPassword(std::u16string_view account, std::u16string_view password);
// False when no Secret Service answered; found is false when it holds nothing for account.
bool LookupAccountPassword(std::u16string_view account, std::u16string& password, bool& found);
bool ClearAccountPassword(std::u16string_view account);
