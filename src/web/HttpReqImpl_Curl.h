// The request on Linux: every transfer is a libcurl easy handle driven by the one request
// thread of the process (HttpReqThread.h). Each public operation is carried to that thread
// and waited for; operations called on the request thread itself run inline.
//
// Decisions where the request's contract is open:
// - Sending again empties the header cache along with every other response field.
// - A transfer that cannot be created (libcurl refuses a handle or an option), a request that
//   was never opened, or a request thread that is not available, make Send return non-zero
//   (CURLE_FAILED_INIT, or the refusing option's code) instead of pretending success.
// - A caller never waits without limit on a request thread that went away: work is accepted
//   only while the thread's loop runs, the thread finishes everything it accepted before it
//   leaves, and a synchronous Send is woken when the thread drops its transfer.
//
// Error policy: results, never exceptions, as in HttpReq.h.
#pragma once

#include "web/HttpReq.h"

class HttpReqImpl_Curl final : public HttpReqBaseImpl {
public:
    // `callbackWnd` 0: completions are run on the request thread.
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
};
