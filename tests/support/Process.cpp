/*
 * Starts a child that runs either a program or a function, with stdout and stderr sent to files,
 * and then tracks how it ends. Both kinds of start go through Fork, which puts the child in its
 * own process group so that Stop can reach everything it starts. Reap stores the exit code, or 128
 * plus the signal number, in status_. Running, Wait and Stop build on Reap, and once status_ is
 * set they use it instead of calling waitpid again. Small helpers for files, work folders and
 * scoped environment variables follow.
 */
#include "support/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace kelptest {

ChildProcess::~ChildProcess()
{
    // Only a child whose end has not been seen yet is stopped, with 1 s of grace.
    if (pid_ > 0 && !status_)
        Stop(std::chrono::milliseconds(1000));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
        : pid_(other.pid_), status_(other.status_), endWithParent_(other.endWithParent_)
{
    // With pid -1 the moved-from object's destructor and Stop do nothing.
    other.pid_ = -1;
    other.status_.reset();
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        // A child still held here is stopped before it is replaced.
        if (pid_ > 0 && !status_)
            Stop(std::chrono::milliseconds(1000));
        pid_ = other.pid_;
        status_ = other.status_;
        endWithParent_ = other.endWithParent_;
        other.pid_ = -1;
        other.status_.reset();
    }
    return *this;
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         const std::string& stdoutPath, const std::string& stderrPath, std::string& error)
{
    if (argv.empty()) {
        error = "no program";
        return false;
    }
    // Everything the child needs is prepared before fork: only async-signal-safe calls after.
    std::map<std::string, std::string> merged;
    // Entries without '=' are dropped; if a name appears twice, the later entry wins.
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        size_t eq = text.find('=');
        if (eq != std::string::npos)
            merged[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (const auto& [key, value] : env) {
        // An empty value removes the variable, so {"DISPLAY", ""} unsets DISPLAY; a variable
        // cannot be set to empty this way.
        if (value.empty())
            merged.erase(key);
        else
            merged[key] = value;
    }
    std::vector<std::string> envText;
    for (const auto& [key, value] : merged)
        envText.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (std::string& text : envText)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    // Copies whose char pointers stay valid until Fork returns, which is after the child has used
    // them.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& arg : args)
        argp.push_back(arg.data());
    argp.push_back(nullptr);

    char* const* program = argp.data();
    char* const* environment = envp.data();
    return Fork(
            stdoutPath, stderrPath,
            [program, environment] {
                // execve does not search PATH, so argv[0] must be a path; if the exec fails, the
                // child exits with 127.
                execve(program[0], program, environment);
                _exit(127);
            },
            error);
}

bool ChildProcess::StartFunction(const std::function<int()>& body, const std::string& stdoutPath,
                                 const std::string& stderrPath, std::string& error)
{
    return Fork(
            stdoutPath, stderrPath,
            [&body] {
                // _exit skips atexit handlers and static destructors, so the streams are flushed
                // by hand first.
                const int status = body();
                std::fflush(stdout);
                std::fflush(stderr);
                _exit(status);
            },
            error);
}

bool ChildProcess::Fork(const std::string& stdoutPath, const std::string& stderrPath,
                        const std::function<void()>& inChild, std::string& error)
{
    // If an open fails, the fd is -1 and the child keeps the parent's stream. O_CLOEXEC applies
    // only to these fds; the copies dup2 makes as fds 1 and 2 survive exec.
    int outFd = stdoutPath.empty() ? -1 : open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int errFd = stderrPath.empty() ? -1 : open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool endWithParent = endWithParent_;
    // What the parent has buffered would otherwise be written a second time by the child.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        if (outFd >= 0)
            close(outFd);
        if (errFd >= 0)
            close(errFd);
        return false;
    }
    if (pid == 0) {
        // Its own process group, so that Stop reaches whatever the child starts.
        setpgid(0, 0);
        if (endWithParent)
            prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (outFd >= 0)
            dup2(outFd, 1);
        if (errFd >= 0)
            dup2(errFd, 2);
        inChild();
        // If inChild returns, the child exits instead of going on with the parent's code.
        _exit(127);
    }
    if (outFd >= 0)
        close(outFd);
    if (errFd >= 0)
        close(errFd);
    pid_ = pid;
    status_.reset();
    return true;
}

bool ChildProcess::Reap(int options)
{
    // With no child, or an end already recorded, this returns true and leaves status_ as it is.
    if (pid_ <= 0 || status_)
        return true;
    int status = 0;
    pid_t done = waitpid(pid_, &status, options);
    // With WNOHANG a child that is still running gives 0, so this returns false.
    if (done != pid_)
        return false;
    // For example, a child killed by SIGTERM (15) records 143.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

bool ChildProcess::Running() { return pid_ > 0 && !Reap(WNOHANG); }

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout)
{
    if (Reap(WNOHANG))
        return status_;
    // A pidfd becomes readable the moment the child ends, so the wait ends then too rather
    // than at the next turn of a poll.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd < 0) {
        WaitUntil([this] { return Reap(WNOHANG); }, timeout);
        return status_;
    }
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!Reap(WNOHANG)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd ended{pidfd, POLLIN, 0};
        // The extra millisecond keeps poll from waking just before the deadline; the cap keeps the
        // value inside an int.
        poll(&ended, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
    }
    close(pidfd);
    return status_;
}

int ChildProcess::Stop(std::chrono::milliseconds grace)
{
    if (pid_ <= 0)
        return -1;
    if (!status_) {
        // SIGTERM goes to the child alone; the group gets SIGKILL only if the grace runs out.
        kill(pid_, SIGTERM);
        if (!Wait(grace)) {
            // A negative pid signals the whole process group.
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            // A blocking reap, because SIGKILL cannot be caught.
            Reap(0);
        }
    }
    // Helpers the child started (a browser stand-in) go with it.
    kill(-pid_, SIGKILL);
    // Returns -1 when no end was recorded.
    return status_.value_or(-1);
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A missing file reads as an empty string.
    text << in.rdbuf();
    return text.str();
}

bool WriteFile(const std::string& path, const std::string& content, bool executable)
{
    {
        // The inner scope closes the stream before chmod.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out)
            return false;
    }
    return !executable || chmod(path.c_str(), 0755) == 0;
}

std::string MakeWorkDir(const std::string& name)
{
    static std::atomic<int> counter{0};
    // The pid keeps parallel test processes apart and the counter keeps the folders of one process
    // apart: "portal" gives test-work/portal-4242-0. Leftovers are removed first, and errors are
    // ignored, so the path is returned even if creating it failed.
    std::filesystem::path dir = std::filesystem::path(KELP_TEST_BUILD_DIR) / "test-work" /
                                (name + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::filesystem::create_directories(dir, ignored);
    return dir.string();
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name)
{
    // An existing empty value also counts as present and is restored.
    if (const char* old = std::getenv(name))
        old_ = old, had_ = true;
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv()
{
    if (had_)
        setenv(name_, old_.c_str(), 1);
    else
        unsetenv(name_);
}

}  // namespace kelptest
