// A page that breaks under the player: its web process crashes, or it never finishes
// loading. The client reloads it once by itself; when it breaks again the player gets a plain
// message instead of a dead window. A portal that cannot be reached still shows the window,
// with the engine's own error page, instead of a client that never appears.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "LoginRun.h"
#include "support/Ports.h"

namespace fs = std::filesystem;

namespace {

constexpr char kPageFailedTitle[] = "错误";

// The process ids of WebKit web processes below pid (children and their children) that
// are alive.
std::set<pid_t> WebProcessesOf(pid_t root)
{
    std::map<pid_t, pid_t> parentOf;
    std::map<pid_t, std::string> nameOf;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (!std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size())
            continue;
        const char state = line[close + 2];
        if (state == 'Z' || state == 'X')
            continue;
        const pid_t pid = std::stoi(name);
        nameOf[pid] = line.substr(open + 1, close - open - 1);
        parentOf[pid] = std::atoi(line.c_str() + close + 4);
    }
    std::set<pid_t> found;
    for (const auto& [pid, name] : nameOf) {
        if (name.rfind("WebKitWebProces", 0) != 0)
            continue;
        for (pid_t up = parentOf[pid]; up > 1; up = parentOf.count(up) ? parentOf[up] : 0) {
            if (up == root) {
                found.insert(pid);
                break;
            }
        }
    }
    return found;
}

std::string Unique(const std::string& prefix)
{
    return prefix + "-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

}  // namespace

class PageRecovery : public LoginRun {
protected:
    size_t RequestsFor(const std::string& path) const
    {
        const auto requests = portal_.Requests();
        return std::count_if(requests.begin(), requests.end(), [&](const auto& r) { return r.path == path; });
    }

    bool WaitForRequests(const std::string& path, size_t count, std::chrono::milliseconds timeout) const
    {
        return kelptest::WaitUntil([&] { return RequestsFor(path) >= count; }, timeout);
    }

    // Kills every web process of the client the way a crash ends one (each view may have one
    // of its own; the login page's is among them), once one not in `before` runs. The ids.
    std::set<pid_t> CrashWebProcesses(const std::set<pid_t>& before = {})
    {
        std::set<pid_t> victims;
        kelptest::WaitUntil(
                [&] {
                    victims = WebProcessesOf(client_.Pid());
                    return std::any_of(victims.begin(), victims.end(), [&](pid_t pid) { return !before.count(pid); });
                },
                20s);
        // Killed outright: the script engine catches SIGSEGV for its own use and lets one that
        // no fault caused go by, and the engine counts any death by a signal as a crash.
        for (pid_t pid : victims)
            kill(pid, SIGKILL);
        EXPECT_TRUE(kelptest::WaitUntil([&] { return !StillRunning(victims); }, 10s)) << "a web process outlived SIGKILL";
        return victims;
    }

    bool StillRunning(const std::set<pid_t>& processes) const
    {
        const std::set<pid_t> now = WebProcessesOf(client_.Pid());
        return std::any_of(processes.begin(), processes.end(), [&](pid_t pid) { return now.count(pid) != 0; });
    }

    bool MessageShown(std::chrono::milliseconds timeout)
    {
        return kelptest::WaitUntil([] { return !kelptest::FindVisibleWindows(kPageFailedTitle).empty(); }, timeout);
    }

    // The client says so before it puts the message on screen.
    bool PlayerTold() const { return client_.CountEvents(ClientEvent::PageGivenUp) != 0; }

    // Waits until the page has loaded again after the client's one reload: from then on a
    // message could only come from a new failure.
    bool WaitForLoadAfterReload(std::chrono::milliseconds timeout) const
    {
        return kelptest::WaitUntil(
                [&] {
                    bool reloaded = false;
                    for (const kelptest::ClientEventRecord& record : client_.Events()) {
                        reloaded = reloaded || record.event == ClientEvent::PageReloaded;
                        if (reloaded && record.event == ClientEvent::LoginPageLoaded)
                            return true;
                    }
                    return false;
                },
                timeout);
    }
};

TEST_F(PageRecovery, CrashedWebProcessIsReloadedOnce)
{
    Prepare("/login.php");
    StartClient();
    ASSERT_FALSE(WaitForLoginWindow().empty());
    ASSERT_TRUE(WaitForRequests("/login.php", 1, 10s));

    ASSERT_FALSE(CrashWebProcesses().empty()) << "no web process below the client";
    EXPECT_TRUE(client_.WaitForEvent(ClientEvent::PageReloaded, 20s, "the page's web process crashed"));
    EXPECT_TRUE(WaitForRequests("/login.php", 2, 30s)) << "the page is loaded again";
    EXPECT_FALSE(WaitForLoginWindow(5s).empty());
    ASSERT_TRUE(WaitForLoadAfterReload(30s));
    EXPECT_FALSE(PlayerTold()) << "one crash is recovered without bothering the player";
    EXPECT_TRUE(kelptest::FindVisibleWindows(kPageFailedTitle).empty());
    EXPECT_TRUE(client_.Running());
}

TEST_F(PageRecovery, SecondCrashSoonAfterTellsThePlayer)
{
    Prepare("/login.php");
    StartClient();
    ASSERT_FALSE(WaitForLoginWindow().empty());

    const std::set<pid_t> first = CrashWebProcesses();
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(WaitForRequests("/login.php", 2, 30s));
    ASSERT_FALSE(CrashWebProcesses(first).empty()) << "no new web process after the reload";

    EXPECT_TRUE(MessageShown(30s)) << "the second crash is reported";
    EXPECT_TRUE(client_.WaitForEvent(ClientEvent::PageGivenUp, 5s, "the page's web process crashed"));
    // A further reload would follow the give-up at once, and nothing comes after it to wait for.
    EXPECT_FALSE(WaitForRequests("/login.php", 3, 2s)) << "no endless reloading";
    EXPECT_TRUE(client_.Running());
}

TEST_F(PageRecovery, StalledPageIsReloadedOnceAndThenShown)
{
    Prepare("/stall.html?ms=20000&once=" + Unique("stall"));
    deployment_->SetConfig("net", "page_timeout_ms", "3000");
    StartClient();

    EXPECT_FALSE(WaitForLoginWindow(30s).empty()) << "the reloaded page shows the window";
    // (The stalled request itself enters the portal's log only when its reply ends.)
    EXPECT_TRUE(portal_.WaitForVerdict("stall_page_ready", 20s)) << "the reload got the page";
    EXPECT_TRUE(client_.WaitForEvent(ClientEvent::PageReloaded, 5s, "the page made no loading progress for 3000 ms"));
    ASSERT_TRUE(WaitForLoadAfterReload(30s));
    EXPECT_FALSE(PlayerTold());
    EXPECT_TRUE(kelptest::FindVisibleWindows(kPageFailedTitle).empty());
}

TEST_F(PageRecovery, PageThatKeepsStallingShowsTheWindowAndAMessage)
{
    Prepare("/stall.html?ms=20000");
    deployment_->SetConfig("net", "page_timeout_ms", "3000");
    StartClient();

    EXPECT_TRUE(MessageShown(30s));
    EXPECT_FALSE(WaitForLoginWindow(5s).empty()) << "the window is not left hidden behind the message";
    EXPECT_TRUE(client_.WaitForEvent(ClientEvent::PageGivenUp, 5s, "the page made no loading progress for 3000 ms"));
    // A further reload would come from the page timeout, which nothing the client does
    // announces: waited out, a little longer than that timeout.
    EXPECT_FALSE(client_.WaitForEvent(ClientEvent::PageReloaded, 4s, {}, 2))
            << "one reload, no more";
}

TEST_F(PageRecovery, UnreachablePortalStillShowsTheWindow)
{
    Prepare("/login.php");
    const int port = kelptest::ClosedPort();
    ASSERT_NE(port, 0);
    deployment_->SetConfig("game", "url", "http://127.0.0.1:" + std::to_string(port) + "/login.php");
    StartClient();

    EXPECT_FALSE(WaitForLoginWindow(30s).empty()) << "the engine's error page shows in the window";
    // The window is shown once the error page has loaded: the load is over, nothing hangs.
    ASSERT_TRUE(client_.WaitForEvent(ClientEvent::LoginPageLoaded, 5s));
    EXPECT_FALSE(PlayerTold()) << "a refused connection fails at once; nothing is hung";
    EXPECT_TRUE(kelptest::FindVisibleWindows(kPageFailedTitle).empty());
    EXPECT_TRUE(client_.Running());
}
