// The portal's pages: the login page that speaks the client's page contract, the page a
// successful login lands on, the game page, and small pages the tests and the demo use to
// exercise the contract's edges (a new-window link, a page on an untrusted host, calls with
// wrong arguments). Every page reports what it saw back to /report.php, so the request log
// tells a test what happened inside the client's browser.
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "portal/PortalState.h"

namespace portal {

namespace {

// Sessions of every server of the process: token -> account name. Tokens are random, so
// servers never see each other's.
std::mutex g_sessionLock;  // guards g_sessions
std::map<std::string, std::string> g_sessions;

std::string NewSessionToken()
{
    static std::mutex lock;
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard guard(lock);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 32; ++i)
        token += kHex[generator() & 0xF];
    return token;
}

std::string HtmlEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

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

std::string LoginPage(const httplib::Request& req)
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
function WD_AUTO_LOGIN(name, pass, flag) {
  document.getElementById('name').value = name;
  document.getElementById('pass').value = pass;
  document.getElementById('auto').value = flag;
  // The report must reach the portal before the form's navigation would cancel it.
  report('auto_login', 'flag=' + flag).then(function () { document.getElementById('login').submit(); });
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
}
window.addEventListener('load', function () {
)JS";
    if (selftest)
        page += "  selftest();\n";
    if (!fill.empty()) {
        page += "  document.getElementById('name').value = " + JsString(fill) + ";\n";
        page += "  document.getElementById('pass').value = " + JsString(fillPass) + ";\n";
        page += "  document.getElementById('login').submit();\n  return;\n";
    }
    if (untrusted)
        page += "  location.href = 'http://localhost:' + location.port + '/untrusted.html';\n  return;\n";
    page += R"JS(  probe('ready', function () { return window.external.LoginPageReady(); });
});
</script>
</body></html>
)JS";
    return page;
}

std::string LoggedInPage(const std::string& name, const std::string& pass, const std::string& enter)
{
    std::string page = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>登录成功</title><style>)HTML";
    page += kStyle;
    page += R"HTML(</style></head>
<body><main><h1>登录成功，正在进入游戏…</h1></main>
<script>)HTML";
    page += kReportScript;
    page += "var name = " + JsString(name) + ", pass = " + JsString(pass) + ", enter = " + JsString(enter) + ";\n";
    page += R"JS(
function enterGame() {
  if (enter === 'open') {
    probe('open_game', function () { return window.external.OpenGameWindowNew(location.origin + '/game.php'); });
  } else {
    location.href = '/game.php?do=entergame';
  }
}
// The credentials reach the client before the page moves on.
Promise.resolve().then(function () { return window.external.LoginSuccess(name, pass); })
  .then(function () { report('login_success', 'ok'); }, function (e) { report('login_success', 'error:' + (e && e.message || e)); })
  .then(enterGame);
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

// The account of the request's session cookie; empty when it has none the portal knows.
std::string SessionAccount(const httplib::Request& req)
{
    const std::string cookies = req.get_header_value("Cookie");
    const std::string key = "kelp_session=";
    size_t at = 0;
    while ((at = cookies.find(key, at)) != std::string::npos) {
        if (at == 0 || cookies[at - 1] == ' ' || cookies[at - 1] == ';')
            break;
        at += key.size();
    }
    if (at == std::string::npos)
        return {};
    const size_t start = at + key.size();
    const std::string token = cookies.substr(start, cookies.find(';', start) - start);
    std::lock_guard guard(g_sessionLock);
    auto found = g_sessions.find(token);
    return found == g_sessions.end() ? std::string() : found->second;
}

void ServeLoginSubmit(PortalServer::State& state, const httplib::Request& req, httplib::Response& res)
{
    const std::string name = req.get_param_value("name");
    const std::string pass = req.get_param_value("pass");
    const std::string autoFlag = req.get_param_value("auto");
    const std::string enter = req.get_param_value("enter") == "open" ? "open" : "navigate";
    const bool known = !state.options.account || (name == *state.options.account && pass == state.options.password);
    if (name.empty() || pass.empty() || !known) {
        SetVerdict("login_failed auto=" + autoFlag);
        ReplyHtml(res, MessagePage("登录失败", "账号或密码不正确。"));
        return;
    }
    const std::string token = NewSessionToken();
    {
        std::lock_guard guard(g_sessionLock);
        g_sessions[token] = name;
    }
    // Not HttpOnly: the client carries the login over to the game engine by the page's
    // document.cookie, which never shows HttpOnly cookies (as on the portal it stands for).
    res.set_header("Set-Cookie", "kelp_session=" + token + "; Path=/; SameSite=Lax");
    SetVerdict("login_ok account=" + name + " auto=" + autoFlag);
    ReplyHtml(res, LoggedInPage(name, pass, enter));
}

void ServeGamePage(const httplib::Request& req, httplib::Response& res)
{
    const std::string account = SessionAccount(req);
    SetVerdict(account.empty() ? "game no_session" : "game account=" + account);
    ReplyHtml(res, account.empty() ? MessagePage("Kelp 游戏", "没有收到登录会话。")
                                   : MessagePage("Kelp 游戏", "会话账号：" + account));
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
    state.server.Get("/login.php", [](const httplib::Request& req, httplib::Response& res) {
        // A slow login page, for checking what the client shows before its page arrives.
        if (req.has_param("delay")) {
            int ms = std::clamp(std::atoi(req.get_param_value("delay").c_str()), 0, 10000);
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
        SetVerdict("login_page");
        ReplyHtml(res, LoginPage(req));
    });
    state.server.Post("/login_submit.php", [&state](const httplib::Request& req, httplib::Response& res) {
        ServeLoginSubmit(state, req, res);
    });
    state.server.Get("/game.php", [](const httplib::Request& req, httplib::Response& res) { ServeGamePage(req, res); });
    state.server.Get("/news.html", [](const httplib::Request&, httplib::Response& res) {
        SetVerdict("news");
        ReplyHtml(res, kNewsPage);
    });
    state.server.Get("/untrusted.html", [](const httplib::Request&, httplib::Response& res) {
        SetVerdict("untrusted_page");
        ReplyHtml(res, UntrustedPage());
    });
    // A file of the static folder served after a pause, for downloads that must still be
    // running when something else happens: /slow/<file>?delay=<ms>.
    state.server.Get(R"(/slow/([A-Za-z0-9._-]+))", [&state](const httplib::Request& req, httplib::Response& res) {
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
    state.server.Get("/report.php", [](const httplib::Request& req, httplib::Response& res) {
        SetVerdict("report " + req.get_param_value("what") + "=" + req.get_param_value("result"));
        res.status = 204;
    });
}

}  // namespace portal
