#include "http/HttpReqAdapter.h"

#include <cctype>
#include <cstring>
#include <system_error>

#include "util/Log.h"
#include "http/TransferTestHooks.h"
#include "http/HttpReqCallbackQueue.h"
#include "http/HttpReqImpl_Curl.h"

namespace {

// Stops the adapter when static objects are destroyed at exit.
struct HttpReqAdapterStopper {
    HttpReqAdapter& adapter;
    ~HttpReqAdapterStopper() { adapter.Stop(HttpReqAdapter::kStopLimit, true); }
};

// Platform defaults of the component this request stands in for: a connection gets 60 s,
// a response that stalls for 30 s fails.
constexpr long kConnectTimeoutSeconds = 60;
constexpr long kStallSeconds = 30;
constexpr long kMaxRedirects = 10;

bool IsTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsToken(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!IsTokenChar(c))
            return false;
    return true;
}

bool HasLineBreakOrNul(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string_view TrimLineEnd(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    return line;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// HttpReqObject

std::atomic<int> HttpReqObject::s_live{0};

HttpReqObject::HttpReqObject(HttpReqImpl_Curl* owner, HttpReqCallbackWnd callbackWnd)
        : owner_(owner), callbackWnd_(callbackWnd)
{
    ++s_live;
}

HttpReqObject::~HttpReqObject()
{
    CancelTransfer();
    FinishSyncWaiters();
    --s_live;
}

void HttpReqObject::CancelTransfer()
{
    if (inMulti_ && easy_)
        HttpReqAdapter::Instance().Service().Remove(*this);
    inMulti_ = false;
}

void HttpReqObject::FinishSyncWaiters()
{
    for (HttpReqWaitState* waiter : syncWaiters_)
        HttpReqAdapter::Instance().Finish(*waiter, true);
    syncWaiters_.clear();
}

void HttpReqObject::OnTransferAbandoned()
{
    inMulti_ = false;
    FinishSyncWaiters();
}

void HttpReqObject::Open(const char* method, const char* url, bool async)
{
    // A new request: the old transfer, its headers and its request headers are gone.
    CancelTransfer();
    FinishSyncWaiters();
    easy_.reset();
    requestHeaders_.reset();
    async_ = async;
    method_ = method ? method : "";
    url_ = url ? url : "";
    if (url_.empty() || HasLineBreakOrNul(url_))
        openResult_ = CURLE_URL_MALFORMAT;
    else if (!IsToken(method_))  // a method is a token; anything else could rewrite the request
        openResult_ = CURLE_BAD_FUNCTION_ARGUMENT;
    else
        openResult_ = CURLE_OK;
}

void HttpReqObject::SetRequestHeader(const char* name, const char* value)
{
    if (!name || !IsToken(name))
        return;
    std::string_view text = value ? value : "";
    if (HasLineBreakOrNul(text))
        return;
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line = text.empty() ? std::string(name) + ";" : std::string(name) + ": " + std::string(text);
    AppendCurlSlist(requestHeaders_, line.c_str());
}

void HttpReqObject::Abort()
{
    CancelTransfer();
    FinishSyncWaiters();
}

CURLcode HttpReqObject::Send(const char* body, const std::string& proxy)
{
    CancelTransfer();
    FinishSyncWaiters();
    return StartTransfer(body, proxy);
}

CURLcode HttpReqObject::StartTransfer(const char* body, const std::string& proxy)
{
    if (openResult_ != CURLE_OK)
        return openResult_;
    easy_ = TransferTestHooks::failNextRequest.exchange(false) ? nullptr : std::make_unique<CUrlEasy>();
    if (!easy_ || !easy_->Handle()) {
        easy_.reset();
        return CURLE_FAILED_INIT;
    }

    responseStarted_ = false;
    errorBuffer_[0] = '\0';
    reason_.clear();
    headerBlock_.clear();
    body_.clear();

    CURL* easy = easy_->Handle();
    CURLcode code = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK)
            code = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_URL, url_.c_str());
    CUrlPolicy policy;
    policy.followRedirects = followRedirects_;
    policy.maxRedirects = kMaxRedirects;
    policy.proxy = proxy;
    policy.connectTimeoutSeconds = kConnectTimeoutSeconds;
    policy.lowSpeedBytes = 1;
    policy.lowSpeedSeconds = kStallSeconds;
    if (code == CURLE_OK)
        code = ApplyCUrlPolicy(easy, url_, policy);
    set(CURLOPT_ERRORBUFFER, errorBuffer_);
    set(CURLOPT_HEADERFUNCTION, &HttpReqObject::HeaderThunk);
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    set(CURLOPT_WRITEFUNCTION, &HttpReqObject::WriteThunk);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    if (requestHeaders_)
        set(CURLOPT_HTTPHEADER, requestHeaders_.get());

    if (body) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(std::strlen(body)));
        set(CURLOPT_COPYPOSTFIELDS, body);
        if (method_ != "POST")
            set(CURLOPT_CUSTOMREQUEST, method_.c_str());
    } else if (method_ == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else if (method_ == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else if (method_ == "POST") {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        set(CURLOPT_POSTFIELDS, "");
    } else {
        set(CURLOPT_CUSTOMREQUEST, method_.c_str());
    }
    if (code != CURLE_OK) {
        easy_.reset();
        return code;
    }
    if (!HttpReqAdapter::Instance().Service().Add(shared_from_this())) {
        easy_.reset();
        return CURLE_FAILED_INIT;
    }
    inMulti_ = true;
    return CURLE_OK;
}

size_t HttpReqObject::HeaderThunk(char* data, size_t size, size_t count, void* self)
{
    return static_cast<HttpReqObject*>(self)->OnHeader(std::string_view(data, size * count));
}

size_t HttpReqObject::WriteThunk(char* data, size_t size, size_t count, void* self)
{
    return static_cast<HttpReqObject*>(self)->OnData(data, size * count);
}

size_t HttpReqObject::OnHeader(std::string_view line)
{
    const std::string_view content = TrimLineEnd(line);
    if (content.rfind("HTTP/", 0) == 0) {
        // A new response (after a redirect or an interim 1xx): only the last one counts.
        headerBlock_.clear();
        reason_.clear();
        const size_t codeStart = content.find(' ');
        const size_t reasonStart = codeStart == std::string_view::npos ? codeStart : content.find(' ', codeStart + 1);
        if (reasonStart != std::string_view::npos)
            reason_ = std::string(content.substr(reasonStart + 1));
    } else if (!content.empty()) {
        headerBlock_.append(content);
        headerBlock_.append("\r\n");
    }
    return line.size();
}

size_t HttpReqObject::OnData(const char* data, size_t length)
{
    if (!responseStarted_)
        OnResponseStart();
    LogDebug("[H][%s]%d byte(s)\n", "HttpReqObject::OnResponseDataAvailable", static_cast<int>(length));
    if (body_.size() + length > IBufferImpl::kMaxSize)
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    body_.append(data, length);
    return length;
}

void HttpReqObject::OnResponseStart()
{
    responseStarted_ = true;
    long status = 0;
    curl_easy_getinfo(easy_->Handle(), CURLINFO_RESPONSE_CODE, &status);
    const char* contentType = nullptr;
    curl_easy_getinfo(easy_->Handle(), CURLINFO_CONTENT_TYPE, &contentType);
    LogDebug("[H][%s]status:%d, content-type:%s\n", "HttpReqObject::OnResponseStart", static_cast<int>(status),
             contentType ? contentType : "");
    LogDebug("[H][%s]enable_redirect:%d\n", "HttpReqObject::OnResponseStart", followRedirects_ ? 1 : 0);
}

void HttpReqObject::OnTransferDone(CURLcode result)
{
    // The service has taken the transfer out of the group.
    inMulti_ = false;
    if (result == CURLE_OK) {
        if (!responseStarted_)
            OnResponseStart();
        LogDebug("[H][%s]\n", "HttpReqObject::OnResponseFinished");
        if (owner_ && !released_) {
            CollectResponse();
            Deliver();
        }
    } else {
        const int number = static_cast<int>(result) & 0xFFFF;
        const std::string message = errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(result);
        LogDebug("[H][%s]errno:%d(0x%08x), msg:%s\n", "HttpReqObject::OnError", number, static_cast<unsigned>(number),
                 message.c_str());
        if (owner_ && !released_) {
            owner_->StoreError(number, message);
            Deliver();
        }
    }
    FinishSyncWaiters();
}

void HttpReqObject::CollectResponse()
{
    long status = 0;
    curl_easy_getinfo(easy_->Handle(), CURLINFO_RESPONSE_CODE, &status);
    const char* url = nullptr;
    curl_easy_getinfo(easy_->Handle(), CURLINFO_EFFECTIVE_URL, &url);
    owner_->StoreResponse(static_cast<int>(status), reason_, headerBlock_, body_, url ? url : "");
    body_.clear();
    body_.shrink_to_fit();
}

void HttpReqObject::Deliver()
{
    HttpReqCallback* callback = owner_->GetCallback();
    if (!callback)
        return;
    inCallback_ = true;
    if (auto hook = TransferTestHooks::beforeDeliver.load())
        hook();
    // Completions travel to the callback window's thread; with no window, or when that
    // window's thread has gone, the completion runs here.
    const bool queued = callbackWnd_ != 0 && HttpReqCallbackQueue::Instance().Post(callbackWnd_, {owner_, callback});
    if (!queued)
        callback->Run();
    inCallback_ = false;
    // A release during the callback took the sink out of the map; the caller's reference
    // ends its life once this returns.
}

std::optional<std::string> HttpReqObject::QueryHeader(const char* name)
{
    if (!easy_ || !name)
        return std::nullopt;
    curl_header* header = nullptr;
    if (curl_easy_header(easy_->Handle(), name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header)
        return std::nullopt;
    // libcurl leaves the line's CR on a value that is empty.
    std::string_view value = header->value ? header->value : "";
    while (!value.empty() &&
           (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    return std::string(value);
}

// ---------------------------------------------------------------------------------------------
// HttpReqAdapter

HttpReqAdapter& HttpReqAdapter::Instance()
{
    // The service first: its stop at exit then comes after the adapter's.
    static HttpReqAdapter* const instance = std::make_unique<HttpReqAdapter>(TransferService::Instance()).release();
    static HttpReqAdapterStopper stopper{*instance};
    return *instance;
}

HttpReqAdapter::HttpReqAdapter(TransferService& service) : service_(service)
{
    // The queue must outlive the stopper: the worker may queue completions while it stops.
    HttpReqCallbackQueue::Instance();
}

HttpReqAdapter::State HttpReqAdapter::GetState()
{
    std::lock_guard<std::mutex> guard(stateLock_);
    return state_;
}

bool HttpReqAdapter::IsRunning() { return GetState() == kRunning; }

bool HttpReqAdapter::EnsureStarted()
{
    if (IsCurrent())
        return true;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        if (state_ == kStoppedForGood)
            return false;
        if (state_ == kRunning && service_.IsRunning())
            return true;
    }
    // Without the state lock: a start may wait for an ending worker, which may be finishing a
    // waiter under that lock.
    if (!service_.Start()) {
        LogError("the asynchronous requests have no transfer service to run on");
        return false;
    }
    std::lock_guard<std::mutex> guard(stateLock_);
    if (state_ == kStoppedForGood)
        return false;
    state_ = kRunning;
    accepting_ = true;
    return true;
}

bool HttpReqAdapter::Run(const std::function<void()>& work)
{
    if (IsCurrent()) {
        work();
        return true;
    }
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        if (!accepting_)
            return false;
    }
    return service_.Call(work);
}

void HttpReqAdapter::Wait(HttpReqWaitState& waiter)
{
    std::unique_lock<std::mutex> guard(stateLock_);
    wakeup_.wait(guard, [&] { return waiter.finished; });
}

void HttpReqAdapter::Finish(HttpReqWaitState& waiter, bool ran)
{
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        waiter.finished = true;
        waiter.ran = ran;
    }
    wakeup_.notify_all();
}

void HttpReqAdapter::Stop(std::chrono::milliseconds limit, bool forGood)
{
    std::unique_lock<std::mutex> guard(stateLock_);
    if (state_ == kRunning) {
        accepting_ = false;
        if (IsCurrent()) {
            // From a callback on the worker: the sinks go here and now.
            guard.unlock();
            Leave();
            guard.lock();
        } else {
            const uint64_t target = leaveRun_ + 1;
            guard.unlock();
            // Also when the worker drops it (it is ending): then it runs on the worker all the same.
            const bool posted = service_.Post([this](bool) { Leave(); });
            guard.lock();
            const bool left = !posted || wakeup_.wait_for(guard, limit, [&] { return leaveRun_ >= target; });
            if (!left) {
                // Work that may still run owns the sinks: no later start may add to them.
                LogWarning("the asynchronous requests did not stop within %lld ms", static_cast<long long>(limit.count()));
                forGood = true;
            }
        }
    }
    if (forGood || state_ == kRunning)
        state_ = forGood ? kStoppedForGood : kStopped;
}

std::shared_ptr<HttpReqObject> HttpReqAdapter::FindSink(const HttpReqImpl_Curl* request)
{
    auto found = sinks_.find(request);
    return found == sinks_.end() ? nullptr : found->second;
}

void HttpReqAdapter::AddSink(const HttpReqImpl_Curl* request, std::shared_ptr<HttpReqObject> sink)
{
    sinks_[request] = std::move(sink);
}

void HttpReqAdapter::EraseSink(const HttpReqImpl_Curl* request)
{
    // Moved out first: the sink's destructor may finish waiters and must not run while the
    // map is half-updated.
    std::shared_ptr<HttpReqObject> sink;
    auto found = sinks_.find(request);
    if (found == sinks_.end())
        return;
    sink = std::move(found->second);
    sinks_.erase(found);
    // The service holds a transfer in its group: it leaves now, so that the sink ends with
    // the last reference outside the service.
    sink->Abort();
}

void HttpReqAdapter::Leave()
{
    std::map<const HttpReqImpl_Curl*, std::shared_ptr<HttpReqObject>> sinks;
    sinks.swap(sinks_);
    for (auto& [request, sink] : sinks)
        sink->Abort();
    sinks.clear();
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        ++leaveRun_;
    }
    wakeup_.notify_all();
}
