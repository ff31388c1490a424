// Real windows: the library creates, shows, moves and destroys the real window of every
// IDUIRealWnd widget, and the real window sits over the widget in screen coordinates.
#include <gtest/gtest.h>

#include <cstring>

#include "DmTest.h"
#include "dm/IDMReg.h"
#include "dm/IDUIRealWnd.h"

using namespace DM;
using dmtest::PumpUntil;

namespace {

using dmtest::TestRealWnd;

// The host is 900x700 and the panel "body" fills its root; the testreal widget sits at
// (0,30,800,630) inside it, and every expected screen rectangle below is derived from these
// numbers plus the host's screen origin.
const char kHost[] = "<dm name=\"host\" initsize=\"900,700\"><root name=\"root\" clrbg=\"#203040\">"
                     "<panel name=\"body\" pos=\"0,0,-0,-0\">"
                     "<testreal name=\"wnd_browser\" pos=\"0,30,800,630\"/></panel></root></dm>";

// The fixture owns the host; widget points into the host's layout and is valid only after Create
// returns true.
struct Fixture {
    DMSmartPtrT<DMHWnd> host = DMNew<DMHWnd>();
    TestRealWnd* widget = nullptr;

    // Fails when the host window cannot be built from kHost at screen (x, y), or when the child
    // named wnd_browser is not a TestRealWnd.
    bool Create(int x, int y)
    {
        // Registration comes before the layout is parsed, so the parser can make the testreal tag.
        DMRegHelperT<TestRealWnd> reg;
        DMApp::getSingletonPtr()->Register(reg, true);
        if (!host->DM_CreateWindowEx(kHost, std::strlen(kHost), nullptr, WS_POPUP, 0, x, y, 0, 0, nullptr, nullptr,
                                     false))
            return false;
        widget = dynamic_cast<TestRealWnd*>(host->FindChildByName(u"wnd_browser"));
        return widget != nullptr;
    }
    // Pumps messages until the real window is visible and exactly at the expected screen
    // rectangle, and returns false if PumpUntil gives up first.
    bool RealAt(const RECT& expected)
    {
        return PumpUntil([&] {
            RECT rc;
            return widget->Real()->IsWindowVisible() && widget->Real()->GetWindowRect(&rc) && rc == expected;
        });
    }
};

TEST(DmRealWnd, RealWindowSitsOverTheWidgetInScreenCoordinates)
{
    Fixture f;
    ASSERT_TRUE(f.Create(100, 200));
    EXPECT_EQ(f.widget->creates, 1);  // right after the layout, before the host is shown
    ASSERT_NE(f.widget->Real(), nullptr);
    EXPECT_FALSE(f.widget->Real()->IsWindowVisible());
    EXPECT_TRUE(f.widget->shows.empty());

    f.host->ShowWindow(SW_SHOW);
    // Host client origin (100, 200), widget (0, 30, 800, 630): real window at (100, 230), 800x600.
    ASSERT_TRUE(f.RealAt(RECT{100, 230, 900, 830}));
    EXPECT_EQ(f.widget->shows.front(), SW_SHOWNOACTIVATE);

    // It follows the host when the host moves.
    f.host->SetWindowPos(nullptr, 150, 250, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ASSERT_TRUE(f.RealAt(RECT{150, 280, 950, 880}));

    // And the widget when its anchors change.
    f.widget->SetAttribute(u"pos", u"10,40,-10,-10");
    // The body is 900x700, so the anchors give (10,40,890,690); with the host at (150,250), the
    // real window lands at (160,290,1040,940).
    ASSERT_TRUE(f.RealAt(RECT{160, 290, 160 + 880, 250 + 690}));
    f.host->DestroyWindow();
}

TEST(DmRealWnd, VisibilityOfWidgetAncestorAndHostHidesTheRealWindow)
{
    Fixture f;
    ASSERT_TRUE(f.Create(100, 200));
    f.host->ShowWindow(SW_SHOW);
    ASSERT_TRUE(f.RealAt(RECT{100, 230, 900, 830}));

    f.widget->DM_SetVisible(false, true);
    ASSERT_TRUE(PumpUntil([&] { return !f.widget->Real()->IsWindowVisible(); }));
    EXPECT_EQ(f.widget->shows.back(), SW_HIDE);
    f.widget->DM_SetVisible(true, true);
    ASSERT_TRUE(f.RealAt(RECT{100, 230, 900, 830}));

    // Hiding an ancestor panel must hide the real window too, not only the widget itself.
    f.host->FindChildByName(u"body")->DM_SetVisible(false);
    ASSERT_TRUE(PumpUntil([&] { return !f.widget->Real()->IsWindowVisible(); }));
    f.host->FindChildByName(u"body")->DM_SetVisible(true);
    ASSERT_TRUE(f.RealAt(RECT{100, 230, 900, 830}));

    f.host->ShowWindow(SW_HIDE);
    ASSERT_TRUE(PumpUntil([&] { return !f.widget->Real()->IsWindowVisible(); }));
    f.host->ShowWindow(SW_SHOW);
    ASSERT_TRUE(f.RealAt(RECT{100, 230, 900, 830}));
    f.host->DestroyWindow();
}

TEST(DmRealWnd, HostDestructionDestroysTheRealWindow)
{
    Fixture f;
    ASSERT_TRUE(f.Create(100, 200));
    // This extra reference keeps the widget alive after the host's layout is torn down, so its
    // counters can still be read.
    DMSmartPtrT<TestRealWnd> keep(f.widget);  // outlives the layout, as a client's reference may
    HWND real = keep->Real()->GetSafeHwnd();
    ASSERT_TRUE(IsWindow(real));
    f.host->DestroyWindow();
    EXPECT_EQ(keep->destroys, 1);
    EXPECT_FALSE(IsWindow(real));
    EXPECT_EQ(keep->GetContainer(), nullptr);
}

TEST(DmRealWnd, MovesOfAnEmptyRectangleOrAHiddenRealWindowAreRefused)
{
    Fixture f;
    ASSERT_TRUE(f.Create(100, 200));
    // A result of 1 is a refusal: the host has not been shown, so the real window is still hidden.
    EXPECT_EQ(f.widget->MoveRealWnd(RECT{0, 30, 800, 630}), 1);  // hidden still
    f.host->ShowWindow(SW_SHOW);
    ASSERT_TRUE(f.RealAt(RECT{100, 230, 900, 830}));
    // The rectangle is empty because left equals right, so the move is refused even while the
    // window is visible.
    EXPECT_EQ(f.widget->MoveRealWnd(RECT{10, 10, 10, 50}), 1);
    EXPECT_EQ(f.widget->MoveRealWnd(RECT{0, 30, 800, 630}), 0);
    f.host->DestroyWindow();
}

}  // namespace
