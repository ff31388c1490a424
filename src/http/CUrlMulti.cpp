/*
 * Drives several CUrlEasy transfers through one libcurl multi handle. Add registers a transfer
 * with libcurl and records it in entries_ (keyed by its CURL*, with a done flag) and in members_,
 * and points its group_ here. Perform runs libcurl, and ReadMessages copies each finished
 * transfer's result onto its CUrlEasy. NextFinished hands finished transfers out one at a time but
 * drops them from entries_ only, so Remove must still follow. Cleanup detaches every member and
 * frees the handle, and Init can then make a new one.
 */
#include "http/CUrlMulti.h"

#include "http/CUrlEasy.h"

CUrlMulti::CUrlMulti() : handle_(NewCurlMulti()) {}

CUrlMulti::~CUrlMulti() { Cleanup(); }

bool CUrlMulti::Init()
{
    std::lock_guard<std::mutex> guard(wakeLock_);
    if (!handle_)
        handle_ = NewCurlMulti();
    return handle_ != nullptr;
}

bool CUrlMulti::Add(CUrlEasy* easy)
{
    if (!handle_ || !easy || !easy->Handle())
        return false;
    lastCode_ = curl_multi_add_handle(handle_.get(), easy->Handle());
    if (lastCode_ != CURLM_OK)
        return false;
    // Keyed by the CURL* because libcurl's messages name only that; adding the same transfer again
    // resets its done flag to false.
    entries_[easy->Handle()] = Entry{easy, false};
    members_.insert(easy);
    easy->group_ = this;
    return true;
}

void CUrlMulti::Remove(CUrlEasy* easy)
{
    if (!handle_ || !easy || !easy->Handle())
        return;
    curl_multi_remove_handle(handle_.get(), easy->Handle());
    entries_.erase(easy->Handle());
    members_.erase(easy);
    easy->group_ = nullptr;
}

bool CUrlMulti::Perform()
{
    if (!handle_)
        return true;
    lastCode_ = curl_multi_perform(handle_.get(), &running_);
    ReadMessages();
    // Only CURLM_CALL_MULTI_PERFORM gives false; any other failure still gives true and is left in
    // lastCode_.
    return lastCode_ != CURLM_CALL_MULTI_PERFORM;
}

void CUrlMulti::ReadMessages()
{
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(handle_.get(), &left)) {
        auto it = entries_.find(message->easy_handle);
        if (it == entries_.end() || message->msg != CURLMSG_DONE)
            continue;
        it->second.done = true;
        it->second.easy->lastCode_ = message->data.result;
        it->second.easy->done_ = true;
    }
}

CUrlEasy* CUrlMulti::NextFinished(bool perform)
{
    if (!handle_ || entries_.empty())
        return nullptr;
    if (perform)
        Perform();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second.done) {
            CUrlEasy* easy = it->second.easy;
            // entries_ is ordered by handle address, so finished transfers come out in that order,
            // not in the order they finished.
            entries_.erase(it);
            return easy;
        }
    }
    return nullptr;
}

void CUrlMulti::Cleanup()
{
    // Every member leaves libcurl's multi handle before it goes: a member's easy handle lives
    // on, and libcurl wants it removed before either is cleaned up.
    if (handle_) {
        for (CUrlEasy* easy : members_) {
            if (easy->Handle())
                curl_multi_remove_handle(handle_.get(), easy->Handle());
        }
    }
    {
        std::lock_guard<std::mutex> guard(wakeLock_);
        handle_.reset();
    }
    // Transfers still in entries_, including finished ones not yet taken, end with
    // CURLE_NO_CONNECTION_AVAILABLE; those NextFinished already handed out keep their own result.
    for (auto& [curl, entry] : entries_) {
        entry.easy->done_ = true;
        entry.easy->lastCode_ = CURLE_NO_CONNECTION_AVAILABLE;
    }
    for (CUrlEasy* easy : members_)
        easy->group_ = nullptr;
    entries_.clear();
    members_.clear();
    lastCode_ = 0;
}

bool CUrlMulti::Poll(int timeoutMs)
{
    if (!handle_)
        return false;
    lastCode_ = curl_multi_poll(handle_.get(), nullptr, 0, timeoutMs, nullptr);
    return lastCode_ == CURLM_OK;
}

long CUrlMulti::Timeout()
{
    long ms = -1;
    if (!handle_)
        return ms;
    lastCode_ = curl_multi_timeout(handle_.get(), &ms);
    return lastCode_ == CURLM_OK ? ms : -1;
}

void CUrlMulti::Wakeup()
{
    std::lock_guard<std::mutex> guard(wakeLock_);
    if (handle_)
        curl_multi_wakeup(handle_.get());
}
