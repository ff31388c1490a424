// A D-Bus session bus of the test's own and a small double of the desktop's global-shortcuts
// portal on it. The bus is a real dbus-daemon without service files (nothing is started on
// demand, so "no portal" is certain); the double owns org.freedesktop.portal.Desktop on its
// own connection and speaks the portal's protocol: Request objects at
// /org/freedesktop/portal/desktop/request/<sender>/<token> answering with Response(u, a{sv}),
// Session objects at .../session/<sender>/<token>, BindShortcuts answering with "shortcuts",
// and Activated on the test's word. It answers each request BEFORE the method returns (a
// fast portal may), so a client that subscribes to Response too late never sees it.
//
// Both live on the test's main loop (the test pumps it); every wait is bounded.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace portaltest {

// A private session bus; DBUS_SESSION_BUS_ADDRESS names it while it lives.
class PrivateBus {
public:
    PrivateBus() = default;
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    ~PrivateBus();

    // Starts dbus-daemon with a configuration in folder; false (with a message on stderr) when
    // it cannot.
    bool Start(const std::string& folder);
    const std::string& Address() const { return address_; }

private:
    GPid pid_ = 0;
    std::string address_;
    std::string oldAddress_;
    bool hadOldAddress_ = false;
};

class PortalDouble {
public:
    // How the double answers.
    struct Answers {
        uint32_t createResponse = 0;  // Response code of CreateSession (0 granted, 1 cancelled, 2 ended)
        uint32_t bindResponse = 0;  // Response code of BindShortcuts
        bool bindGrants = true;  // BindShortcuts' results name the requested shortcuts (else none)
        bool holdBind = false;  // BindShortcuts gets no Response until the request is closed
    };
    struct Binding {
        std::string client;  // the caller's unique name
        std::string session;
        std::string shortcutId;
        std::string description;
        std::string preferredTrigger;
    };

    PortalDouble() = default;
    PortalDouble(const PortalDouble&) = delete;
    PortalDouble& operator=(const PortalDouble&) = delete;
    ~PortalDouble();

    // Connects to the bus, exports the objects and owns the portal's name.
    bool Start(const std::string& busAddress);

    // Emits Activated(session, shortcutId, timestamp, {}) to the session's client; false when
    // the session is unknown.
    bool EmitActivated(const std::string& session, const std::string& shortcutId);
    // The user changed the session's shortcuts at the desktop: ShortcutsChanged with the ids
    // that remain.
    bool EmitShortcutsChanged(const std::string& session, const std::vector<std::string>& ids);
    // The desktop ends a session: Session::Closed.
    bool CloseSession(const std::string& session);

    Answers answers;
    std::vector<std::string> sessions;  // created, in order
    std::vector<std::string> closedSessions;  // closed by their client (Session.Close)
    std::vector<std::string> closedRequests;  // withdrawn by their client (Request.Close)
    std::vector<Binding> bindings;  // BindShortcuts calls, in order
    std::vector<std::string> heldRequests;  // BindShortcuts requests left unanswered
    std::vector<std::string> faults;  // protocol faults of the client, for the test to show

    GDBusConnection* Connection() const { return bus_; }

private:
    static void OnMethod(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                         const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* OnGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                   GError**, gpointer);
    void CreateSession(const std::string& sender, GVariant* parameters, GDBusMethodInvocation* invocation);
    void BindShortcuts(const std::string& sender, GVariant* parameters, GDBusMethodInvocation* invocation);
    // The request path for sender and the options' handle_token; empty (a fault recorded) when
    // the token is missing or not a valid path element.
    std::string RequestPath(const std::string& sender, GVariant* options, const char* method);
    void Respond(const std::string& client, const std::string& request, uint32_t code, GVariant* results);
    void ExportClosable(const std::string& path, GDBusInterfaceInfo* info);
    std::string ClientOf(const std::string& session) const;

    GDBusConnection* bus_ = nullptr;  // owned
    GDBusNodeInfo* node_ = nullptr;  // owned
    std::vector<guint> objects_;
    std::vector<std::pair<std::string, std::string>> sessionClients_;  // session, client
};

}  // namespace portaltest
