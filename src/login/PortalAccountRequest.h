// The portal's account service and statistics record, run off the UI thread: a slow, refusing
// or silent API host must not keep the login window from appearing.
//
// One worker thread asks for the account (PortalGetAccountInfo) and, when the portal handed one
// out, sends the signed record for it (PortalRecordFlashException) after the answer has been
// passed on. The answer reaches the owner on the GLib main context that was the thread-default
// one of the thread that called Start; the worker calls no GTK, WebKit or configuration
// function. Nothing throws; every failure is an answer without an account.
//
// Lifetime: Cancel (or the destructor) guarantees that the answer is never delivered
// afterwards, but the worker goes on: the portal counts the record of an account it handed
// out even when the window that asked has closed before the answer. The owner is the client's
// session, which ends with the process. The destructor gives the worker at most one request's
// time limit (HttpSyncLimits::totalSeconds), and never more than kLongestEndWait, to end, then
// tells its transfers to stop, which they notice within about a second: a silent API host
// holds the process's exit, with no window left, no longer than that.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "config/Credentials.h"
#include "login/PortalServices.h"

class PortalAccountRequest {
public:
    // ok is false when there is no account (no API host, no or a failed answer, an
    // unacceptable name); account is empty then.
    using Done = std::function<void(bool ok, SavedCredentials account)>;

    PortalAccountRequest() = default;
    PortalAccountRequest(const PortalAccountRequest&) = delete;
    PortalAccountRequest& operator=(const PortalAccountRequest&) = delete;
    ~PortalAccountRequest();

    // Starts the request for gameId once per object; a second call is ignored. done runs
    // once, later, on the caller's thread-default main context (never inside this call),
    // unless the request is cancelled before.
    void Start(std::u16string gameId, PortalServiceSettings settings, Done done);
    // Drops the answer; the worker still finishes the request and the record. Never waits.
    // Owner's thread only.
    void Cancel();
    // Started, neither answered nor cancelled yet.
    bool Pending() const;

    // What the owner and the worker share; defined beside the worker, named here only so
    // that the worker's functions can hold it.
    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::thread worker_;
    // A record that a host has not taken in this long is lost, rather than keep a process with
    // no window alive for the request's whole limit (20 s by default).
    static constexpr std::chrono::seconds kLongestEndWait{3};
    std::chrono::seconds grace_{kLongestEndWait};  // how long the destructor lets the worker finish
};
