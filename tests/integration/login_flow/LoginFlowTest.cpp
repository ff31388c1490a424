// The login page flow, end to end: kelp-client against the demo portal under the test's X
// server and Secret Service. What the client did is read from outside: the portal's request
// log (the page reports what it saw), config.ini, the Secret Service, the windows on screen,
// a stand-in browser, and the client's diagnostic lines.
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <regex>

#include "LoginRun.h"
#include "config/Credentials.h"
#include "support/Fixtures.h"
#include "support/LoopbackServer.h"
#include "util/Text.h"

namespace {

std::string Unique(const std::string& prefix) { return prefix + "-" + std::to_string(getpid()); }

// --- The launch query ------------------------------------------------------------------------

struct LaunchCase {
    const char* name;
    std::vector<std::string> args;
    const char* configChannel;  // null: not in config.ini
    const char* loginPath;
    const char* expectedTarget;  // regex over the request target; (\d+) is rnd
    const char* referer;  // decoded referer, referer_param and lm; null: none
};

class LaunchQuery : public LoginRun, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(LaunchQuery, AsTheServerSeesIt)
{
    const LaunchCase& c = GetParam();
    Prepare(c.loginPath);
    if (c.configChannel)
        deployment_->SetConfig("game", "channel", c.configChannel);
    StartClient(c.args);
    kelptest::PortalRequest request;
    ASSERT_TRUE(portal_.WaitForRequest([](const auto& r) { return r.path == "/login.php"; }, 30s, &request));
    std::smatch match;
    ASSERT_TRUE(std::regex_match(request.target, match, std::regex(c.expectedTarget))) << request.target;
    EXPECT_LE(std::stoi(match[1].str()), 32767);
    if (c.referer) {
        EXPECT_EQ(request.query["referer"], c.referer);
        EXPECT_EQ(request.query["referer_param"], c.referer);
        EXPECT_EQ(request.query["lm"], c.referer);
    } else {
        EXPECT_EQ(request.query.count("referer"), 0u);
    }
}

const LaunchCase kLaunchCases[] = {
        {"CommandLineChannel",
         {"channel=ABC"},
         nullptr,
         "/login.php",
         R"(/login\.php\?referer=abc&referer_param=abc&lm=abc&rnd=(\d+))",
         "abc"},
        {"ChannelWithSpaces",
         {"CHANNEL=Web", "Site"},
         "ignored",
         "/login.php",
         R"(/login\.php\?referer=web%20site&referer_param=web%20site&lm=web%20site&rnd=(\d+))",
         "web site"},
        {"ConfigChannel",
         {},
         "Partner7",
         "/login.php",
         R"(/login\.php\?referer=Partner7&referer_param=Partner7&lm=Partner7&rnd=(\d+))",
         "Partner7"},
        {"ConfigNullAnyCase", {}, "NULL", "/login.php", R"(/login\.php\?rnd=(\d+))", nullptr},
        {"NoChannel", {}, nullptr, "/login.php", R"(/login\.php\?rnd=(\d+))", nullptr},
        {"EmptyCommandLineChannel", {"channel="}, nullptr, "/login.php", R"(/login\.php\?rnd=(\d+))", nullptr},
        {"NotAtStart", {"/silent", "channel=abc"}, nullptr, "/login.php", R"(/login\.php\?rnd=(\d+))", nullptr},
        {"AddressWithQueryAndChannel",
         {"channel=abc"},
         nullptr,
         "/login.php?from=client",
         R"(/login\.php\?from=client&referer=abc&referer_param=abc&lm=abc&rnd=(\d+))",
         "abc"},
        {"AddressWithQueryNoChannel",
         {},
         nullptr,
         "/login.php?from=client",
         R"(/login\.php\?from=client&rnd=(\d+))",
         nullptr},
};

INSTANTIATE_TEST_SUITE_P(LoginFlow, LaunchQuery, ::testing::ValuesIn(kLaunchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Credentials and the game request --------------------------------------------------------

class LoginFlow : public LoginRun {};

TEST_F(LoginFlow, SavedCredentialsLogInWithFlag0AndThePlayMarkerIsCancelled)
{
    const std::string account = Unique("saved-user");
    ASSERT_TRUE(StoreAccountPassword(Utf8ToWide(account), u"saved pass"));
    Prepare("/login.php");
    deployment_->SetConfig("user", "name", account);
    StartClient();

    ASSERT_TRUE(WaitForReport("auto_login", "flag=0"));
    ASSERT_TRUE(portal_.WaitForVerdict("login_ok account=" + account + " auto=0", 30s));
    ASSERT_TRUE(WaitForReport("login_success", "ok"));
    // The page's move to the game address never happens in the login window: it becomes the
    // game address, and without the game engine on disk the window waits for it.
    const std::string gameUrl = Base() + "/game.php?do=entergame";
    EXPECT_TRUE(client_.WaitForEvent(ClientEvent::GameRequested, 30s, gameUrl));
    EXPECT_TRUE(client_.WaitForEvent(ClientEvent::WaitingForRuntime, 10s));
    // A request that got past the cancel would follow it at once; nothing later happens in
    // this run to wait for instead.
    EXPECT_FALSE(portal_.WaitForRequest([](const kelptest::PortalRequest& r) { return r.path == "/game.php"; }, 500ms));
    EXPECT_TRUE(client_.Running());
    EXPECT_EQ(deployment_->ConfigValue("user", "name"), account);
    EXPECT_EQ(kelptest::StoredPassword(account), "saved pass");
}

TEST_F(LoginFlow, PortalAccountIsSavedAndOfferedWithFlag1)
{
    const std::string account = Unique("portal-user");
    Prepare("/login.php", /*brand=*/true, {account, "p@ss word", kSignKey, "", "", 0});
    StartClient();

    ASSERT_TRUE(WaitForReport("auto_login", "flag=1"));
    ASSERT_TRUE(portal_.WaitForVerdict("login_ok account=" + account + " auto=1", 30s));
    EXPECT_TRUE(portal_.WaitForVerdict("accepted", 10s)) << "the signed record reaches the portal";
    // The record names the account it was handed, so it comes after the account request.
    int accountAt = -1, recordAt = -1, index = 0;
    for (const kelptest::PortalRequest& request : portal_.Requests()) {
        if (request.path == "/api/user_info_box.php" && accountAt < 0)
            accountAt = index;
        if (request.path == "/api/tj_flash.php" && recordAt < 0)
            recordAt = index;
        ++index;
    }
    EXPECT_GE(accountAt, 0);
    EXPECT_GT(recordAt, accountAt);
    EXPECT_EQ(deployment_->ConfigValue("user", "name"), account);
    EXPECT_EQ(deployment_->ConfigValue("user", "pass"), "") << "no password in the file";
    EXPECT_TRUE(kelptest::WaitUntil([&] { return kelptest::StoredPassword(account) == "p@ss word"; }, 10s));
}

TEST_F(LoginFlow, LoginSuccessStoresNameInConfigAndPasswordInSecretService)
{
    const std::string account = Unique("fresh-user");
    Prepare("/login.php?fill=" + account + "&fillpass=fresh%20pass%21");
    // The marker in another letter case still catches the page's "?do=entergame".
    deployment_->SetConfig("game", "play", "?DO=EnterGame");
    StartClient();

    ASSERT_TRUE(portal_.WaitForVerdict("login_ok account=" + account + " auto=", 30s));
    ASSERT_TRUE(WaitForReport("login_success", "ok"));
    EXPECT_TRUE(kelptest::WaitUntil([&] { return kelptest::StoredPassword(account) == "fresh pass!"; }, 10s));
    EXPECT_EQ(deployment_->ConfigValue("user", "name"), account);
    EXPECT_EQ(deployment_->ConfigValue("user", "pass"), "");
    EXPECT_TRUE(client_.WaitForEvent(ClientEvent::GameRequested, 30s, Base() + "/game.php?do=entergame"));
    EXPECT_FALSE(portal_.HasVerdict("report auto_login=flag=0")) << "nothing was saved to offer";
}

TEST_F(LoginFlow, OpenGameWindowNewRecordsTheGameAddress)
{
    Prepare("/login.php?fill=" + Unique("open-user") + "&fillpass=x&enter=open");
    StartClient();
    ASSERT_TRUE(
            portal_.WaitForRequest([](const auto& r) { return r.verdict.rfind("report open_game=ok", 0) == 0; }, 30s));
    EXPECT_TRUE(client_.WaitForEvent(ClientEvent::GameRequested, 10s, Base() + "/game.php"));
    EXPECT_TRUE(client_.WaitForEvent(ClientEvent::WaitingForRuntime, 10s));
}

// --- The script bridge's refusals -------------------------------------------------------------

TEST_F(LoginFlow, ScriptCallsWithWrongArgumentsAreRefused)
{
    Prepare("/login.php?selftest=1");
    StartClient();
    const struct {
        const char* probe;
        const char* result;
    } expected[] = {
            {"member_read", "ok:true"},
            {"no_argument", "error:0x8002000E"},  // DISP_E_BADPARAMCOUNT
            {"number_argument", "error:0x80020008"},  // DISP_E_BADVARTYPE
            {"null_argument", "error:0x80020008"},
            {"blank_argument", "error:0x80020008"},
            {"tab_argument", "error:0x80020008"},
            {"one_credential", "error:0x8002000E"},
            {"wrong_case", "error:0x80020006"},  // DISP_E_UNKNOWNNAME: names keep their case
            {"unknown_name", "error:0x80020006"},
            // Accepted calls, but a name that cannot be saved whole is not saved at all.
            {"long_name", "ok:undefined"},
            {"control_name", "ok:undefined"},
    };
    for (const auto& e : expected)
        EXPECT_TRUE(WaitForReport(e.probe, e.result)) << e.probe << " should give " << e.result;
    // The refusal is logged inside the call, before the page hears its answer and reports it.
    EXPECT_NE(client_.Stderr().find("account name that cannot be saved"), std::string::npos);
    EXPECT_EQ(client_.CountEvents(ClientEvent::GameRequested), 0u);
    EXPECT_EQ(deployment_->ConfigValue("user", "name"), "");
}

TEST_F(LoginFlow, CallsFromAnUntrustedPageAreIgnored)
{
    Prepare("/login.php?goto=untrusted");  // moves on to http://localhost:<port>/untrusted.html
    StartClient();
    EXPECT_TRUE(WaitForReport("untrusted_login_success", "error:0x80070005"));  // E_ACCESSDENIED
    EXPECT_TRUE(WaitForReport("untrusted_open_game", "error:0x80070005"));
    EXPECT_EQ(deployment_->ConfigValue("user", "name"), "");
    EXPECT_EQ(kelptest::StoredPassword("intruder"), "<none>");
    EXPECT_EQ(client_.CountEvents(ClientEvent::GameRequested), 0u);
}

// --- Who picks the game address ---------------------------------------------------------------

// Foreign frames that navigate to play-marker addresses (of a foreign origin and of the
// portal's) just navigate; the portal's own page that does the same opens the game.
TEST_F(LoginFlow, OnlyThePortalsOwnPagesPickTheGameAddress)
{
    Prepare("/trust/frames.html");
    StartClient();
    EXPECT_TRUE(portal_.WaitForVerdict("trust_landing from=ad-foreign", 30s));
    EXPECT_TRUE(portal_.WaitForVerdict("trust_landing from=ad-portal", 30s));
    const std::string own = Base() + "/trust/landing.html?do=entergame&from=top";
    EXPECT_TRUE(client_.WaitForEvent(ClientEvent::GameRequested, 30s, own));
    EXPECT_EQ(client_.CountEvents(ClientEvent::GameRequested, "http://localhost"), 0u);
    EXPECT_EQ(client_.CountEvents(ClientEvent::GameRequested, Base() + "/trust/landing.html?do=entergame&from=ad"),
              0u);
}

// A foreign top page that sends the login window to the portal's play-marker address does not
// open the game: the address has to come from the portal's own pages.
TEST_F(LoginFlow, AForeignTopPageCannotOpenTheGame)
{
    Prepare("/trust/leave.html");
    StartClient();
    ASSERT_TRUE(portal_.WaitForVerdict("trust_landing from=foreign", 30s));
    EXPECT_FALSE(WaitForLoginWindow().empty()) << "the login window stays";
    EXPECT_EQ(client_.CountEvents(ClientEvent::GameRequested), 0u);
    EXPECT_TRUE(client_.Running());
}

// Navigations without a Referer that still never pick the game: a foreign frame inside a portal
// page (a no-referrer meta tag, a Referrer-Policy header) that navigates to its own host, and a
// foreign top page while its navigation to the portal is pending (the view's address is then
// already the portal's, but the page on show is the foreign one). Each lands like any other.
struct NoRefererCase {
    const char* name;
    const char* page;
    const char* landing;  // the trust_landing verdict's "from"
};

class NoReferer : public LoginRun, public ::testing::WithParamInterface<NoRefererCase> {};

TEST_P(NoReferer, ItsPlayMarkerNavigationIsAnOrdinaryOne)
{
    const NoRefererCase& c = GetParam();
    Prepare(c.page);
    StartClient();
    // The login window's verdict on a marker navigation comes before its request: a landing
    // means it was let through as an ordinary navigation.
    ASSERT_TRUE(portal_.WaitForVerdict(std::string("trust_landing from=") + c.landing, 30s));
    EXPECT_TRUE(client_.WaitForEvent(ClientEvent::MarkerNavigationLeft, 10s));
    EXPECT_FALSE(WaitForLoginWindow().empty()) << "the login window stays";
    EXPECT_EQ(client_.CountEvents(ClientEvent::GameRequested), 0u);
    EXPECT_TRUE(client_.Running());
}

const NoRefererCase kNoRefererCases[] = {
        {"FrameWithMetaTag", "/trust/noref.html?how=meta", "noref-meta"},
        {"FrameWithHeader", "/trust/noref.html?how=header", "noref-header"},
        {"ForeignTopPageWithAPendingPortalNavigation", "/trust/pending.html", "pending"},
};

INSTANTIATE_TEST_SUITE_P(LoginFlow, NoReferer, ::testing::ValuesIn(kNoRefererCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Portals whose pages send no Referer to the game, as many do, still reach it: without a
// Referer the portal's page on show decides, and the address must still be the portal's.
struct RefererlessCase {
    const char* name;
    const char* query;  // of /trust/policy.html, before its "to"
    const char* game;  // the game address; {port} is the portal's port
    bool gameHostTrusted;  // localhost listed in [portal] trusted, as a second origin of the portal
};

class RefererlessPortal : public LoginRun, public ::testing::WithParamInterface<RefererlessCase> {};

std::string QueryValue(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

TEST_P(RefererlessPortal, ItsGameNavigationOpensTheGame)
{
    const RefererlessCase& c = GetParam();
    Prepare(std::string("/trust/policy.html?") + c.query + "&to=" + QueryValue(c.game));
    const std::string port = Base().substr(Base().rfind(':') + 1);
    if (c.gameHostTrusted)
        deployment_->SetConfig("portal", "trusted", "http://localhost:" + port);
    StartClient();
    std::string game = c.game;
    game.replace(game.find("{port}"), 6, port);
    EXPECT_TRUE(client_.WaitForEvent(ClientEvent::GameRequested, 30s, game));
    EXPECT_FALSE(portal_.HasVerdict("trust_landing from=" + game.substr(game.rfind('=') + 1)))
            << "the game navigation was cancelled in the login view";
}

const RefererlessCase kRefererlessCases[] = {
        {"SameOriginPolicyAcrossTwoTrustedOrigins", "header=same-origin",
         "http://localhost:{port}/trust/landing.html?do=entergame&from=second-origin", true},
        {"NoReferrerMetaOnTheTopPage", "meta=no-referrer",
         "http://127.0.0.1:{port}/trust/landing.html?do=entergame&from=noref-top", false},
        {"NoReferrerFormAnsweredWithARedirect", "meta=no-referrer&via=form",
         "http://127.0.0.1:{port}/trust/landing.html?do=entergame&from=noref-form", false},
};

INSTANTIATE_TEST_SUITE_P(LoginFlow, RefererlessPortal, ::testing::ValuesIn(kRefererlessCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An address that two parsers read as two hosts ("http://other\@portal/..."): the browser's
// reading decides, the host before the backslash, so the game request is refused and that
// host hears nothing.
TEST_F(LoginFlow, ABackslashAddressIsReadAsTheBrowserReadsIt)
{
    kelptest::LoopbackServer other;
    std::atomic<int> otherRequests{0};
    other.Http().set_logger([&](const httplib::Request&, const httplib::Response&) { ++otherRequests; });
    other.Http().Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
    ASSERT_TRUE(other.Start());
    Prepare("/trust/backslash.html?other=" + std::to_string(other.Port()));
    StartClient();
    ASSERT_TRUE(
            portal_.WaitForRequest([](const auto& r) { return r.verdict.rfind("report backslash=", 0) == 0; }, 30s));
    EXPECT_TRUE(client_.WaitForEvent(ClientEvent::GameRequestRefused, 10s));
    EXPECT_EQ(client_.CountEvents(ClientEvent::GameRequested), 0u);
    EXPECT_FALSE(WaitForLoginWindow().empty()) << "the login window stays";
    EXPECT_EQ(otherRequests.load(), 0);
}

// --- The window on screen ----------------------------------------------------------------------

TEST_F(LoginFlow, WindowIsHiddenUntilItsPageHasLoaded)
{
    Prepare("/login.php?delay=3000");
    StartClient();
    // Until the portal has answered (it holds the page back), the window may exist but must
    // not be shown. The log is read before the screen, so a page served in between cannot
    // make a shown window look early.
    bool existedHidden = false;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!portal_.HasPath("/login.php") && std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(kelptest::FindVisibleWindows(Title()).empty()) << "shown before its page loaded";
        if (!kelptest::RunCommand("xdotool search --name '^" + Title() + "$' 2>/dev/null").empty())
            existedHidden = true;
        kelptest::SleepMs(100);
    }
    EXPECT_TRUE(existedHidden);
    EXPECT_FALSE(WaitForLoginWindow(30s).empty()) << "shown once the page loaded";
}

// A page that loads while the player has the login window minimised leaves it minimised:
// the window is shown in the state it has, never restored or focused behind the player's back.
TEST_F(LoginFlow, PageLoadsKeepAMinimisedWindowMinimised)
{
    Prepare("/login.php?reload=hidden");
    StartClient();
    const std::string window = WaitForLoginWindow();
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(client_.WaitForEvent(ClientEvent::LoginPageLoaded, 30s));
    kelptest::RunCommand("xdotool windowminimize " + window);
    ASSERT_TRUE(kelptest::WaitUntil([&] { return kelptest::FindVisibleWindows(Title()).empty(); }, 15s))
            << "the window manager did not minimise the window";
    // Hidden, the page loads again in the main frame, and the window hears of the load.
    ASSERT_TRUE(portal_.WaitForRequest(
            [](const kelptest::PortalRequest& r) { return r.path == "/login.php" && r.query.count("reloaded") != 0; },
            30s))
            << "the page did not load again";
    ASSERT_TRUE(client_.WaitForEvent(ClientEvent::LoginPageLoaded, 30s, {}, 2));
    // A restore would come from the window manager within moments of the load; none may come.
    EXPECT_FALSE(kelptest::WaitUntil([&] { return !kelptest::FindVisibleWindows(Title()).empty(); }, 3s))
            << "the load brought the minimised window back";
    EXPECT_NE(kelptest::RunCommand("xprop -id " + window + " WM_STATE").find("Iconic"), std::string::npos);
    EXPECT_TRUE(client_.Running());
}

// A stand-in browser: records the address it was asked to open.
std::string WriteRecordingBrowser(const std::string& dir)
{
    const std::string script = dir + "/record-browser.sh";
    kelptest::WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + dir + "/opened.txt'\n", true);
    return script;
}

// The stand-in browser as the desktop's default handler of web addresses, in the client's
// own data and configuration folders.
std::map<std::string, std::string> DesktopHandlerEnvironment(const std::string& dir, const std::string& dataDir)
{
    const std::string script = WriteRecordingBrowser(dir);
    kelptest::RunCommand("mkdir -p '" + dataDir + "/applications' '" + dir + "/config'");
    kelptest::WriteFile(dataDir + "/applications/kelp-test-browser.desktop",
                        "[Desktop Entry]\nType=Application\nName=Kelp test browser\nExec=" + script +
                                " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
    kelptest::WriteFile(dir + "/config/mimeapps.list",
                        "[Default Applications]\nx-scheme-handler/http=kelp-test-browser.desktop\n"
                        "x-scheme-handler/https=kelp-test-browser.desktop\n");
    return {{"XDG_CONFIG_HOME", dir + "/config"}, {"BROWSER", ""}};
}

// The stand-in browser as $BROWSER, for a desktop without a handler of web addresses.
std::map<std::string, std::string> BrowserVariableEnvironment(const std::string& dir)
{
    kelptest::RunCommand("mkdir -p '" + dir + "/config'");
    return {{"XDG_CONFIG_HOME", dir + "/config"}, {"BROWSER", WriteRecordingBrowser(dir)}};
}

bool DesktopHasWebHandler()
{
    int status = 0;
    const std::string answer = kelptest::RunCommand("gio mime x-scheme-handler/http 2>&1", &status);
    return status == 0 && answer.find("Default application") != std::string::npos;
}

TEST_F(LoginFlow, NewWindowLinkOpensInTheUsersBrowser)
{
    Prepare("/login.php");
    StartClient({}, DesktopHandlerEnvironment(work_, deployment_->DataDir()));
    const std::string window = WaitForLoginWindow();
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(WaitForReport("ready", "ok:undefined"));
    // The page's "news" link (target="_blank") covers its top-left 320 x 72 pixels.
    kelptest::Rect browser;
    ASSERT_TRUE(
            kelptest::LayoutWidgetRect(deployment_->UiDir() + "/layout/dui_loginwnd_ie.xml", "wnd_browser", browser));
    ASSERT_TRUE(kelptest::ClickInWindow(window, browser.left + 160, browser.top + 36));
    EXPECT_TRUE(kelptest::WaitUntil(
            [&] { return kelptest::ReadFile(work_ + "/opened.txt") == Base() + "/news.html\n"; }, 15s))
            << kelptest::ReadFile(work_ + "/opened.txt");
    // An embedded window would load at the same moment as the hand-over; nothing later
    // happens in this run to wait for instead.
    EXPECT_FALSE(portal_.WaitForRequest([](const kelptest::PortalRequest& r) { return r.path == "/news.html"; }, 500ms))
            << "the embedded browser opened no window of its own";
    EXPECT_TRUE(client_.Running());
}

TEST_F(LoginFlow, ButtonNamesIgnoreCaseAndOnlyWebAddressesLeave)
{
    Prepare("/login.php", false, {}, /*copyUiPack=*/true);
    // The pack names the home button in capitals; the window still knows it.
    const std::string layout = deployment_->UiDir() + "/layout/dui_loginwnd_ie.xml";
    std::string text = kelptest::ReadFile(layout);
    const size_t at = text.find("name=\"btn_home\"");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 15, "name=\"BTN_Home\"");
    ASSERT_TRUE(kelptest::WriteFile(layout, text));
    deployment_->SetConfig("game", "home", Base() + "/home-page");
    deployment_->SetConfig("game", "gonglue", "file:///etc/passwd");
    if (DesktopHasWebHandler())
        GTEST_SKIP() << "this desktop has a default web browser, which would take the address before $BROWSER";
    StartClient({}, BrowserVariableEnvironment(work_));
    const std::string window = WaitForLoginWindow();
    ASSERT_FALSE(window.empty());

    ASSERT_TRUE(ClickWidget(window, "dui_loginwnd_ie", "btn_gonglue"));
    ASSERT_TRUE(ClickWidget(window, "dui_loginwnd_ie", "BTN_Home"));
    EXPECT_TRUE(kelptest::WaitUntil(
            [&] { return kelptest::ReadFile(work_ + "/opened.txt") == Base() + "/home-page\n"; }, 15s))
            << kelptest::ReadFile(work_ + "/opened.txt");
    // The clicks are taken in turn: the first one's refusal was logged before the second opened.
    EXPECT_NE(client_.Stderr().find("refused an address that is not http or https"), std::string::npos);
}

}  // namespace
