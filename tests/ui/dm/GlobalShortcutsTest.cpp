// System-wide hot keys in a Wayland session: the desktop's global-shortcuts portal, here a
// double on a private session bus (real dbus-daemon, real GDBus on both sides).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "DmTest.h"
#include "dm/DMGlobalShortcuts.h"
#include "dm/DMHotKey.h"
#include "support/PortalDouble.h"
#include "support/Process.h"

using namespace DM;
using dmtest::PumpUntil;
using dmtest::RecordingWnd;
using portaltest::PortalDouble;
using portaltest::PrivateBus;

namespace {

constexpr int kBossKeyId = 0xBFFE;
constexpr int kBusWaitMs = 10000;

using kelptest::ScopedEnv;

DMSmartPtrT<RecordingWnd> NewWindow()
{
    auto wnd = DMNew<RecordingWnd>();
    const char text[] = "<dm name=\"h\" initsize=\"100,50\"><root name=\"root\"/></dm>";
    wnd->DM_CreateWindowEx(text, std::strlen(text), nullptr, WS_POPUP, 0, 0, 0, 0, 0, nullptr, nullptr, false);
    return wnd;
}

UINT RegisterBossKey(RecordingWnd& wnd)
{
    return RegisterSystemHotKey(wnd.GetSafeHwnd(), kBossKeyId, MOD_NOREPEAT, VK_F10, "boss-key", u"老板键");
}

// The states posted so far.
std::vector<LPARAM> States(RecordingWnd& wnd)
{
    std::vector<LPARAM> states;
    for (const auto& e : wnd.Entries(WM_HOTKEYSTATE)) {
        EXPECT_EQ(e.wParam, WPARAM(kBossKeyId));
        states.push_back(e.lParam);
    }
    return states;
}

bool Contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

class DmGlobalShortcuts : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus_.Start(testing::TempDir())); }
    PrivateBus bus_;
    ScopedEnv wayland_{"XDG_SESSION_TYPE", "wayland"};
};

TEST_F(DmGlobalShortcuts, AGrantedKeyPostsWmHotKeyForItsOwnActivationsOnlyUntilTheDesktopWithdrawsIt)
{
    PortalDouble portal;
    ASSERT_TRUE(portal.Start(bus_.Address()));
    auto wnd = NewWindow();
    EXPECT_EQ(RegisterBossKey(*wnd), HOTKEY_PENDING);
    ASSERT_TRUE(PumpUntil([&] { return !States(*wnd).empty(); }, kBusWaitMs));
    EXPECT_EQ(States(*wnd), std::vector<LPARAM>{HOTKEY_REGISTERED});
    EXPECT_TRUE(portal.faults.empty()) << portal.faults[0];
    ASSERT_EQ(portal.sessions.size(), 1u);
    ASSERT_EQ(portal.bindings.size(), 1u);
    const std::string session = portal.sessions[0];
    EXPECT_EQ(portal.bindings[0].session, session);
    EXPECT_EQ(portal.bindings[0].shortcutId, "boss-key");
    EXPECT_EQ(portal.bindings[0].description, "老板键");
    EXPECT_EQ(portal.bindings[0].preferredTrigger, "F10");

    const std::string client = portal.bindings[0].client;
    ASSERT_TRUE(portal.EmitActivated(session, "boss-key"));
    ASSERT_TRUE(PumpUntil([&] { return wnd->Entries(WM_HOTKEY).size() == 1; }, kBusWaitMs));
    const auto hot = wnd->Entries(WM_HOTKEY)[0];
    EXPECT_EQ(hot.wParam, WPARAM(kBossKeyId));
    EXPECT_EQ(HIWORD(uintptr_t(hot.lParam)), VK_F10);

    // Not ours: another shortcut, another session, and our own session's activation sent by
    // someone who is not the portal.
    auto emit = [&](GDBusConnection* from, const char* sessionPath, const char* id) {
        ASSERT_TRUE(
                g_dbus_connection_emit_signal(from, client.c_str(), "/org/freedesktop/portal/desktop",
                                              "org.freedesktop.portal.GlobalShortcuts", "Activated",
                                              g_variant_new("(ost@a{sv})", sessionPath, id, guint64(1),
                                                            g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                              nullptr));
        ASSERT_TRUE(g_dbus_connection_flush_sync(from, nullptr, nullptr));
    };
    emit(portal.Connection(), session.c_str(), "other-key");
    emit(portal.Connection(), "/org/freedesktop/portal/desktop/session/x/other", "boss-key");
    GDBusConnection* stranger =
            g_dbus_connection_new_for_address_sync(bus_.Address().c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, nullptr);
    ASSERT_NE(stranger, nullptr);
    emit(stranger, session.c_str(), "boss-key");
    // A round trip of the stranger's with the bus: its signal is routed before anything the
    // portal sends next.
    GVariant* id = g_dbus_connection_call_sync(stranger, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                               G_DBUS_CALL_FLAGS_NONE, kBusWaitMs, nullptr, nullptr);
    ASSERT_NE(id, nullptr);
    g_variant_unref(id);
    g_object_unref(stranger);

    // The desktop withdraws the key. Its answer is the barrier: everything sent before it has
    // been handled once it is here, and none of it was taken for a press.
    ASSERT_TRUE(portal.CloseSession(session));
    ASSERT_TRUE(PumpUntil([&] { return States(*wnd).size() == 2; }, kBusWaitMs));
    EXPECT_EQ(States(*wnd), (std::vector<LPARAM>{HOTKEY_REGISTERED, HOTKEY_REFUSED}));
    EXPECT_EQ(wnd->Entries(WM_HOTKEY).size(), 1u);
    wnd->DestroyWindow();
}

TEST_F(DmGlobalShortcuts, UnregisteringClosesTheSessionAtTheDesktop)
{
    PortalDouble portal;
    ASSERT_TRUE(portal.Start(bus_.Address()));
    auto wnd = NewWindow();
    ASSERT_EQ(RegisterBossKey(*wnd), HOTKEY_PENDING);
    ASSERT_TRUE(PumpUntil([&] { return States(*wnd).size() == 1; }, kBusWaitMs));
    EXPECT_TRUE(UnregisterHotKey(wnd->GetSafeHwnd(), kBossKeyId));
    EXPECT_FALSE(UnregisterHotKey(wnd->GetSafeHwnd(), kBossKeyId));
    EXPECT_TRUE(PumpUntil([&] { return Contains(portal.closedSessions, portal.sessions.at(0)); }, kBusWaitMs));
    wnd->DestroyWindow();
}

TEST_F(DmGlobalShortcuts, AShortcutTheUserRemovesAtTheDesktopIsRefused)
{
    PortalDouble portal;
    ASSERT_TRUE(portal.Start(bus_.Address()));
    auto wnd = NewWindow();
    ASSERT_EQ(RegisterBossKey(*wnd), HOTKEY_PENDING);
    ASSERT_TRUE(PumpUntil([&] { return States(*wnd).size() == 1; }, kBusWaitMs));
    const std::string session = portal.sessions.at(0);
    // A change that keeps it (another trigger, say) keeps the key working.
    ASSERT_TRUE(portal.EmitShortcutsChanged(session, {"boss-key"}));
    ASSERT_TRUE(portal.EmitActivated(session, "boss-key"));
    ASSERT_TRUE(PumpUntil([&] { return wnd->Entries(WM_HOTKEY).size() == 1; }, kBusWaitMs));
    EXPECT_EQ(States(*wnd), std::vector<LPARAM>{HOTKEY_REGISTERED});
    ASSERT_TRUE(portal.EmitShortcutsChanged(session, {}));
    ASSERT_TRUE(PumpUntil([&] { return States(*wnd).size() == 2; }, kBusWaitMs));
    EXPECT_EQ(States(*wnd), (std::vector<LPARAM>{HOTKEY_REGISTERED, HOTKEY_REFUSED}));
    EXPECT_TRUE(PumpUntil([&] { return Contains(portal.closedSessions, session); }, kBusWaitMs));
    wnd->DestroyWindow();
}

// Every way the desktop can say no, and no desktop portal at all.
TEST_F(DmGlobalShortcuts, TheDesktopsRefusalsAndItsAbsenceBecomeStates)
{
    struct Case {
        const char* what;
        bool portalRuns;
        PortalDouble::Answers answers;
        LPARAM expected;
    };
    const Case cases[] = {
            {"the user cancels the session", true, {1, 0, true, false}, HOTKEY_REFUSED},
            {"the user cancels the binding", true, {0, 1, true, false}, HOTKEY_REFUSED},
            {"the desktop ends the binding", true, {0, 2, true, false}, HOTKEY_REFUSED},
            {"the desktop binds nothing", true, {0, 0, false, false}, HOTKEY_REFUSED},
            {"no portal on the bus", false, {}, HOTKEY_UNAVAILABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PortalDouble portal;
        portal.answers = c.answers;
        if (c.portalRuns) {
            ASSERT_TRUE(portal.Start(bus_.Address()));
        }
        auto wnd = NewWindow();
        ASSERT_EQ(RegisterBossKey(*wnd), HOTKEY_PENDING);
        ASSERT_TRUE(PumpUntil([&] { return !States(*wnd).empty(); }, kBusWaitMs));
        EXPECT_EQ(States(*wnd), std::vector<LPARAM>{c.expected});
        EXPECT_TRUE(portal.faults.empty()) << portal.faults[0];
        // A session that was made is not left open.
        for (const std::string& session : portal.sessions)
            EXPECT_TRUE(PumpUntil([&] { return Contains(portal.closedSessions, session); }, kBusWaitMs));
        wnd->DestroyWindow();
    }
}

TEST_F(DmGlobalShortcuts, TheWindowsEndWithdrawsAPendingRequestAndItsSession)
{
    PortalDouble portal;
    portal.answers.holdBind = true;  // the user has not answered the desktop's dialog yet
    ASSERT_TRUE(portal.Start(bus_.Address()));
    auto wnd = NewWindow();
    ASSERT_EQ(RegisterBossKey(*wnd), HOTKEY_PENDING);
    ASSERT_TRUE(PumpUntil([&] { return portal.heldRequests.size() == 1; }, kBusWaitMs));
    wnd->DestroyWindow();
    EXPECT_TRUE(PumpUntil([&] { return Contains(portal.closedRequests, portal.heldRequests[0]); }, kBusWaitMs));
    EXPECT_TRUE(PumpUntil([&] { return Contains(portal.closedSessions, portal.sessions.at(0)); }, kBusWaitMs));
}

// Which session is a Wayland one, by the environment; an X11 one gets the X grab at once.
TEST_F(DmGlobalShortcuts, TheSessionTypeChoosesTheXGrabOrThePortal)
{
    struct Case {
        const char* sessionType;
        const char* waylandDisplay;
        UINT expected;
    };
    const Case cases[] = {
            {"x11", "", HOTKEY_REGISTERED},
            {"x11", "wayland-0", HOTKEY_REGISTERED},  // the session's own word wins
            {"wayland", "", HOTKEY_PENDING},
            {"", "wayland-0", HOTKEY_PENDING},  // a compositor started by hand
            {"tty", "wayland-1", HOTKEY_PENDING},
            {"", "", HOTKEY_REGISTERED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sessionType) + " / " + c.waylandDisplay);
        ScopedEnv type("XDG_SESSION_TYPE", c.sessionType);
        ScopedEnv display("WAYLAND_DISPLAY", c.waylandDisplay);
        auto wnd = NewWindow();
        EXPECT_EQ(RegisterBossKey(*wnd), c.expected);
        // Unregistered at once, a request still connecting is dropped safely.
        EXPECT_TRUE(UnregisterHotKey(wnd->GetSafeHwnd(), kBossKeyId));
        wnd->DestroyWindow();
    }
    // The dropped requests' callbacks run now; they must not touch what is gone (the
    // sanitizer builds catch it).
    EXPECT_TRUE(PumpUntil([] { return DMPortalCallsInFlight() == 0; }, 30000));
}

}  // namespace
