// Keys: filters see real key presses before the focused widget, and system-wide hot keys
// are X grabs that fail while another client holds the key.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <cstring>

#include "DmTest.h"
#include "dm/DMBuiltin.h"
#include "dm/DMHotKey.h"
#include "dm/IDMReg.h"

using namespace DM;
using dmtest::PumpUntil;
using dmtest::RecordingWnd;

namespace {

// A widget whose content is a text entry, counting the key presses that reach it.
class TestEntry : public DUIWindow {
    DMDECLARE_CLASS_NAME(TestEntry, u"testentry", DUIWindow, DMREG_Window)
public:
    int presses = 0;
    GtkWidget* entry = nullptr;

protected:
    GtkWidget* DV_CreateGtkContent() override
    {
        entry = gtk_entry_new();
        g_signal_connect(entry, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey*, gpointer self) -> gboolean {
                             ++static_cast<TestEntry*>(self)->presses;
                             return FALSE;
                         }),
                         this);
        return entry;
    }
};

// The game window's rule: F11 without Ctrl, Alt or Shift is swallowed, down and up.
class F11Filter : public IDMMessageFilter {
public:
    BOOL PreTranslateMessage(MSG* msg) override
    {
        if ((msg->message != WM_KEYDOWN && msg->message != WM_KEYUP) || msg->wParam != VK_F11)
            return 0;
        seen.push_back(msg->message);
        if ((GetKeyState(VK_CONTROL) & 0x8000) || (GetKeyState(VK_MENU) & 0x8000) || (GetKeyState(VK_SHIFT) & 0x8000))
            return 0;
        ++swallowed;
        return 1;
    }
    std::vector<UINT> seen;
    int swallowed = 0;
};

TEST(DmKeys, FilterSwallowsPlainF11AndLetsCtrlF11Through)
{
    DMApp* app = DMApp::getSingletonPtr();
    DMRegHelperT<TestEntry> reg;
    app->Register(reg, true);
    const char text[] = "<dm name=\"k\" initsize=\"300,80\"><root name=\"root\">"
                        "<testentry name=\"input\" pos=\"10,10,-10,40\"/></root></dm>";
    auto wnd = DMNew<RecordingWnd>();
    ASSERT_NE(wnd->DM_CreateWindowEx(text, std::strlen(text), nullptr, WS_POPUP, 0, 30, 30, 0, 0, nullptr, nullptr,
                                     false),
              nullptr);
    auto* input = dynamic_cast<TestEntry*>(wnd->FindChildByName(u"input"));
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(dmtest::FocusWindow(*wnd));
    gtk_widget_grab_focus(input->entry);

    F11Filter filter;
    app->AddMessageFilter(&filter);
    ASSERT_TRUE(dmtest::Xdotool({"key", "F11"}));
    ASSERT_TRUE(PumpUntil([&] { return filter.seen.size() == 2; }));
    dmtest::SyncWithX();
    EXPECT_EQ(filter.seen, (std::vector<UINT>{WM_KEYDOWN, WM_KEYUP}));
    EXPECT_EQ(filter.swallowed, 2);
    EXPECT_EQ(input->presses, 0);  // the focused widget never saw it

    ASSERT_TRUE(dmtest::Xdotool({"key", "ctrl+F11"}));
    ASSERT_TRUE(PumpUntil([&] { return input->presses >= 2; }));  // Ctrl, then F11
    EXPECT_EQ(filter.swallowed, 2);

    // Other keys reach the entry untouched, letters and digits as their characters.
    ASSERT_TRUE(dmtest::Xdotool({"type", "a1"}));
    ASSERT_TRUE(PumpUntil([&] { return std::string(gtk_entry_get_text(GTK_ENTRY(input->entry))) == "a1"; }));
    app->RemoveMessageFilter(&filter);
    wnd->DestroyWindow();
}

class KeyCodeFilter : public IDMMessageFilter {
public:
    BOOL PreTranslateMessage(MSG* msg) override
    {
        if (msg->message == WM_KEYDOWN)
            codes.push_back(msg->wParam);
        return 0;
    }
    std::vector<WPARAM> codes;
};

TEST(DmKeys, VirtualKeyCodesAreTheWindowsOnes)
{
    DMApp* app = DMApp::getSingletonPtr();
    auto wnd = DMNew<RecordingWnd>();
    const char text[] = "<dm name=\"k\" initsize=\"100,50\"><root name=\"root\"/></dm>";
    ASSERT_NE(wnd->DM_CreateWindowEx(text, std::strlen(text), nullptr, WS_POPUP, 0, 30, 30, 0, 0, nullptr, nullptr,
                                     false),
              nullptr);
    ASSERT_TRUE(dmtest::FocusWindow(*wnd));
    KeyCodeFilter filter;
    app->AddMessageFilter(&filter);
    ASSERT_TRUE(dmtest::Xdotool({"key", "F10", "F11", "a", "Z", "7", "Return", "Escape", "shift+1"}));
    ASSERT_TRUE(PumpUntil([&] { return !filter.codes.empty() && filter.codes.back() == '1'; }));
    const std::vector<WPARAM> expected = {VK_F10, VK_F11, 'A', VK_SHIFT, 'Z', '7', VK_RETURN, VK_ESCAPE, VK_SHIFT, '1'};
    // xdotool presses Shift around "Z"; the sequence is compared without assuming it.
    std::vector<WPARAM> got = filter.codes;
    std::vector<WPARAM> withoutShift, expectedWithoutShift;
    for (WPARAM c : got)
        if (c != VK_SHIFT)
            withoutShift.push_back(c);
    for (WPARAM c : expected)
        if (c != VK_SHIFT)
            expectedWithoutShift.push_back(c);
    EXPECT_EQ(withoutShift, expectedWithoutShift);
    app->RemoveMessageFilter(&filter);
    wnd->DestroyWindow();
}

constexpr int kBossKeyId = 0xBFFE;

TEST(DmHotKey, F10GrabDeliversWmHotKeyAndFailsWhileAnotherClientHoldsIt)
{
    auto wnd = DMNew<RecordingWnd>();
    const char text[] = "<dm name=\"h\" initsize=\"100,50\"><root name=\"root\"/></dm>";
    ASSERT_NE(
            wnd->DM_CreateWindowEx(text, std::strlen(text), nullptr, WS_POPUP, 0, 0, 0, 0, 0, nullptr, nullptr, false),
            nullptr);
    HWND h = wnd->GetSafeHwnd();

    ASSERT_TRUE(RegisterHotKey(h, kBossKeyId, MOD_NOREPEAT, VK_F10));
    ASSERT_TRUE(dmtest::Xdotool({"key", "F10"}));
    ASSERT_TRUE(PumpUntil([&] { return wnd->Entries(WM_HOTKEY).size() == 1; }));
    auto hot = wnd->Entries(WM_HOTKEY)[0];
    EXPECT_EQ(hot.wParam, WPARAM(kBossKeyId));
    EXPECT_EQ(HIWORD(uintptr_t(hot.lParam)), VK_F10);
    EXPECT_TRUE(UnregisterHotKey(h, kBossKeyId));
    EXPECT_FALSE(UnregisterHotKey(h, kBossKeyId));

    // Another X client takes F10 first: our grab meets BadAccess and the registration fails.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_F10), 0, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    EXPECT_FALSE(RegisterHotKey(h, kBossKeyId, MOD_NOREPEAT, VK_F10));
    XCloseDisplay(other);  // its grabs go with it
    EXPECT_TRUE(RegisterHotKey(h, kBossKeyId, MOD_NOREPEAT, VK_F10));

    // A second registration of the same key in this process fails too, as on Windows.
    EXPECT_FALSE(RegisterHotKey(h, kBossKeyId + 1, MOD_NOREPEAT, VK_F10));
    // The window's end releases its keys: the next window gets F10.
    wnd->DestroyWindow();
    auto next = DMNew<RecordingWnd>();
    ASSERT_NE(
            next->DM_CreateWindowEx(text, std::strlen(text), nullptr, WS_POPUP, 0, 0, 0, 0, 0, nullptr, nullptr, false),
            nullptr);
    EXPECT_TRUE(RegisterHotKey(next->GetSafeHwnd(), kBossKeyId, MOD_NOREPEAT, VK_F10));
    next->DestroyWindow();
}

}  // namespace
