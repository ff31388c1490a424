// Background downloads of single files over HTTP(S), with resumption by byte range, progress
// reports at most once a second and exactly one completion per transfer.
//
// Error policy: results, never exceptions. A task's result is a signed code: 0 completed,
// -1 server time-out, -2 the target file cannot be opened, -3 no URL or no path, and any
// positive value is libcurl's CURLcode (22 for an HTTP error status, 28 for a time-out...).
// A transfer whose file could not be written out whole ends with CURLE_WRITE_ERROR (23),
// whatever else ended it: its sink has then seen bytes that are not on disk.
//
// Threads: tasks are created, started, stopped and released on client threads; the transfer
// service's worker (TransferService.h), which carries every transfer of the client, runs them
// and calls OnProgress, OnFinished and the sink (a failure found at Start, such as -2, is
// reported at once on the calling thread). Each code has its TransferResult, whose message
// names the address and the file (GetTransferResult).
// Callbacks must be short: while one runs, no other transfer moves, a Stop from another
// thread waits for it, and so does a shutdown. Work that takes a while (checking a digest,
// unpacking) belongs on a thread of the owner's, which the callback only signals. Inside a
// callback every operation may be called, on any task, its own included.
#pragma once

#include <cstdint>
#include <string>

#include "http/TransferResult.h"

enum HttpFileResult : int32_t {
    kHttpFileOk = 0,
    kHttpFileServerTimeout = -1,
    kHttpFileCannotOpen = -2,
    kHttpFileBadParameters = -3,
};

enum HttpFileState : int32_t {
    kHttpFileIdle = 0,
    kHttpFileStarted = 1,  // no size known yet
    kHttpFileReceiving = 2,  // size known
    kHttpFileFinished = 3,
};

struct HttpFileProgress {
    int32_t state = kHttpFileIdle;
    int32_t result = 0;
    uint64_t total = 0;  // bytes of the whole file, resumed part included
    uint64_t received = 0;  // bytes of the file on disk
    uint32_t speed = 0;  // bytes per second, only while a speed limit is set
    uint32_t averageSpeed = 0;
};

class IHttpFileCallback {
public:
    virtual void OnFinished(int32_t code) = 0;
    virtual void OnProgress(const HttpFileProgress* progress) = 0;

protected:
    ~IHttpFileCallback() = default;
};

// Sees every byte of the file as it reaches the disk, in order; the core component's
// installer hashes the archive here instead of reading it again. Worker thread.
class IHttpFileSink {
public:
    virtual void OnData(const char* data, size_t length) = 0;
    // The file was emptied to begin again at byte 0: the server sent the whole file where a
    // range was asked for (it ignores ranges, or the validator no longer matched).
    virtual void OnRestart() = 0;

protected:
    ~IHttpFileSink() = default;
};

struct HttpFileLimits {
    // The whole file may not grow beyond this many bytes, nor beyond the size the server
    // announced; more ends the transfer with CURLE_FILESIZE_EXCEEDED (63). 0: no ceiling.
    uint64_t maxBytes = 0;
    // No byte for this many seconds ends the transfer with CURLE_OPERATION_TIMEDOUT (28).
    // 0: the default rule, under 2 bytes a second for 10000 s.
    uint32_t stallSeconds = 0;
};

class IHttpFile {
public:
    // False until the size is known; then the record, resume offset included.
    virtual bool GetProgress(HttpFileProgress* out) = 0;
    virtual bool IsFinished() = 0;
    virtual int32_t GetResult() = 0;
    // UTF-8; static storage, valid for the whole run.
    virtual const char* GetResultText() = 0;
    // KiB per second; 0 lifts the limit.
    virtual void SetSpeedLimit(uint32_t kib) = 0;
    // Begins the download: from byte 0 with restart, else appending to the file on disk.
    // Ignored while a transfer is attached (running, or completed and not stopped).
    virtual void Start(bool restart) = 0;
    // Detaches the transfer; once it returns no more callbacks come for this transfer. When
    // the file cannot be written out whole here, the task reads as finished with
    // CURLE_WRITE_ERROR (23), without a callback: the sink has seen bytes the file lacks.
    virtual void Stop() = 0;

    // The following take effect at the next Start.
    // Not owned; must outlive the task's transfers (Stop, or OnFinished, ends them).
    virtual void SetSink(IHttpFileSink* sink) = 0;
    virtual void SetLimits(const HttpFileLimits& limits) = 0;
    // Sent as If-Range with a range request, so that a file that changed on the server is
    // sent whole (and the one on disk started again) instead of being continued. Empty: none.
    virtual void SetIfRange(const std::string& validator) = 0;
    // What identifies the file the last answer sent: its strong ETag, else its Last-Modified
    // date; empty when it had neither (or only a weak ETag, which If-Range cannot use).
    virtual std::string GetValidator() = 0;
    // The HTTP status of the last transfer's answer; 0 when none came.
    virtual long GetHttpStatus() = 0;
    // How the last transfer ended, with a message that names the address and the file (for a
    // log; GetResultText is the short text a user is shown). Success while none has ended.
    virtual TransferResult GetTransferResult() = 0;

protected:
    ~IHttpFile() = default;
};

// url (UTF-8) and path (UTF-8 on Linux) must be non-empty. The caller holds one reference
// until ReleaseHttpFile. None when the manager cannot run (also after a final shutdown).
IHttpFile* CreateHttpFile(const char* url, const char* path, IHttpFileCallback* callback);
// Drops the caller's reference; a running transfer goes on and still calls its callback.
void ReleaseHttpFile(IHttpFile* file);
// Stops the transfer service's worker, and with it every transfer of the process (blocking and
// asynchronous requests too); transfers in flight end without OnFinished, and a task can be
// started again once a new worker runs (the next CreateHttpFile starts one). Returns when the
// worker has ended, that is once the callback it may be running has returned, or after 3 s with
// the worker left running (a callback that does not end): false then, as long as that worker
// runs. Called from inside a callback it only asks the worker to stop, and returns
// false: the worker ends when that callback returns, and the next shutdown (or the end of the
// process) waits for it. With final set, no task can be created afterwards.
bool ShutdownHttpFiles(bool final);

struct HttpFileInfo {
    std::string url;
    std::string path;
    int32_t userValue = 0;
    HttpFileProgress progress;  // the last one reported
};

// Ties one task to an owner. The owner may destroy the holder inside its own OnFinished.
class HttpFile {
public:
    class Callback {
    public:
        virtual void OnFinished(HttpFile* file, int32_t code) {}
        virtual void OnProgress(HttpFile* file, const HttpFileInfo* info) {}

    protected:
        ~Callback() = default;
    };

    HttpFile(const char* url, const char* path, Callback* callback, int32_t userValue);
    ~HttpFile();
    HttpFile(const HttpFile&) = delete;
    HttpFile& operator=(const HttpFile&) = delete;

    IHttpFile* Task() const { return task_; }
    HttpFileInfo& Info() { return info_; }
    const HttpFileInfo& Info() const { return info_; }

private:
    class IHttpFileCallbackImpl : public IHttpFileCallback {
    public:
        IHttpFileCallbackImpl(HttpFile* holder, Callback* owner) : holder_(holder), owner_(owner) {}
        void OnFinished(int32_t code) override;
        void OnProgress(const HttpFileProgress* progress) override;

    private:
        HttpFile* holder_;
        Callback* owner_;  // not owned
    };

    IHttpFile* task_ = nullptr;
    IHttpFileCallbackImpl adapter_;
    HttpFileInfo info_;
};
