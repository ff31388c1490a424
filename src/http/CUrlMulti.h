// A group of transfers driven together through one libcurl multi handle. Results, never
// exceptions; the group takes no lock of its own for its bookkeeping (its user serialises
// every call), except for the handle's lifetime against Wakeup, which any thread may call.
#pragma once

#include <curl/curl.h>

#include "http/CUrlHandles.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>

class CUrlEasy;

class CUrlMulti {
public:
    CUrlMulti();
    ~CUrlMulti();
    CUrlMulti(const CUrlMulti&) = delete;
    CUrlMulti& operator=(const CUrlMulti&) = delete;

    // Makes a new multi handle after Cleanup; true when the group has one afterwards.
    bool Init();
    bool Add(CUrlEasy* easy);
    void Remove(CUrlEasy* easy);
    bool Perform();
    // The next transfer that libcurl reported done, taken out of the bookkeeping (but still
    // added to libcurl's multi handle until Remove); none when nothing is done.
    CUrlEasy* NextFinished(bool perform);
    // Frees the multi handle; every member ends detached and done with code 89, silently.
    void Cleanup();
    // Waits up to timeoutMs for activity on the transfers' sockets or for Wakeup.
    bool Poll(int timeoutMs);
    // Milliseconds until libcurl wants Perform called again; -1 when it has no timer set.
    long Timeout();
    // Ends a Poll early; safe from any thread at any time.
    void Wakeup();

    bool HasHandle() const { return handle_ != nullptr; }
    int LastCode() const { return lastCode_; }
    int RunningCount() const { return running_; }
    size_t Size() const { return entries_.size(); }

private:
    struct Entry {
        CUrlEasy* easy;
        bool done;
    };

    void ReadMessages();

    // wakeLock_ guards handle_ against being freed while another thread wakes it; every other
    // use of handle_ is serialised by the group's user.
    std::mutex wakeLock_;
    CurlMultiPtr handle_;
    int lastCode_ = 0;
    std::map<CURL*, Entry> entries_;
    // Every attached transfer, finished ones included: they stay in libcurl's multi handle
    // until Remove, and Cleanup must detach them too.
    std::set<CUrlEasy*> members_;
    int running_ = 0;
};
