// Hot keys through the desktop's global-shortcuts portal. One binding is one small state
// machine on the main loop:
//   connect to the session bus -> read the interface's "version" (the portal exists and
//   offers global shortcuts; this also starts a D-Bus-activated portal) -> ask the bus for
//   the portal's unique name (every signal is taken from that sender only) ->
//   CreateSession -> its Request's Response -> BindShortcuts -> its Response -> bound:
//   Activated signals of our session and shortcut post WM_HOTKEY.
// It ends once, as granted (HOTKEY_REGISTERED), refused (HOTKEY_REFUSED) or unavailable
// (HOTKEY_UNAVAILABLE), posted as WM_HOTKEYSTATE; a granted key that the desktop withdraws
// (its session closed, or the shortcut removed by the user) is posted again as refused.
//
// Why each failure is told as an informational log line (G_MESSAGES_DEBUG=DmMain shows them):
// the window already says what it means to the player.
#define G_LOG_DOMAIN "DmMain"
#include "dm/DMGlobalShortcuts.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "dm/DMHWnd.h"
#include "dm/DMHotKey.h"
#include "dm/DMInternal.h"

namespace DM {

namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kShortcutsInterface[] = "org.freedesktop.portal.GlobalShortcuts";
constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";
constexpr char kSessionInterface[] = "org.freedesktop.portal.Session";
// Only the probes are bounded: a request may wait as long as the user takes to answer the
// desktop's dialog, and its Response is a signal that no time-out covers.
constexpr int kProbeTimeoutMs = 25000;

// Calls started whose callback has not run yet. A binding that goes away leaves its calls to
// end as cancelled; this count tells when the last of those callbacks has run.
int g_callsInFlight = 0;

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
struct GFree {
    void operator()(gchar* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

// One signal subscription, ended with its holder.
class SignalSubscription {
public:
    SignalSubscription() = default;
    SignalSubscription(const SignalSubscription&) = delete;
    SignalSubscription& operator=(const SignalSubscription&) = delete;
    ~SignalSubscription() { reset(); }
    void reset(GDBusConnection* bus = nullptr, guint id = 0)
    {
        if (id_)
            g_dbus_connection_signal_unsubscribe(bus_.get(), id_);
        bus_.reset(bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr);
        id_ = id;
    }

private:
    GRef<GDBusConnection> bus_;
    guint id_ = 0;
};

// The element of a request or session path that stands for the caller: its unique name
// without the leading ':' and with '_' for '.'.
std::string SenderElement(const char* uniqueName)
{
    std::string sender = uniqueName && *uniqueName == ':' ? uniqueName + 1 : (uniqueName ? uniqueName : "");
    std::replace(sender.begin(), sender.end(), '.', '_');
    return sender;
}

// A fresh token for a request or a session: a valid path element, never reused in this
// process, hard to guess for anyone else on the bus.
std::string NewToken()
{
    static unsigned counter = 0;
    char token[48];
    snprintf(token, sizeof token, "dm%u_%08x", ++counter, g_random_int());
    return token;
}

// Whether a list of shortcuts (a(sa{sv}), as the portal sends them) names id.
bool NamesShortcut(GVariant* shortcuts, const std::string& id)
{
    if (!shortcuts || !g_variant_is_of_type(shortcuts, G_VARIANT_TYPE("a(sa{sv})")))
        return false;
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const gchar* name = nullptr;
    GVariant* properties = nullptr;
    bool found = false;
    while (!found && g_variant_iter_next(&iter, "(&s@a{sv})", &name, &properties)) {
        found = id == name;
        g_variant_unref(properties);
    }
    return found;
}

class PortalBinding {
public:
    PortalBinding(HWND hWnd, int id, UINT modifiers, UINT vk, std::string shortcutId, std::string description,
                  std::string trigger)
            : hwnd_(hWnd), id_(id), modifiers_(modifiers), vk_(vk), shortcutId_(std::move(shortcutId)),
              description_(std::move(description)), trigger_(std::move(trigger)), cancel_(g_cancellable_new())
    {
    }
    PortalBinding(const PortalBinding&) = delete;
    PortalBinding& operator=(const PortalBinding&) = delete;
    ~PortalBinding()
    {
        // In this order: stop what is in flight (its callbacks then see "cancelled" and never
        // touch this object), drop the subscriptions, tell the portal, release the bus.
        g_cancellable_cancel(cancel_.get());
        response_.reset();
        activated_.reset();
        changed_.reset();
        closed_.reset();
        CloseAtDesktop();
    }

    HWND Window() const { return hwnd_; }
    int Id() const { return id_; }

    void Start()
    {
        // A connection of its own: the desktop ties the session to the connection that made it,
        // so the session ends with this binding even when a Close is lost. The address is the
        // session bus's at this moment. (Resolving it is a file look-up; only a desktop without
        // any session bus address would make GIO try to launch one.)
        GError* raw = nullptr;
        GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancel_.get(), &raw));
        ErrorPtr error(raw);
        if (!address) {
            g_info("global shortcuts: no session bus: %s", error ? error->message : "?");
            End(HOTKEY_UNAVAILABLE);
            return;
        }
        auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        ++g_callsInFlight;
        g_dbus_connection_new_for_address(address.get(), flags, nullptr, cancel_.get(), &PortalBinding::OnConnected,
                                          this);
    }

private:
    enum class Stage { Connecting, Probing, Owner, Creating, Binding, Bound, Ended };

    // Each callback's first step: finish the call; a cancelled one means the binding is gone.
    static bool Cancelled(const GError* error)
    {
        return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    }

    static void OnConnected(GObject*, GAsyncResult* result, gpointer self)
    {
        --g_callsInFlight;
        GError* raw = nullptr;
        GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &raw);
        ErrorPtr error(raw);
        if (Cancelled(error.get()))
            return;
        static_cast<PortalBinding*>(self)->Connected(bus, error.get());
    }
    void Connected(GDBusConnection* bus, const GError* error)
    {
        if (!bus) {
            g_info("global shortcuts: cannot connect to the session bus: %s", error ? error->message : "?");
            End(HOTKEY_UNAVAILABLE);
            return;
        }
        bus_.reset(bus);  // the reference new_for_address handed over
        stage_ = Stage::Probing;
        // The portal service may be started by the bus for this call; a desktop without the
        // interface answers with an error (unknown service, interface or property).
        Call("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kShortcutsInterface, "version"), "(v)",
             kProbeTimeoutMs, &PortalBinding::OnReply<&PortalBinding::Probed>);
    }

    // Finishes a call and hands its reply (null on failure) to a member; a cancelled call means
    // the binding is gone, and nothing of it is touched.
    template <void (PortalBinding::*Handler)(GVariant*, const GError*)>
    static void OnReply(GObject* source, GAsyncResult* result, gpointer self)
    {
        --g_callsInFlight;
        GError* raw = nullptr;
        VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
        ErrorPtr error(raw);
        if (Cancelled(error.get()))
            return;
        (static_cast<PortalBinding*>(self)->*Handler)(reply.get(), error.get());
    }

    // Hands a signal's parameters to a member.
    template <void (PortalBinding::*Handler)(GVariant*)>
    static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                         gpointer self)
    {
        (static_cast<PortalBinding*>(self)->*Handler)(parameters);
    }

    // Listens, through subscription, to the portal's signal (only its unique name may send it).
    template <void (PortalBinding::*Handler)(GVariant*)>
    void Subscribe(SignalSubscription& subscription, const char* interface, const char* member, const char* path)
    {
        subscription.reset(bus_.get(), g_dbus_connection_signal_subscribe(
                                               bus_.get(), portalOwner_.c_str(), interface, member, path, nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, &OnSignal<Handler>, this, nullptr));
    }
    void Call(const char* interface, const char* method, GVariant* args, const char* replyType, int timeoutMs,
              GAsyncReadyCallback done)
    {
        ++g_callsInFlight;
        g_dbus_connection_call(bus_.get(), kPortalName, kPortalPath, interface, method, args, G_VARIANT_TYPE(replyType),
                               G_DBUS_CALL_FLAGS_NONE, timeoutMs, cancel_.get(), done, this);
    }

    void Probed(GVariant* reply, const GError* error)
    {
        if (!reply) {
            g_info("global shortcuts: the desktop portal does not offer them: %s", error ? error->message : "?");
            End(HOTKEY_UNAVAILABLE);
            return;
        }
        stage_ = Stage::Owner;
        ++g_callsInFlight;
        g_dbus_connection_call(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetNameOwner", g_variant_new("(s)", kPortalName), G_VARIANT_TYPE("(s)"),
                               G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, cancel_.get(),
                               &PortalBinding::OnReply<&PortalBinding::OwnerKnown>, this);
    }

    void OwnerKnown(GVariant* reply, const GError* error)
    {
        if (!reply) {
            g_info("global shortcuts: the desktop portal went away: %s", error ? error->message : "?");
            End(HOTKEY_UNAVAILABLE);
            return;
        }
        const gchar* owner = nullptr;
        g_variant_get(reply, "(&s)", &owner);
        portalOwner_ = owner;
        CreateSession();
    }

    void CreateReplied(GVariant* reply, const GError* error) { RequestReplied(reply, error, createPath_); }
    void BindReplied(GVariant* reply, const GError* error) { RequestReplied(reply, error, bindPath_); }
    // computedPath: the path this request was given when it started.
    void RequestReplied(GVariant* reply, const GError* error, const std::string& computedPath)
    {
        if (!reply) {
            g_info("global shortcuts: the desktop portal failed: %s", error ? error->message : "?");
            End(HOTKEY_UNAVAILABLE);
            return;
        }
        // The request's real path. A portal that predates computed paths may name another one;
        // then listen there instead, unless its Response already came.
        const gchar* handle = nullptr;
        g_variant_get(reply, "(&o)", &handle);
        if (computedPath != handle && requestPath_ == computedPath) {
            requestPath_ = handle;
            SubscribeResponse();
        }
    }

    // Starts a portal request: listens to its Response BEFORE calling (a fast portal answers
    // before the call returns) and hands back the options with its handle_token.
    GVariantBuilder* BeginRequest()
    {
        const std::string token = NewToken();
        requestPath_ = std::string(kPortalPath) + "/request/" +
                       SenderElement(g_dbus_connection_get_unique_name(bus_.get())) + "/" + token;
        SubscribeResponse();
        GVariantBuilder* options = g_variant_builder_new(G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        return options;
    }
    void SubscribeResponse()
    {
        Subscribe<&PortalBinding::Responded>(response_, kRequestInterface, "Response", requestPath_.c_str());
    }

    void CreateSession()
    {
        stage_ = Stage::Creating;
        GVariantBuilder* options = BeginRequest();
        g_variant_builder_add(options, "{sv}", "session_handle_token", g_variant_new_string(NewToken().c_str()));
        GVariant* args = g_variant_new("(a{sv})", options);
        g_variant_builder_unref(options);
        createPath_ = requestPath_;
        Call(kShortcutsInterface, "CreateSession", args, "(o)", G_MAXINT,
             &PortalBinding::OnReply<&PortalBinding::CreateReplied>);
    }

    void BindShortcuts()
    {
        stage_ = Stage::Binding;
        GVariantBuilder* options = BeginRequest();
        GVariantBuilder shortcut;
        g_variant_builder_init(&shortcut, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&shortcut, "{sv}", "description", g_variant_new_string(description_.c_str()));
        g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger", g_variant_new_string(trigger_.c_str()));
        GVariantBuilder shortcuts;
        g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
        g_variant_builder_add(&shortcuts, "(sa{sv})", shortcutId_.c_str(), &shortcut);
        // No parent window: the desktop shows its dialog on its own.
        GVariant* args = g_variant_new("(oa(sa{sv})sa{sv})", sessionPath_.c_str(), &shortcuts, "", options);
        g_variant_builder_unref(options);
        bindPath_ = requestPath_;
        Call(kShortcutsInterface, "BindShortcuts", args, "(o)", G_MAXINT,
             &PortalBinding::OnReply<&PortalBinding::BindReplied>);
    }

    void Responded(GVariant* parameters)
    {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
            return;
        guint32 code = 2;
        GVariant* rawResults = nullptr;
        g_variant_get(parameters, "(u@a{sv})", &code, &rawResults);
        VariantPtr results(rawResults);
        // One answer per request.
        response_.reset();
        requestPath_.clear();
        if (code != 0) {
            // 1: the user cancelled the dialog; 2: the desktop ended the request otherwise.
            g_info("global shortcuts: the desktop did not grant \"%s\" (response %u)", shortcutId_.c_str(), code);
            End(HOTKEY_REFUSED);
            return;
        }
        if (stage_ == Stage::Creating)
            SessionCreated(results.get());
        else if (stage_ == Stage::Binding)
            ShortcutsBound(results.get());
    }

    void SessionCreated(GVariant* results)
    {
        // "session_handle" is a string by the interface's definition; some portals send an
        // object path. Either must be a valid path.
        VariantPtr handle(g_variant_lookup_value(results, "session_handle", nullptr));
        const gchar* path = nullptr;
        if (handle && (g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_STRING) ||
                       g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_OBJECT_PATH)))
            path = g_variant_get_string(handle.get(), nullptr);
        if (!path || !g_variant_is_object_path(path)) {
            g_info("global shortcuts: the desktop created no session");
            End(HOTKEY_UNAVAILABLE);
            return;
        }
        sessionPath_ = path;
        Subscribe<&PortalBinding::SessionClosed>(closed_, kSessionInterface, "Closed", sessionPath_.c_str());
        Subscribe<&PortalBinding::Activated>(activated_, kShortcutsInterface, "Activated", kPortalPath);
        Subscribe<&PortalBinding::ShortcutsChanged>(changed_, kShortcutsInterface, "ShortcutsChanged", kPortalPath);
        BindShortcuts();
    }

    void ShortcutsBound(GVariant* results)
    {
        // Granted only when the desktop bound our shortcut: it may bind none of them.
        VariantPtr shortcuts(g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
        const bool bound = NamesShortcut(shortcuts.get(), shortcutId_);
        if (!bound) {
            g_info("global shortcuts: the desktop bound no \"%s\"", shortcutId_.c_str());
            End(HOTKEY_REFUSED);
            return;
        }
        stage_ = Stage::Bound;
        PostMessageW(hwnd_, WM_HOTKEYSTATE, WPARAM(id_), LPARAM(HOTKEY_REGISTERED));
    }

    void Activated(GVariant* parameters)
    {
        // Another session's or another shortcut's activation is not ours.
        if (stage_ != Stage::Bound || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})")))
            return;
        const gchar* session = nullptr;
        const gchar* id = nullptr;
        g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
        if (sessionPath_ == session && shortcutId_ == id)
            PostMessageW(hwnd_, WM_HOTKEY, WPARAM(id_), MAKELPARAM(modifiers_ & 0x0F, vk_));
    }

    void ShortcutsChanged(GVariant* parameters)
    {
        // The user may take our shortcut away in the desktop's settings; a window that the
        // button hides then could not come back.
        if (stage_ != Stage::Bound || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))")))
            return;
        const gchar* session = nullptr;
        GVariant* rawShortcuts = nullptr;
        g_variant_get(parameters, "(&o@a(sa{sv}))", &session, &rawShortcuts);
        VariantPtr shortcuts(rawShortcuts);
        if (sessionPath_ != session || NamesShortcut(shortcuts.get(), shortcutId_))
            return;
        g_info("global shortcuts: \"%s\" was removed at the desktop", shortcutId_.c_str());
        End(HOTKEY_REFUSED);
    }

    void SessionClosed(GVariant*)
    {
        g_info("global shortcuts: the desktop closed the session of \"%s\"", shortcutId_.c_str());
        sessionPath_.clear();  // nothing left to close
        End(HOTKEY_REFUSED);
    }

    // The one way to end: stop listening and tell the window once.
    void End(UINT state)
    {
        if (stage_ == Stage::Ended)
            return;
        stage_ = Stage::Ended;
        g_cancellable_cancel(cancel_.get());
        response_.reset();
        activated_.reset();
        changed_.reset();
        closed_.reset();
        // Nothing of ours stays open at the desktop once we stop listening.
        CloseAtDesktop();
        PostMessageW(hwnd_, WM_HOTKEYSTATE, WPARAM(id_), LPARAM(state));
    }

    // Withdraws the awaited request and closes the session, if any.
    void CloseAtDesktop()
    {
        if (bus_ && !requestPath_.empty())
            CallPortalNoReply(requestPath_.c_str(), kRequestInterface, "Close");
        if (bus_ && !sessionPath_.empty())
            CallPortalNoReply(sessionPath_.c_str(), kSessionInterface, "Close");
        // The flush holds the connection until those calls are written: a connection that
        // goes away first would drop them.
        if (bus_ && (!requestPath_.empty() || !sessionPath_.empty()))
            g_dbus_connection_flush(bus_.get(), nullptr, nullptr, nullptr);
        requestPath_.clear();
        sessionPath_.clear();
    }

    void CallPortalNoReply(const char* path, const char* interface, const char* method)
    {
        // Why no reply: the binding is going away and nothing would read it.
        g_dbus_connection_call(bus_.get(), portalOwner_.empty() ? kPortalName : portalOwner_.c_str(), path, interface,
                               method, nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr,
                               nullptr);
    }

    HWND hwnd_;
    int id_;
    UINT modifiers_;
    UINT vk_;
    std::string shortcutId_;
    std::string description_;
    std::string trigger_;
    GRef<GCancellable> cancel_;
    GRef<GDBusConnection> bus_;
    Stage stage_ = Stage::Connecting;
    std::string portalOwner_;  // the portal's unique name: the only sender we listen to
    std::string requestPath_;  // the request whose Response is awaited
    std::string createPath_;  // the paths computed for the two requests
    std::string bindPath_;
    std::string sessionPath_;  // the session, once created
    SignalSubscription response_;
    SignalSubscription activated_;
    SignalSubscription changed_;
    SignalSubscription closed_;
};

std::vector<std::unique_ptr<PortalBinding>> g_bindings;  // main thread only

}  // namespace

bool DMIsWaylandSession()
{
    const char* type = std::getenv("XDG_SESSION_TYPE");
    if (type && std::strcmp(type, "wayland") == 0)
        return true;
    if (type && std::strcmp(type, "x11") == 0)
        return false;
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return display && *display;
}

void DMPortalBind(HWND hWnd, int id, UINT modifiers, UINT virtKey, const std::string& shortcutId,
                  const std::string& description, const std::string& trigger)
{
    DMPortalUnbind(hWnd, id);
    g_bindings.push_back(
            std::make_unique<PortalBinding>(hWnd, id, modifiers, virtKey, shortcutId, description, trigger));
    g_bindings.back()->Start();
}

bool DMPortalUnbind(HWND hWnd, int id)
{
    auto it = std::find_if(g_bindings.begin(), g_bindings.end(), [&](const std::unique_ptr<PortalBinding>& b) {
        return b->Window() == hWnd && b->Id() == id;
    });
    if (it == g_bindings.end())
        return false;
    g_bindings.erase(it);
    return true;
}

int DMPortalCallsInFlight() { return g_callsInFlight; }

void DMPortalWindowDestroyed(HWND hWnd)
{
    g_bindings.erase(std::remove_if(g_bindings.begin(), g_bindings.end(),
                                    [&](const std::unique_ptr<PortalBinding>& b) { return b->Window() == hWnd; }),
                     g_bindings.end());
}

}  // namespace DM
