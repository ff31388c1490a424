// The proxy of the client's own HTTP transfers (downloads and the asynchronous requests).
//
// A proxy forced by the user's configuration wins; otherwise the desktop decides, through
// GIO's default proxy resolver (the proxy environment variables, the desktop's settings, a
// PAC script where the desktop names one). The lookup may block briefly (a PAC script can
// fetch), so it belongs on a transfer thread, never on the UI thread. The desktop's lookups
// run one at a time on one thread of this module (GIO's resolvers are not safe to call from
// several threads at once); callers wait for their answer. Results, no exceptions.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Sets the process-wide forced proxy, e.g. "http://127.0.0.1:3128" or "socks5://host:1080".
// Empty or "direct" (any case) forces nothing and hands the choice back to the desktop.
// Safe from any thread.
void SetForcedProxy(std::string_view uri);
// The forced proxy, or an empty text when none is forced.
std::string ForcedProxy();

// The proxy that a request for url goes through, in libcurl's form ("http://host:port",
// "socks5://host:port"...); an empty text means a direct connection. The forced proxy when
// one is set; otherwise the first entry of the desktop's answer that libcurl can speak, and
// direct when the answer is direct, names no usable proxy, or the lookup fails.
std::string ProxyForUrl(std::string_view url);

// The same answer, handed to `answer` rather than waited for: at once on the calling thread
// when a proxy is forced (or no lookup thread can run), otherwise on the lookup thread once the
// desktop has answered. The transfer service's worker never waits for a lookup this way. The
// answer must be short, and must not ask for another lookup and wait for it.
void ProxyForUrlThen(std::string_view url, std::function<void(std::string)> answer);
