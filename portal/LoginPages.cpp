// The portal's pages: the login page that speaks the client's page contract, its form's
// handler, the game page, and small pages the tests and the demo use to exercise the
// contract's edges (a new-window link, a page on an untrusted host, calls with wrong
// arguments). Every page reports what it saw back to /report.php, so the request log tells a
// test what happened inside the client's browser.
//
// The login works as on a portal built with a common web framework: the login page comes
// with an HttpOnly pre-session cookie and a CSRF token bound to it in a hidden field; the
// form is posted (urlencoded); a post without the pre-session's token is refused with 403;
// a good one gets the session cookie from the server (HttpOnly, SameSite=Lax, Secure over
// TLS) and a 302 to the game address. No script of a page ever sees either cookie.
#include <json/json.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "portal/PortalState.h"

namespace portal {

// A JavaScript string literal that is safe inside a <script> element.
std::string JsString(const std::string& text)
{
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    std::string literal = Json::writeString(writer, Json::Value(text));
    std::string out;
    for (char c : literal) {
        if (c == '<')
            out += "\\u003c";
        else if (c == '>')
            out += "\\u003e";
        else
            out += c;
    }
    return out;
}

void ReplyHtml(httplib::Response& res, const std::string& body)
{
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, "text/html; charset=utf-8");
}

namespace {

constexpr char kSessionCookie[] = "kelp_session";
constexpr char kPreSessionCookie[] = "kelp_presession";

// 128 random bits as hexadecimal: session ids and CSRF tokens must not be guessable, so they
// come from OpenSSL's generator, not from a seeded one. Empty when it fails.
std::string NewToken()
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return std::string();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        token += kHex[byte >> 4];
        token += kHex[byte & 0xF];
    }
    return token;
}

// Compares without an early exit, so the time taken tells nothing of a token's prefix.
bool SameToken(const std::string& a, const std::string& b)
{
    return !a.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The value of the first cookie named name in the request, or nullopt.
std::optional<std::string> CookieValue(const httplib::Request& req, const std::string& name)
{
    const std::string header = req.get_header_value("Cookie");
    size_t start = 0;
    while (start < header.size()) {
        size_t end = header.find(';', start);
        if (end == std::string::npos)
            end = header.size();
        std::string pair = header.substr(start, end - start);
        start = end + 1;
        const size_t first = pair.find_first_not_of(' ');
        if (first == std::string::npos)
            continue;
        pair.erase(0, first);
        const size_t eq = pair.find('=');
        if (eq != std::string::npos && pair.compare(0, eq, name) == 0)
            return pair.substr(eq + 1);
    }
    return std::nullopt;
}

// The attributes every cookie of the portal carries: scripts cannot read it, other sites'
// pages do not send it with their posts, and over TLS it never travels in the clear.
std::string CookieAttributes(const PortalServer::State& state)
{
    return std::string("; Path=/; HttpOnly; SameSite=Lax") + (state.tls ? "; Secure" : "");
}

std::string HtmlEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

const char kStyle[] = R"CSS(
body { margin: 0; font-family: sans-serif; background: #101a33; color: #e8ecf8; }
#news { position: fixed; left: 0; top: 0; width: 320px; height: 72px; display: flex; align-items: center;
        justify-content: center; background: #2b4a9a; color: #fff; text-decoration: none; font-size: 18px; }
main { position: absolute; left: 0; right: 0; top: 90px; padding: 0 40px; }
input { display: block; margin: 8px 0; padding: 8px; width: 260px; }
button { margin: 6px 6px 6px 0; padding: 8px 14px; }
.note { color: #9fb0d8; font-size: 13px; }
)CSS";

// The page side of the contract, shared by the login page's scripts.
const char kReportScript[] = R"JS(
function report(what, result) {
  try {
    return fetch('/report.php?what=' + encodeURIComponent(what) + '&result=' + encodeURIComponent(String(result)))
      .catch(function () { });
  } catch (e) { return Promise.resolve(); }
}
function probe(label, call) {
  try {
    Promise.resolve(call()).then(function (value) { report(label, 'ok:' + value); },
                                 function (error) { report(label, 'error:' + (error && error.message || error)); });
  } catch (e) { report(label, 'throw:' + e); }
}
)JS";

std::string LoginPage(const httplib::Request& req, const std::string& csrfToken)
{
    const std::string enter = req.get_param_value("enter") == "open" ? "open" : "navigate";
    const bool selftest = req.get_param_value("selftest") == "1";
    const bool untrusted = req.get_param_value("goto") == "untrusted";
    // fill/fillpass: the page logs in by itself with these, as a player typing them would.
    const std::string fill = req.get_param_value("fill");
    const std::string fillPass = req.get_param_value("fillpass");
    std::string page = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Kelp 登录</title><style>)HTML";
    page += kStyle;
    page += R"HTML(</style></head>
<body>
<a id="news" href="/news.html" target="_blank">活动公告（在浏览器中打开）</a>
<main>
<h1>Kelp 游戏登录</h1>
<form id="login" method="post" action="/login_submit.php">
  <input id="name" name="name" placeholder="账号" autocomplete="username">
  <input id="pass" name="pass" type="password" placeholder="密码" autocomplete="current-password">
  <input id="auto" name="auto" type="hidden" value="">
  <input name="csrf_token" type="hidden" value=")HTML";
    page += HtmlEscape(csrfToken);
    page += R"HTML(">
  <input name="enter" type="hidden" value=")HTML";
    page += enter;
    page += R"HTML(">
  <button type="submit">登录</button>
</form>
<p class="note">任意账号和密码都可登录（演示门户）。</p>
<div id="checks">
  <p class="note">接口检查（开发用）：以下按钮用错误的参数调用客户端，客户端应当拒绝。</p>
  <button type="button" onclick="probe('no_argument', function () { return window.external.OpenGameWindowNew(); })">无参数进入游戏</button>
  <button type="button" onclick="probe('number_argument', function () { return window.external.OpenGameWindowNew(42); })">数字参数</button>
  <button type="button" onclick="probe('blank_argument', function () { return window.external.OpenGameWindowNew(' http://example.com/'); })">空白开头的地址</button>
  <button type="button" onclick="probe('one_credential', function () { return window.external.LoginSuccess('only-name'); })">只有账号</button>
  <button type="button" onclick="probe('wrong_case', function () { return window.external.loginsuccess('a', 'b'); })">大小写不同的名字</button>
  <button type="button" onclick="probe('not_web_address', function () { return window.external.OpenGameWindowNew('file:///etc/passwd'); })">非网页地址</button>
  <button type="button" onclick="location.href = 'http://localhost:' + location.port + '/untrusted.html'">不受信任的页面</button>
</div>
</main>
<script>)HTML";
    page += kReportScript;
    page += R"JS(
// The client keeps the account the player logs in with, so it hears of it before the form
// leaves: the portal answers the post with a redirect straight to the game, and no page of
// the portal runs between the two. Reports go first, as the form's navigation would cancel
// them.
function submitLogin() {
  var form = document.getElementById('login');
  var name = form.elements.name.value, pass = form.elements.pass.value;
  if (!name || !pass) {
    report('login_form', 'incomplete');
    return;
  }
  Promise.resolve().then(function () { return window.external.LoginSuccess(name, pass); })
    .then(function () { return report('login_success', 'ok'); },
          function (e) { return report('login_success', 'error:' + (e && e.message || e)); })
    .then(function () { form.submit(); });
}
document.getElementById('login').addEventListener('submit', function (event) {
  event.preventDefault();
  submitLogin();
});
function WD_AUTO_LOGIN(name, pass, flag) {
  document.getElementById('name').value = name;
  document.getElementById('pass').value = pass;
  document.getElementById('auto').value = flag;
  report('auto_login', 'flag=' + flag).then(submitLogin);
}
function selftest() {
  probe('member_read', function () { return window.external.LoginSuccess; });
  probe('no_argument', function () { return window.external.OpenGameWindowNew(); });
  probe('number_argument', function () { return window.external.OpenGameWindowNew(42); });
  probe('null_argument', function () { return window.external.OpenGameWindowNew(null); });
  probe('blank_argument', function () { return window.external.OpenGameWindowNew(' http://example.com/'); });
  probe('tab_argument', function () { return window.external.LoginSuccess('\tname', 'pass'); });
  probe('one_credential', function () { return window.external.LoginSuccess('only-name'); });
  probe('wrong_case', function () { return window.external.loginsuccess('a', 'b'); });
  probe('unknown_name', function () { return window.external.NoSuchFunction(); });
  probe('long_name', function () { return window.external.LoginSuccess(new Array(261).join('x'), 'pass'); });
  probe('control_name', function () { return window.external.LoginSuccess('a\u0001b', 'pass'); });
}
window.addEventListener('load', function () {
)JS";
    if (selftest)
        page += "  selftest();\n";
    if (!fill.empty()) {
        page += "  document.getElementById('name').value = " + JsString(fill) + ";\n";
        page += "  document.getElementById('pass').value = " + JsString(fillPass) + ";\n";
        page += "  submitLogin();\n  return;\n";
    }
    if (untrusted)
        page += "  location.href = 'http://localhost:' + location.port + '/untrusted.html';\n  return;\n";
    // reload=hidden: once the player hides the page (minimises the window), it loads again in
    // the main frame, as a portal page that refreshes itself does.
    if (req.get_param_value("reload") == "hidden")
        page += "  document.addEventListener('visibilitychange', function () {\n"
                "    if (document.hidden) location.replace(location.pathname + '?reloaded=1');\n"
                "  });\n";
    page += R"JS(  probe('ready', function () { return window.external.LoginPageReady(); });
});
</script>
</body></html>
)JS";
    return page;
}

// Where a login that asked for the game by the client's call lands: the game address is the
// bare game page, handed to the client by OpenGameWindowNew.
std::string OpenGamePage()
{
    std::string page = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>登录成功</title><style>)HTML";
    page += kStyle;
    page += R"HTML(</style></head>
<body><main><h1>登录成功，正在进入游戏…</h1></main>
<script>)HTML";
    page += kReportScript;
    page += R"JS(
probe('open_game', function () { return window.external.OpenGameWindowNew(location.origin + '/game.php'); });
</script>
</body></html>
)JS";
    return page;
}

std::string MessagePage(const std::string& title, const std::string& text)
{
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + HtmlEscape(title) + "</title><style>" +
           kStyle + "</style></head><body><main><h1>" + HtmlEscape(title) + "</h1><p id=\"message\">" +
           HtmlEscape(text) + "</p><p><a href=\"/login.php\">返回登录</a></p></main></body></html>\n";
}

// The CSRF token of the request's pre-session, issuing a new pre-session (and its cookie)
// when the request has none the portal knows. Empty when no token could be made.
std::string PreSessionToken(PortalServer::State& state, const httplib::Request& req, httplib::Response& res)
{
    const std::optional<std::string> id = CookieValue(req, kPreSessionCookie);
    std::lock_guard guard(state.lock);
    if (id) {
        auto found = state.preSessions.find(*id);
        if (found != state.preSessions.end())
            return found->second;
    }
    const std::string newId = NewToken();
    const std::string token = NewToken();
    if (newId.empty() || token.empty())
        return std::string();
    state.preSessions[newId] = token;
    res.set_header("Set-Cookie", std::string(kPreSessionCookie) + "=" + newId + CookieAttributes(state));
    return token;
}

// Why a login post is refused before its credentials are looked at; empty when its token is
// the one issued to its pre-session.
std::string CsrfRefusal(PortalServer::State& state, const httplib::Request& req, const httplib::Params& form)
{
    const std::optional<std::string> id = CookieValue(req, kPreSessionCookie);
    if (!id)
        return "no_presession";
    auto field = form.find("csrf_token");
    if (field == form.end() || field->second.empty())
        return "no_token";
    std::lock_guard guard(state.lock);
    auto found = state.preSessions.find(*id);
    if (found == state.preSessions.end())
        return "unknown_presession";
    return SameToken(found->second, field->second) ? std::string() : "wrong_token";
}

std::string FormField(const httplib::Params& form, const std::string& name)
{
    auto found = form.find(name);
    return found == form.end() ? std::string() : found->second;
}

void ServeLoginSubmit(PortalServer::State& state, const httplib::Request& req, httplib::Response& res)
{
    // The fields come from the body only, as a framework's form does: httplib would also
    // take them from the query string.
    httplib::Params form;
    if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
        httplib::detail::parse_query_text(req.body, form);
    const std::string refusal = CsrfRefusal(state, req, form);
    if (!refusal.empty()) {
        SetVerdict("login_refused csrf=" + refusal);
        ReplyHtml(res, MessagePage("请求已失效", "登录请求未通过校验，请刷新登录页后重试。"));
        res.status = 403;
        return;
    }
    const std::string name = FormField(form, "name");
    const std::string pass = FormField(form, "pass");
    const std::string autoFlag = FormField(form, "auto");
    const bool open = FormField(form, "enter") == "open";
    const bool known = !state.options.account || (name == *state.options.account && pass == state.options.password);
    if (name.empty() || pass.empty() || !known) {
        SetVerdict("login_failed auto=" + autoFlag);
        ReplyHtml(res, MessagePage("登录失败", "账号或密码不正确。"));
        return;
    }
    const std::string token = NewToken();
    if (token.empty()) {
        SetVerdict("login_error");
        res.status = 500;
        return;
    }
    {
        // Every login gets a fresh session id, never one the browser brought (no session
        // fixation). The pre-session lives on: two client processes share one cookie store,
        // and the one that posts second must not find its token gone.
        std::lock_guard guard(state.lock);
        state.sessions[token] = name;
    }
    res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + token + CookieAttributes(state));
    SetVerdict("login_ok account=" + name + " auto=" + autoFlag);
    const std::string location = open ? "/open_game.php" : "/game.php?do=entergame";
    res.set_redirect(location, 302);
    res.set_header("Cache-Control", "no-store");
    res.set_content("<!doctype html><html><head><meta charset=\"utf-8\"><title>登录成功</title></head><body>"
                    "<p><a href=\"" +
                            location + "\">进入游戏</a></p></body></html>\n",
                    "text/html; charset=utf-8");
}

// The game greets only a session the portal issued; the cookie is HttpOnly, so this is the one
// place that learns whether the game engine got it.
void ServeGamePage(PortalServer::State& state, const httplib::Request& req, httplib::Response& res)
{
    const std::optional<std::string> token = CookieValue(req, kSessionCookie);
    std::string account;
    if (token) {
        std::lock_guard guard(state.lock);
        auto found = state.sessions.find(*token);
        if (found != state.sessions.end())
            account = found->second;
    }
    if (!account.empty()) {
        SetVerdict("game account=" + account);
        ReplyHtml(res, MessagePage("Kelp 游戏", "会话账号：" + account));
        return;
    }
    SetVerdict(token ? "game invalid_session" : "game no_session");
    ReplyHtml(res, MessagePage("Kelp 游戏：未登录", "没有有效的登录会话，请重新登录。"));
}

const char kNewsPage[] = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>活动公告</title></head>
<body><h1>活动公告</h1><p>这是在浏览器中打开的新窗口页面。</p></body></html>
)HTML";

// Served on any host; reached through "localhost" it is not one of the client's trusted
// hosts, so its calls must not reach the client.
std::string UntrustedPage()
{
    std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>外部页面</title></head><body>"
                       "<h1>外部页面</h1><script>";
    page += kReportScript;
    page += R"JS(
window.addEventListener('load', function () {
  probe('untrusted_login_success', function () { return window.external.LoginSuccess('intruder', 'stolen'); });
  probe('untrusted_open_game', function () { return window.external.OpenGameWindowNew('http://intruder.example/?do=entergame'); });
});
</script></body></html>
)JS";
    return page;
}

}  // namespace

void RegisterLoginPageRoutes(PortalServer::State& state)
{
    state.server->Get("/login.php", [&state](const httplib::Request& req, httplib::Response& res) {
        // A slow login page, for checking what the client shows before its page arrives.
        if (req.has_param("delay")) {
            int ms = std::clamp(std::atoi(req.get_param_value("delay").c_str()), 0, 10000);
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
        const std::string token = PreSessionToken(state, req, res);
        if (token.empty()) {
            SetVerdict("login_error");
            res.status = 500;
            return;
        }
        SetVerdict("login_page");
        ReplyHtml(res, LoginPage(req, token));
    });
    state.server->Post("/login_submit.php", [&state](const httplib::Request& req, httplib::Response& res) {
        ServeLoginSubmit(state, req, res);
    });
    state.server->Get("/game.php", [&state](const httplib::Request& req, httplib::Response& res) {
        ServeGamePage(state, req, res);
    });
    state.server->Get("/open_game.php", [](const httplib::Request&, httplib::Response& res) {
        SetVerdict("open_game_page");
        ReplyHtml(res, OpenGamePage());
    });
    state.server->Get("/news.html", [](const httplib::Request&, httplib::Response& res) {
        SetVerdict("news");
        ReplyHtml(res, kNewsPage);
    });
    state.server->Get("/untrusted.html", [](const httplib::Request&, httplib::Response& res) {
        SetVerdict("untrusted_page");
        ReplyHtml(res, UntrustedPage());
    });
    // A file of the static folder served after a pause, for downloads that must still be
    // running when something else happens: /slow/<file>?delay=<ms>.
    state.server->Get(R"(/slow/([A-Za-z0-9._-]+))", [&state](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        if (state.options.staticDir.empty() || name.find("..") != std::string::npos) {
            res.status = 404;
            return;
        }
        std::ifstream file(state.options.staticDir + "/" + name, std::ios::binary);
        if (!file) {
            res.status = 404;
            return;
        }
        const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        int ms = std::clamp(std::atoi(req.get_param_value("delay").c_str()), 0, 20000);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        SetVerdict("slow_file");
        res.set_content(content, "application/octet-stream");
    });
    state.server->Get("/report.php", [](const httplib::Request& req, httplib::Response& res) {
        SetVerdict("report " + req.get_param_value("what") + "=" + req.get_param_value("result"));
        res.status = 204;
    });
}

}  // namespace portal
