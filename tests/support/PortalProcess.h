// The demo portal (build/tools/kelp-portal) as a separate process on a free loopback port,
// with its request log read back from its JSON-lines file.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/Process.h"

namespace kelptest {

struct PortalRequest {
    std::string method;
    std::string path;
    std::string target;
    std::map<std::string, std::string> query;
    std::map<std::string, std::string> headers;  // as sent (names in the sender's case)
    std::string verdict;
};

struct PortalSettings {
    std::string account;  // empty: the account API answers with a failure
    std::string password;
    std::string signKey;
    std::string staticDir;  // files served below "/"; empty: none
    std::string coreFile;  // the core component archive, served at /core/<its name>
    int coreRateKiB = 0;  // its pace in KiB/s; 0: as fast as it goes
};

class PortalProcess {
public:
    PortalProcess() = default;
    ~PortalProcess() { Stop(); }

    // Starts the portal with its log in workDir; false with error filled when it does not
    // report its port within 10 s.
    bool Start(const std::string& workDir, const PortalSettings& settings, std::string& error);
    void Stop();

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string BaseUrl() const;
    std::vector<PortalRequest> Requests() const;
    // Waits up to timeout for a request that satisfies match.
    bool WaitForRequest(const std::function<bool(const PortalRequest&)>& match, std::chrono::milliseconds timeout,
                        PortalRequest* found = nullptr) const;
    bool WaitForVerdict(const std::string& verdict, std::chrono::milliseconds timeout) const;
    // The first verdict that starts with prefix ("game " finds the game page's, logged in or
    // not); "" when none came within timeout.
    std::string WaitForVerdictStartingWith(const std::string& prefix, std::chrono::milliseconds timeout) const;
    bool HasVerdict(const std::string& verdict) const;
    bool HasPath(const std::string& path) const;

private:
    ChildProcess process_;
    std::string logPath_;
    int port_ = 0;
};

}  // namespace kelptest
