// The demo portal's login as a browser meets it, over loopback with httplib's client: the
// login page's CSRF token and pre-session, the posts it refuses, the session cookie of a
// good login and the game page with and without it; then the same over TLS with a throwaway
// certificate authority.
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "portal/PortalServer.h"
#include "support/Process.h"

namespace {

// The space, '&' and '=' in these make the form encoding matter: unencoded, "pass & word=1" would
// split into extra fields.
const char kAccount[] = "player one";
const char kPassword[] = "pass & word=1";

// Every Set-Cookie of a reply.
std::vector<std::string> SetCookies(const httplib::Result& result)
{
    std::vector<std::string> cookies;
    // A failed request, with no reply, gives no cookies, so callers need not check the result
    // first.
    if (!result)
        return cookies;
    auto [begin, end] = result->headers.equal_range("Set-Cookie");
    for (auto it = begin; it != end; ++it)
        cookies.push_back(it->second);
    return cookies;
}

// "name=value" of the Set-Cookie for name, as the Cookie header would send it back; empty
// when the reply sets none.
std::string CookiePair(const httplib::Result& result, const std::string& name)
{
    for (const std::string& cookie : SetCookies(result)) {
        // A prefix test, then a cut at the first ';' to drop the attributes: "kelp_session=ab;
        // Path=/" gives "kelp_session=ab", and a cookie with no ';' is kept whole.
        if (cookie.rfind(name + "=", 0) == 0)
            return cookie.substr(0, cookie.find(';'));
    }
    return std::string();
}

std::string CsrfToken(const httplib::Result& result)
{
    std::smatch match;
    // Matches the hidden field only when its attributes come in this exact order; the token is
    // lowercase hex, and a missing field or reply gives an empty string.
    static const std::regex field(R"re(name="csrf_token" type="hidden" value="([0-9a-f]+)")re");
    if (!result || !std::regex_search(result->body, match, field))
        return std::string();
    return match[1].str();
}

std::string FormBody(const std::string& token, const std::string& name = kAccount, const std::string& pass = kPassword)
{
    std::string body = "name=" + httplib::detail::encode_query_param(name) +
                       "&pass=" + httplib::detail::encode_query_param(pass) + "&auto=0&enter=navigate";
    // An empty token leaves the csrf_token field out entirely, which is the "no token" case; the
    // fixed enter=navigate is what a later test swaps for enter=open.
    if (!token.empty())
        body += "&csrf_token=" + token;
    return body;
}

class LoginSession : public ::testing::Test {
protected:
    // An empty tlsDir serves plain HTTP, and a folder serves TLS from it. The ASSERT only leaves
    // this helper, so tests wrap the call in ASSERT_NO_FATAL_FAILURE.
    void StartPortal(const std::string& tlsDir = std::string())
    {
        portal::PortalOptions options;
        options.account = kAccount;
        options.password = kPassword;
        options.tlsDir = tlsDir;
        portal_ = std::make_unique<portal::PortalServer>(options);
        std::string error;
        ASSERT_TRUE(portal_->Start(error)) << error;
    }

    // A client of the portal that follows no redirect, so the test sees the 302 itself.
    std::unique_ptr<httplib::Client> Client() const
    {
        auto client = std::make_unique<httplib::Client>(portal_->BaseUrl());
        // Allows 5 s to connect and 10 s to read, so a hung portal fails the test instead of
        // stalling it.
        client->set_connection_timeout(5);
        client->set_read_timeout(10);
        return client;
    }

    httplib::Result Post(httplib::Client& client, const std::string& cookie, const std::string& body,
                         const std::string& target = "/login_submit.php")
    {
        httplib::Headers headers;
        if (!cookie.empty())
            headers.emplace("Cookie", cookie);
        return client.Post(target.c_str(), headers, body, "application/x-www-form-urlencoded");
    }

    // The verdict of the last request the portal logged.
    std::string LastVerdict() const
    {
        const auto requests = portal_->Requests();
        // With nothing logged yet this is an empty string, which no expected verdict equals.
        return requests.empty() ? std::string() : requests.back().verdict;
    }

    std::unique_ptr<portal::PortalServer> portal_;
};

TEST_F(LoginSession, LoginPageIssuesATokenBoundToAnHttpOnlyPreSession)
{
    ASSERT_NO_FATAL_FAILURE(StartPortal());
    auto client = Client();
    auto page = client->Get("/login.php");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    const std::string token = CsrfToken(page);
    // A 32-character hex token; an empty one here means the regex found no field.
    EXPECT_EQ(token.size(), 32u) << "no CSRF token in the form";
    const std::string preSession = CookiePair(page, "kelp_presession");
    ASSERT_FALSE(preSession.empty());
    // Over plain HTTP the pre-session cookie carries no Secure attribute; the TLS test expects the
    // same text with "; Secure" added.
    EXPECT_EQ(SetCookies(page).at(0), preSession + "; Path=/; HttpOnly; SameSite=Lax");

    // The same pre-session keeps its token; another browser gets another of each.
    auto again = client->Get("/login.php", {{"Cookie", preSession}});
    EXPECT_EQ(CsrfToken(again), token);
    // Presenting the pre-session gets the same token and no new Set-Cookie; a request without it
    // starts a second pre-session.
    EXPECT_TRUE(SetCookies(again).empty());
    auto other = client->Get("/login.php");
    EXPECT_NE(CsrfToken(other), token);
    EXPECT_NE(CookiePair(other, "kelp_presession"), preSession);
    EXPECT_EQ(LastVerdict(), "login_page");
}

TEST_F(LoginSession, PostsWithoutThePreSessionsTokenAreRefused)
{
    ASSERT_NO_FATAL_FAILURE(StartPortal());
    auto client = Client();
    auto page = client->Get("/login.php");
    const std::string token = CsrfToken(page);
    const std::string preSession = CookiePair(page, "kelp_presession");
    // A token of a second pre-session whose cookie is thrown away, for the cross-session case.
    const std::string otherToken = CsrfToken(client->Get("/login.php"));
    ASSERT_FALSE(token.empty());
    ASSERT_FALSE(otherToken.empty());

    const struct {
        const char* name;
        std::string cookie;
        std::string body;
        std::string target;
        const char* verdict;
    } cases[] = {
            {"no cookie", "", FormBody(token), "/login_submit.php", "login_refused csrf=no_presession"},
            {"no token", preSession, FormBody(""), "/login_submit.php", "login_refused csrf=no_token"},
            {"wrong token", preSession, FormBody(std::string(32, '0')), "/login_submit.php",
             "login_refused csrf=wrong_token"},
            {"another pre-session's token", preSession, FormBody(otherToken), "/login_submit.php",
             "login_refused csrf=wrong_token"},
            {"unknown pre-session", "kelp_presession=" + std::string(32, 'a'), FormBody(token), "/login_submit.php",
             "login_refused csrf=unknown_presession"},
            {"token in the query, not the form", preSession, FormBody(""), "/login_submit.php?csrf_token=" + token,
             "login_refused csrf=no_token"},
    };
    // SCOPED_TRACE names the case in any failure. Each refusal must be 403, set no session cookie
    // and log its own verdict; for example, the cookie of 32 'a's was never issued, so it gives
    // unknown_presession.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = Post(*client, c.cookie, c.body, c.target);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 403);
        EXPECT_TRUE(CookiePair(result, "kelp_session").empty());
        EXPECT_EQ(LastVerdict(), c.verdict);
    }
    // The refusals spent nothing: the right token still logs in.
    auto result = Post(*client, preSession, FormBody(token));
    ASSERT_TRUE(result);
    // A 302 after the six refusals shows that none of them spent or replaced the token.
    EXPECT_EQ(result->status, 302);
}

TEST_F(LoginSession, GoodLoginGetsTheSessionCookieAndARedirectToTheGame)
{
    ASSERT_NO_FATAL_FAILURE(StartPortal());
    auto client = Client();
    auto page = client->Get("/login.php");
    const std::string token = CsrfToken(page);
    const std::string preSession = CookiePair(page, "kelp_presession");

    auto wrongPassword = Post(*client, preSession, FormBody(token, kAccount, "not it"));
    ASSERT_TRUE(wrongPassword);
    // A wrong password answers 200 without a session cookie; the auto=0 in the verdict matches the
    // form's auto field.
    EXPECT_EQ(wrongPassword->status, 200);
    EXPECT_TRUE(CookiePair(wrongPassword, "kelp_session").empty());
    EXPECT_EQ(LastVerdict(), "login_failed auto=0");

    // The same token still works after the failed attempt.
    auto result = Post(*client, preSession, FormBody(token));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 302);
    EXPECT_EQ(result->get_header_value("Location"), "/game.php?do=entergame");
    EXPECT_EQ(LastVerdict(), std::string("login_ok account=") + kAccount + " auto=0");
    const std::string session = CookiePair(result, "kelp_session");
    EXPECT_TRUE(std::regex_match(session, std::regex("kelp_session=[0-9a-f]{32}"))) << session;
    // There is exactly one Set-Cookie: the session; the pre-session is not reissued.
    EXPECT_EQ(SetCookies(result), std::vector<std::string>{session + "; Path=/; HttpOnly; SameSite=Lax"});

    // Each login has a session of its own.
    auto second = Post(*client, preSession, FormBody(token));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 302);
    // Logging in twice with the same pre-session and token still yields two distinct session
    // values.
    EXPECT_NE(CookiePair(second, "kelp_session"), session);

    // With enter=open the login lands on the page that hands the client the bare game page.
    auto openPage = client->Get("/login.php");
    std::string body = FormBody(CsrfToken(openPage));
    // 14 is the length of "enter=navigate", which FormBody always appends.
    body.replace(body.find("enter=navigate"), 14, "enter=open");
    auto open = Post(*client, CookiePair(openPage, "kelp_presession"), body);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->status, 302);
    EXPECT_EQ(open->get_header_value("Location"), "/open_game.php");

    // Nothing secret reaches the log: no password, no cookie value.
    for (const portal::RequestRecord& record : portal_->Requests()) {
        // "word" is part of kPassword, so finding it in any logged query or header value would
        // mean the password reached the log; the pre-session's value after '=' must not appear in
        // a header either.
        for (const auto& [key, value] : record.query)
            EXPECT_EQ(value.find("word"), std::string::npos) << key;
        for (const auto& [key, value] : record.headers) {
            EXPECT_EQ(value.find("word"), std::string::npos) << key;
            EXPECT_EQ(value.find(preSession.substr(preSession.find('=') + 1)), std::string::npos) << key;
        }
    }
}

TEST_F(LoginSession, GamePageGreetsOnlyASessionThePortalIssued)
{
    ASSERT_NO_FATAL_FAILURE(StartPortal());
    auto client = Client();
    auto page = client->Get("/login.php");
    auto login = Post(*client, CookiePair(page, "kelp_presession"), FormBody(CsrfToken(page)));
    const std::string session = CookiePair(login, "kelp_session");
    // The login steps are not checked one by one; an empty session here is where a failure in any
    // of them shows.
    ASSERT_FALSE(session.empty());

    const struct {
        const char* name;
        std::string cookie;
        const char* verdict;
        const char* text;
    } cases[] = {
            {"session", "other=1; " + session, "game account=player one", "会话账号：player one"},
            {"no cookie", "", "game no_session", "未登录"},
            {"unknown session", "kelp_session=" + std::string(32, 'f'), "game invalid_session", "未登录"},
            {"pre-session only", CookiePair(page, "kelp_presession"), "game no_session", "未登录"},
    };
    // Each cookie header must still get a 200 page holding the case's text. The cases are: the
    // session found behind another cookie, no cookie, a never-issued value of 32 'f's, and a
    // pre-session that is not a session.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        httplib::Headers headers;
        if (!c.cookie.empty())
            headers.emplace("Cookie", c.cookie);
        auto game = client->Get("/game.php?do=entergame", headers);
        ASSERT_TRUE(game);
        EXPECT_EQ(game->status, 200);
        EXPECT_NE(game->body.find(c.text), std::string::npos);
        EXPECT_EQ(LastVerdict(), c.verdict);
    }
}

// Runs tests/support/make-test-ca.sh for dir, without a shell; true when it succeeded.
bool MakeTestCa(const std::string& dir)
{
    kelptest::ChildProcess script;
    std::string error;
    // Starts the script with its argument list directly; a start failure is recorded here and
    // reported as false.
    if (!script.Start({KELP_MAKE_TEST_CA, dir}, {}, "", "", error)) {
        ADD_FAILURE() << error;
        return false;
    }
    // Wait gives no value on timeout, which compares unequal to 0, as does a nonzero exit.
    return script.Wait(std::chrono::seconds(60)) == 0;
}

TEST_F(LoginSession, OverTlsTheCookiesAreSecureAndOnlyTheTestAuthorityIsTrusted)
{
    const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("kelp-login-tls-" + std::to_string(getpid()));
    // Clears any folder left by an earlier run with the same process id before the script fills
    // it.
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(MakeTestCa(dir.string()));
    ASSERT_NO_FATAL_FAILURE(StartPortal(dir.string()));
    // The tlsDir makes the portal serve https on loopback; this prefix test fails on a plain http
    // address.
    ASSERT_EQ(portal_->BaseUrl().rfind("https://127.0.0.1:", 0), 0u);

    // The machine's trust store does not know the throwaway authority.
    httplib::Client untrusting(portal_->BaseUrl());
    untrusting.enable_server_certificate_verification(true);
    untrusting.set_connection_timeout(5);
    // With verification on and no CA given, the throwaway authority is unknown, so the request
    // gets no reply.
    EXPECT_FALSE(untrusting.Get("/login.php"));

    httplib::Client client(portal_->BaseUrl());
    client.enable_server_certificate_verification(true);
    // This client trusts the ca.pem that the script wrote into the folder.
    client.set_ca_cert_path((dir / "ca.pem").c_str());
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    auto page = client.Get("/login.php");
    ASSERT_TRUE(page) << httplib::to_string(page.error());
    const std::string preSession = CookiePair(page, "kelp_presession");
    // The same pre-session cookie as over plain HTTP, with Secure added.
    EXPECT_EQ(SetCookies(page).at(0), preSession + "; Path=/; HttpOnly; SameSite=Lax; Secure");
    auto login = client.Post("/login_submit.php", {{"Cookie", preSession}}, FormBody(CsrfToken(page)),
                             "application/x-www-form-urlencoded");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 302);
    const std::string session = CookiePair(login, "kelp_session");
    bool secureSession = false;
    // Any of the login's Set-Cookie lines may be the secure session; it is enough that one matches
    // exactly.
    for (const std::string& cookie : SetCookies(login))
        secureSession |= cookie == session + "; Path=/; HttpOnly; SameSite=Lax; Secure";
    EXPECT_TRUE(secureSession);
    auto game = client.Get("/game.php?do=entergame", {{"Cookie", session}});
    ASSERT_TRUE(game);
    EXPECT_EQ(LastVerdict(), "game account=player one");
    // The server is destroyed before the folder with its certificate files is removed.
    portal_.reset();
    std::filesystem::remove_all(dir);
}

TEST(PortalTls, StartFailsWithoutACertificate)
{
    const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("kelp-login-notls-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    portal::PortalOptions options;
    // An existing but empty tlsDir: Start must fail and name the missing portal.crt in its error.
    options.tlsDir = dir.string();
    portal::PortalServer server(options);
    std::string error;
    EXPECT_FALSE(server.Start(error));
    EXPECT_NE(error.find("portal.crt"), std::string::npos) << error;
    std::filesystem::remove_all(dir);
}

}  // namespace
