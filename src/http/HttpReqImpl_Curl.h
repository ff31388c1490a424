// The request on Linux: every transfer is a libcurl easy handle in the transfer service's group,
// driven by its worker (HttpReqAdapter.h). Each public operation is carried to the worker and
// waited for; operations called on the worker itself run inline.
//
// Decisions where the request's contract is open:
// - Sending again empties the header cache along with every other response field.
// - A transfer that cannot be created (libcurl refuses a handle or an option), a request that
//   was never opened, or an adapter that is not available, make Send return non-zero
//   (CURLE_FAILED_INIT, or the refusing option's code) instead of pretending success.
// - A caller never waits without limit on a worker that went away: work is accepted
//   only while the adapter runs, the worker runs or drops everything it accepted before it
//   leaves, and a synchronous Send is woken when the worker drops its transfer.
//
// Error policy: results, never exceptions, as in HttpReq.h.
#pragma once

#include "http/HttpReq.h"

class HttpReqImpl_Curl final : public HttpReqBaseImpl {
public:
    // `callbackWnd` 0: completions are run on the worker.
    explicit HttpReqImpl_Curl(HttpReqCallbackWnd callbackWnd);
    ~HttpReqImpl_Curl() override;

    static HttpReqPtr Create(HttpReqCallbackWnd callbackWnd);

    void Open(const char* method, const char* url, int async) override;
    int Send(const char* body) override;
    void Abort() override;
    void SetRequestHeader(const char* name, const char* value) override;
    void SetRedirectable(int enable) override;
    std::optional<std::string> GetResponseHeader(const char* name) override;
    void Release() override;

private:
    friend class HttpReqObject;  // fills the record at completion

    // openedLock_ guards openedUrl_, the address of the last Open: Send looks its proxy up
    // before it reaches the worker. Operations on the worker take no operation lock.
    std::mutex openedLock_;
    std::string openedUrl_;
};
