/*
 * Keeps the saved login: the name through the config.ini functions under [user], and the password
 * as a libsecret item matched by its application and account attributes. A load reads the name and
 * any plain pass. A plain pass is first stored in the Secret Service and deleted from the file
 * only after that store succeeds; without one, the stored password is looked up instead. A save
 * writes the name, drops a plain pass, clears a previous account's item, then stores or clears the
 * new one. The async forms hand a heap operation to the pending libsecret call, whose callback
 * takes it back and frees it.
 */
#include "config/Credentials.h"

#include "config/Config.h"
#include "util/Log.h"
#include "util/Text.h"

#include <libsecret/secret.h>

#include <atomic>
#include <optional>
#include <utility>

namespace {

constexpr char16_t kUserSection[] = u"user";
constexpr char16_t kNameKey[] = u"name";
constexpr char16_t kPlainPasswordKey[] = u"pass";
constexpr char kApplication[] = "kelp-client";
constexpr size_t kMaxAccountNameUnits = 259;

// Items are found by their two attributes alone (DONT_MATCH_NAME), so an item that a user
// made with `secret-tool store application kelp-client account NAME` counts as well.
const SecretSchema* PasswordSchema()
{
    // Built once on first use; a function-local static is initialised exactly once even with
    // several threads. The entry with a nullptr name ends the attribute list.
    static const SecretSchema schema = {
            .name = "org.kelp.Client.Password",
            .flags = SECRET_SCHEMA_DONT_MATCH_NAME,
            .attributes = {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                           {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
            .reserved = 0,
            .reserved1 = nullptr,
            .reserved2 = nullptr,
            .reserved3 = nullptr,
            .reserved4 = nullptr,
            .reserved5 = nullptr,
            .reserved6 = nullptr,
            .reserved7 = nullptr,
    };
    return &schema;
}

// Deleter for owned GErrors; unique_ptr never calls it on null, so an error-free call needs no
// check.
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// libsecret hands out passwords in memory that it wipes on release.
struct SecretFree {
    void operator()(gchar* password) const { secret_password_free(password); }
};
using SecretPtr = std::unique_ptr<gchar, SecretFree>;

// A null error counts as not cancelled. A cancelled call is the caller's choice, so it is never
// reported.
bool IsCancelled(const GError* error) { return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

// Said once per process: without a Secret Service every save would say it again.
void ReportNoSecretService(const GError* error)
{
    // exchange returns the old value, so of several threads only the first to get here sees false
    // and logs. Cancelled errors return before the exchange and do not use up the single report.
    static std::atomic<bool> said{false};
    if (IsCancelled(error) || said.exchange(true))
        return;
    // A store can fail with no GError, hence the fallback text.
    LogWarning("no Secret Service answers (%s): passwords are neither saved nor loaded",
               error ? error->message : "unknown error");
}

// The item's display label, e.g. account "player1" gives "Kelp Client password for player1";
// lookups never match on it.
std::string Label(const std::string& account) { return "Kelp Client password for " + account; }

// --- Configuration side -------------------------------------------------------------------

std::u16string SavedName() { return GetConfigString(kUserSection, kNameKey, u""); }

// The empty default makes "no pass key" and "empty pass" the same case: nothing to migrate.
std::u16string PlainPassword() { return GetConfigString(kUserSection, kPlainPasswordKey, u""); }

// Called once the Secret Service holds the password: only now may the plain copy go. It
// goes only if it is still the copy that was stored.
void RemovePlainPasswordAfterMigration(const std::u16string& migrated)
{
    // Compared against the file as it is now, so a pass value changed since the load began is left
    // alone.
    if (PlainPassword() == migrated)
        DeleteConfigString(kUserSection, kPlainPasswordKey);
}

// --- Asynchronous operations ----------------------------------------------------------------

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// Owned by the pending libsecret call between release() and its callback. credentials carries the
// name and the plain or looked-up password on to done.
struct LoadOperation {
    SavedCredentials credentials;
    std::function<void(SavedCredentials)> done;
    std::unique_ptr<GCancellable, GObjectUnref> cancellable;
};

// The operation is freed when this returns, whether or not done runs. Checking cancellation here
// keeps both results and errors from reaching done after Cancel.
void FinishLoad(std::unique_ptr<LoadOperation> operation)
{
    if (g_cancellable_is_cancelled(operation->cancellable.get()))
        return;
    operation->done(std::move(operation->credentials));
}

void OnMigrationStored(GObject*, GAsyncResult* result, gpointer data)
{
    // Takes back the ownership that LoadCredentialsAsync released; without this the operation
    // would leak.
    std::unique_ptr<LoadOperation> operation(static_cast<LoadOperation*>(data));
    GError* rawError = nullptr;
    const bool stored = secret_password_store_finish(result, &rawError);
    ErrorPtr error(rawError);
    // A failed store keeps the plain pass in the file, so the next load tries the migration again.
    if (stored)
        RemovePlainPasswordAfterMigration(operation->credentials.password);
    else
        ReportNoSecretService(error.get());
    // Either way the caller gets the password: stored, or still in the file.
    FinishLoad(std::move(operation));
}

void OnLookedUp(GObject*, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<LoadOperation> operation(static_cast<LoadOperation*>(data));
    GError* rawError = nullptr;
    SecretPtr password(secret_password_lookup_finish(result, &rawError));
    ErrorPtr error(rawError);
    // An error wins over any password. No error and no password means no item, so password stays
    // empty; it was empty to get here.
    if (error)
        ReportNoSecretService(error.get());
    else if (password)
        operation->credentials.password = Utf8ToWide(password.get());
    FinishLoad(std::move(operation));
}

// nameWritten is settled synchronously before the libsecret call starts, so the callback can
// combine both halves into one result.
struct SaveOperation {
    std::function<void(bool)> done;
    bool nameWritten = false;
};

void FinishSave(gboolean ok, GError* rawError, gpointer data)
{
    // The shared end of the store and clear callbacks: it owns the operation and the error from
    // here on.
    std::unique_ptr<SaveOperation> operation(static_cast<SaveOperation*>(data));
    ErrorPtr error(rawError);
    if (!ok)
        ReportNoSecretService(error.get());
    if (operation->done)
        operation->done(operation->nameWritten && ok);
}

void OnSaveStored(GObject*, GAsyncResult* result, gpointer data)
{
    GError* error = nullptr;
    const gboolean ok = secret_password_store_finish(result, &error);
    FinishSave(ok, error, data);
}

void OnSaveCleared(GObject*, GAsyncResult* result, gpointer data)
{
    GError* error = nullptr;
    secret_password_clear_finish(result, &error);  // false also when there was nothing to clear
    FinishSave(error == nullptr, error, data);
}

// Carries no operation; a failure to clear the previous account is only logged and does not change
// the save's result.
void OnPreviousCleared(GObject*, GAsyncResult* result, gpointer)
{
    GError* rawError = nullptr;
    secret_password_clear_finish(result, &rawError);
    ErrorPtr error(rawError);
    if (error)
        ReportNoSecretService(error.get());
}

// The configuration half of a save, shared by both forms: writes the name and drops a
// plain password. Returns whether the name was written; previousAccount is set to a
// different name saved before, whose stored password is no longer the saved one.
bool SaveNameAndDropStale(std::u16string_view name, std::optional<std::u16string>& previousAccount)
{
    // Read before the write, so this is the name being replaced.
    const std::u16string previous = SavedName();
    const bool nameWritten = SetConfigString(kUserSection, kNameKey, name);
    if (!PlainPassword().empty())
        DeleteConfigString(kUserSection, kPlainPasswordKey);
    // Only when the new name was actually written; otherwise the old name is still saved and its
    // password still belongs to it.
    if (nameWritten && !previous.empty() && previous != name)
        previousAccount = previous;
    return nameWritten;
}

}  // namespace

// Takes a reference of its own, so the request and the LoadOperation can drop theirs in either
// order.
CredentialsRequest::CredentialsRequest(GCancellable* cancellable)
        : cancellable_(cancellable ? G_CANCELLABLE(g_object_ref(cancellable)) : nullptr)
{
}

CredentialsRequest& CredentialsRequest::operator=(CredentialsRequest&& other) noexcept
{
    if (this != &other) {
        // Cancels the load this object held before, so its callback never runs once that load is
        // no longer watched.
        Cancel();
        cancellable_ = std::move(other.cancellable_);
    }
    return *this;
}

CredentialsRequest::~CredentialsRequest() { Cancel(); }

void CredentialsRequest::Cancel()
{
    // A default-constructed or moved-from request holds null; then this does nothing.
    if (cancellable_)
        g_cancellable_cancel(cancellable_.get());
}

bool StoreAccountPassword(std::u16string_view account, std::u16string_view password)
{
    const std::string accountText = WideToUtf8(account);
    const std::string secret = WideToUtf8(password);
    GError* rawError = nullptr;
    const bool stored = secret_password_store_sync(
            PasswordSchema(), SECRET_COLLECTION_DEFAULT, Label(accountText).c_str(), secret.c_str(), nullptr, &rawError,
            "application", kApplication, "account", accountText.c_str(), nullptr);
    ErrorPtr error(rawError);
    if (!stored)
        ReportNoSecretService(error.get());
    return stored;
}

bool LookupAccountPassword(std::u16string_view account, std::u16string& password, bool& found)
{
    const std::string accountText = WideToUtf8(account);
    GError* rawError = nullptr;
    SecretPtr secret(secret_password_lookup_sync(PasswordSchema(), nullptr, &rawError, "application", kApplication,
                                                 "account", accountText.c_str(), nullptr));
    ErrorPtr error(rawError);
    // Reset first, so an error leaves found false; password is touched only when an item exists.
    found = false;
    if (error) {
        ReportNoSecretService(error.get());
        return false;
    }
    if (secret) {
        password = Utf8ToWide(secret.get());
        found = true;
    }
    return true;
}

bool ClearAccountPassword(std::u16string_view account)
{
    const std::string accountText = WideToUtf8(account);
    GError* rawError = nullptr;
    // The boolean result is false also when nothing matched, so only an error counts as failure
    // and a missing item is success.
    secret_password_clear_sync(PasswordSchema(), nullptr, &rawError, "application", kApplication, "account",
                               accountText.c_str(), nullptr);
    ErrorPtr error(rawError);
    if (error) {
        ReportNoSecretService(error.get());
        return false;
    }
    return true;
}

SavedCredentials LoadCredentials()
{
    SavedCredentials credentials{SavedName(), PlainPassword()};
    if (!credentials.password.empty()) {
        // If the store fails, the plain password is still returned and stays in the file.
        if (StoreAccountPassword(credentials.name, credentials.password))
            RemovePlainPasswordAfterMigration(credentials.password);
        return credentials;
    }
    bool found = false;
    // Its result is ignored: on failure the password simply stays empty.
    LookupAccountPassword(credentials.name, credentials.password, found);
    return credentials;
}

CredentialsRequest LoadCredentialsAsync(std::function<void(SavedCredentials)> done)
{
    auto operation = std::make_unique<LoadOperation>();
    operation->credentials = {SavedName(), PlainPassword()};
    operation->done = std::move(done);
    operation->cancellable.reset(g_cancellable_new());
    CredentialsRequest request(operation->cancellable.get());
    // Taken before release(), after which operation no longer points at the object.
    GCancellable* cancellable = operation->cancellable.get();
    const std::string account = WideToUtf8(operation->credentials.name);
    // A plain pass means migrate; its callback delivers that same password whether or not the
    // store succeeds.
    if (!operation->credentials.password.empty()) {
        const std::string secret = WideToUtf8(operation->credentials.password);
        // The operation is owned by the pending call from here on; its callback frees it.
        secret_password_store(PasswordSchema(), SECRET_COLLECTION_DEFAULT, Label(account).c_str(), secret.c_str(),
                              cancellable, OnMigrationStored, operation.release(), "application", kApplication,
                              "account", account.c_str(), nullptr);
    } else {
        secret_password_lookup(PasswordSchema(), cancellable, OnLookedUp, operation.release(), "application",
                               kApplication, "account", account.c_str(), nullptr);
    }
    return request;
}

bool SaveCredentials(std::u16string_view name, std::u16string_view password)
{
    std::optional<std::u16string> previousAccount;
    const bool nameWritten = SaveNameAndDropStale(name, previousAccount);
    // The previous account's item is cleared first, and its result does not count toward the
    // return value.
    if (previousAccount)
        ClearAccountPassword(*previousAccount);
    // E.g. name "player1" with password "" removes that item; the result is then nameWritten &&
    // the clear succeeded.
    const bool passwordKept = password.empty() ? ClearAccountPassword(name) : StoreAccountPassword(name, password);
    return nameWritten && passwordKept;
}

void SaveCredentialsAsync(std::u16string_view name, std::u16string_view password, std::function<void(bool)> done)
{
    auto operation = std::make_unique<SaveOperation>();
    operation->done = std::move(done);
    std::optional<std::u16string> previousAccount;
    operation->nameWritten = SaveNameAndDropStale(name, previousAccount);
    if (previousAccount) {
        const std::string previous = WideToUtf8(*previousAccount);
        // No cancellable here, so the save runs to its end even if nobody waits for it.
        secret_password_clear(PasswordSchema(), nullptr, OnPreviousCleared, nullptr, "application", kApplication,
                              "account", previous.c_str(), nullptr);
    }
    const std::string account = WideToUtf8(name);
    if (password.empty()) {
        // Ownership goes to the clear's callback; the return keeps the store below from running
        // too.
        secret_password_clear(PasswordSchema(), nullptr, OnSaveCleared, operation.release(), "application",
                              kApplication, "account", account.c_str(), nullptr);
        return;
    }
    const std::string secret = WideToUtf8(password);
    secret_password_store(PasswordSchema(), SECRET_COLLECTION_DEFAULT, Label(account).c_str(), secret.c_str(), nullptr,
                          OnSaveStored, operation.release(), "application", kApplication, "account", account.c_str(),
                          nullptr);
}

bool IsAcceptableAccountName(std::u16string_view name)
{
    // Counts UTF-16 units: 259 passes, 260 fails.
    if (name.size() > kMaxAccountNameUnits)
        return false;
    for (char16_t unit : name) {
        // Rejects C0 controls (0x00-0x1F), DEL (0x7F) and C1 controls (0x80-0x9F). Lone surrogates
        // are not checked.
        if (unit <= 0x1f || (unit >= 0x7f && unit <= 0x9f))
            return false;
    }
    return true;
}

bool ForgetCredentials()
{
    // Read first, because the name key is deleted below.
    const std::u16string name = SavedName();
    bool ok = true;
    if (!PlainPassword().empty())
        ok = DeleteConfigString(kUserSection, kPlainPasswordKey) && ok;
    ok = DeleteConfigString(kUserSection, kNameKey) && ok;
    ok = ClearAccountPassword(name) && ok;
    return ok;
}
