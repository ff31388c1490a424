// The client's "realie" widget: registration and class identity, the real window built from
// its template, the coordinate rules of MoveRealWnd, and IDUIWeb forwarding to "__ieObj__".
#include <gtest/gtest.h>

#include <cstring>

#include "WebTestSupport.h"
#include "dm/DMHWnd.h"
#include "dm/IDMReg.h"
#include "support/XWindows.h"
#include "webview/DUIRealIE.h"

using namespace webtest;

namespace {

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

bool SameRect(const DM::RECT& a, const DM::RECT& b) { return a == b; }

// Fixture for each TEST_F: a shown 1000x700 host window placed at screen (100, 200), and a
// DUIRealIE made on its own rather than from a layout, so it has no real window until a test calls
// CreateRealWnd.
class RealIETest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(App().IsInitialized());
        // The host: a plain window whose client area starts at screen (100, 200).
        static const char kHost[] = "<dm name=\"host\" initsize=\"1000,700\"><root /></dm>";
        host = DM::DMNew<DM::DMHWnd>();
        // The length passed is sizeof(kHost) - 1, the layout text without its terminating NUL.
        hostWnd = host->DM_CreateWindowEx(kHost, sizeof(kHost) - 1, nullptr, DM::WS_POPUP, 0, 100, 200, 1000, 700,
                                          nullptr, nullptr, false);
        ASSERT_NE(hostWnd, nullptr);
        // The position is set again after creation, but tests that need screen coordinates still
        // wait until HostOrigin reads (100, 200).
        host->SetWindowPos(nullptr, 100, 200, 1000, 700, DM::SWP_NOZORDER);
        host->ShowWindow(DM::SW_SHOW);
        realie = DM::DMNew<DUIRealIE>();
    }
    void TearDown() override
    {
        realie.reset();
        if (host) {
            host->DestroyWindow();
        }
    }

    // Maps the host's client (0, 0) to screen coordinates; RealIETest compares this origin against
    // the expected (100, 200).
    DM::POINT HostOrigin()
    {
        DM::POINT origin{0, 0};
        DM::ClientToScreen(hostWnd, &origin);
        return origin;
    }

    LoopbackServer server;
    RecordingSink sink;
    DM::DMSmartPtrT<DM::DMHWnd> host;
    DM::HWND hostWnd = nullptr;
    DM::DMSmartPtrT<DUIRealIE> realie;
};

// Registration and naming checks, made without any window.
TEST(RealIEClass, RegistrationAndIdentity)
{
    ASSERT_TRUE(App().IsInitialized());
    DM::DMRegHelperT<DUIRealIE> reg;
    EXPECT_EQ(std::u16string(reg.GetClassNameW()), u"realie");
    EXPECT_EQ(std::u16string(reg.GetBaseClassNameW()), std::u16string(DM::DUIWindow::GetClassNameW()));
    EXPECT_EQ(reg.GetClassType(), 4);
    EXPECT_EQ(App().Register(reg, false), 0);
    // The mixed-case name still creates the class named "realie".
    DM::DMSmartPtrT<DM::DUIWindow> widget = App().CreateWidget(u"RealIE");
    ASSERT_TRUE(widget);
    EXPECT_EQ(std::u16string(widget->V_GetClassNameW()), u"realie");
    EXPECT_EQ(widget->V_GetClassType(), 4);
    // IsClass ignores case and also accepts the base class name "window". It rejects the inner
    // widget's "ie" and the fragments "real" and "realwnd".
    for (const char16_t* name : {u"RealIE", u"realie", u"REALIE", u"window"}) {
        EXPECT_TRUE(widget->IsClass(name));
    }
    for (const char16_t* name : {u"ie", u"realwnd", u"real"}) {
        EXPECT_FALSE(widget->IsClass(name));
    }
}

TEST(RealIEClass, TemplateIsTheFixedLayoutText)
{
    // The template is read with its stored length, not up to a NUL.
    std::string text(DUIRealIE::kTemplate, DUIRealIE::kTemplateLength);
    EXPECT_EQ(text.size(), 273u);
    EXPECT_EQ(text.find("<dm name=\"ie\" title=\"ie\" initsize=\"0,0\""), 0u);
    // In a pos value, -0 means the far edge, so "0,0,-0,-0" fills the whole real window. In the
    // layout test, "0,30,-0,-0" inside 800x600 gives (0, 30, 800, 600).
    EXPECT_NE(text.find("alpha = \"0xff\">\n\t\t<root><ie name=\"__ieObj__\" pos=\"0,0,-0,-0\""), std::string::npos);
    const std::string ending = "url=\"about:blank\" />\n\t\t</root></dm>";
    EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
    EXPECT_EQ(DUIRealIE::kRealWndStyle, DM::WS_POPUP | DM::WS_CLIPCHILDREN | DM::WS_MINIMIZEBOX | DM::WS_MAXIMIZEBOX);
}

// Before CreateRealWnd, each forwarded IDUIWeb call fails and GetWebState is nonzero. MoveRealWnd
// answers 1, while DestroyRealWnd and ShowRealWnd answer 0.
TEST_F(RealIETest, WithoutARealWindowEverythingFails)
{
    EXPECT_EQ(realie->GetIEWidget(), nullptr);
    EXPECT_NE(realie->GetWebState(), 0);
    EXPECT_EQ(realie->SetWebEventSink(&sink), DM::E_FAIL);
    EXPECT_EQ(realie->NavigateTo(u"about:blank", 0, nullptr, nullptr, 0, nullptr), DM::E_FAIL);
    EXPECT_EQ(realie->Reload(3), DM::E_FAIL);
    EXPECT_EQ(realie->CallPageFunction(u"f", {}, nullptr, -1), DM::E_FAIL);
    EXPECT_EQ(realie->WebOp5(), DM::E_FAIL);
    EXPECT_FALSE(realie->WebOp7());
    EXPECT_EQ(realie->MoveRealWnd(DM::RECT{0, 30, 800, 630}), 1);
    EXPECT_EQ(realie->DestroyRealWnd(), 0);
    EXPECT_EQ(realie->ShowRealWnd(nullptr, DM::SW_SHOW), 0);
    std::u16string cookie;
    EXPECT_FALSE(realie->GetCookieText(cookie, 100));
}

TEST_F(RealIETest, RealWindowFollowsTheWidgetInScreenCoordinates)
{
    // The host's handle becomes the real window's parent. It is passed with a null first argument.
    DM::HWND real = realie->CreateRealWnd(nullptr, hostWnd);
    ASSERT_NE(real, nullptr);
    EXPECT_FALSE(DM::IsWindowVisible(real));  // hidden until the library shows it
    // Hidden: moves are ignored.
    EXPECT_EQ(realie->MoveRealWnd(DM::RECT{0, 30, 800, 630}), 1);

    // Window placement can lag behind SetWindowPos, so the test waits for the host's client origin
    // before computing the expected rectangle.
    ASSERT_TRUE(WaitFor([&] { return HostOrigin().x == 100 && HostOrigin().y == 200; }, 5000))
            << HostOrigin().x << "," << HostOrigin().y;
    EXPECT_EQ(realie->ShowRealWnd(nullptr, DM::SW_SHOWNOACTIVATE), 0);
    EXPECT_TRUE(DM::IsWindowVisible(real));
    // Once the real window is shown, the move is accepted with 0.
    EXPECT_EQ(realie->MoveRealWnd(DM::RECT{0, 30, 800, 630}), 0);
    // The widget rect is offset by the host's client origin: (0+100, 30+200, 800+100, 630+200)
    // gives (100, 230, 900, 830).
    DM::RECT expected{100, 230, 900, 830};
    DM::RECT actual;
    EXPECT_TRUE(WaitFor([&] { return DM::GetWindowRect(real, &actual) && SameRect(actual, expected); }, 5000))
            << actual.left << "," << actual.top << "," << actual.right << "," << actual.bottom;

    // An empty rectangle leaves the window where it is.
    EXPECT_EQ(realie->MoveRealWnd(DM::RECT{10, 10, 10, 50}), 1);
    // A move asked of the window would have reached the X server once a frame has passed.
    ASSERT_TRUE(kelptest::FramePassed(realie->GetRealWnd()->GetGtkWindow()));
    // The rectangle is read again after a frame has passed. It must still equal the one from the
    // last accepted move, because the empty rect (width 10 - 10 = 0) was refused.
    ASSERT_TRUE(DM::GetWindowRect(real, &actual));
    EXPECT_TRUE(SameRect(actual, expected));
}

TEST_F(RealIETest, SecondCreateKeepsOnlyTheNewWindow)
{
    DM::HWND first = realie->CreateRealWnd(nullptr, hostWnd);
    ASSERT_NE(first, nullptr);
    DUIRealIE::IERealWnd* firstWnd = realie->GetRealWnd();
    // The extra reference keeps the first real-window object alive, so its reference count can
    // still be read after the widget lets go of it.
    DM::DMSmartPtrT<DUIRealIE::IERealWnd> keepFirst(firstWnd);  // to look at it afterwards
    long countBefore = firstWnd->GetRefCount();
    DM::HWND second = realie->CreateRealWnd(nullptr, hostWnd);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_NE(realie->GetRealWnd(), firstWnd);
    // The second CreateRealWnd drops exactly one reference from the first object and destroys its
    // window.
    EXPECT_EQ(firstWnd->GetRefCount(), countBefore - 1);  // the widget let go of it
    EXPECT_FALSE(DM::IsWindow(first));  // and it is off the screen
    EXPECT_TRUE(DM::IsWindow(second));
    // The new real window brings its own inner "ie" widget, reachable again through GetIEWidget.
    ASSERT_NE(realie->GetIEWidget(), nullptr);
    EXPECT_TRUE(realie->GetIEWidget()->IsClass(u"ie"));
}

TEST_F(RealIETest, DestroyRealWndEndsTheWindowAndTheForwarding)
{
    DM::HWND real = realie->CreateRealWnd(nullptr, hostWnd);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(realie->GetWebState(), 0);
    EXPECT_EQ(realie->DestroyRealWnd(), 0);
    EXPECT_FALSE(DM::IsWindow(real));
    // DestroyRealWnd ends only the window. Later calls then behave as if no window existed: Reload
    // fails, ShowRealWnd answers 0 and MoveRealWnd answers 1.
    EXPECT_NE(realie->GetRealWnd(), nullptr);  // the reference stays until the widget goes
    EXPECT_EQ(realie->Reload(0), DM::E_FAIL);
    EXPECT_EQ(realie->ShowRealWnd(nullptr, DM::SW_SHOW), 0);
    EXPECT_EQ(realie->MoveRealWnd(DM::RECT{0, 0, 10, 10}), 1);
}

TEST_F(RealIETest, WebOperationsReachTheInnerBrowser)
{
    // The script sets a cookie at load. WD_AUTO_LOGIN writes its three arguments into the title
    // joined by '/', and Title reads the title back.
    server.Page("/login", R"(<!doctype html><title>login</title><script>
document.cookie = 'user=kelp; path=/';
function WD_AUTO_LOGIN(n, p, f) { document.title = n + '/' + p + '/' + f; }
function Title() { return document.title; }
</script>)");
    // The loopback server's origin is listed as trusted before the real window is created.
    realie->SetTrustedOrigins({Wide(server.Url(""))});
    ASSERT_NE(realie->CreateRealWnd(nullptr, hostWnd), nullptr);
    EXPECT_EQ(realie->SetWebEventSink(&sink), DM::S_OK);
    EXPECT_EQ(realie->NavigateTo(Wide(server.Url("/login")).c_str(), 0, nullptr, nullptr, 0, nullptr), DM::S_OK);
    // The test waits for the /login load in particular, not just any load.
    ASSERT_TRUE(WaitFor([&] { return !sink.loaded.empty() && sink.loaded.back() == Wide(server.Url("/login")); }));

    // The password holds a double quote, an apostrophe and a closing script tag. The title check
    // below shows that all of them reached the page unchanged.
    EXPECT_EQ(realie->CallPageFunction(u"WD_AUTO_LOGIN", {u"name", u"p\"w'</script>", u"1"}, nullptr, -1), DM::S_OK);
    std::u16string title;
    EXPECT_TRUE(WaitFor(
            [&] {
                // The first call passed no result holder. Title is polled with a result and a 2000
                // ms limit until the page has run WD_AUTO_LOGIN.
                return realie->CallPageFunction(u"Title", {}, &title, 2000) == DM::S_OK &&
                       title == u"name/p\"w'</script>/1";
            },
            5000));

    std::u16string cookie;
    // The cookie set by the page script must be readable through the widget within 5000 ms.
    ASSERT_TRUE(realie->GetCookieText(cookie, 5000));
    EXPECT_NE(cookie.find(u"user=kelp"), std::u16string::npos);

    // The web state and the reload go through as well.
    EXPECT_EQ(realie->GetWebState(), 0);
    // The load count is taken before Reload(3), so a new OnPageLoaded entry proves the reload
    // reached the inner browser.
    size_t loads = sink.loaded.size();
    EXPECT_EQ(realie->Reload(3), DM::S_OK);
    EXPECT_TRUE(WaitFor([&] { return sink.loaded.size() > loads; }));
}

// Here the widget comes from a layout, so the library itself creates, shows, moves and destroys
// the real window.
TEST(RealIEInLayout, LibraryDrivesTheRealWindowOverThePlaceholder)
{
    ASSERT_TRUE(App().IsInitialized());
    DM::DMRegHelperT<DUIRealIE> reg;
    App().Register(reg, true);
    static const char kLayout[] =
            "<dm name=\"login\" initsize=\"800,600\"><root><realie name=\"wnd_browser\" pos=\"0,30,-0,-0\" />"
            "</root></dm>";
    auto host = DM::DMNew<DM::DMHWnd>();
    DM::HWND hostWnd = host->DM_CreateWindowEx(kLayout, sizeof(kLayout) - 1, nullptr, DM::WS_POPUP, 0, 0, 0, 800, 600,
                                               nullptr, nullptr, false);
    ASSERT_NE(hostWnd, nullptr);
    // The host moves to (50, 60). The widget's (0, 30, 800, 600) in client coordinates therefore
    // lands at screen (50, 90, 850, 660), the expected rectangle below.
    host->SetWindowPos(nullptr, 50, 60, 800, 600, DM::SWP_NOZORDER);
    host->ShowWindow(DM::SW_SHOW);
    // dynamic_cast confirms that the layout's realie tag built a DUIRealIE.
    auto* realie = dynamic_cast<DUIRealIE*>(host->FindChildByName(u"wnd_browser"));
    ASSERT_NE(realie, nullptr);
    // The real window must already exist once DM_CreateWindowEx returns.
    ASSERT_NE(realie->GetRealWnd(), nullptr);  // created with the host window
    DM::HWND real = realie->GetRealWnd()->GetSafeHwnd();
    EXPECT_NE(realie->GetIEWidget(), nullptr);
    // QueryInterface for IID_IDUIWeb answers with the widget's own IDUIWeb base.
    auto* web = static_cast<DM::IDUIWeb*>(realie->QueryInterface(DM::IID_IDUIWeb));
    ASSERT_EQ(web, static_cast<DM::IDUIWeb*>(realie));
    EXPECT_EQ(web->GetWebState(), 0);

    DM::RECT expected{50, 90, 850, 660};
    DM::RECT actual;
    EXPECT_TRUE(WaitFor(
            [&] { return DM::IsWindowVisible(real) && DM::GetWindowRect(real, &actual) && SameRect(actual, expected); },
            5000))
            << actual.left << "," << actual.top << "," << actual.right << "," << actual.bottom;

    host->DestroyWindow();
    // Destroying the host must also end the real window, with no DestroyRealWnd call.
    EXPECT_FALSE(DM::IsWindow(real));  // the library ends the real window with its host
}

}  // namespace
