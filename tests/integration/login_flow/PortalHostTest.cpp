// An API host that cannot be reached, never answers, or answers a byte at a time: the login
// window still appears at once, and the page's automatic login waits for the account answer
// (the portal's account with flag 1, or else the saved one with flag 0). The login page comes
// from the demo portal; only the `api` setting points at the host of each test, a listener of
// this process on loopback.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "LoginRun.h"
#include "config/Credentials.h"
#include "support/Ports.h"
#include "util/Text.h"

namespace {

std::string Unique(const std::string& prefix) { return prefix + "-" + std::to_string(getpid()); }

// An API host that misbehaves in one of two ways. Its thread accepts and writes; the test
// thread asks and releases.
class HostileHost {
public:
    enum class Kind {
        BlackHole,  // takes the connection, never reads, never answers; Release drops it
        Trickle,  // answers a byte at a time, and holds the account's last byte until Release
    };

    HostileHost(Kind kind, std::string answer) : kind_(kind), answer_(std::move(answer))
    {
        if (listener_.Ok() && pipe2(releasePipe_, O_CLOEXEC) == 0 && pipe2(stopPipe_, O_CLOEXEC) == 0)
            thread_ = std::thread([this] { Serve(); });
    }

    ~HostileHost()
    {
        Release();
        if (stopPipe_[1] >= 0)
            (void)!write(stopPipe_[1], "x", 1);
        if (thread_.joinable())
            thread_.join();
        DropAll();
        for (int fd : {releasePipe_[0], releasePipe_[1], stopPipe_[0], stopPipe_[1]}) {
            if (fd >= 0)
                close(fd);
        }
    }

    bool Ok() const { return thread_.joinable(); }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(listener_.Port()); }
    int Accepted() const { return accepted_; }
    // The whole account answer has been sent.
    bool AnswerComplete() const { return answerComplete_; }

    // Whether the client still holds its first connection open (it has not given up).
    bool FirstConnectionOpen() const
    {
        std::lock_guard guard(lock_);
        if (held_.empty())
            return false;
        pollfd peer{held_.front(), POLLRDHUP, 0};
        return poll(&peer, 1, 0) == 0;
    }

    void Release()
    {
        if (releasePipe_[1] >= 0 && !released_.exchange(true))
            (void)!write(releasePipe_[1], "x", 1);
    }

private:
    void Serve()
    {
        bool dropped = false;
        for (;;) {
            pollfd fds[3] = {{listener_.Fd(), POLLIN, 0}, {stopPipe_[0], POLLIN, 0}, {releasePipe_[0], POLLIN, 0}};
            // Once released, the release pipe stays readable; only the black hole acts on it.
            const int count = kind_ == Kind::BlackHole && !dropped ? 3 : 2;
            if (poll(fds, count, 60000) <= 0 || (fds[1].revents & POLLIN))
                return;
            if (count == 3 && (fds[2].revents & POLLIN)) {
                DropAll();
                dropped = true;
                continue;
            }
            int fd = accept4(listener_.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++accepted_;
            {
                std::lock_guard guard(lock_);
                held_.push_back(fd);
            }
            if (kind_ == Kind::Trickle)
                Trickle(fd);
        }
    }

    void DropAll()
    {
        std::lock_guard guard(lock_);
        for (int fd : held_)
            close(fd);
        held_.clear();
    }

    // Waits up to ms for the release; true once released.
    bool WaitForRelease(int ms) const
    {
        pollfd release{releasePipe_[0], POLLIN, 0};
        return poll(&release, 1, ms) > 0;
    }

    // The request is read first, so that the client is waiting for the answer, not sending.
    void Trickle(int fd)
    {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd in{fd, POLLIN, 0};
            if (poll(&in, 1, 5000) <= 0)
                return;
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            request.append(buffer, size_t(n));
        }
        const bool accountRequest = request.find("do=get_account_info") != std::string::npos;
        const std::string body = accountRequest ? answer_ : std::string(R"({"status":0})");
        const std::string reply =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body;
        for (size_t i = 0; i < reply.size(); ++i) {
            if (accountRequest) {
                // 30 ms between two bytes: never idle long, never done soon. The last byte
                // waits for the test, at most 12 s, which keeps the whole answer inside the
                // client's overall limit, so that it still counts.
                WaitForRelease(i + 1 == reply.size() ? 12000 : 30);
            }
            if (send(fd, reply.data() + i, 1, MSG_NOSIGNAL) != 1)
                return;
        }
        if (accountRequest)
            answerComplete_ = true;
    }

    const Kind kind_;
    const std::string answer_;
    kelptest::LoopbackListener listener_;
    int releasePipe_[2] = {-1, -1};
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<int> accepted_{0};
    std::atomic<bool> answerComplete_{false};
    std::atomic<bool> released_{false};
    mutable std::mutex lock_;  // guards held_
    std::vector<int> held_;
};

class PortalHost : public LoginRun {
protected:
    // A brand deployment (the account service on) whose API host is apiBase, with a saved
    // account to fall back on.
    void PrepareWithSavedAccount(const std::string& apiBase)
    {
        saved_ = Unique("saved-user");
        ASSERT_TRUE(StoreAccountPassword(Utf8ToWide(saved_), u"saved pass"));
        Prepare("/login.php", /*brand=*/true);
        deployment_->SetConfig("portal", "api", apiBase);
        deployment_->SetConfig("user", "name", saved_);
    }

    std::string saved_;
};

TEST_F(PortalHost, RefusedConnectionFallsBackToTheSavedAccount)
{
    const uint16_t port = kelptest::ClosedPort();
    ASSERT_NE(port, 0);
    PrepareWithSavedAccount("http://127.0.0.1:" + std::to_string(port));
    StartClient();
    EXPECT_FALSE(WaitForLoginWindow(15s).empty());
    ASSERT_TRUE(WaitForReport("auto_login", "flag=0"));
    EXPECT_TRUE(portal_.WaitForVerdict("login_ok account=" + saved_ + " auto=0", 30s));
}

TEST_F(PortalHost, SilentHostDoesNotHoldTheWindowAndTheOfferWaitsForIt)
{
    HostileHost host(HostileHost::Kind::BlackHole, "");
    ASSERT_TRUE(host.Ok());
    PrepareWithSavedAccount(host.Base());
    StartClient();
    ASSERT_TRUE(kelptest::WaitUntil([&] { return host.Accepted() > 0; }, 15s)) << "the account request arrives";
    EXPECT_FALSE(WaitForLoginWindow(15s).empty());
    EXPECT_TRUE(host.FirstConnectionOpen()) << "the window came while the request was still waiting";
    ASSERT_TRUE(WaitForReport("ready", "ok:undefined"));
    EXPECT_FALSE(portal_.HasVerdict("report auto_login=flag=0")) << "offered before the portal answered";

    // The host goes away: the request fails, and the saved account is offered.
    host.Release();
    ASSERT_TRUE(WaitForReport("auto_login", "flag=0"));
    EXPECT_TRUE(portal_.WaitForVerdict("login_ok account=" + saved_ + " auto=0", 30s));
    EXPECT_EQ(deployment_->ConfigValue("user", "name"), saved_);
}

TEST_F(PortalHost, TricklingAnswerDoesNotHoldTheWindowAndItsAccountIsOffered)
{
    const std::string account = Unique("trickled-user");
    HostileHost host(HostileHost::Kind::Trickle,
                     R"({"status":0,"login_account":")" + account + R"(","password":"slow pass"})");
    ASSERT_TRUE(host.Ok());
    Prepare("/login.php", /*brand=*/true);
    deployment_->SetConfig("portal", "api", host.Base());
    StartClient();
    ASSERT_TRUE(kelptest::WaitUntil([&] { return host.Accepted() > 0; }, 15s)) << "the account request arrives";
    EXPECT_FALSE(WaitForLoginWindow(15s).empty());
    EXPECT_FALSE(host.AnswerComplete()) << "the window came while the answer was still on its way";
    ASSERT_TRUE(WaitForReport("ready", "ok:undefined"));
    host.Release();
    ASSERT_TRUE(WaitForReport("auto_login", "flag=1"));
    EXPECT_TRUE(portal_.WaitForVerdict("login_ok account=" + account + " auto=1", 30s));
    EXPECT_TRUE(kelptest::WaitUntil([&] { return deployment_->ConfigValue("user", "name") == account; }, 10s));
}

}  // namespace
