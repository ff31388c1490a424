// The asynchronous request: an object in the manner of a script engine's XMLHttpRequest.
//
// The caller opens a request, sets headers, sends it, may abort it, and is called back once
// per completion; it then reads the status, the status text, the response headers, the raw
// body, the body as text and the final URL. Every transfer runs on the transfer service's
// worker (see HttpReqImpl_Curl.h); completions come back on the thread that owns the callback
// window the request was created with.
//
// Calling order: GetHttpReqCallbackWnd() on the thread that wants the callbacks, create the
// request with that window, SetCallback, Open, any SetRequestHeader, optionally
// SetRedirectable, Send; read the getters in the callback; Release (or let the HttpReqPtr go)
// when done. Each operation may be called from any thread, also from inside a callback.
//
// Error policy: results, never exceptions. Send returns 0 or a libcurl result code; a transport
// failure completes the request with status = the libcurl code and its text as status text.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "codec/Buffer.h"

// The object a request runs once per completion. The caller owns it and keeps it alive while
// the request may still complete.
class HttpReqCallback {
public:
    virtual void Run() = 0;

protected:
    ~HttpReqCallback() = default;
};

// A callback that runs a function; handy where a class of its own would be ceremony.
class HttpReqFunctionCallback final : public HttpReqCallback {
public:
    explicit HttpReqFunctionCallback(std::function<void()> function) : function_(std::move(function)) {}
    void Run() override
    {
        if (function_)
            function_();
    }

private:
    std::function<void()> function_;
};

// A thread's callback window: a message target bound to that thread's main loop. 0 is none.
// Handles are never reused, so a stale handle names no window rather than a stranger's.
using HttpReqCallbackWnd = std::uint64_t;

// The calling thread's callback window, created on the first call and bound to the thread's
// default GLib main context (the global default context on the process's main thread). A
// thread other than the main one that has pushed no default context of its own runs no loop
// we could post to: it gets 0, and its requests are called back on the worker.
HttpReqCallbackWnd GetHttpReqCallbackWnd();

// readyState values.
inline constexpr int kHttpReqUninitialized = 0;  // fresh, or aborted
inline constexpr int kHttpReqRearmed = 1;  // sent again; the previous response is gone
inline constexpr int kHttpReqCompleted = 4;  // a response or a transport error arrived

class IHttpReq {
public:
    // `async` 0 makes Send wait until the response is complete (the callback is still queued).
    virtual void Open(const char* method, const char* url, int async) = 0;
    // Null body: none. Returns 0 when the transfer started (or, synchronous, completed).
    virtual int Send(const char* body) = 0;
    // Cancels the transfer; a completion already queued for it is dropped. Ends at readyState 0.
    virtual void Abort() = 0;
    // Names and values with line breaks or NUL characters are refused (header injection).
    virtual void SetRequestHeader(const char* name, const char* value) = 0;
    virtual void SetCallback(HttpReqCallback* callback) = 0;
    // Redirects are followed unless this is called with 0. A redirect from https to http is
    // never followed.
    virtual void SetRedirectable(int enable) = 0;
    // The final response's header lines ("Name: value\r\n" each), without the status line.
    virtual std::string GetAllResponseHeaders() = 0;
    // The first value of that header; names compare without case. Values are cached per
    // response; an empty value is no value.
    virtual std::optional<std::string> GetResponseHeader(const char* name) = 0;
    virtual int GetReadyState() = 0;
    virtual int GetStatus() = 0;
    virtual std::string GetStatusText() = 0;
    // Owned by the request; read it after the completion and before the next Send or Abort.
    virtual const IBuffer& GetResponseBody() = 0;
    // The body decoded (see DecodeResponseText) and re-encoded as UTF-8.
    virtual std::string GetResponseText() = 0;
    // The URL of the final response, after redirections.
    virtual std::string GetResponseURL() = 0;

protected:
    ~IHttpReq() = default;
};

// The request record and everything that only reads or writes it.
class HttpReqBaseImpl : public IHttpReq {
public:
    void SetCallback(HttpReqCallback* callback) override;
    std::string GetAllResponseHeaders() override;
    int GetReadyState() override;
    int GetStatus() override;
    std::string GetStatusText() override;
    const IBuffer& GetResponseBody() override;
    std::string GetResponseText() override;
    std::string GetResponseURL() override;

    // Destroys the request.
    virtual void Release() = 0;
    virtual ~HttpReqBaseImpl() = default;

protected:
    HttpReqBaseImpl() = default;
    HttpReqBaseImpl(const HttpReqBaseImpl&) = delete;
    HttpReqBaseImpl& operator=(const HttpReqBaseImpl&) = delete;

    // ASCII case folding of both names, then an ordinary comparison.
    struct NoCaseLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };

    struct Record {
        HttpReqCallback* callback = nullptr;
        int readyState = kHttpReqUninitialized;
        int status = 0;
        std::string statusText;
        std::string allResponseHeaders;
        std::map<std::string, std::string, NoCaseLess> headerCache;
        IBufferImpl body;
        std::string responseText;  // UTF-8
        std::string responseURL;
    };

    // Re-arms for a new send: a record that is not at 0 goes to 1 with every response field
    // emptied, the header cache included (a header of the last response must not answer for
    // the next one).
    void Rearm();
    void SetReadyState(int readyState);
    HttpReqCallback* GetCallback() const;

    std::optional<std::string> CachedHeader(const std::string& name) const;
    void CacheHeader(const std::string& name, const std::string& value);

    // Completion, from the worker.
    void StoreResponse(int status, std::string statusText, std::string allResponseHeaders, const std::string& body,
                       std::string responseURL);
    void StoreError(int status, std::string statusText);

private:
    // Guards record_: the worker fills it at completion while callers read it.
    mutable std::mutex recordLock_;
    Record record_;
};

// The free release function: releases a request unless it is null.
void ReleaseHttpReq(HttpReqBaseImpl* request);

struct HttpReqReleaser {
    void operator()(HttpReqBaseImpl* request) const { ReleaseHttpReq(request); }
};
// A request owned by its caller; going out of scope releases it.
using HttpReqPtr = std::unique_ptr<HttpReqBaseImpl, HttpReqReleaser>;
