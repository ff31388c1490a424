// The blocking HTTP request of the portal services: one GET or POST submitted to the transfer
// service (http/TransferService.h) and waited for, the whole response body handed back as raw
// bytes. The wait is bounded by the request's own overall limit, with a margin.
//
// Error policy: results, never exceptions. Nothing is shown or logged; the caller learns only
// whether the body was read to its end.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/TransferResult.h"

// Limits of one call. A request never blocks for ever: the connection must be up within
// connectSeconds, the transfer is given up after idleSeconds without a received byte, and the
// whole call, redirections included, ends after totalSeconds whatever the peer does (a peer
// that dribbles a byte now and then never trips the idle limit). The portal's answers are a
// few hundred bytes, so a body larger than maxResponseBytes is no answer of theirs: the call
// fails with 0 and the response holds nothing of it.
struct HttpSyncLimits {
    long connectSeconds = 10;
    long idleSeconds = 30;  // 0: no idle limit
    long totalSeconds = 20;  // 0: no overall limit
    size_t maxResponseBytes = 64 * 1024;  // 0: no size limit
    // Certificate authorities for https instead of the system's bundle (tests use their own);
    // empty for the system's.
    std::string caFile;
    // Another thread sets this flag to end the call early (it then fails with 0, within about
    // a second: libcurl looks at it between its waits). Not owned; it must outlive the call.
    // Null: the call cannot be cancelled.
    const std::atomic<bool>* cancel = nullptr;
};

// Performs one request and appends the response body to response (emptied first).
//
// url      absolute http or https URL; the request target is its path and query exactly as
//          they stand (a character that cannot stand raw in a request line, such as a space
//          or a non-ASCII letter, is sent percent-encoded).
// headers  extra request header lines, each ended by CR LF; null for none.
// postData null selects GET; otherwise POST with exactly postLength bytes (possibly zero).
//
// Returns 1 when the body was read to its end, whatever the HTTP status; 0 on any failure,
// with response holding the bytes received before it (nothing, when the body outgrew the size
// limit). A URL that cannot be split gives 0 with no traffic. The connection is direct: no
// proxy from the environment or the desktop's settings, because the portal services have
// always connected directly and a proxy lookup (a PAC script) is no thing to wait on. Only a proxy forced in the
// configuration (SetForcedProxy in http/Proxy.h) applies here too. Redirections are followed,
// except that a request that started as https never follows one to http (a redirection could
// otherwise send the same request in clear text); http may go on to https. https is spoken
// over TLS with the peer's certificate verified. Safe on any thread.
int HttpSyncRequest(const char16_t* url, const char16_t* headers, const void* postData, uint32_t postLength,
                    std::string& response);
int HttpSyncRequest(const char16_t* url, const char16_t* headers, const void* postData, uint32_t postLength,
                    std::string& response, const HttpSyncLimits& limits);

// The same request, with how it ended: the result is a success when HttpSyncRequest would
// answer 1 (the body was read to its end, whatever the HTTP status, which the result carries).
TransferResult SendBlockingRequest(const char16_t* url, const char16_t* headers, const void* postData,
                                   uint32_t postLength, std::string& response, const HttpSyncLimits& limits);

// The parts of a request URL the call connects with. scheme is "http" or "https" in lower
// case; host keeps IPv6 brackets; target is the path and query as UTF-8, starting with '/',
// without any fragment (a fragment never travels to the server).
struct HttpRequestUrl {
    std::string scheme;
    std::string host;
    uint16_t port = 0;
    std::string target;
};

// Splits an absolute http(s) URL. False for a URL without a scheme, a relative URL, another
// scheme, an empty host or one longer than 255 characters, or a bad port. A missing port is
// the scheme's default (80, 443); user name and password are dropped, never sent.
bool SplitHttpUrl(std::u16string_view url, HttpRequestUrl& out);
