// A child process for tests: a program started with extra environment, or a function of the
// test run in a forked copy of it (to run as another user, or beside other writers); its
// output sent to files, and every wait bounded. The one way tests start and wait for a
// child. The destructor kills a child that is still running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelptest {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // argv[0] is a path. env entries are added to (or replace) this process's environment;
    // an empty value removes the variable. stdout/stderr go to the files given (empty: the
    // test's own). False with error filled when the program cannot be started.
    bool Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::string& stdoutPath, const std::string& stderrPath, std::string& error);
    // Runs body in a forked copy of this process; its answer is the exit status. Only what
    // body does happens in the child: it ends with _exit, so no destructor or atexit handler
    // of the parent's objects runs twice, but its standard streams are flushed first (a
    // child's failed expectations are printed by the child). Output paths as for Start.
    bool StartFunction(const std::function<int()>& body, const std::string& stdoutPath, const std::string& stderrPath,
                       std::string& error);

    // Before Start: the child gets SIGTERM when this thread ends, so a test that dies takes
    // its X server and window manager with it.
    void EndWithParent() { endWithParent_ = true; }

    bool Running();
    pid_t Pid() const { return pid_; }
    // The exit status (a signal ends as 128 + signal); nullopt when still running at the end.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL after grace; the exit status.
    int Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

private:
    bool Reap(int options);
    // Forks with the output files in place; in the child, runs inChild and never returns.
    bool Fork(const std::string& stdoutPath, const std::string& stderrPath, const std::function<void()>& inChild,
              std::string& error);
    pid_t pid_ = -1;
    std::optional<int> status_;
    bool endWithParent_ = false;
};

void SleepMs(int ms);

// Polls condition every 50 ms until it holds or timeout passes; its last answer.
template <class Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        SleepMs(50);
    }
}

std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& content, bool executable = false);
// A fresh, empty folder below build/test-work/<name>-<pid>-<counter>.
std::string MakeWorkDir(const std::string& name);

// Sets an environment variable of this process for a scope and puts back what was there
// (value or absence) at its end.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

}  // namespace kelptest
