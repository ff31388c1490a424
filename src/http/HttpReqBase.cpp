/*
 * Keeps one request's result record (ready state, status, headers, body, decoded text, final URL,
 * callback and a header cache) behind the single recordLock_. StoreResponse, StoreError and Rearm
 * write the record while the getters read it, possibly on other threads. Each getter copies its
 * field out under the lock, except the body, which is handed out by reference. Rearm resets a used
 * record so that the next response starts from empty fields.
 */
#include "http/HttpReq.h"

#include <algorithm>

namespace {

// Folds only ASCII A–Z; every other byte, including UTF-8 sequences, passes through unchanged and
// independent of the locale.
char AsciiLowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool HttpReqBaseImpl::NoCaseLess::operator()(const std::string& a, const std::string& b) const
{
    // Bytes are compared as unsigned, so bytes from 0x80 up sort after ASCII. "Content-Type" and
    // "content-type" are neither less than the other, so a map ordered this way treats them as one
    // key.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(AsciiLowerChar(x)) < static_cast<unsigned char>(AsciiLowerChar(y));
    });
}

void HttpReqBaseImpl::SetCallback(HttpReqCallback* callback)
{
    std::lock_guard<std::mutex> guard(recordLock_);
    record_.callback = callback;
}

HttpReqCallback* HttpReqBaseImpl::GetCallback() const
{
    std::lock_guard<std::mutex> guard(recordLock_);
    return record_.callback;
}

std::string HttpReqBaseImpl::GetAllResponseHeaders()
{
    std::lock_guard<std::mutex> guard(recordLock_);
    return record_.allResponseHeaders;
}

int HttpReqBaseImpl::GetReadyState()
{
    std::lock_guard<std::mutex> guard(recordLock_);
    return record_.readyState;
}

int HttpReqBaseImpl::GetStatus()
{
    std::lock_guard<std::mutex> guard(recordLock_);
    return record_.status;
}

std::string HttpReqBaseImpl::GetStatusText()
{
    std::lock_guard<std::mutex> guard(recordLock_);
    return record_.statusText;
}

const IBuffer& HttpReqBaseImpl::GetResponseBody()
{
    // No copy: bodies may be large. The caller reads it between the completion and the next
    // Send or Abort, when nothing writes it.
    return record_.body;
}

std::string HttpReqBaseImpl::GetResponseText()
{
    std::lock_guard<std::mutex> guard(recordLock_);
    return record_.responseText;
}

std::string HttpReqBaseImpl::GetResponseURL()
{
    std::lock_guard<std::mutex> guard(recordLock_);
    return record_.responseURL;
}

void HttpReqBaseImpl::Rearm()
{
    std::lock_guard<std::mutex> guard(recordLock_);
    // A record that was never initialised keeps its state. Otherwise every response field is
    // emptied while the callback stays set.
    if (record_.readyState == kHttpReqUninitialized)
        return;
    record_.readyState = kHttpReqRearmed;
    record_.status = 0;
    record_.statusText.clear();
    record_.body.Clear();
    record_.allResponseHeaders.clear();
    record_.headerCache.clear();
    record_.responseText.clear();
    record_.responseURL.clear();
}

void HttpReqBaseImpl::SetReadyState(int readyState)
{
    std::lock_guard<std::mutex> guard(recordLock_);
    record_.readyState = readyState;
}

std::optional<std::string> HttpReqBaseImpl::CachedHeader(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(recordLock_);
    auto found = record_.headerCache.find(name);
    if (found == record_.headerCache.end())
        return std::nullopt;
    return found->second;
}

void HttpReqBaseImpl::CacheHeader(const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> guard(recordLock_);
    record_.headerCache[name] = value;
}

void HttpReqBaseImpl::StoreResponse(int status, std::string statusText, std::string allResponseHeaders,
                                    const std::string& body, std::string responseURL)
{
    // Decoding happens before the lock: a reader need not wait for it.
    std::string text = EncodeUtf8(DecodeResponseText(body.data(), body.size()).c_str(), -1);
    std::lock_guard<std::mutex> guard(recordLock_);
    // The ready state changes in the same locked step as the data, so a reader that sees it
    // completed also sees the status, headers and body.
    record_.readyState = kHttpReqCompleted;
    record_.allResponseHeaders = std::move(allResponseHeaders);
    record_.body.Reset(body.data(), body.size());
    record_.responseText = std::move(text);
    record_.status = status;
    record_.statusText = std::move(statusText);
    record_.responseURL = std::move(responseURL);
}

void HttpReqBaseImpl::StoreError(int status, std::string statusText)
{
    std::lock_guard<std::mutex> guard(recordLock_);
    // Body, headers and URL are left as they were. status takes whatever number the caller passes:
    // the transfer passes its libcurl code masked to 16 bits.
    record_.readyState = kHttpReqCompleted;
    record_.status = status;
    record_.statusText = std::move(statusText);
}

void ReleaseHttpReq(HttpReqBaseImpl* request)
{
    // A null request is accepted and ignored.
    if (request)
        request->Release();
}
