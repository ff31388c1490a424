#include "download/HttpFileManager.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <strings.h>
#include <unistd.h>

namespace {

// The fixed result texts, in UTF-8 (the OS code page here).
const char* FixedResultText(int32_t code) {
    switch (code) {
    case kHttpFileOk:
        return "ok";
    case kHttpFileServerTimeout:
        return "服务器超时";
    case kHttpFileCannotOpen:
        return "文件系统错误，检查路径的合法性和访问权限";
    case kHttpFileBadParameters:
        return "任务参数错误";
    default:
        return nullptr;
    }
}

// libcurl's receive buffer. 100 KiB, as the curl tool uses: with 24 KiB the worker needs four
// times the receive calls and polls for the same file, which costs a fifth of the throughput
// on a fast link. Each piece goes straight into the C runtime stream.
constexpr long kBufferSize = 102400;
constexpr long kMinBufferSize = 1024;  // libcurl's smallest

// libcurl (7.88) reads whatever the socket holds, up to 100 buffers in a row, before it looks
// at the speed limit again; on a fast link a limited transfer would come in bursts of 100
// buffers. A limited transfer therefore gets a buffer of a hundredth of a second's worth.
long BufferSizeFor(uint32_t limitKib) {
    if (limitKib == 0)
        return kBufferSize;
    const uint64_t hundredth = uint64_t{limitKib} * 1024 / 100;
    return static_cast<long>(std::clamp<uint64_t>(hundredth, kMinBufferSize, kBufferSize));
}
constexpr int kMaxRedirects = 5;

}  // namespace

HttpFileImpl::HttpFileImpl(HttpFileManager& manager, std::string url, std::string path, IHttpFileCallback* callback)
    : CUrlEasyCallback(kCUrlWrite | kCUrlXferInfo),
      manager_(manager),
      callback_(callback),
      url_(std::move(url)),
      path_(std::move(path)) {
    easy_.SetUserPointer(this);
    easy_.SetCallbacks(this);
}

HttpFileImpl::~HttpFileImpl() {
    // Runs under the manager's lock, possibly on the worker thread.
    file_.reset();
    easy_.Cleanup();
}

bool HttpFileImpl::GetProgress(HttpFileProgress* out) {
    HttpFileManager::Lock lock(manager_);
    if (progress_.state < kHttpFileReceiving)
        return false;
    if (out) {
        *out = progress_;
        out->total += static_cast<uint64_t>(resumeOffset_);
        out->received += static_cast<uint64_t>(resumeOffset_);
    }
    return true;
}

bool HttpFileImpl::IsFinished() {
    HttpFileManager::Lock lock(manager_);
    return progress_.state == kHttpFileFinished;
}

int32_t HttpFileImpl::GetResult() {
    HttpFileManager::Lock lock(manager_);
    return progress_.result;
}

const char* HttpFileImpl::GetResultText() {
    HttpFileManager::Lock lock(manager_);
    if (const char* text = FixedResultText(progress_.result))
        return text;
    return curl_easy_strerror(static_cast<CURLcode>(progress_.result));
}

void HttpFileImpl::SetSpeedLimit(uint32_t kib) {
    HttpFileManager::Lock lock(manager_);
    speedLimit_ = kib;
    easy_.SetOptOffset(CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(uint64_t{kib} * 1024));
}

void HttpFileImpl::Start(bool restart) {
    HttpFileManager::Lock lock(manager_);
    if (easy_.Group())
        return;
    ++transfer_;
    if (url_.empty() || path_.empty()) {
        Finish(kHttpFileBadParameters);
        return;
    }
    easy_.SetCallbacks(this);
    progress_ = HttpFileProgress{};
    statusChecked_ = false;
    announced_ = 0;
    failure_ = 0;
    if (!OpenTarget(restart)) {
        Finish(kHttpFileCannotOpen);
        return;
    }
    ApplyTransferOptions();
    progress_.state = kHttpFileStarted;
    startTime_ = GetTickCount();
    lastByteAt_ = startTime_;
    lastBytes_ = 0;
    easy_.AttachTo(&manager_.Group());
    if (!easy_.Group()) {
        // No running worker to carry the transfer: end it now rather than never.
        Finish(CURLE_FAILED_INIT);
        return;
    }
    // The proxy lookup may block (a PAC script), so the worker makes it, not this thread.
    manager_.QueueProxyLookup(this, transfer_, url_);
}

void HttpFileImpl::ApplyProxy(uint32_t transfer, const std::string& proxy) {
    if (transfer != transfer_ || !easy_.Group())
        return;
    // An empty proxy is a direct connection; libcurl must not consult the environment
    // behind the desktop's answer, neither for the proxy nor for its exceptions.
    easy_.SetOptPointer(CURLOPT_PROXY, proxy.c_str());
    easy_.SetOptPointer(CURLOPT_NOPROXY, "");
}

bool HttpFileImpl::OpenTarget(bool restart) {
    resumeOffset_ = 0;
    file_.reset(fopen(path_.c_str(), restart ? "wb" : "ab"));
    if (!file_)
        return false;
    if (restart)
        return true;
    if (fseeko(file_.get(), 0, SEEK_END) == 0)
        resumeOffset_ = ftello(file_.get());
    if (resumeOffset_ < 0)
        resumeOffset_ = 0;
    char range[32];
    snprintf(range, sizeof range, "%" PRId64 "-", resumeOffset_);
    easy_.SetOptPointer(CURLOPT_RANGE, range);
    requestHeaders_.reset();
    if (resumeOffset_ > 0 && !ifRange_.empty()) {
        const std::string header = "If-Range: " + ifRange_;
        requestHeaders_.reset(curl_slist_append(nullptr, header.c_str()));
    }
    return true;
}

void HttpFileImpl::ApplyTransferOptions() {
    easy_.SetUrl(url_);
    easy_.SetOptLong(CURLOPT_HEADER, 0);
    easy_.SetOptLong(CURLOPT_NOSIGNAL, 1);
    easy_.SetOptLong(CURLOPT_LOW_SPEED_LIMIT, 2);
    easy_.SetOptLong(CURLOPT_LOW_SPEED_TIME, 10000);
    easy_.SetOptLong(CURLOPT_CONNECTTIMEOUT, 15);
    easy_.SetOptLong(CURLOPT_BUFFERSIZE, BufferSizeFor(speedLimit_));
    // An error page is no file: an HTTP status of 400 or above ends the transfer with 22.
    easy_.SetOptLong(CURLOPT_FAILONERROR, 1);
    // A redirect page is no file either: follow redirects, a few, and never from a secure
    // address to a plain one. Only HTTP(S) may be fetched at all.
    easy_.SetOptLong(CURLOPT_FOLLOWLOCATION, 1);
    easy_.SetOptLong(CURLOPT_MAXREDIRS, kMaxRedirects);
    easy_.SetOptPointer(CURLOPT_PROTOCOLS_STR, "http,https");
    const bool secure = strncasecmp(url_.c_str(), "https:", 6) == 0;
    easy_.SetOptPointer(CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    if (requestHeaders_)
        easy_.SetOptPointer(CURLOPT_HTTPHEADER, requestHeaders_.get());
    // A file is one long transfer: its connection is not kept open for a next one that may
    // never come (and a resume after a break needs a new one anyway).
    easy_.SetOptLong(CURLOPT_FORBID_REUSE, 1);
    if (limits_.stallSeconds != 0) {
        // The transfer-info callback ends a silent transfer on time; libcurl's own check stays
        // as a backstop and keeps the callback coming once a second while nothing arrives.
        easy_.SetOptLong(CURLOPT_LOW_SPEED_LIMIT, 1);
        easy_.SetOptLong(CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits_.stallSeconds));
    }
    // An announced length beyond the ceiling ends the transfer before its first byte.
    if (limits_.maxBytes != 0 && limits_.maxBytes > static_cast<uint64_t>(resumeOffset_))
        easy_.SetOptOffset(CURLOPT_MAXFILESIZE_LARGE,
                           static_cast<curl_off_t>(limits_.maxBytes - static_cast<uint64_t>(resumeOffset_)));
    // The handle was reset by the last Stop or completion; the stored limit still holds.
    if (speedLimit_ != 0)
        easy_.SetOptOffset(CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(uint64_t{speedLimit_} * 1024));
}

void HttpFileImpl::Stop() {
    HttpFileManager::Lock lock(manager_);
    if (CUrlMulti* group = easy_.Group()) {
        group->Remove(&easy_);
        easy_.Reset();
    }
    // A completion the worker collected before this point must not arrive after Stop.
    ++transfer_;
    file_.reset();
}

void HttpFileImpl::SetSink(IHttpFileSink* sink) {
    HttpFileManager::Lock lock(manager_);
    sink_ = sink;
}

void HttpFileImpl::SetLimits(const HttpFileLimits& limits) {
    HttpFileManager::Lock lock(manager_);
    limits_ = limits;
}

void HttpFileImpl::SetIfRange(const std::string& validator) {
    HttpFileManager::Lock lock(manager_);
    // A header value cannot hold a line break; such a validator cannot have come from a
    // header in the first place.
    const bool plain = std::none_of(validator.begin(), validator.end(),
                                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    ifRange_ = plain ? validator : std::string();
}

std::string HttpFileImpl::GetValidator() {
    HttpFileManager::Lock lock(manager_);
    return validator_;
}

void HttpFileImpl::Finish(int32_t code) {
    IHttpFileCallback* callback = nullptr;
    {
        HttpFileManager::Lock lock(manager_);
        progress_.state = kHttpFileFinished;
        progress_.result = code;
        easy_.Reset();
        file_.reset();
        callback = callback_;
        if (callback)
            finishingOn_ = std::this_thread::get_id();
    }
    if (!callback)
        return;
    callback->OnFinished(code);
    HttpFileManager::Lock lock(manager_);
    finishingOn_ = std::thread::id();
}

void HttpFileImpl::FinishTransfer(uint32_t transfer, int32_t code) {
    {
        HttpFileManager::Lock lock(manager_);
        if (transfer != transfer_)
            return;
        if (failure_ != 0)
            code = failure_;
    }
    Finish(code);
}

void HttpFileImpl::DetachCallback() {
    for (;;) {
        {
            HttpFileManager::Lock lock(manager_);
            callback_ = nullptr;
            if (finishingOn_ == std::thread::id() || finishingOn_ == std::this_thread::get_id())
                return;
        }
        // The worker is inside OnFinished with the old callback: wait until it returns.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

namespace {

// A response header's value, or empty.
std::string HeaderValue(CURL* handle, const char* name) {
    curl_header* header = nullptr;
    if (curl_easy_header(handle, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header || !header->value)
        return {};
    return header->value;
}

// The whole file's size from "bytes 1000-2999/3000"; 0 when it is not given.
uint64_t ContentRangeTotal(const std::string& value) {
    const size_t slash = value.rfind('/');
    if (slash == std::string::npos || slash + 1 >= value.size())
        return 0;
    return std::strtoull(value.c_str() + slash + 1, nullptr, 10);
}

// The first byte of a partial answer, from "bytes 1000-2999/3000"; -1 when unreadable.
int64_t ContentRangeStart(const std::string& value) {
    const size_t space = value.find(' ');
    if (space == std::string::npos)
        return -1;
    char* end = nullptr;
    const long long start = std::strtoll(value.c_str() + space + 1, &end, 10);
    return end && *end == '-' ? start : -1;
}

}  // namespace

// Runs before the first byte of an answer is written.
void HttpFileImpl::CheckAnswer() {
    statusChecked_ = true;
    CURL* handle = easy_.Handle();
    const std::string etag = HeaderValue(handle, "ETag");
    validator_ = !etag.empty() && etag.rfind("W/", 0) != 0 ? etag : HeaderValue(handle, "Last-Modified");
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (status == 206) {
        const std::string range = HeaderValue(handle, "Content-Range");
        if (ContentRangeStart(range) != resumeOffset_) {
            // The rest of some other stretch of the file: appending it would corrupt the file.
            failure_ = CURLE_RANGE_ERROR;
            return;
        }
        announced_ = ContentRangeTotal(range);
    } else if (resumeOffset_ > 0) {
        // The server sent the whole file instead of the rest: start the file again from byte
        // 0 rather than leave the old part followed by the whole file.
        fflush(file_.get());
        if (ftruncate(fileno(file_.get()), 0) == 0) {
            resumeOffset_ = 0;
            if (sink_)
                sink_->OnRestart();
        } else {
            failure_ = CURLE_WRITE_ERROR;
            return;
        }
    }
    if (announced_ == 0 && length >= 0)
        announced_ = static_cast<uint64_t>(resumeOffset_) + static_cast<uint64_t>(length);
}

bool HttpFileImpl::Fits(size_t more) const {
    const uint64_t size = static_cast<uint64_t>(resumeOffset_) + progress_.received + more;
    if (limits_.maxBytes != 0 && size > limits_.maxBytes)
        return false;
    return announced_ == 0 || size <= announced_;
}

size_t HttpFileImpl::OnWrite(char* data, size_t size, size_t count) {
    HttpFileManager::Lock lock(manager_);
    if (!statusChecked_ && file_)
        CheckAnswer();
    if (failure_ != 0)
        return 0;
    const size_t bytes = size * count;
    if (file_ && !Fits(bytes)) {
        // More than the server announced, or than any file this client takes: nothing of
        // it is kept as if it were the file.
        failure_ = CURLE_FILESIZE_EXCEEDED;
        return 0;
    }
    const size_t n = file_ ? fwrite(data, size, count, file_.get()) : bytes;
    if (n != 0) {
        progress_.received += n;
        if (sink_ && file_)
            sink_->OnData(data, n * size);
    }
    return n;
}

int HttpFileImpl::OnXferInfo(curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    bool due = false;
    {
        HttpFileManager::Lock lock(manager_);
        if (dltotal > 0 && progress_.total == 0) {
            progress_.total = static_cast<uint64_t>(dltotal);
            progress_.state = kHttpFileReceiving;
        }
        if (speedLimit_ != 0)
            progress_.speed = static_cast<uint32_t>(uint64_t{speedLimit_} * 1024 - static_cast<uint32_t>(rand() % 1024));
        const uint32_t now = GetTickCount();
        const uint32_t elapsed = now - startTime_;
        if (elapsed > 1000 && progress_.total != 0 && progress_.total >= progress_.received)
            progress_.averageSpeed = static_cast<uint32_t>(progress_.received * 1000 / elapsed);
        if (now - lastReport_ > 1000) {
            lastReport_ = now;
            due = true;
        }
        if (dlnow != lastBytes_) {
            lastBytes_ = dlnow;
            lastByteAt_ = now;
        } else if (limits_.stallSeconds != 0 && now - lastByteAt_ >= limits_.stallSeconds * 1000u) {
            // libcurl's own low-speed check averages over several seconds and notices a
            // silence only that much later; this one counts from the last byte.
            failure_ = CURLE_OPERATION_TIMEDOUT;
            return 1;
        }
    }
    if (due) {
        HttpFileProgress record;
        if (GetProgress(&record)) {
            HttpFileManager::Lock lock(manager_);
            if (callback_)
                callback_->OnProgress(&record);
        }
    }
    return 0;
}
