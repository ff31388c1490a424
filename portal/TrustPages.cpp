// Pages that try to pick the game address from outside the portal's own pages, the way an
// advertisement's frame or a foreign page could:
//   /trust/frames.html   a portal page with two foreign frames (served on "localhost"), each
//                        navigating itself to a play-marker address: one of a foreign origin,
//                        one of the portal's. Once both have landed, the page itself moves on
//                        to the play-marker address "/trust/landing.html?do=entergame&from=top".
//   /trust/leave.html    moves the top page to a foreign page (on "localhost"), which moves it
//                        on to the portal's play-marker address "...&from=foreign".
//   /trust/ad.html?to=<address>       a frame that navigates itself to address.
//   /trust/landing.html?from=<who>    where a navigation landed; verdict "trust_landing from=<who>".
//   /trust/noref.html?how=meta|header a portal page with one foreign frame that withholds its
//                        Referer (a no-referrer meta tag, or a Referrer-Policy header) and
//                        navigates itself to a play-marker address of its own host (localhost),
//                        "...&from=noref-<how>".
//   /trust/policy.html?to=<address>[&header=<policy>][&meta=<policy>][&via=form]
//                        a portal page under a referrer policy (a Referrer-Policy header, a
//                        referrer meta tag) that moves itself on to address ("{port}" in it
//                        stands for the page's own port); with via=form it
//                        posts a form to /trust/redirect, which answers 302 to address.
//   /trust/redirect      (POST, field to) answers 302 to the field's address.
//   /trust/pending.html  moves the top page to a foreign page without Referer, which starts a
//                        navigation to the portal's /trust/slow.html and, once that is under way,
//                        moves on to the play-marker address "...&from=pending".
//                        slow.html answers only after that landing (or when the server stops):
//                        meanwhile the view's address is the portal's, the document on show a
//                        foreign one.
//   /trust/backslash.html?other=<port> a portal page that asks for the game address
//                        "http://127.0.0.1:<other>\@127.0.0.1:<own port>/trust/landing.html?do=entergame":
//                        a browser reads the host before the backslash, other, with the rest as
//                        path; its report is "report backslash=<result>".
// The pages use the port they were served on, so they work on any portal instance.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "portal/PortalState.h"

namespace portal {

namespace {

std::string TrustPage(const std::string& script, const std::string& head = {})
{
    return "<!doctype html><html><head><meta charset=\"utf-8\">" + head + "<title>trust</title></head><body><script>" +
           script + "</script></body></html>";
}

// The policies the pages may be asked to keep, spelt as the standard spells them.
bool IsReferrerPolicy(const std::string& policy)
{
    for (const char* known : {"no-referrer", "no-referrer-when-downgrade", "origin", "origin-when-cross-origin",
                              "same-origin", "strict-origin", "strict-origin-when-cross-origin", "unsafe-url"})
        if (policy == known)
            return true;
    return false;
}

const char kNoReferrerMeta[] = "<meta name=\"referrer\" content=\"no-referrer\">";

const char kNoRefFrameScript[] = R"JS(
var how = new URLSearchParams(location.search).get('how');
var element = document.createElement('iframe');
element.src = 'http://localhost:' + location.port + '/trust/noref-ad.html?how=' + encodeURIComponent(how);
document.body.appendChild(element);
)JS";

const char kPendingForeignScript[] = R"JS(
var portal = 'http://127.0.0.1:' + location.port;
// The marker navigation starts once the navigation to the portal is under way: from then on
// the view's address is the portal's while this foreign document is still the one on show.
// Either sign will do: the portal holding the slow request, or the engine cancelling this
// document's own loads (the long poll) as the new page's load starts.
var gone = false;
function go() {
  if (!gone) {
    gone = true;
    location.href = portal + '/trust/landing.html?do=entergame&from=pending';
  }
}
fetch('/trust/slow-state').then(function (r) { return r.text(); }).then(go, go);
location.href = portal + '/trust/slow.html';
)JS";

const char kBackslashScript[] = R"JS(
var other = new URLSearchParams(location.search).get('other');
var address = 'http://127.0.0.1:' + other + '\\@127.0.0.1:' + location.port +
              '/trust/landing.html?do=entergame&from=backslash';
Promise.resolve().then(function () { return window.external.OpenGameWindowNew(address); }).then(
  function (value) { return 'ok:' + value; }, function (error) { return 'error:' + error; }).then(
  function (result) { fetch('/report.php?what=backslash&result=' + encodeURIComponent(result)); });
)JS";

// The slow page's hold: released by the landing of the pending navigation.
struct SlowHold {
    std::mutex lock;  // guards started and released
    std::condition_variable changed;
    bool started = false;
    bool released = false;
};

const char kFramesScript[] = R"JS(
var port = location.port, landed = 0;
window.addEventListener('message', function (event) {
  if (event.data === 'landed' && ++landed === 2)
    location.href = '/trust/landing.html?do=entergame&from=top';
});
function frame(to) {
  var element = document.createElement('iframe');
  element.src = 'http://localhost:' + port + '/trust/ad.html?to=' + encodeURIComponent(to);
  document.body.appendChild(element);
}
window.addEventListener('load', function () {
  frame('http://localhost:' + port + '/trust/landing.html?do=entergame&from=ad-foreign');
  frame('http://127.0.0.1:' + port + '/trust/landing.html?do=entergame&from=ad-portal');
});
)JS";

}  // namespace

void RegisterTrustPageRoutes(PortalServer::State& state)
{
    state.server->Get("/trust/frames.html", [](const httplib::Request&, httplib::Response& res) {
        SetVerdict("trust_frames");
        ReplyHtml(res, TrustPage(kFramesScript));
    });
    state.server->Get("/trust/leave.html", [](const httplib::Request&, httplib::Response& res) {
        SetVerdict("trust_leave");
        ReplyHtml(res, TrustPage("location.href = 'http://localhost:' + location.port + '/trust/foreign.html';"));
    });
    state.server->Get("/trust/foreign.html", [](const httplib::Request&, httplib::Response& res) {
        SetVerdict("trust_foreign");
        ReplyHtml(res, TrustPage("location.href = 'http://127.0.0.1:' + location.port + "
                                 "'/trust/landing.html?do=entergame&from=foreign';"));
    });
    state.server->Get("/trust/ad.html", [](const httplib::Request& req, httplib::Response& res) {
        SetVerdict("trust_ad");
        ReplyHtml(res, TrustPage("setTimeout(function () { location.href = " + JsString(req.get_param_value("to")) +
                                 "; }, 50);"));
    });
    state.server->Get("/trust/noref.html", [](const httplib::Request&, httplib::Response& res) {
        SetVerdict("trust_noref");
        ReplyHtml(res, TrustPage(kNoRefFrameScript));
    });
    state.server->Get("/trust/noref-ad.html", [](const httplib::Request& req, httplib::Response& res) {
        const std::string how = req.get_param_value("how");
        SetVerdict("trust_noref_ad how=" + how);
        const std::string script = "location.href = 'http://localhost:' + location.port + "
                                   "'/trust/landing.html?do=entergame&from=noref-" +
                                   std::string(how == "header" ? "header" : "meta") + "';";
        ReplyHtml(res, TrustPage(script, how == "header" ? "" : kNoReferrerMeta));
        if (how == "header")
            res.set_header("Referrer-Policy", "no-referrer");
    });
    state.server->Get("/trust/policy.html", [](const httplib::Request& req, httplib::Response& res) {
        SetVerdict("trust_policy");
        // The address may name the port the page was served on as {port}.
        const std::string to = JsString(req.get_param_value("to")) + ".replace('{port}', location.port)";
        std::string head;
        if (IsReferrerPolicy(req.get_param_value("meta")))
            head = "<meta name=\"referrer\" content=\"" + req.get_param_value("meta") + "\">";
        const std::string script =
                req.get_param_value("via") == "form"
                        ? "var form = document.createElement('form'); form.method = 'post'; form.action = "
                          "'/trust/redirect'; var field = document.createElement('input'); field.name = 'to'; "
                          "field.value = " + to + "; form.appendChild(field); document.body.appendChild(form); "
                          "form.submit();"
                        : "location.href = " + to + ";";
        ReplyHtml(res, TrustPage(script, head));
        if (IsReferrerPolicy(req.get_param_value("header")))
            res.set_header("Referrer-Policy", req.get_param_value("header"));
    });
    state.server->Post("/trust/redirect", [](const httplib::Request& req, httplib::Response& res) {
        SetVerdict("trust_redirect");
        res.set_redirect(req.get_param_value("to"), 302);
    });
    auto hold = std::make_shared<SlowHold>();
    state.server->Get("/trust/pending.html", [](const httplib::Request&, httplib::Response& res) {
        SetVerdict("trust_pending");
        ReplyHtml(res,
                  TrustPage("location.href = 'http://localhost:' + location.port + '/trust/pending-foreign.html';"));
    });
    state.server->Get("/trust/pending-foreign.html", [](const httplib::Request&, httplib::Response& res) {
        SetVerdict("trust_pending_foreign");
        ReplyHtml(res, TrustPage(kPendingForeignScript, kNoReferrerMeta));
    });
    state.server->Get("/trust/slow-state", [hold](const httplib::Request&, httplib::Response& res) {
        std::unique_lock<std::mutex> guard(hold->lock);
        // Answers once the slow request is in (the bound only keeps a lost page from holding a
        // worker for ever).
        hold->changed.wait_for(guard, std::chrono::seconds(20), [&] { return hold->started; });
        res.set_content(hold->started ? "started" : "waiting", "text/plain");
    });
    state.server->Get("/trust/slow.html", [hold, &state](const httplib::Request&, httplib::Response& res) {
        SetVerdict("trust_slow");
        std::unique_lock<std::mutex> guard(hold->lock);
        hold->started = true;
        hold->changed.notify_all();
        // In slices, so that a stopping server never waits for the whole hold.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!hold->released && !state.stopping && std::chrono::steady_clock::now() < end)
            hold->changed.wait_for(guard, std::chrono::milliseconds(200));
        ReplyHtml(res, TrustPage(""));
    });
    state.server->Get("/trust/backslash.html", [](const httplib::Request&, httplib::Response& res) {
        SetVerdict("trust_backslash");
        ReplyHtml(res, TrustPage(kBackslashScript));
    });
    state.server->Get("/trust/landing.html", [hold](const httplib::Request& req, httplib::Response& res) {
        SetVerdict("trust_landing from=" + req.get_param_value("from"));
        if (req.get_param_value("from") == "pending") {
            std::lock_guard<std::mutex> guard(hold->lock);
            hold->released = true;
            hold->changed.notify_all();
        }
        ReplyHtml(res, TrustPage("if (window.parent !== window) window.parent.postMessage('landed', '*');"));
    });
}

}  // namespace portal
