#include "http/HttpFileManager.h"

#include "http/CUrlPolicy.h"
#include "http/TransferTestHooks.h"
#include "util/Log.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <unistd.h>

namespace {

// The fixed result texts, in UTF-8 (the OS code page here).
const char* FixedResultText(int32_t code)
{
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

// What the file stream gathers before it writes. With the C runtime's own 4 KiB, a 1 GiB file
// took a write per 4 or 12 KiB and ran 10-15 % behind the curl tool; with 32 KiB it takes a
// quarter of the calls and ran 1.7 times as fast (ext4, Linux 6.18). Larger buffers were
// faster still on some runs and three times slower on others: the page cache then asks for
// folios of that size, and whether the kernel has them at hand decided, not our code. A crash
// loses at most this much of what had arrived; the next start continues from what is on disk.
constexpr size_t kFileBufferSize = 32 * 1024;

// libcurl (7.88) reads whatever the socket holds, up to 100 buffers in a row, before it looks
// at the speed limit again; on a fast link a limited transfer would come in bursts of 100
// buffers. A limited transfer therefore gets a buffer of a hundredth of a second's worth.
long BufferSizeFor(uint32_t limitKib)
{
    if (limitKib == 0)
        return kBufferSize;
    const uint64_t hundredth = uint64_t{limitKib} * 1024 / 100;
    return static_cast<long>(std::clamp<uint64_t>(hundredth, kMinBufferSize, kBufferSize));
}
constexpr int kMaxRedirects = 5;
constexpr long kConnectTimeoutSeconds = 15;
// Without a stall limit of the task's own: under 2 bytes a second for 10000 s.
constexpr long kDefaultLowSpeedBytes = 2;
constexpr long kDefaultLowSpeedSeconds = 10000;

}  // namespace

HttpFileImpl::HttpFileImpl(HttpFileManager& manager, std::string url, std::string path, IHttpFileCallback* callback)
        : CUrlEasyCallback(kCUrlWrite | kCUrlXferInfo), manager_(manager), url_(std::move(url)), path_(std::move(path)),
          callback_(callback)
{
    easy_.SetUserPointer(this);
    easy_.SetCallbacks(this);
}

// The last reference may go on any thread, the worker's included. The handle is in no group by
// then: whoever puts it into one holds a reference until it leaves.
HttpFileImpl::~HttpFileImpl() = default;

void HttpFileImpl::EnterCallback(std::unique_lock<std::mutex>& lock)
{
    callbacksOn_.push_back(std::this_thread::get_id());
    lock.unlock();
}

void HttpFileImpl::LeaveCallback(std::unique_lock<std::mutex>& lock)
{
    lock.lock();
    const auto mine = std::find(callbacksOn_.begin(), callbacksOn_.end(), std::this_thread::get_id());
    if (mine != callbacksOn_.end())
        callbacksOn_.erase(mine);
    callbacksDone_.notify_all();
}

void HttpFileImpl::WaitForCallbacks(std::unique_lock<std::mutex>& lock)
{
    // A callback that stops its own task (or drops its holder) is on this thread and does not
    // wait for itself.
    const std::thread::id self = std::this_thread::get_id();
    callbacksDone_.wait(lock, [&] {
        return std::all_of(callbacksOn_.begin(), callbacksOn_.end(), [&](std::thread::id id) { return id == self; });
    });
}

bool HttpFileImpl::GetProgress(HttpFileProgress* out)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (progress_.state < kHttpFileReceiving)
        return false;
    if (out) {
        *out = progress_;
        out->total += static_cast<uint64_t>(resumeOffset_);
        out->received += static_cast<uint64_t>(resumeOffset_);
    }
    return true;
}

bool HttpFileImpl::IsFinished()
{
    std::lock_guard<std::mutex> guard(lock_);
    return progress_.state == kHttpFileFinished;
}

int32_t HttpFileImpl::GetResult()
{
    std::lock_guard<std::mutex> guard(lock_);
    return progress_.result;
}

const char* HttpFileImpl::GetResultText()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (const char* text = FixedResultText(progress_.result))
        return text;
    return curl_easy_strerror(static_cast<CURLcode>(progress_.result));
}

void HttpFileImpl::SetSpeedLimit(uint32_t kib)
{
    uint32_t transfer = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        speedLimit_ = kib;
        // A transfer not yet in the group picks the limit up when the worker sets it up.
        if (runningTransfer_ == 0)
            return;
        transfer = runningTransfer_;
    }
    // The handle is the worker's while it runs: only the worker may change its options.
    manager_.QueueSpeedLimit(shared_from_this(), transfer);
}

void HttpFileImpl::ApplySpeedLimit(uint32_t transfer)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (runningTransfer_ == transfer && transfer != 0)
        easy_.SetOptOffset(CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(uint64_t{speedLimit_} * 1024));
}

void HttpFileImpl::Start(bool restart)
{
    std::unique_lock<std::mutex> lock(lock_);
    if (attached_)
        return;
    const uint32_t transfer = ++transfer_;
    failure_ = 0;
    fileError_ = 0;
    if (url_.empty() || path_.empty()) {
        FinishIfCurrent(lock, transfer, kHttpFileBadParameters,
                        TransferResult::Refused(DownloadAction(url_, path_), "no address or no file", CURLE_OK));
        return;
    }
    progress_ = HttpFileProgress{};
    statusChecked_ = false;
    announced_ = 0;
    if (!OpenTarget(restart)) {
        const int error = errno;
        FinishIfCurrent(lock, transfer, kHttpFileCannotOpen,
                        TransferResult::LocalFile(DownloadAction(url_, path_), "cannot open the file", error, CURLE_OK));
        return;
    }
    // What the setters said up to here holds for this transfer, whatever they say later.
    plan_ = Plan{restart, limits_, ifRange_, sink_};
    progress_.state = kHttpFileStarted;
    startTime_ = GetTickCount();
    lastByteAt_ = startTime_;
    lastBytes_ = 0;
    attached_ = true;
    lock.unlock();
    // The worker sets the handle up: it looks the proxy up first, which may block (a PAC
    // script), and the handle must not change under a transfer the worker still runs.
    if (manager_.QueueStart(shared_from_this(), transfer))
        return;
    // No running worker to carry the transfer: end it now rather than never.
    lock.lock();
    if (transfer != transfer_)
        return;
    attached_ = false;
    FinishIfCurrent(lock, transfer, CURLE_FAILED_INIT);
}

bool HttpFileImpl::BeginTransfer(uint32_t transfer, const std::string& proxy, TransferService& service)
{
    std::unique_lock<std::mutex> lock(lock_);
    if (transfer != transfer_ || runningTransfer_ != 0)
        return false;
    const CURLcode code = ApplyTransferOptions(proxy);
    if (code == CURLE_OK && service.Add(shared_from_this())) {
        runningTransfer_ = transfer;
        inGroup_ = transfer;
        return true;
    }
    FinishIfCurrent(lock, transfer, code != CURLE_OK ? code : CURLE_FAILED_INIT);
    return false;
}

void HttpFileImpl::OnTransferDone(CURLcode code)
{
    EndTransfer();
    if (auto hook = TransferTestHooks::beforeFinish.load())
        hook();
    FinishTransfer(inGroup_, code);
}

void HttpFileImpl::OnTransferAbandoned()
{
    EndTransfer();
    Abandon(inGroup_);
}

void HttpFileImpl::EndTransfer()
{
    std::lock_guard<std::mutex> guard(lock_);
    runningTransfer_ = 0;
    httpStatus_ = 0;
    curl_easy_getinfo(easy_.Handle(), CURLINFO_RESPONSE_CODE, &httpStatus_);
}

bool HttpFileImpl::RunningTransferStale()
{
    std::lock_guard<std::mutex> guard(lock_);
    return runningTransfer_ != 0 && runningTransfer_ != transfer_;
}

void HttpFileImpl::Abandon(uint32_t transfer)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (transfer != transfer_)
        return;
    ++transfer_;
    attached_ = false;
    if (!CloseTarget())
        RecordUnwrittenFile();
}

bool HttpFileImpl::OpenTarget(bool restart)
{
    resumeOffset_ = 0;
    file_.reset(fopen(path_.c_str(), restart ? "wb" : "ab"));
    if (!file_)
        return false;
    if (!fileBuffer_)
        fileBuffer_ = std::make_unique_for_overwrite<char[]>(kFileBufferSize);
    setvbuf(file_.get(), fileBuffer_.get(), _IOFBF, kFileBufferSize);
    if (restart)
        return true;
    if (fseeko(file_.get(), 0, SEEK_END) == 0)
        resumeOffset_ = ftello(file_.get());
    if (resumeOffset_ < 0)
        resumeOffset_ = 0;
    return true;
}

bool HttpFileImpl::CloseTarget()
{
    std::unique_ptr<FILE, FileCloser> file = std::move(file_);
    if (!file)
        return true;
    // fclose would write the buffer out too, but a failure there is easily lost: the last
    // 32 KiB (a disk that filled up, a file size limit) would be missing from a file whose
    // transfer reads as complete.
    const bool flushed = fflush(file.get()) == 0 && !ferror(file.get());
    if (!flushed && fileError_ == 0)
        fileError_ = errno;
    const bool closed = fclose(file.release()) == 0;
    if (!closed && fileError_ == 0)
        fileError_ = errno;
    return flushed && closed;
}

void HttpFileImpl::RecordUnwrittenFile()
{
    progress_.state = kHttpFileFinished;
    progress_.result = CURLE_WRITE_ERROR;
    result_ = TransferResult::LocalFile(DownloadAction(url_, path_), "cannot write the file out", fileError_);
    LogWarning("%s", result_.message.c_str());
}

CURLcode HttpFileImpl::ApplyTransferOptions(const std::string& proxy)
{
    // Whatever an earlier transfer left on the handle goes; the callbacks come back.
    easy_.Reset();
    easy_.SetUrl(url_);
    CUrlPolicy policy;
    // A redirect page is no file: follow redirects, a few (never from a secure address to a
    // plain one, never to anything but HTTP(S)).
    policy.followRedirects = true;
    policy.maxRedirects = kMaxRedirects;
    policy.proxy = proxy;
    policy.connectTimeoutSeconds = kConnectTimeoutSeconds;
    if (plan_.limits.stallSeconds != 0) {
        // The transfer-info callback ends a silent transfer on time; libcurl's own check stays
        // as a backstop and keeps the callback coming once a second while nothing arrives.
        policy.lowSpeedBytes = 1;
        policy.lowSpeedSeconds = static_cast<long>(plan_.limits.stallSeconds);
    } else {
        policy.lowSpeedBytes = kDefaultLowSpeedBytes;
        policy.lowSpeedSeconds = kDefaultLowSpeedSeconds;
    }
    const CURLcode code = ApplyCUrlPolicy(easy_.Handle(), url_, policy);
    if (code != CURLE_OK)
        return code;
    easy_.SetOptLong(CURLOPT_HEADER, 0);
    easy_.SetOptLong(CURLOPT_BUFFERSIZE, BufferSizeFor(speedLimit_));
    // An error page is no file: an HTTP status of 400 or above ends the transfer with 22.
    easy_.SetOptLong(CURLOPT_FAILONERROR, 1);
    // A file is one long transfer: its connection is not kept open for a next one that may
    // never come (and a resume after a break needs a new one anyway).
    easy_.SetOptLong(CURLOPT_FORBID_REUSE, 1);
    requestHeaders_.reset();
    if (!plan_.restart) {
        char range[32];
        snprintf(range, sizeof range, "%" PRId64 "-", resumeOffset_);
        easy_.SetOptPointer(CURLOPT_RANGE, range);
        if (resumeOffset_ > 0 && !plan_.ifRange.empty())
            AppendCurlSlist(requestHeaders_, ("If-Range: " + plan_.ifRange).c_str());
    }
    if (requestHeaders_)
        easy_.SetOptPointer(CURLOPT_HTTPHEADER, requestHeaders_.get());
    // An announced length beyond the ceiling ends the transfer before its first byte.
    const uint64_t maxBytes = plan_.limits.maxBytes;
    if (maxBytes != 0 && maxBytes > static_cast<uint64_t>(resumeOffset_))
        easy_.SetOptOffset(CURLOPT_MAXFILESIZE_LARGE,
                           static_cast<curl_off_t>(maxBytes - static_cast<uint64_t>(resumeOffset_)));
    if (speedLimit_ != 0)
        easy_.SetOptOffset(CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(uint64_t{speedLimit_} * 1024));
    return CURLE_OK;
}

void HttpFileImpl::Stop()
{
    std::unique_lock<std::mutex> lock(lock_);
    // From here on whatever the worker holds of the transfer is stale: a queued start, a
    // collected completion, libcurl's next callback.
    ++transfer_;
    attached_ = false;
    if (!CloseTarget())
        RecordUnwrittenFile();
    const bool inGroup = runningTransfer_ != 0;
    lock.unlock();
    if (inGroup)
        manager_.Detach(shared_from_this());
    lock.lock();
    // A callback that had begun before the count changed ends before Stop returns.
    WaitForCallbacks(lock);
}

void HttpFileImpl::SetSink(IHttpFileSink* sink)
{
    std::lock_guard<std::mutex> guard(lock_);
    sink_ = sink;
}

void HttpFileImpl::SetLimits(const HttpFileLimits& limits)
{
    std::lock_guard<std::mutex> guard(lock_);
    limits_ = limits;
}

void HttpFileImpl::SetIfRange(const std::string& validator)
{
    std::lock_guard<std::mutex> guard(lock_);
    // A header value cannot hold a line break; such a validator cannot have come from a
    // header in the first place.
    const bool plain = std::none_of(validator.begin(), validator.end(),
                                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    ifRange_ = plain ? validator : std::string();
}

std::string HttpFileImpl::GetValidator()
{
    std::lock_guard<std::mutex> guard(lock_);
    return validator_;
}

long HttpFileImpl::GetHttpStatus()
{
    std::lock_guard<std::mutex> guard(lock_);
    return httpStatus_;
}

TransferResult HttpFileImpl::GetTransferResult()
{
    std::lock_guard<std::mutex> guard(lock_);
    return result_;
}

void HttpFileImpl::FinishIfCurrent(std::unique_lock<std::mutex>& lock, uint32_t transfer, int32_t code)
{
    const std::string action = DownloadAction(url_, path_);
    TransferResult result;
    if (code == CURLE_FAILED_INIT)
        result = TransferResult::Cancelled(action, "the transfer service is not running", CURLE_FAILED_INIT);
    else if (code == CURLE_WRITE_ERROR)
        result = TransferResult::LocalFile(action, "cannot write the file", fileError_);
    else if (code == kHttpFileServerTimeout)
        result = TransferResult::FromCurl(action, CURLE_OPERATION_TIMEDOUT, httpStatus_);
    else
        result = TransferResult::FromCurl(action, static_cast<CURLcode>(code), httpStatus_);
    FinishIfCurrent(lock, transfer, code, std::move(result));
}

void HttpFileImpl::FinishIfCurrent(std::unique_lock<std::mutex>& lock, uint32_t transfer, int32_t code,
                                   TransferResult result)
{
    // The check and the change of state under one hold of the lock: a Stop (or a Stop and a
    // Start) that got the lock first has made this transfer stale, and it ends silently.
    if (transfer != transfer_)
        return;
    // Whatever else ended the transfer, a file that lacks bytes its sink was given is the
    // failure that matters: a resume would continue behind the sink's count.
    if (!CloseTarget()) {
        code = CURLE_WRITE_ERROR;
        result = TransferResult::LocalFile(DownloadAction(url_, path_), "cannot write the file out", fileError_);
    }
    progress_.state = kHttpFileFinished;
    progress_.result = code;
    result_ = std::move(result);
    IHttpFileCallback* callback = callback_;
    if (!callback)
        return;
    EnterCallback(lock);
    // The owner may destroy its holder in here, and release the task: whoever called this
    // holds a reference until it returns.
    callback->OnFinished(code);
    LeaveCallback(lock);
}

void HttpFileImpl::FinishTransfer(uint32_t transfer, int32_t code)
{
    std::unique_lock<std::mutex> lock(lock_);
    if (transfer == transfer_ && failure_ != 0)
        code = failure_;
    FinishIfCurrent(lock, transfer, code);
}

void HttpFileImpl::DetachCallback()
{
    std::unique_lock<std::mutex> lock(lock_);
    callback_ = nullptr;
    WaitForCallbacks(lock);
}

namespace {

// A response header's value, or empty.
std::string HeaderValue(CURL* handle, const char* name)
{
    curl_header* header = nullptr;
    if (curl_easy_header(handle, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header || !header->value)
        return {};
    return header->value;
}

// The whole file's size from "bytes 1000-2999/3000"; 0 when it is not given.
uint64_t ContentRangeTotal(const std::string& value)
{
    const size_t slash = value.rfind('/');
    if (slash == std::string::npos || slash + 1 >= value.size())
        return 0;
    return std::strtoull(value.c_str() + slash + 1, nullptr, 10);
}

// The first byte of a partial answer, from "bytes 1000-2999/3000"; -1 when unreadable.
int64_t ContentRangeStart(const std::string& value)
{
    const size_t space = value.find(' ');
    if (space == std::string::npos)
        return -1;
    char* end = nullptr;
    const long long start = std::strtoll(value.c_str() + space + 1, &end, 10);
    return end && *end == '-' ? start : -1;
}

}  // namespace

// Runs before the first byte of an answer is written.
bool HttpFileImpl::CheckAnswer()
{
    statusChecked_ = true;
    CURL* handle = easy_.Handle();
    const std::string etag = HeaderValue(handle, "ETag");
    validator_ = !etag.empty() && etag.rfind("W/", 0) != 0 ? etag : HeaderValue(handle, "Last-Modified");
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    bool restarted = false;
    if (status == 206) {
        const std::string range = HeaderValue(handle, "Content-Range");
        if (ContentRangeStart(range) != resumeOffset_) {
            // The rest of some other stretch of the file: appending it would corrupt the file.
            failure_ = CURLE_RANGE_ERROR;
            return false;
        }
        announced_ = ContentRangeTotal(range);
    } else if (resumeOffset_ > 0) {
        // The server sent the whole file instead of the rest: start the file again from byte
        // 0 rather than leave the old part followed by the whole file.
        fflush(file_.get());
        if (ftruncate(fileno(file_.get()), 0) != 0) {
            fileError_ = errno;
            failure_ = CURLE_WRITE_ERROR;
            return false;
        }
        resumeOffset_ = 0;
        restarted = true;
    }
    if (announced_ == 0 && length >= 0)
        announced_ = static_cast<uint64_t>(resumeOffset_) + static_cast<uint64_t>(length);
    return restarted;
}

bool HttpFileImpl::Fits(size_t more) const
{
    const uint64_t size = static_cast<uint64_t>(resumeOffset_) + progress_.received + more;
    if (plan_.limits.maxBytes != 0 && size > plan_.limits.maxBytes)
        return false;
    return announced_ == 0 || size <= announced_;
}

size_t HttpFileImpl::OnWrite(char* data, size_t size, size_t count)
{
    std::unique_lock<std::mutex> lock(lock_);
    // Stopped meanwhile: a short count ends the transfer, and nothing more reaches the file.
    if (!Current())
        return 0;
    const bool restarted = !statusChecked_ && file_ && CheckAnswer();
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
    if (n != count && fileError_ == 0)
        fileError_ = errno;
    if (n != 0)
        progress_.received += n;
    IHttpFileSink* sink = file_ ? plan_.sink : nullptr;
    if (!sink || (n == 0 && !restarted))
        return n;
    // The sink is the owner's code: it runs without the lock, as a callback that Stop waits for.
    EnterCallback(lock);
    if (restarted)
        sink->OnRestart();
    if (n != 0)
        sink->OnData(data, n * size);
    LeaveCallback(lock);
    return n;
}

int HttpFileImpl::OnXferInfo(curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow)
{
    std::unique_lock<std::mutex> lock(lock_);
    // Stopped meanwhile: non-zero ends the transfer.
    if (!Current())
        return 1;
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
    if (dlnow != lastBytes_) {
        lastBytes_ = dlnow;
        lastByteAt_ = now;
    } else if (plan_.limits.stallSeconds != 0 && now - lastByteAt_ >= plan_.limits.stallSeconds * 1000u) {
        // libcurl's own low-speed check averages over several seconds and notices a
        // silence only that much later; this one counts from the last byte.
        failure_ = CURLE_OPERATION_TIMEDOUT;
        return 1;
    }
    if (now - lastReport_ <= 1000)
        return 0;
    lastReport_ = now;
    // Reports begin once the size is known.
    IHttpFileCallback* callback = callback_;
    if (progress_.state < kHttpFileReceiving || !callback)
        return 0;
    HttpFileProgress record = progress_;
    record.total += static_cast<uint64_t>(resumeOffset_);
    record.received += static_cast<uint64_t>(resumeOffset_);
    EnterCallback(lock);
    callback->OnProgress(&record);
    LeaveCallback(lock);
    return 0;
}
