#include "http/HttpSyncRequest.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <memory>
#include <new>
#include <vector>

#include "http/CUrlEasy.h"
#include "http/CUrlHandles.h"
#include "http/CUrlPolicy.h"
#include "http/Proxy.h"
#include "http/TransferService.h"
#include "util/Text.h"

namespace {

constexpr size_t kMaxHostLength = 255;

bool IsAsciiAlpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool ParsePort(std::u16string_view text, uint16_t& port)
{
    if (text.empty() || text.size() > 5)
        return false;
    unsigned value = 0;
    for (char16_t c : text) {
        if (!IsAsciiDigit(c))
            return false;
        value = value * 10 + unsigned(c - u'0');
    }
    if (value == 0 || value > 65535)
        return false;
    port = uint16_t(value);
    return true;
}

// A request line carries the target between two spaces, so a space, a control character or
// a byte of a non-ASCII character cannot stand there raw; everything else goes out exactly
// as the caller wrote it (no re-encoding, no dot-segment removal).
std::string EscapeForRequestLine(std::string_view target)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(target.size());
    for (unsigned char c : target) {
        if (c <= 0x20 || c >= 0x7f) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string CurlUrlOf(const HttpRequestUrl& parts)
{
    return parts.scheme + "://" + parts.host + ":" + std::to_string(parts.port) + EscapeForRequestLine(parts.target);
}

bool HasHeaderNamed(const std::vector<std::string>& lines, std::string_view name)
{
    for (const std::string& line : lines) {
        size_t colon = line.find(':');
        if (colon != std::string::npos && EqualsNoCase(std::string_view(line).substr(0, colon), name))
            return true;
    }
    return false;
}

// The caller's header text is a run of lines ended by CR LF; each line travels as given.
std::vector<std::string> SplitHeaderLines(const char16_t* headers)
{
    std::vector<std::string> lines;
    if (!headers)
        return lines;
    std::string text = WideToUtf8(headers);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// libcurl reads "Name:" without a value as "drop the header"; "Name;" is its spelling for a
// header sent with an empty value, which is what the caller asked for.
std::string CurlHeaderSpelling(const std::string& line)
{
    size_t colon = line.find(':');
    if (colon == std::string::npos)
        return line;
    if (line.find_first_not_of(" \t", colon + 1) != std::string::npos)
        return line;
    return line.substr(0, colon) + ";";
}

CurlSlistPtr BuildHeaderList(const char16_t* headers, bool isPost, bool& ok)
{
    ok = true;
    std::vector<std::string> lines = SplitHeaderLines(headers);
    std::vector<std::string> spelled;
    for (const std::string& line : lines)
        spelled.push_back(CurlHeaderSpelling(line));
    // A POST carries only what the caller gave: no content type of libcurl's choosing and
    // no "Expect: 100-continue" round trip.
    if (isPost) {
        if (!HasHeaderNamed(lines, "Content-Type"))
            spelled.push_back("Content-Type:");
        if (!HasHeaderNamed(lines, "Expect"))
            spelled.push_back("Expect:");
    }
    CurlSlistPtr list;
    for (const std::string& line : spelled) {
        if (!AppendCurlSlist(list, line.c_str())) {
            ok = false;
            return list;
        }
    }
    return list;
}

// Where the body goes, and how much of it the caller will take.
struct BodySink {
    std::string* response = nullptr;
    size_t limit = 0;  // 0: none
    bool tooLarge = false;
};

size_t AppendBody(char* data, size_t size, size_t count, void* userData)
{
    auto* sink = static_cast<BodySink*>(userData);
    const size_t length = size * count;
    if (sink->limit > 0 && length > sink->limit - std::min(sink->limit, sink->response->size())) {
        sink->tooLarge = true;
        return 0;  // a short count makes libcurl stop the transfer with an error
    }
    try {
        sink->response->append(data, length);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return length;
}

// Ends a transfer that has gone idleSeconds without a byte moving. The clock starts once the
// connection is up (the connect time-out covers what comes before) and restarts with every
// byte received or sent, so only a silent peer is given up on, never a slow one. The same
// callback is where another thread's cancellation is noticed: libcurl calls it at least about
// once a second whatever the peer does.
struct IdleWatch {
    using Clock = std::chrono::steady_clock;
    CURL* curl = nullptr;
    std::chrono::seconds limit{};
    // cancelLock guards cancel, the caller's flag, which the caller drops when it stops
    // waiting: the flag need not outlive the call.
    std::mutex cancelLock;
    const std::atomic<bool>* cancel = nullptr;
    Clock::time_point lastActivity = Clock::now();
    curl_off_t lastDown = -1;
    curl_off_t lastUp = -1;
};

int WatchIdle(void* userData, curl_off_t, curl_off_t downNow, curl_off_t, curl_off_t upNow)
{
    auto* watch = static_cast<IdleWatch*>(userData);
    {
        std::lock_guard<std::mutex> guard(watch->cancelLock);
        if (watch->cancel && watch->cancel->load())
            return 1;  // non-zero aborts the transfer
    }
    IdleWatch::Clock::time_point now = IdleWatch::Clock::now();
    curl_off_t connectedAfter = 0;
    curl_easy_getinfo(watch->curl, CURLINFO_PRETRANSFER_TIME_T, &connectedAfter);
    if (connectedAfter == 0 || downNow != watch->lastDown || upNow != watch->lastUp) {
        watch->lastActivity = now;
        watch->lastDown = downNow;
        watch->lastUp = upNow;
        return 0;
    }
    bool idleTooLong = watch->limit.count() > 0 && now - watch->lastActivity >= watch->limit;
    return idleTooLong ? 1 : 0;
}

bool SetUpTransfer(CURL* curl, const std::string& curlUrl, curl_slist* headerList, const std::string* postData,
                   BodySink& sink, const HttpSyncLimits& limits, IdleWatch& idleWatch)
{
    bool ok = true;
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(curl, option, value) == CURLE_OK; };
    set(CURLOPT_URL, curlUrl.c_str());
    CUrlPolicy policy;
    policy.maxRedirects = 20;
    policy.caFile = limits.caFile;
    // A direct connection whatever the environment or the desktop says, unless the user's
    // configuration forces a proxy on every transfer of the client.
    policy.proxy = ForcedProxy();
    policy.connectTimeoutSeconds = limits.connectSeconds;
    policy.totalTimeoutSeconds = limits.totalSeconds;
    // No low-speed limit: the idle watch below is stricter (no byte at all) and also cancels.
    ok = ok && ApplyCUrlPolicy(curl, curlUrl, policy) == CURLE_OK;
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // A Content-Length over the limit is refused before the body comes; a body without one
    // is counted by the sink.
    if (limits.maxResponseBytes > 0)
        set(CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits.maxResponseBytes));
    idleWatch.curl = curl;
    idleWatch.limit = std::chrono::seconds(limits.idleSeconds);
    idleWatch.cancel = limits.cancel;
    set(CURLOPT_XFERINFOFUNCTION, &WatchIdle);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&idleWatch));
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_HTTPHEADER, headerList);
    set(CURLOPT_WRITEFUNCTION, &AppendBody);
    sink.limit = limits.maxResponseBytes;
    set(CURLOPT_WRITEDATA, static_cast<void*>(&sink));
    if (postData) {
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(postData->size()));
        set(CURLOPT_POSTFIELDS, postData->data());
    } else {
        set(CURLOPT_HTTPGET, 1L);
    }
    return ok;
}

// One blocking request as a transfer of the service. It owns everything libcurl reads or
// writes, so that a caller who stops waiting (the wait's bound) leaves nothing behind on its
// stack for the worker to touch.
class BlockingTransfer final : public Transfer {
public:
    CUrlEasy& Easy() override { return easy; }
    void OnTransferDone(CURLcode code) override { Finish(code); }
    void OnTransferAbandoned() override { Finish(CURLE_ABORTED_BY_CALLBACK); }

    void Finish(CURLcode code)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            done = true;
            result = code;
        }
        changed.notify_all();
    }
    // True once the transfer ended; waits at most `limit` (none: for ever).
    bool Wait(std::optional<std::chrono::seconds> limit)
    {
        std::unique_lock<std::mutex> guard(lock);
        if (!limit) {
            changed.wait(guard, [this] { return done; });
            return true;
        }
        return changed.wait_for(guard, *limit, [this] { return done; });
    }

    CUrlEasy easy;
    CurlSlistPtr headers;
    std::string curlUrl;
    std::optional<std::string> postData;
    std::string body;
    BodySink sink;
    IdleWatch idleWatch;

    // lock guards done and result; changed goes with it. The body is the worker's until done.
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    CURLcode result = CURLE_OK;
};

// What the wait allows beyond the request's own overall limit: the worker may be busy with
// another transfer's callback when the limit strikes.
constexpr std::chrono::seconds kWaitMargin{5};

}  // namespace

bool SplitHttpUrl(std::u16string_view url, HttpRequestUrl& out)
{
    size_t schemeEnd = url.find(u"://");
    if (schemeEnd == std::u16string_view::npos || schemeEnd == 0)
        return false;
    std::u16string_view scheme = url.substr(0, schemeEnd);
    for (char16_t c : scheme) {
        if (!IsAsciiAlpha(c) && !IsAsciiDigit(c) && c != u'+' && c != u'-' && c != u'.')
            return false;
    }
    HttpRequestUrl parts;
    if (EqualsNoCase(scheme, u"http")) {
        parts.scheme = "http";
        parts.port = 80;
    } else if (EqualsNoCase(scheme, u"https")) {
        parts.scheme = "https";
        parts.port = 443;
    } else {
        return false;
    }

    std::u16string_view rest = url.substr(schemeEnd + 3);
    size_t authorityEnd = rest.find_first_of(u"/?#");
    std::u16string_view authority = rest.substr(0, authorityEnd);
    std::u16string_view target =
            authorityEnd == std::u16string_view::npos ? std::u16string_view() : rest.substr(authorityEnd);

    // User name and password are not used: no credentials leave with the request.
    size_t at = authority.rfind(u'@');
    if (at != std::u16string_view::npos)
        authority = authority.substr(at + 1);

    std::u16string_view host = authority;
    std::u16string_view port;
    if (!authority.empty() && authority.front() == u'[') {
        size_t close = authority.find(u']');
        if (close == std::u16string_view::npos)
            return false;
        host = authority.substr(0, close + 1);
        std::u16string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != u':')
                return false;
            port = after.substr(1);
        }
    } else {
        size_t colon = authority.find(u':');
        if (colon != std::u16string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
    }
    if (host.empty() || host.size() > kMaxHostLength)
        return false;
    if (!port.empty() && !ParsePort(port, parts.port))
        return false;
    for (char16_t c : host) {
        if (c <= u' ' || c == 0x7f)
            return false;
    }

    size_t fragment = target.find(u'#');
    if (fragment != std::u16string_view::npos)
        target = target.substr(0, fragment);
    parts.host = WideToUtf8(host);
    parts.target = WideToUtf8(target);
    if (parts.target.empty() || parts.target.front() != '/')
        parts.target.insert(0, "/");
    out = std::move(parts);
    return true;
}

int HttpSyncRequest(const char16_t* url, const char16_t* headers, const void* postData, uint32_t postLength,
                    std::string& response)
{
    return HttpSyncRequest(url, headers, postData, postLength, response, HttpSyncLimits());
}

int HttpSyncRequest(const char16_t* url, const char16_t* headers, const void* postData, uint32_t postLength,
                    std::string& response, const HttpSyncLimits& limits)
{
    return SendBlockingRequest(url, headers, postData, postLength, response, limits).Ok() ? 1 : 0;
}

TransferResult SendBlockingRequest(const char16_t* url, const char16_t* headers, const void* postData,
                                   uint32_t postLength, std::string& response, const HttpSyncLimits& limits)
{
    const std::string address = url ? AddressForMessage(WideToUtf8(url)) : std::string();
    const std::string action = std::string(postData ? "POST to " : "request to ") + address;
    try {
        response.clear();
        HttpRequestUrl parts;
        if (!url || !SplitHttpUrl(url, parts))
            return TransferResult::Refused(action, "not an absolute http(s) address", CURLE_URL_MALFORMAT);

        auto transfer = std::make_shared<BlockingTransfer>();
        bool headersOk = false;
        transfer->headers = BuildHeaderList(headers, postData != nullptr, headersOk);
        CURL* curl = transfer->easy.Handle();
        if (!headersOk || !curl)
            return TransferResult::FromCurl(action, CURLE_OUT_OF_MEMORY, 0);
        transfer->curlUrl = CurlUrlOf(parts);
        if (postData)
            transfer->postData.emplace(static_cast<const char*>(postData), postLength);
        transfer->sink.response = &transfer->body;
        if (!SetUpTransfer(curl, transfer->curlUrl, transfer->headers.get(),
                           transfer->postData ? &*transfer->postData : nullptr, transfer->sink, limits,
                           transfer->idleWatch))
            return TransferResult::FromCurl(action, CURLE_BAD_FUNCTION_ARGUMENT, 0);

        TransferService& service = TransferService::Instance();
        if (service.OnWorker()) {
            // Called from a callback on the worker, which cannot wait for its own loop: the
            // request runs here and holds that loop up meanwhile.
            transfer->Finish(curl_easy_perform(curl));
        } else {
            const bool posted = service.Start() && service.Post([transfer, &service](bool ran) {
                if (!ran)
                    transfer->Finish(CURLE_ABORTED_BY_CALLBACK);
                else if (!service.Add(transfer))
                    transfer->Finish(CURLE_FAILED_INIT);
            });
            if (!posted)
                return TransferResult::Cancelled(action, "the transfer service is not running", CURLE_FAILED_INIT);
            std::optional<std::chrono::seconds> limit;
            if (limits.totalSeconds > 0)
                limit = std::chrono::seconds(limits.totalSeconds) + kWaitMargin;
            if (!transfer->Wait(limit)) {
                {
                    std::lock_guard<std::mutex> guard(transfer->idleWatch.cancelLock);
                    transfer->idleWatch.cancel = nullptr;
                }
                service.Post([transfer, &service](bool ran) {
                    if (ran)
                        service.Remove(*transfer);
                });
                return TransferResult::FromCurl(action, CURLE_OPERATION_TIMEDOUT, 0);
            }
        }
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        const CURLcode code = transfer->result;
        if (transfer->sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
            // Part of an oversized body is no answer: nothing of it is handed on.
            return TransferResult::FromCurl(action, CURLE_FILESIZE_EXCEEDED, status, "the answer is too large");
        }
        response = std::move(transfer->body);
        if (code == CURLE_ABORTED_BY_CALLBACK)
            return TransferResult::Cancelled(action, "cancelled, or given up after a silence", code);
        return TransferResult::FromCurl(action, code, status);
    } catch (...) {
        // Only memory exhaustion can get here; it is a failed request like any other.
        return TransferResult::FromCurl(action, CURLE_OUT_OF_MEMORY, 0);
    }
}
