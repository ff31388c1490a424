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
#include <json/json.h>

#include "portal/PortalState.h"

namespace portal {

namespace {

// A JavaScript string literal that is safe inside a <script> element.
std::string ScriptString(const std::string& text)
{
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    std::string literal = Json::writeString(writer, Json::Value(text));
    std::string out;
    for (char c : literal)
        out += c == '<' ? std::string("\\u003c") : std::string(1, c);
    return out;
}

void ReplyPage(httplib::Response& res, const std::string& script)
{
    res.set_header("Cache-Control", "no-store");
    res.set_content("<!doctype html><html><head><meta charset=\"utf-8\"><title>trust</title></head><body><script>" +
                        script + "</script></body></html>",
                    "text/html; charset=utf-8");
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
        ReplyPage(res, kFramesScript);
    });
    state.server->Get("/trust/leave.html", [](const httplib::Request&, httplib::Response& res) {
        SetVerdict("trust_leave");
        ReplyPage(res, "location.href = 'http://localhost:' + location.port + '/trust/foreign.html';");
    });
    state.server->Get("/trust/foreign.html", [](const httplib::Request&, httplib::Response& res) {
        SetVerdict("trust_foreign");
        ReplyPage(res, "location.href = 'http://127.0.0.1:' + location.port + "
                       "'/trust/landing.html?do=entergame&from=foreign';");
    });
    state.server->Get("/trust/ad.html", [](const httplib::Request& req, httplib::Response& res) {
        SetVerdict("trust_ad");
        ReplyPage(res, "setTimeout(function () { location.href = " + ScriptString(req.get_param_value("to")) +
                           "; }, 50);");
    });
    state.server->Get("/trust/landing.html", [](const httplib::Request& req, httplib::Response& res) {
        SetVerdict("trust_landing from=" + req.get_param_value("from"));
        ReplyPage(res, "if (window.parent !== window) window.parent.postMessage('landed', '*');");
    });
}

}  // namespace portal
