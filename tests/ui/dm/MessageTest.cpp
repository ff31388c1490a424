// Messages: posting from any thread arrives on the main thread in order, sending is
// synchronous, the map sees what the library sends, and filters come first.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstring>

#include "DmTest.h"
#include "dm/DMTimer.h"
#include "support/MainLoop.h"

using namespace DM;
using dmtest::PumpUntil;
using dmtest::RecordingWnd;

namespace {

const char kSmall[] = "<dm name=\"s\" initsize=\"200,120\"><root name=\"root\" clrbg=\"#203040\"/></dm>";

DMSmartPtrT<RecordingWnd> MakeWindow()
{
    auto wnd = DMNew<RecordingWnd>();
    wnd->DM_CreateWindowEx(kSmall, std::strlen(kSmall), nullptr, WS_POPUP, 0, 20, 20, 0, 0, nullptr, nullptr, false);
    return wnd;
}

constexpr UINT WM_TEST = WM_USER + 0x462;  // 0x862, as the client's own messages look

TEST(DmMessage, PostedFromAnotherThreadArriveOnTheMainThreadInOrder)
{
    auto wnd = MakeWindow();
    ASSERT_TRUE(wnd->IsWindow());
    const int count = 200;
    std::thread worker([&] {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(wnd->PostMessageW(WM_TEST, WPARAM(i), LPARAM(-i)));
    });
    worker.join();
    ASSERT_TRUE(PumpUntil([&] { return wnd->Entries(WM_TEST).size() == size_t(count); }));
    auto got = wnd->Entries(WM_TEST);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(got[i].wParam, WPARAM(i));
        EXPECT_EQ(got[i].lParam, LPARAM(-i));
        EXPECT_EQ(got[i].thread, dmtest::MainThread());
    }
    wnd->DestroyWindow();
}

TEST(DmMessage, PostToAWindowThatIsGoneFailsAndNothingArrives)
{
    auto wnd = MakeWindow();
    HWND h = wnd->GetSafeHwnd();
    ASSERT_TRUE(PostMessageW(h, WM_TEST, 1, 0));
    wnd->DestroyWindow();  // the queued message has nobody to go to
    EXPECT_FALSE(PostMessageW(h, WM_TEST, 2, 0));
    // Posted messages go out in order: once a later one has reached another window, the
    // first has had its turn.
    auto later = MakeWindow();
    ASSERT_TRUE(PostMessageW(later->GetSafeHwnd(), WM_TEST, 3, 0));
    ASSERT_TRUE(PumpUntil([&] { return later->Entries(WM_TEST).size() == 1; }));
    EXPECT_TRUE(wnd->Entries(WM_TEST).empty());
    later->DestroyWindow();
}

TEST(DmMessage, SendIsSynchronousFromEveryThread)
{
    auto wnd = MakeWindow();
    // From the main thread the map has run when the call returns.
    EXPECT_EQ(wnd->SendMessageW(WM_INITDIALOG, 0, 0), 0x1234);
    ASSERT_EQ(wnd->Entries(WM_INITDIALOG).size(), 1u);

    // From a worker the main thread runs it while the worker waits.
    LRESULT result = 0;
    bool done = false;
    std::thread worker([&] {
        result = SendMessageW(wnd->GetSafeHwnd(), WM_INITDIALOG, 7, 8);
        done = true;  // read after join only
    });
    ASSERT_TRUE(PumpUntil([&] { return wnd->Entries(WM_INITDIALOG).size() == 2; }));
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(result, 0x1234);
    auto got = wnd->Entries(WM_INITDIALOG);
    EXPECT_EQ(got[1].thread, dmtest::MainThread());
    EXPECT_EQ(got[1].wParam, 7u);
    wnd->DestroyWindow();
}

TEST(DmMessage, CloseGoesThroughTheMapThenDestroys)
{
    auto wnd = MakeWindow();
    HWND h = wnd->GetSafeHwnd();
    wnd->PostMessageW(WM_CLOSE);
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(h); }));
    EXPECT_EQ(wnd->Entries(WM_CLOSE).size(), 1u);
    EXPECT_EQ(wnd->Entries(WM_DESTROY).size(), 1u);
}

// A window that refuses to close, as one that asks the player first.
class StubbornWnd : public RecordingWnd {
public:
    BOOL ProcessWindowMessage(HWND h, UINT msg, WPARAM w, LPARAM l, LRESULT& r, DWORD id) override
    {
        RecordingWnd::ProcessWindowMessage(h, msg, w, l, r, id);
        return msg == WM_CLOSE;
    }
};

TEST(DmMessage, WindowManagerCloseAsksTheMap)
{
    auto wnd = DMNew<StubbornWnd>();
    ASSERT_NE(wnd->DM_CreateWindowEx(kSmall, std::strlen(kSmall), nullptr, WS_POPUP, 0, 20, 20, 0, 0, nullptr, nullptr,
                                     false),
              nullptr);
    wnd->ShowWindow(SW_SHOW);
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(wnd->GetGtkWindow()); }));
    dmtest::SendWindowManagerClose(wnd->GetGtkWindow());
    ASSERT_TRUE(PumpUntil([&] { return wnd->Entries(WM_CLOSE).size() == 1; }));
    kelptest::PumpPending();  // whatever the close would have queued
    EXPECT_TRUE(wnd->IsWindow());  // the map said no
    wnd->DestroyWindow();
}

class SwallowFilter : public IDMMessageFilter {
public:
    BOOL PreTranslateMessage(MSG* msg) override
    {
        seen.push_back(msg->message);
        return msg->message == WM_TEST && msg->wParam == 1;
    }
    std::vector<UINT> seen;
};

TEST(DmMessage, FiltersSeePostedMessagesFirstAndMaySwallowThem)
{
    auto wnd = MakeWindow();
    SwallowFilter filter;
    DMApp* app = DMApp::getSingletonPtr();
    ASSERT_TRUE(app->AddMessageFilter(&filter));
    wnd->PostMessageW(WM_TEST, 1, 0);
    wnd->PostMessageW(WM_TEST, 2, 0);
    ASSERT_TRUE(PumpUntil([&] { return wnd->Entries(WM_TEST).size() == 1; }));
    EXPECT_EQ(wnd->Entries(WM_TEST)[0].wParam, 2u);
    EXPECT_EQ(filter.seen.size(), 2u);
    // Sent messages do not pass the filters.
    wnd->SendMessageW(WM_TEST, 1, 0);
    EXPECT_EQ(filter.seen.size(), 2u);
    EXPECT_TRUE(app->RemoveMessageFilter(&filter));
    EXPECT_FALSE(app->RemoveMessageFilter(&filter));
    wnd->DestroyWindow();
}

TEST(DmMessage, RunReturnsWhenItsWindowIsGoneAndCanRunAgain)
{
    DMApp* app = DMApp::getSingletonPtr();
    for (int round = 0; round < 2; ++round) {
        auto wnd = MakeWindow();
        wnd->ShowWindow(SW_SHOW);
        wnd->PostMessageW(WM_CLOSE);
        EXPECT_EQ(app->Run(wnd->GetSafeHwnd(), false), 0);
        EXPECT_FALSE(wnd->IsWindow());
    }
    EXPECT_NE(app->Run(nullptr, false), 0);
}

TEST(DmMessage, SysCommandsReachTheWindowState)
{
    auto wnd = MakeWindow();
    wnd->ShowWindow(SW_SHOW);
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(wnd->GetGtkWindow()); }));
    wnd->PostMessageW(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    // Without a window manager X11 has no iconic state to report; the command must at least
    // reach the map and leave the window intact.
    ASSERT_TRUE(PumpUntil([&] { return wnd->Entries(WM_SYSCOMMAND).size() == 1; }));
    EXPECT_TRUE(wnd->IsWindow());
    wnd->DestroyWindow();
}

}  // namespace

namespace {

TEST(DmMessage, DoubleClickOnTheWindowFaceIsAMessageButNotOnAButton)
{
    const char text[] =
            "<dm name=\"d\" initsize=\"300,120\" caption=\"0,0,-0,30\"><root name=\"root\" clrbg=\"#203040\">"
            "<button name=\"btn_x\" pos=\"-30,0,-0,30\" text=\"x\"/></root></dm>";
    auto wnd = DMNew<RecordingWnd>();
    ASSERT_NE(wnd->DM_CreateWindowEx(text, std::strlen(text), nullptr, WS_POPUP, 0, 300, 300, 0, 0, nullptr, nullptr,
                                     false),
              nullptr);
    wnd->ShowWindow(SW_SHOW);
    ASSERT_TRUE(PumpUntil([&] {
        RECT rc;
        return gtk_widget_get_mapped(wnd->GetGtkWindow()) && wnd->GetWindowRect(&rc) && rc.left == 300;
    }));
    // On the title area.
    ASSERT_TRUE(dmtest::Xdotool({"mousemove", "350", "315", "click", "--repeat", "2", "--delay", "60", "1"}));
    ASSERT_TRUE(PumpUntil([&] { return wnd->Entries(WM_LBUTTONDBLCLK).size() == 1; }));
    auto dbl = wnd->Entries(WM_LBUTTONDBLCLK)[0];
    EXPECT_EQ(GET_X_LPARAM(dbl.lParam), 50);
    EXPECT_EQ(GET_Y_LPARAM(dbl.lParam), 15);
    // On a button the clicks stay with the button.
    ASSERT_TRUE(dmtest::Xdotool({"mousemove", "585", "315", "click", "--repeat", "2", "--delay", "60", "1"}));
    dmtest::SyncWithX();
    EXPECT_EQ(wnd->Entries(WM_LBUTTONDBLCLK).size(), 1u);
    wnd->DestroyWindow();
}

}  // namespace

namespace {

class EventWnd : public RecordingWnd {
public:
    DMCode DMHandleEvent(DMEventArgs* e) override
    {
        events.push_back({e->GetEventID(), e->GetNameFrom()});
        return 0;
    }
    std::vector<std::pair<int, std::u16string>> events;
};

TEST(DmMessage, ClickingAButtonRaisesTheCommandEventWithItsName)
{
    auto wnd = DMNew<EventWnd>();
    ASSERT_NE(wnd->DM_CreateWindow(u"dui_gamewnd", 200, 100, 800, 500), nullptr);
    wnd->ShowWindow(SW_SHOW);
    ASSERT_TRUE(PumpUntil([&] {
        RECT rc;
        return gtk_widget_get_mapped(wnd->GetGtkWindow()) && wnd->GetWindowRect(&rc) && rc.left == 200;
    }));
    auto click = [&](const char16_t* name) {
        RECT rc = wnd->FindChildByName(name)->GetWindowRect();
        POINT pt{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
        wnd->ClientToScreen(&pt);
        return dmtest::Xdotool({"mousemove", std::to_string(pt.x), std::to_string(pt.y), "click", "1"});
    };
    ASSERT_TRUE(click(u"btn_refresh"));
    ASSERT_TRUE(PumpUntil([&] { return wnd->events.size() == 1; }));
    EXPECT_EQ(wnd->events[0].first, DMEVT_CMD);
    EXPECT_EQ(wnd->events[0].second, u"btn_refresh");

    // A disabled button raises nothing.
    wnd->FindChildByName(u"btn_bosskey")->DM_EnableWindow(false, false);
    ASSERT_TRUE(click(u"btn_bosskey"));
    // A click that does raise its command comes after it: when that one has arrived, the
    // disabled button's would have too.
    ASSERT_TRUE(click(u"btn_refresh"));
    ASSERT_TRUE(PumpUntil([&] { return wnd->events.size() >= 2; }));
    ASSERT_EQ(wnd->events.size(), 2u);
    EXPECT_EQ(wnd->events[1].second, u"btn_refresh");
    wnd->DestroyWindow();
}

}  // namespace

// A timer's callback runs once, from the loop, never inside Start; a stopped or destroyed timer
// stays silent, and a callback may start its timer again.
TEST(DmTimer, FiresOnceFromTheLoopUnlessStopped)
{
    int fired = 0;
    DMOneShotTimer timer;
    timer.Start(10, [&] { ++fired; });
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(timer.Pending());
    ASSERT_TRUE(PumpUntil([&] { return fired == 1; }));
    EXPECT_FALSE(timer.Pending());

    timer.Start(10, [&] { fired += 10; });
    timer.Stop();
    {
        DMOneShotTimer gone;
        gone.Start(10, [&] { fired += 100; });
    }
    timer.Start(10, [&] {
        if (++fired < 3)
            timer.Start(10, [&] { ++fired; });
    });
    ASSERT_TRUE(PumpUntil([&] { return fired == 3; }));
    // The stopped and the destroyed timers were due long before one started now, which the
    // loop runs after them.
    bool later = false;
    DMOneShotTimer marker;
    marker.Start(10, [&] { later = true; });
    ASSERT_TRUE(PumpUntil([&] { return later; }));
    EXPECT_EQ(fired, 3);
}
