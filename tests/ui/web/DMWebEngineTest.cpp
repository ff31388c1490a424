// The library's web engine against real WebKitGTK pages from a loopback server: navigation
// events and cancellation, new windows, the window.external bridge with its trust rules,
// page function calls and the cookie text.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>

#include "WebTestSupport.h"
#include "support/WebProcesses.h"
#include "support/WebViews.h"
#include "dm/web/DMWebEngine.h"
#include "support/Desktop.h"

using namespace webtest;

namespace {

// ASCII addresses only.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Turns each UTF-16 code unit into its decimal value and joins them with commas, the same form the
// echo page's Codes() returns. For example, u"ab" gives "97,98", a lone 0xD800 unit gives "55296",
// and empty text gives an empty string.
std::u16string CodeList(const std::u16string& text)
{
    std::string out;
    for (char16_t unit : text) {
        // The comma goes before every number except the first, because out is still empty when the
        // first unit is added.
        out += (out.empty() ? "" : ",") + std::to_string(unsigned(unit));
    }
    return Wide(out);
}

// Below the session's data folder (fresh for every test run): the engine's network process
// may still write its cache there after the test removed the folder.
std::string TempFolder()
{
    // Every test run gets a unique folder below one shared parent, created with owner-only rights;
    // g_mkdir_with_parents leaves an existing parent as it is.
    std::string parent = std::string(g_get_user_data_dir()) + "/dm-web-tests";
    g_mkdir_with_parents(parent.c_str(), 0700);
    std::string templ = parent + "/engine-XXXXXX";
    // g_mkdtemp fills in the XXXXXX inside templ's own buffer and creates the folder, so
    // templ.data() is passed and not a copy. The trailing slash lets callers append names
    // directly, as in dataFolder + "cookies.sqlite" or TempFolder() + "tls".
    return std::string(g_mkdtemp(templ.data())) + "/";
}

// Pages that report their outcome in document.title.
const char* kBridgePage = R"(<!doctype html><title>start</title><script>
function report(p) { p.then(function (v) { document.title = 'ok:' + v; },
                            function (e) { document.title = 'err:' + (e && e.message ? e.message : e); }); }
</script>)";

// Each test gets a fresh loopback server with its pages, a fresh data folder, and an engine whose
// view sits in an offscreen window, so the view is realized and has a GdkWindow.
class WebEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pages are registered before the engine exists. Where a third argument is given, it
        // holds the cookies that page's response sets, one per line, which the cookie tests below
        // look for.
        server.Page("/bridge", kBridgePage);
        server.Page("/start", "<!doctype html><title>start</title><a id=l href='/popup2' target='_blank'>x</a>");
        server.Page("/game", "<!doctype html><title>game</title>");
        server.Page("/cookie", "<!doctype html><title>c</title><script>document.cookie='js=1; path=/';</script>",
                    "sid=abc; Path=/");
        server.Page("/session", "<!doctype html><title>s</title>",
                    "sid=s1; Path=/; HttpOnly; SameSite=Lax\npref=p; Path=/sub; Max-Age=3600");
        // Echo joins its arguments with '|'. Codes returns the code units of that joined text, so
        // a lone surrogate can still be compared. Count reports only how many arguments arrived.
        server.Page("/echo", R"(<!doctype html><title>echo</title><script>
function Echo() { return Array.prototype.join.call(arguments, '|'); }
function Codes() { var s = Array.prototype.join.call(arguments, '|'), out = [];
  for (var i = 0; i < s.length; i++) { out.push(s.charCodeAt(i)); } return out.join(','); }
function Count() { return String(arguments.length); }</script>)");
        // The GTK side must be up before any widget or engine is created.
        ASSERT_TRUE(App().IsInitialized());
        DM::DMWebEngineOptions options;
        // Giving the engine the per-test folder is what lets the cookie tests find cookies.sqlite
        // there and lets a second engine share its store.
        options.dataFolder = dataFolder;
        engine = std::make_unique<DM::DMWebEngine>(nullptr, options);
        engine->SetSink(&sink);
        // The offscreen window realizes the view without showing it. The F5 test needs
        // gtk_widget_get_window on the view to be non-null.
        window = gtk_offscreen_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
        gtk_container_add(GTK_CONTAINER(window), engine->Widget());
        gtk_widget_show_all(window);
    }
    void TearDown() override
    {
        // reset on an already empty pointer does nothing, so tests that destroyed the engine
        // themselves pass through here unharmed.
        engine.reset();  // may already be gone
        gtk_widget_destroy(window);
        // The engine's process ends before its folder goes.
        EXPECT_TRUE(WaitFor([] { return kelptest::WebProcessCount() == 0; }, 10000));
        std::filesystem::remove_all(dataFolder);
    }

    // The tests rely on the engine's widget being the WebKitWebView itself.
    WebKitWebView* View() { return WEBKIT_WEB_VIEW(engine->Widget()); }
    // The page answers a script sent now, so it has handled what the view sent it before (a
    // navigation decision, a key); a navigation it went on with would be loading by then.
    bool PageAnswers() { return kelptest::RunInPage(View(), "0").has_value(); }
    // A view with no title yet yields an empty string, so wait predicates can test empty() instead
    // of handling null.
    std::string Title()
    {
        const char* title = webkit_web_view_get_title(View());
        return title ? title : "";
    }
    // Returns false when no new loaded event with a title arrives within WaitFor's default time. A
    // Navigate call that fails is also recorded as a test failure.
    bool Load(const std::string& url)
    {
        size_t before = sink.loaded.size();
        // A byte-by-byte widening, like Wide, and so fit only for ASCII addresses.
        std::u16string wide(url.begin(), url.end());
        EXPECT_EQ(engine->Navigate(wide.c_str(), nullptr), DM::S_OK);
        // Every test page has a title; waiting for it keeps the title checks free of races.
        return WaitFor([&] { return sink.loaded.size() > before && !Title().empty(); });
    }
    // Runs script in the page as the test (not as the bridge) and waits for the title to
    // change from its current value.
    std::string RunAndWaitTitle(const std::string& script)
    {
        // The script is sent without waiting for its result; only the title shows what happened.
        std::string before = Title();
        webkit_web_view_evaluate_javascript(View(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        // If the title never changes, the wait gives up after 10 seconds and the old title is
        // returned, so the caller's expectation fails instead of hanging.
        WaitFor([&] { return Title() != before; }, 10000);
        return Title();
    }

    LoopbackServer server;
    std::string dataFolder = TempFolder();
    RecordingSink sink;
    // Declared after sink, so the engine, which holds a pointer to the sink, is destroyed before
    // the sink even when TearDown did not reset it.
    std::unique_ptr<DM::DMWebEngine> engine;
    GtkWidget* window = nullptr;
};

TEST_F(WebEngineTest, PageLoadedIsReportedWithTheAddress)
{
    // The loaded report carries the full address exactly as navigated, query and path included.
    ASSERT_TRUE(Load(server.Url("/start")));
    ASSERT_FALSE(sink.loaded.empty());
    EXPECT_EQ(sink.loaded.back(), Wide(server.Url("/start")));
}

TEST_F(WebEngineTest, NavigationCancelledBySinkDoesNotHappen)
{
    // With this marker set, the recording sink cancels the navigation to /game?do=entergame. The
    // checks below show it was never carried out.
    sink.cancelMarker = u"?do=entergame";
    ASSERT_TRUE(Load(server.Url("/start")));
    webkit_web_view_evaluate_javascript(View(), "location.href = '/game?do=entergame'; 0;", -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    // The sink records whole addresses, so the check searches for the path and query inside each
    // one.
    ASSERT_TRUE(WaitFor([&] {
        for (auto& url : sink.navigations) {
            if (url.find(u"/game?do=entergame") != std::u16string::npos) {
                return true;
            }
        }
        return false;
    }));
    // Only once the page answers has it handled the cancelled decision. A false from is_loading
    // before that could just mean the load had not started yet.
    ASSERT_TRUE(PageAnswers());
    EXPECT_FALSE(webkit_web_view_is_loading(View()));
    // No hit means the request never left the engine, not that it was stopped after reaching the
    // server.
    EXPECT_EQ(server.Hits("/game"), 0);
    EXPECT_EQ(engine->CurrentUri(), server.Url("/start"));
    EXPECT_EQ(Title(), "start");
}

TEST_F(WebEngineTest, NewWindowsGoToTheSinkAndNeverOpen)
{
    ASSERT_TRUE(Load(server.Url("/start")));
    webkit_web_view_evaluate_javascript(View(), "window.open('/popup1'); 0;", -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
    ASSERT_TRUE(WaitFor([&] { return !sink.newWindows.empty(); }));
    // Each new-window entry pairs the opener's address (first) with the requested address
    // (second), and the request itself never reaches the server.
    EXPECT_EQ(sink.newWindows[0].second, Wide(server.Url("/popup1")));
    EXPECT_EQ(sink.newWindows[0].first, Wide(server.Url("/start")));
    EXPECT_EQ(server.Hits("/popup1"), 0);

    // A link with target="_blank" is a new-window request too.
    webkit_web_view_evaluate_javascript(View(), "document.getElementById('l').click(); 0;", -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    // Waits for at least two entries, because the window.open request above is still the first.
    ASSERT_TRUE(WaitFor([&] { return sink.newWindows.size() >= 2; }, 5000));
    EXPECT_EQ(sink.newWindows[1].second, Wide(server.Url("/popup2")));
    // Checked only after the page answers, for the same reason as in the cancellation test.
    ASSERT_TRUE(PageAnswers());
    EXPECT_FALSE(webkit_web_view_is_loading(View()));
    EXPECT_EQ(server.Hits("/popup2"), 0);
    EXPECT_EQ(engine->CurrentUri(), server.Url("/start"));
}

TEST_F(WebEngineTest, ExternalCallReachesTheSinkWithArgumentsInSourceOrder)
{
    ASSERT_TRUE(Load(server.Url("/bridge")));
    // The bridge call returns a promise that report turns into the title. "ok:undefined" means it
    // resolved with no value.
    EXPECT_EQ(RunAndWaitTitle("report(window.external.LoginSuccess('a', 'b')); 0;"), "ok:undefined");
    // The name is looked up exactly once, then called once as a method with the id seen here.
    ASSERT_EQ(sink.lookedUp.size(), 1u);
    EXPECT_EQ(sink.lookedUp[0], u"LoginSuccess");
    ASSERT_EQ(sink.invocations.size(), 1u);
    const Invocation& call = sink.invocations[0];
    EXPECT_EQ(call.id, 0x400101);
    EXPECT_EQ(call.flags, DM::DISPATCH_METHOD);
    ASSERT_EQ(call.args.size(), 2u);
    // Arguments keep their source order: 'a' first, 'b' second.
    EXPECT_EQ(call.args[0], DM::DMVariant::FromString(u"a"));
    EXPECT_EQ(call.args[1], DM::DMVariant::FromString(u"b"));
}

TEST_F(WebEngineTest, ArgumentKindsBecomeVariants)
{
    ASSERT_TRUE(Load(server.Url("/bridge")));
    // One value of each kind: a number, a boolean, null, undefined, an object, an empty string and
    // a string with a leading space.
    RunAndWaitTitle("report(window.external.OpenGameWindowNew(1.5, true, null, undefined, {}, '', ' x')); 0;");
    ASSERT_EQ(sink.invocations.size(), 1u);
    const auto& args = sink.invocations[0].args;
    ASSERT_EQ(args.size(), 7u);
    EXPECT_EQ(args[0], DM::DMVariant::FromNumber(1.5));
    EXPECT_EQ(args[1], DM::DMVariant::FromBool(true));
    // null and undefined stay distinct: null becomes VT_NULL, while undefined becomes VT_EMPTY,
    // like the object that follows.
    EXPECT_EQ(args[2].vt(), DM::VT_NULL);
    EXPECT_EQ(args[3].vt(), DM::VT_EMPTY);
    EXPECT_EQ(args[4].vt(), DM::VT_EMPTY);  // objects do not travel
    // Strings arrive exactly as written, so the empty string stays a string and the leading space
    // is kept.
    EXPECT_EQ(args[5], DM::DMVariant::FromString(u""));
    EXPECT_EQ(args[6], DM::DMVariant::FromString(u" x"));
}

TEST_F(WebEngineTest, AwaitingAMemberReadsItAsAProperty)
{
    ASSERT_TRUE(Load(server.Url("/bridge")));
    // Awaiting the member without calling it performs a property read; the resolved value shows up
    // in the title as "ok:true".
    EXPECT_EQ(RunAndWaitTitle(
                      "(async function () { document.title = 'ok:' + (await window.external.LoginSuccess); })(); 0;"),
              "ok:true");
    ASSERT_EQ(sink.invocations.size(), 1u);
    // A property read carries PROPERTYGET and no arguments, not the METHOD flag of a call.
    EXPECT_EQ(sink.invocations[0].flags, DM::DISPATCH_PROPERTYGET);
    EXPECT_TRUE(sink.invocations[0].args.empty());
}

TEST_F(WebEngineTest, UnknownNameRejectsWithUnknownName)
{
    ASSERT_TRUE(Load(server.Url("/bridge")));
    // Name lookup is case-sensitive: "loginsuccess" is rejected with the unknown-name code, and
    // the sink is never invoked.
    EXPECT_EQ(RunAndWaitTitle("report(window.external.loginsuccess('a', 'b')); 0;"), "err:0x80020006");
    EXPECT_TRUE(sink.invocations.empty());
}

// Trust is by origin: the same server under another host name, or the http form of an https
// origin, reaches neither the bridge nor a page-function call.
TEST_F(WebEngineTest, OnlyTheExactOriginIsTrusted)
{
    // Each case trusts one origin and loads a page whose origin differs in only one part: the host
    // name, the scheme, or the port.
    const struct {
        const char* name;
        std::string trusted;
        std::string page;
    } cases[] = {
            {"another host", server.Url(""), server.Url("/bridge", "localhost")},
            {"https origin, http page", "https://127.0.0.1:" + std::to_string(server.Port()), server.Url("/bridge")},
            {"another port", "http://127.0.0.1:" + std::to_string(server.Port() + 1), server.Url("/bridge")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each call replaces the whole list, so only the current case's origin is trusted.
        engine->SetTrustedOrigins({Wide(c.trusted)});
        ASSERT_TRUE(Load(c.page));
        EXPECT_EQ(RunAndWaitTitle("report(window.external.LoginSuccess('a', 'b')); 0;"), "err:0x80070005");
        // With no result pointer and a timeout of -1, the denial is returned directly from the
        // call.
        EXPECT_EQ(engine->CallPageFunction(u"Echo", {u"secret"}, nullptr, -1), DM::E_ACCESSDENIED);
    }
    // Nothing was looked up either: an untrusted page is turned away before the sink sees the
    // name.
    EXPECT_TRUE(sink.lookedUp.empty());
    EXPECT_TRUE(sink.invocations.empty());
}

// Whether a trusted page started a navigation: its Referer says so when there is one; without
// one (a referrer policy, an https page towards http) the page on show in the main frame does.
TEST_F(WebEngineTest, NavigationsWithoutARefererAreJudgedByThePageOnShow)
{
    // Runs the helper script to create a throwaway certificate authority and a portal certificate
    // in a fresh folder. A non-zero exit status stops the test.
    const std::string tlsDir = TempFolder() + "tls";
    int status = -1;
    kelptest::RunCommand(std::string("'") + KELP_MAKE_TEST_CA + "' '" + tlsDir + "'", &status);
    ASSERT_EQ(status, 0);
    // The second server serves TLS with that certificate, giving the https half of the first case.
    kelptest::LoopbackServer secure({tlsDir + "/portal.crt", tlsDir + "/portal.key"});
    const std::string game = server.Url("/game?do=entergame");
    // The server's thread reads its own copy of the address, never the test's.
    secure.Http().Get("/login", [game](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><title>login</title><script>location.href = '" + game + "';</script>",
                        "text/html");
    });
    ASSERT_TRUE(secure.Start());
    // The throwaway authority is nobody's: the test lets its certificate through for this host.
    GTlsCertificate* certificate = g_tls_certificate_new_from_file((tlsDir + "/portal.crt").c_str(), nullptr);
    ASSERT_NE(certificate, nullptr);
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(View()), certificate, "127.0.0.1");
    g_object_unref(certificate);

    // The same game address under the other host name, so it is cross-origin for a page on
    // 127.0.0.1.
    const std::string other = server.Url("/game?do=entergame", "localhost");
    // The same-origin policy sends no Referer across origins, and no-referrer never sends one. In
    // both cases only the page on show can tell whether the navigation came from a trusted page.
    server.Page("/same-origin", "<!doctype html><title>so</title><meta name=referrer content=same-origin><script>"
                "location.href = '" + other + "';</script>");
    server.Page("/foreign", "<!doctype html><title>f</title><meta name=referrer content=no-referrer><script>"
                "location.href = '" + game + "';</script>");
    const struct {
        const char* name;
        std::string page;
        std::string target;
        std::vector<std::string> trusted;
        bool fromTrusted;
    } cases[] = {
            {"an https page of the portal towards its http game server", secure.Url("/login"), game,
             {secure.Url(""), server.Url("")}, true},
            {"a same-origin policy across two of the portal's origins", server.Url("/same-origin"), other,
             {server.Url(""), server.Url("", "localhost")}, true},
            {"a foreign page with a no-referrer policy", server.Url("/foreign", "localhost"), game, {server.Url("")},
             false},
    };
    // Every navigation to the game is cancelled, so none of the three cases reaches /game on the
    // server.
    sink.cancelMarker = u"?do=entergame";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::u16string> origins;
        for (const std::string& origin : c.trusted)
            origins.push_back(Wide(origin));
        engine->SetTrustedOrigins(origins);
        // Cleared for each case, so back() below refers to this case's navigation and not an
        // earlier one.
        sink.navigations.clear();
        sink.navigationFlags.clear();
        ASSERT_TRUE(Load(c.page));
        // The sink also records the page's own load, so the wait is for the last entry to be the
        // target.
        ASSERT_TRUE(WaitFor([&] { return !sink.navigations.empty() && sink.navigations.back() == Wide(c.target); }));
        // Only the trusted-page bit is compared, not the whole flag word.
        EXPECT_EQ((sink.navigationFlags.back() & DM::kNavigationFromTrustedPage) != 0, c.fromTrusted);
    }
    EXPECT_EQ(server.Hits("/game"), 0);
    // The TLS folder sits under the session's data folder, separate from dataFolder, so the test
    // removes it itself.
    std::filesystem::remove_all(tlsDir);
}

TEST_F(WebEngineTest, OriginsOfOwnNavigationsAreTrustedUntilAListIsSet)
{
    // No list has been set yet, so the origin of the engine's own navigation is trusted and the
    // call succeeds.
    ASSERT_TRUE(Load(server.Url("/bridge")));
    EXPECT_EQ(RunAndWaitTitle("report(window.external.LoginSuccess('a', 'b')); 0;"), "ok:undefined");
    engine->SetTrustedOrigins({u"https://example.org"});
    // Resetting the title makes any answer from the next call count as a change, even a second
    // "ok:undefined", so the wait below cannot stall.
    RunAndWaitTitle("document.title = 'again'; 0;");
    EXPECT_EQ(RunAndWaitTitle("report(window.external.LoginSuccess('a', 'b')); 0;"), "err:0x80070005");
    // Only the first call, made before the list was set, reached the sink.
    EXPECT_EQ(sink.invocations.size(), 1u);
}

TEST_F(WebEngineTest, PageCannotReplaceExternalNorForgeMessages)
{
    ASSERT_TRUE(Load(server.Url("/bridge")));
    // The page tries assignment, redefinition and deletion of window.external. Only a successful
    // defineProperty would set replaced.
    RunAndWaitTitle(R"(
        var replaced = false;
        try { window.external = {}; } catch (e) {}
        try { Object.defineProperty(window, 'external', { value: {} }); replaced = true; } catch (e) {}
        try { delete window.external; } catch (e) {}
        document.title = 'type:' + typeof window.external.LoginSuccess + ':' + replaced; 0;)");
    // "function" shows the bridge survived all three attempts, and "false" shows that
    // defineProperty threw.
    EXPECT_EQ(Title(), "type:function:false");
    // Posts straight to the bridge's message handler with a guessed token, bypassing
    // window.external.
    std::string forged = RunAndWaitTitle(R"(
        report(window.webkit.messageHandlers.kelpExternal.postMessage(
            { token: 'guess', kind: 'call', name: 'LoginSuccess', href: location.href, args: ['x', 'y'] })); 0;)");
    // The forged message is rejected with the access-denied code and never reaches the sink.
    EXPECT_EQ(forged, "err:0x80070005");
    EXPECT_TRUE(sink.invocations.empty());
}

TEST_F(WebEngineTest, PageFunctionArgumentsArriveIntact)
{
    ASSERT_TRUE(Load(server.Url("/echo")));
    // Covers quotes, backslashes, text that closes a script tag, line and paragraph separators, a
    // character outside the basic plane, a lone high surrogate and the empty string.
    const std::u16string cases[] = {
            u"plain",
            u"quote \" and ' both",
            u"back\\slash\\",
            u"</script><script>document.title='owned'</script>",
            u"line\u2028sep\u2029para\nnew\r\t",
            u"\u5BC6\u7801 \U0001F600",
            std::u16string(u"lone\xD800x"),
            u"",
    };
    for (const std::u16string& text : cases) {
        // Compared as code units: a lone surrogate cannot come back as text.
        std::u16string result;
        // "plain" with "2", for example, comes back as 112,108,97,105,110,124,50: the letters,
        // then '|' (124), then '2' (50).
        ASSERT_EQ(engine->CallPageFunction(u"Codes", {text.c_str(), u"2"}, &result, 5000), DM::S_OK);
        EXPECT_EQ(result, CodeList(text + u"|2"));
    }
    // The title is unchanged, so the script-tag text travelled as data and was never run.
    EXPECT_EQ(Title(), "echo");
    std::u16string count;
    // Three arguments arrive as three, with nothing merged or split along the way.
    ASSERT_EQ(engine->CallPageFunction(u"Count", {u"a", u"b", u"1"}, &count, 5000), DM::S_OK);
    EXPECT_EQ(count, u"3");
}

TEST_F(WebEngineTest, PageFunctionNeedsAnIdentifierAndATrustedPage)
{
    ASSERT_TRUE(Load(server.Url("/echo")));
    // Anything other than a plain identifier is rejected as an invalid argument: code, a call, an
    // empty name, a leading digit, or a dotted path.
    for (const char16_t* name : {u"alert(1);Echo", u"Echo()", u"", u"1abc", u"a.b"}) {
        EXPECT_EQ(engine->CallPageFunction(name, {}, nullptr, -1), DM::E_INVALIDARG);
    }
    // The same call is accepted while the engine's own origin is still trusted.
    EXPECT_EQ(engine->CallPageFunction(u"Echo", {u"x"}, nullptr, -1), DM::S_OK);
    engine->SetTrustedOrigins({u"https://example.org"});
    // Once the list leaves out the page's origin, even a valid name is denied.
    EXPECT_EQ(engine->CallPageFunction(u"Echo", {u"x"}, nullptr, -1), DM::E_ACCESSDENIED);
}

// A real portal keeps its session in an HttpOnly cookie: script never sees it, the store
// hands it out with its attributes, and only for its own host.
TEST_F(WebEngineTest, StoredCookiesIncludeHttpOnlyOnesWithTheirAttributes)
{
    ASSERT_TRUE(Load(server.Url("/session")));
    std::u16string script;
    // The cookie text is what script sees, so the HttpOnly sid is missing from it.
    ASSERT_TRUE(engine->GetCookieText(script, 5000));
    EXPECT_EQ(script.find(u"sid="), std::u16string::npos);
    // The stored read, unlike the cookie text, includes HttpOnly cookies along with their
    // attributes.
    const std::optional<std::u16string> stored = ReadStoredCookiesNow(*engine, Wide(server.Url("")));
    ASSERT_TRUE(stored);
    const std::string text(stored->begin(), stored->end());
    EXPECT_NE(text.find("sid=s1; Path=/; HttpOnly; SameSite=Lax"), std::string::npos) << text;
    // Max-Age comes back as an Expires attribute; pref appears although its path is /sub.
    EXPECT_NE(text.find("pref=p; Path=/sub; Expires="), std::string::npos) << text;
    EXPECT_NE(text.find('\n'), std::string::npos) << "one cookie a line";

    // Another host returns an empty string, meaning no cookies, while a file address returns no
    // answer at all.
    EXPECT_EQ(ReadStoredCookiesNow(*engine, Wide(server.Url("", "localhost"))), u"");
    EXPECT_EQ(ReadStoredCookiesNow(*engine, u"file:///tmp/x"), std::nullopt);
}

// The read never runs a main loop of its own: it answers later, from the caller's loop, and
// an engine that is gone by then answers nobody.
TEST_F(WebEngineTest, StoredCookiesAnswerLaterAndNeverAfterTheEngine)
{
    ASSERT_TRUE(Load(server.Url("/session")));
    int answers = 0;
    // The callback does not run inside this call; it runs later from the loop that WaitFor pumps.
    engine->ReadStoredCookies(Wide(server.Url("")), [&](std::optional<std::u16string>) { ++answers; });
    EXPECT_EQ(answers, 0);
    ASSERT_TRUE(WaitFor([&] { return answers == 1; }));

    // A second read is pending when the engine is destroyed.
    engine->ReadStoredCookies(Wide(server.Url("")), [&](std::optional<std::u16string>) { ++answers; });
    engine.reset();
    // An engine of the same folder shares the context while the read still holds it, and so
    // its cookie store, which answers reads in turn.
    DM::DMWebEngineOptions options;
    options.dataFolder = dataFolder;
    // Built on the same folder while that pending read is still outstanding.
    DM::DMWebEngine later(nullptr, options);
    std::optional<std::u16string> laterCookies;
    bool laterAnswered = false;
    later.ReadStoredCookies(Wide(server.Url("")), [&](std::optional<std::u16string> cookies) {
        laterCookies = std::move(cookies);
        laterAnswered = true;
    });
    ASSERT_TRUE(WaitFor([&] { return laterAnswered; }));
    EXPECT_TRUE(laterCookies.has_value());
    // The destroyed engine's pending read never reached its callback, so answers stays at 1.
    EXPECT_EQ(answers, 1);
}

TEST_F(WebEngineTest, CookieTextIsTheDocumentCookieAndPersists)
{
    ASSERT_TRUE(Load(server.Url("/cookie")));
    std::u16string cookie;
    // Holds both the cookie set by the server's header and the one set by script, joined with ";
    // ".
    ASSERT_TRUE(engine->GetCookieText(cookie, 5000));
    EXPECT_NE(cookie.find(u"sid=abc"), std::u16string::npos);
    EXPECT_NE(cookie.find(u"js=1"), std::u16string::npos);
    EXPECT_NE(cookie.find(u"; "), std::u16string::npos);
    // The cookie store is written to a file in the engine's data folder within five seconds.
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(dataFolder + "cookies.sqlite"); }, 5000));
}

TEST_F(WebEngineTest, ReloadLevelThreeBypassesTheCache)
{
    ASSERT_TRUE(Load(server.Url("/start")));
    int before = server.Hits("/start");
    size_t loads = sink.loaded.size();
    // After a level-3 reload, one new loaded report and exactly one more server hit show the page
    // was fetched again.
    EXPECT_EQ(engine->Reload(3), DM::S_OK);
    ASSERT_TRUE(WaitFor([&] { return sink.loaded.size() > loads; }));
    EXPECT_EQ(server.Hits("/start"), before + 1);
}

TEST_F(WebEngineTest, F5ReloadsOnlyWhenAsked)
{
    for (bool reloadOnF5 : {true, false}) {
        DM::DMWebEngineOptions options;
        options.dataFolder = dataFolder;
        options.reloadOnF5 = reloadOnF5;
        // The old widget is taken out of the window first, because the window holds only one
        // child; replacing the pointer then destroys the old engine.
        gtk_container_remove(GTK_CONTAINER(window), engine->Widget());
        engine = std::make_unique<DM::DMWebEngine>(nullptr, options);
        engine->SetSink(&sink);
        gtk_container_add(GTK_CONTAINER(window), engine->Widget());
        gtk_widget_show_all(window);
        ASSERT_TRUE(Load(server.Url("/start")));
        int before = server.Hits("/start");
        size_t loads = sink.loaded.size();

        GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
        // gdk_event_free drops a reference to the event's window, so one is taken here to balance
        // it.
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(engine->Widget())));
        event->key.keyval = GDK_KEY_F5;
        gboolean handled = FALSE;
        // Emitted directly on the view, so handled reports whether the engine consumed F5.
        g_signal_emit_by_name(engine->Widget(), "key-press-event", &event->key, &handled);
        gdk_event_free(event);

        if (reloadOnF5) {
            EXPECT_TRUE(handled);
            EXPECT_TRUE(WaitFor([&] { return sink.loaded.size() > loads; }));
        } else {
            // Waits until the page answers, so the key has been fully handled before the checks
            // that nothing reloaded.
            ASSERT_TRUE(PageAnswers());
            EXPECT_FALSE(webkit_web_view_is_loading(View()));
            EXPECT_EQ(sink.loaded.size(), loads);
            EXPECT_EQ(server.Hits("/start"), before);
        }
    }
}

// A sink may close the window (and with it the view) from inside a page call.
class DestroyingSink : public RecordingSink {
public:
    // Points at the fixture's own pointer, so reset leaves it null. The test can watch for that,
    // and TearDown finds nothing left to destroy.
    std::unique_ptr<DM::DMWebEngine>* engine = nullptr;
    DM::HRESULT OnExternalInvoke(DM::IDUIWeb* sender, DM::DISPID id, DM::REFIID riid, DM::LCID lcid, uint16_t flags,
                                 DM::DISPPARAMS* params, DM::DMVariant* result, DM::EXCEPINFO* e, unsigned* a) override
    {
        RecordingSink::OnExternalInvoke(sender, id, riid, lcid, flags, params, result, e, a);
        // The engine is destroyed while it is still inside its own call into the sink.
        engine->reset();
        return DM::S_OK;
    }
};

TEST_F(WebEngineTest, SinkMayDestroyTheViewDuringACall)
{
    ASSERT_TRUE(Load(server.Url("/bridge")));
    DestroyingSink destroying;
    destroying.engine = &engine;
    engine->SetSink(&destroying);
    webkit_web_view_evaluate_javascript(View(), "window.external.LoginSuccess('a', 'b'); 0;", -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    // The engine becomes null only after the sink has recorded the call.
    ASSERT_TRUE(WaitFor([&] { return engine == nullptr; }));
    EXPECT_EQ(destroying.invocations.size(), 1u);
    // Whatever the engine still had in flight finds nobody and does no harm: its process has
    // nothing more to send once it has ended.
    EXPECT_TRUE(WaitFor([] { return kelptest::WebProcessCount() == 0; }, 10000));
    // Runs any events still queued, so anything left by the gone engine is handled now, inside
    // this test.
    kelptest::PumpPending();
}

// A caller may read the cookie text while it cancels a navigation, i.e. from inside the
// navigation decision: the page must still answer then.
class CookieOnNavigateSink : public RecordingSink {
public:
    // Not owned: the fixture keeps the engine alive for the whole test.
    DM::DMWebEngine* engine = nullptr;
    bool read = false;
    std::u16string cookie;
    DM::HRESULT OnBeforeNavigate(DM::IDUIWeb* sender, void* frame, const char16_t* url, uint32_t flags,
                                 const char16_t* target, const void* post, const char16_t* headers,
                                 DM::VARIANT_BOOL* cancel) override
    {
        RecordingSink::OnBeforeNavigate(sender, frame, url, flags, target, post, headers, cancel);
        // The base call decides cancel from the marker; cookies are read only for navigations it
        // cancelled.
        if (*cancel == DM::VARIANT_TRUE) {
            // The read runs while the navigation decision is still pending, with a 3-second limit.
            read = engine->GetCookieText(cookie, 3000);
        }
        return DM::S_OK;
    }
    // ... and from inside a page call ("OpenGameWindowNew").
    DM::HRESULT OnExternalInvoke(DM::IDUIWeb* sender, DM::DISPID id, DM::REFIID riid, DM::LCID lcid, uint16_t flags,
                                 DM::DISPPARAMS* params, DM::DMVariant* result, DM::EXCEPINFO* e, unsigned* a) override
    {
        RecordingSink::OnExternalInvoke(sender, id, riid, lcid, flags, params, result, e, a);
        read = engine->GetCookieText(cookie, 3000);
        return DM::S_OK;
    }
};

TEST_F(WebEngineTest, CookieCanBeReadWhileANavigationIsDecided)
{
    ASSERT_TRUE(Load(server.Url("/cookie")));
    CookieOnNavigateSink reading;
    reading.engine = engine.get();
    reading.cancelMarker = u"?do=entergame";
    engine->SetSink(&reading);
    webkit_web_view_evaluate_javascript(View(), "location.href = '/game?do=entergame'; 0;", -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    // read becomes true only if the cookie text came back while the decision was pending.
    ASSERT_TRUE(WaitFor([&] { return reading.read; }, 10000));
    EXPECT_NE(reading.cookie.find(u"sid=abc"), std::u16string::npos);
    // The navigation stayed cancelled even though the page was queried during the decision.
    EXPECT_EQ(server.Hits("/game"), 0);
}

TEST_F(WebEngineTest, CookieCanBeReadFromInsideAPageCall)
{
    // The bridge page also sets a script cookie, b=2, that the read must find.
    server.Page("/cookie-bridge", std::string(kBridgePage) + "<script>document.cookie='b=2; path=/';</script>");
    ASSERT_TRUE(Load(server.Url("/cookie-bridge")));
    CookieOnNavigateSink reading;
    reading.engine = engine.get();
    engine->SetSink(&reading);
    // The call still resolves normally even though the sink read the cookies inside it.
    EXPECT_EQ(RunAndWaitTitle("report(window.external.OpenGameWindowNew('http://g/')); 0;"), "ok:undefined");
    EXPECT_TRUE(reading.read);
    EXPECT_NE(reading.cookie.find(u"b=2"), std::u16string::npos);
}

}  // namespace
