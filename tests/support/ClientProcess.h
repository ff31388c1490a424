// kelp-client of a test deployment, run as a separate process: its own data folder, debug
// lines on, its standard error kept in a file, every wait bounded.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
    // Waits until standard error holds text.
    bool WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) const;

private:
    ChildProcess process_;
    std::vector<std::string> launcher_;
    std::string stderrPath_;
    std::string stdoutPath_;
};

}  // namespace kelptest
