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
// The pages use the port they were served on, so they work on any portal instance.
#include "portal/PortalState.h"

namespace portal {

namespace {

std::string TrustPage(const std::string& script)
{
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>trust</title></head><body><script>" + script +
           "</script></body></html>";
}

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
    state.server->Get("/trust/landing.html", [](const httplib::Request& req, httplib::Response& res) {
        SetVerdict("trust_landing from=" + req.get_param_value("from"));
        ReplyHtml(res, TrustPage("if (window.parent !== window) window.parent.postMessage('landed', '*');"));
    });
}

}  // namespace portal
