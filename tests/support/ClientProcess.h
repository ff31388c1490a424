// kelp-client of a test deployment, run as a separate process: its own data folder, debug
// lines on, its standard error and its events (util/ClientEvent.h) kept in files, every wait
// bounded. Tests wait for events, never for log text.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/ClientEvents.h"
#include "support/Deployment.h"
#include "support/Process.h"

namespace kelptest {

class ClientProcess {
public:
    // Before Start: the client is started through this command line (its program and
    // arguments follow), which must end by executing them in the same process.
    void SetLauncher(std::vector<std::string> launcher) { launcher_ = std::move(launcher); }
    // env is added to what the client gets by default (XDG_DATA_HOME = the deployment's data
    // folder, KELP_DEBUG=1).
    bool Start(const Deployment& deployment, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, std::string& error);
    // The exit status; nullopt when it is still running after timeout.
    std::optional<int> Wait(std::chrono::milliseconds timeout) { return process_.Wait(timeout); }
    int Stop() { return process_.Stop(); }
    bool Running() { return process_.Running(); }
    pid_t Pid() const { return process_.Pid(); }

    std::string Stderr() const { return ReadFile(stderrPath_); }
    std::string Stdout() const { return ReadFile(stdoutPath_); }
    // Waits until the client has written count events of that kind (with a detail that
    // starts with detailPrefix); false when timeout passed first.
    bool WaitForEvent(ClientEvent event, std::chrono::milliseconds timeout, const std::string& detailPrefix = {},
                      size_t count = 1) const
    {
        return WaitForClientEvent(eventsPath_, event, timeout, detailPrefix, count);
    }
    size_t CountEvents(ClientEvent event, const std::string& detailPrefix = {}) const
    {
        return CountClientEvents(eventsPath_, event, detailPrefix);
    }
    std::vector<ClientEventRecord> Events() const { return ReadClientEvents(eventsPath_); }

private:
    ChildProcess process_;
    std::vector<std::string> launcher_;
    std::string stderrPath_;
    std::string stdoutPath_;
    std::string eventsPath_;  // a file of this start's own
};

}  // namespace kelptest
