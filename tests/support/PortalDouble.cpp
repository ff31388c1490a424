/*
 * Stands in for the desktop portal's GlobalShortcuts service on a D-Bus daemon of the test's own.
 * PrivateBus::Start launches dbus-daemon with a config that has no service directories and points
 * DBUS_SESSION_BUS_ADDRESS at it; PortalDouble::Start then connects to that address, exports the
 * GlobalShortcuts object and takes the portal name, so a client started afterwards finds it.
 * Incoming calls are recorded in the double's public lists (sessions, bindings, closed objects,
 * faults) and answered with Response signals whose codes come from answers. Tests then push
 * Activated, ShortcutsChanged and Closed signals to the client that owns a session.
 */
#include "support/PortalDouble.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace portaltest {

namespace {

// The freedesktop portal's name and path, under which the double registers itself.
constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";

// The interfaces as far as the double implements them.
constexpr char kIntrospection[] = R"XML(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/>
      <arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <signal name="Activated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
</node>)XML";

// A bus with no service directories: only what a test starts is on it.
constexpr char kBusConfig[] = R"XML(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)XML";

// Turns a unique bus name into a path element for the request and session paths: ":1.42" becomes
// "1_42"; a name without the colon only has its dots replaced.
std::string SenderElement(const std::string& uniqueName)
{
    std::string sender = !uniqueName.empty() && uniqueName[0] == ':' ? uniqueName.substr(1) : uniqueName;
    std::replace(sender.begin(), sender.end(), '.', '_');
    return sender;
}

// Object path elements allow only ASCII letters, digits and underscore and cannot be empty; a
// token failing this would make an invalid path.
bool ValidPathElement(const std::string& text)
{
    if (text.empty())
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// The string for key, borrowed through "&s" and copied into the result; a null dict or a missing
// key gives "".
std::string LookupString(GVariant* dict, const char* key)
{
    const gchar* value = nullptr;
    if (dict && g_variant_lookup(dict, key, "&s", &value))
        return value;
    return {};
}

}  // namespace

// --- the private bus -------------------------------------------------------------------------

PrivateBus::~PrivateBus()
{
    // The environment goes back to its state before Start: the old address is restored, or the
    // variable is removed when none existed.
    if (hadOldAddress_)
        setenv("DBUS_SESSION_BUS_ADDRESS", oldAddress_.c_str(), 1);
    else if (!address_.empty())
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // The child was spawned with DO_NOT_REAP_CHILD, so it is waited for here and its pid released,
    // leaving no zombie.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        g_spawn_close_pid(pid_);
    }
}

bool PrivateBus::Start(const std::string& folder)
{
    const std::string config = folder + "/private-bus.conf";
    // The config is written into the test's folder, truncating one left there by an earlier run.
    std::ofstream(config, std::ios::trunc) << kBusConfig;
    std::string program = "dbus-daemon", configArg = "--config-file=" + config, nofork = "--nofork",
                print = "--print-address=1";
    // g_spawn wants mutable char*, hence the named strings; --print-address=1 sends the address to
    // the stdout pipe read below.
    char* argv[] = {program.data(), configArg.data(), nofork.data(), print.data(), nullptr};
    int out = -1;
    GError* error = nullptr;
    // The daemon goes with the test if the test dies.
    auto dieWithParent = [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); };
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                  dieWithParent, nullptr, &pid_, nullptr, &out, nullptr, &error)) {
        fprintf(stderr, "cannot start dbus-daemon: %s\n", error ? error->message : "?");
        g_clear_error(&error);
        return false;
    }
    // The address line; the daemon writes it once it listens. Bounded by the daemon's end.
    std::string line;
    char c = 0;
    // One byte at a time, stopping at the newline; if the daemon exits first, read returns 0 and
    // the loop ends with what it has.
    while (read(out, &c, 1) == 1 && c != '\n')
        line += c;
    close(out);
    if (line.empty()) {
        fprintf(stderr, "dbus-daemon named no address\n");
        return false;
    }
    address_ = line;
    // The previous address is remembered so the destructor can put it back.
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        oldAddress_ = old, hadOldAddress_ = true;
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    return true;
}

// --- the portal double -------------------------------------------------------------------------

PortalDouble::~PortalDouble()
{
    // Objects are unregistered while the connection is still open, before it is closed and
    // released.
    for (guint id : objects_)
        g_dbus_connection_unregister_object(bus_, id);
    if (bus_) {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    if (node_)
        g_dbus_node_info_unref(node_);
}

bool PortalDouble::Start(const std::string& busAddress)
{
    GError* error = nullptr;
    // A failed introspection parse leaves bus_ null, so the check below reports that error too.
    node_ = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (node_)
        bus_ = g_dbus_connection_new_for_address_sync(
                busAddress.c_str(),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
    if (!bus_) {
        fprintf(stderr, "portal double: %s\n", error ? error->message : "?");
        g_clear_error(&error);
        return false;
    }
    // The vtable is static because GDBus keeps its address while the object stays registered; this
    // is the user data each callback gets back as self.
    static const GDBusInterfaceVTable vtable = {&PortalDouble::OnMethod, &PortalDouble::OnGetProperty, nullptr, {}};
    GDBusInterfaceInfo* shortcuts = g_dbus_node_info_lookup_interface(node_, "org.freedesktop.portal.GlobalShortcuts");
    // Only GlobalShortcuts lives at the portal path; Request and Session objects are exported one
    // by one later through ExportClosable.
    guint id = g_dbus_connection_register_object(bus_, kPortalPath, shortcuts, &vtable, this, nullptr, &error);
    if (!id) {
        fprintf(stderr, "portal double: %s\n", error ? error->message : "?");
        g_clear_error(&error);
        return false;
    }
    objects_.push_back(id);
    // Owned before Start returns: the test's client may ask at once.
    GVariant* reply =
            g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "RequestName", g_variant_new("(su)", kPortalName, 4u /* DO_NOT_QUEUE */),
                                        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    guint32 result = 0;
    // A failed call leaves result 0 with error set; any reply other than primary owner, such as a
    // name already held, reports "taken".
    if (reply) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
    }
    if (result != 1 /* PRIMARY_OWNER */) {
        fprintf(stderr, "portal double: cannot own %s: %s\n", kPortalName, error ? error->message : "taken");
        g_clear_error(&error);
        return false;
    }
    return true;
}

// Dispatches every method of every object the double exports; the two Close methods only record
// the object path they were called on and reply empty, and any other method gets UnknownMethod.
void PortalDouble::OnMethod(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                            const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
{
    auto* portal = static_cast<PortalDouble*>(self);
    const std::string name = method;
    if (g_str_equal(interface, "org.freedesktop.portal.GlobalShortcuts") && name == "CreateSession") {
        portal->CreateSession(sender, parameters, invocation);
    } else if (g_str_equal(interface, "org.freedesktop.portal.GlobalShortcuts") && name == "BindShortcuts") {
        portal->BindShortcuts(sender, parameters, invocation);
    } else if (g_str_equal(interface, "org.freedesktop.portal.Session") && name == "Close") {
        portal->closedSessions.push_back(path);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (g_str_equal(interface, "org.freedesktop.portal.Request") && name == "Close") {
        portal->closedRequests.push_back(path);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
}

GVariant* PortalDouble::OnGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                      GError** error, gpointer)
{
    if (g_str_equal(property, "version"))
        return g_variant_new_uint32(1);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

// Builds the request path the client can predict from its handle_token: sender ":1.42" with token
// "t1" gives "/org/freedesktop/portal/desktop/request/1_42/t1"; a missing or invalid token records
// a fault and gives "".
std::string PortalDouble::RequestPath(const std::string& sender, GVariant* options, const char* method)
{
    const std::string token = LookupString(options, "handle_token");
    if (!ValidPathElement(token)) {
        faults.push_back(std::string(method) + ": no valid handle_token");
        return {};
    }
    return std::string(kPortalPath) + "/request/" + SenderElement(sender) + "/" + token;
}

void PortalDouble::CreateSession(const std::string& sender, GVariant* parameters, GDBusMethodInvocation* invocation)
{
    GVariant* options = g_variant_get_child_value(parameters, 0);
    const std::string request = RequestPath(sender, options, "CreateSession");
    const std::string sessionToken = LookupString(options, "session_handle_token");
    // The tokens were copied into strings, so the options can be released now.
    g_variant_unref(options);
    if (request.empty() || !ValidPathElement(sessionToken)) {
        // RequestPath already recorded a bad handle_token, so this fault is added only when the
        // request path is good, giving one fault per call.
        if (!request.empty())
            faults.push_back("CreateSession: no valid session_handle_token");
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.InvalidArgument",
                                                   "bad tokens");
        return;
    }
    const std::string session = std::string(kPortalPath) + "/session/" + SenderElement(sender) + "/" + sessionToken;
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    // Only a createResponse of 0 exports the session, records it with its caller for ClientOf and
    // puts its handle in the results; any other code answers with empty results.
    if (answers.createResponse == 0) {
        ExportClosable(session, g_dbus_node_info_lookup_interface(node_, "org.freedesktop.portal.Session"));
        sessions.push_back(session);
        sessionClients_.emplace_back(session, sender);
        g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
    }
    // The Response signal goes out before the method's reply, so the client must already listen on
    // the request path it derived from its token.
    Respond(sender, request, answers.createResponse, g_variant_builder_end(&results));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
}

void PortalDouble::BindShortcuts(const std::string& sender, GVariant* parameters, GDBusMethodInvocation* invocation)
{
    const gchar* session = nullptr;
    GVariant* shortcuts = nullptr;
    const gchar* parent = nullptr;
    GVariant* options = nullptr;
    // The &o and &s strings borrow from parameters, while the @ values are new references released
    // below.
    g_variant_get(parameters, "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, &parent, &options);
    const std::string request = RequestPath(sender, options, "BindShortcuts");
    g_variant_unref(options);
    // An unknown session also fails here, since ClientOf gives "" for it.
    if (ClientOf(session) != sender)
        faults.push_back(std::string("BindShortcuts: not the caller's session: ") + session);
    if (request.empty() || ClientOf(session) != sender) {
        g_variant_unref(shortcuts);
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.InvalidArgument",
                                                   "bad request");
        return;
    }
    GVariantBuilder granted;
    g_variant_builder_init(&granted, G_VARIANT_TYPE("a(sa{sv})"));
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const gchar* id = nullptr;
    GVariant* properties = nullptr;
    // Every requested shortcut is recorded in bindings, even when the answer will be an error or
    // held, and echoed back with its preferred trigger as trigger_description.
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
        Binding binding{sender, session, id, LookupString(properties, "description"),
                        LookupString(properties, "preferred_trigger")};
        bindings.push_back(binding);
        GVariantBuilder info;
        g_variant_builder_init(&info, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&info, "{sv}", "description", g_variant_new_string(binding.description.c_str()));
        g_variant_builder_add(&info, "{sv}", "trigger_description",
                              g_variant_new_string(binding.preferredTrigger.c_str()));
        g_variant_builder_add(&granted, "(s@a{sv})", id, g_variant_builder_end(&info));
        g_variant_unref(properties);
    }
    g_variant_unref(shortcuts);
    GVariant* grantedList = g_variant_builder_end(&granted);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    // Only a bindResponse of 0 carries a shortcuts list; with bindGrants false that list is empty.
    if (answers.bindResponse == 0) {
        GVariant* none = g_variant_new_array(G_VARIANT_TYPE("(sa{sv})"), nullptr, 0);
        g_variant_builder_add(&results, "{sv}", "shortcuts", answers.bindGrants ? grantedList : none);
        g_variant_unref(g_variant_ref_sink(none));  // dropped when unused
    }
    GVariant* resultsValue = g_variant_builder_end(&results);
    // Floating values that were not used are sunk and dropped here.
    g_variant_unref(g_variant_ref_sink(grantedList));
    // A held request is exported so the client can Close it, which lands in closedRequests; no
    // Response is sent and the built results are dropped.
    if (answers.holdBind) {
        ExportClosable(request, g_dbus_node_info_lookup_interface(node_, "org.freedesktop.portal.Request"));
        heldRequests.push_back(request);
        g_variant_unref(g_variant_ref_sink(resultsValue));
    } else {
        Respond(sender, request, answers.bindResponse, resultsValue);
    }
    // The request path is returned on every accepted call, held or answered.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
}

void PortalDouble::Respond(const std::string& client, const std::string& request, uint32_t code, GVariant* results)
{
    GError* error = nullptr;
    // The signal is addressed to the client alone; the @a{sv} format takes over the floating
    // results, and a failed emit becomes a fault rather than an error for the caller.
    if (!g_dbus_connection_emit_signal(bus_, client.c_str(), request.c_str(), "org.freedesktop.portal.Request",
                                       "Response", g_variant_new("(u@a{sv})", code, results), &error)) {
        faults.push_back(std::string("cannot answer: ") + (error ? error->message : "?"));
        g_clear_error(&error);
    }
}

void PortalDouble::ExportClosable(const std::string& path, GDBusInterfaceInfo* info)
{
    // No property getter here: Session and Request objects offer only Close.
    static const GDBusInterfaceVTable vtable = {&PortalDouble::OnMethod, nullptr, nullptr, {}};
    // A path that cannot be registered is left out silently.
    if (guint id = g_dbus_connection_register_object(bus_, path.c_str(), info, &vtable, this, nullptr, nullptr))
        objects_.push_back(id);
}

// Linear search, first match; "" for a session the double never created.
std::string PortalDouble::ClientOf(const std::string& session) const
{
    for (const auto& [path, client] : sessionClients_) {
        if (path == session)
            return client;
    }
    return {};
}

bool PortalDouble::EmitActivated(const std::string& session, const std::string& shortcutId)
{
    const std::string client = ClientOf(session);
    if (client.empty())
        return false;
    // The timestamp is the monotonic clock in milliseconds.
    const guint64 timestamp = static_cast<guint64>(g_get_monotonic_time() / 1000);
    // Flushing before returning puts the signal on the bus by the time the test starts pumping its
    // loop.
    return g_dbus_connection_emit_signal(bus_, client.c_str(), kPortalPath, "org.freedesktop.portal.GlobalShortcuts",
                                         "Activated",
                                         g_variant_new("(ost@a{sv})", session.c_str(), shortcutId.c_str(), timestamp,
                                                       g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                         nullptr) &&
           g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

bool PortalDouble::EmitShortcutsChanged(const std::string& session, const std::vector<std::string>& ids)
{
    const std::string client = ClientOf(session);
    if (client.empty())
        return false;
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    // Each id goes out with an empty property dictionary; an empty ids list sends an empty list.
    for (const std::string& id : ids)
        g_variant_builder_add(&list, "(s@a{sv})", id.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
    return g_dbus_connection_emit_signal(bus_, client.c_str(), kPortalPath, "org.freedesktop.portal.GlobalShortcuts",
                                         "ShortcutsChanged", g_variant_new("(oa(sa{sv}))", session.c_str(), &list),
                                         nullptr) &&
           g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

// Sends Closed to the session's owner with empty options; the session stays registered and known
// to ClientOf, so later emits for it still go out.
bool PortalDouble::CloseSession(const std::string& session)
{
    const std::string client = ClientOf(session);
    if (client.empty())
        return false;
    return g_dbus_connection_emit_signal(bus_, client.c_str(), session.c_str(), "org.freedesktop.portal.Session",
                                         "Closed", g_variant_new("(a{sv})", nullptr), nullptr) &&
           g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

}  // namespace portaltest
