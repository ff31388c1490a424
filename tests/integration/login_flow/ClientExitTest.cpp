// How kelp-client ends, seen from outside: the close confirmation, the start-up failures that
// end with exit code 3, and the two information requests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "LoginRun.h"

namespace {

class ClientExit : public LoginRun {};

// A name server on a loopback address of its own (port 53, which needs root) that reads every
// query and answers none.
class SilentNameServer {
public:
    SilentNameServer()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Any address of 127/8 is loopback; one chosen by process id keeps parallel runs apart.
        for (unsigned attempt = 0; fd_ >= 0 && attempt < 16; ++attempt) {
            const unsigned n = static_cast<unsigned>(getpid()) + attempt * 7919;
            address_ = "127.83." + std::to_string((n >> 8) & 0xff) + "." + std::to_string((n & 0xfe) | 1);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(53);
            inet_pton(AF_INET, address_.c_str(), &at.sin_addr);
            if (bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0)
                return;
            error_ = std::string("cannot listen on ") + address_ + ":53: " + std::strerror(errno);
        }
        address_.clear();
    }
    ~SilentNameServer()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    const std::string& Address() const { return address_; }
    const std::string& Error() const { return error_; }

    // Waits until a query that holds label (one part of the name asked for) has come.
    bool WaitForQuery(const std::string& label, std::chrono::milliseconds timeout)
    {
        const std::string wanted = std::string(1, static_cast<char>(label.size())) + label;
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd wait{fd_, POLLIN, 0};
            if (poll(&wait, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char query[512];
            const ssize_t got = recv(fd_, query, sizeof query, 0);
            if (got > 0 && std::string(query, static_cast<size_t>(got)).find(wanted) != std::string::npos)
                return true;
        }
    }

private:
    int fd_ = -1;
    std::string address_;
    std::string error_ = "no socket";
};

// The client with a resolv.conf of its own, bind-mounted in a mount namespace of its own: its
// names go to server and nowhere else, and the machine's resolver stays as it is.
std::vector<std::string> WithResolver(const std::string& resolvConf)
{
    return {"/usr/bin/unshare", "-m", "/bin/sh", "-c", "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"",
            resolvConf};
}

// The download's host name is asked of a name server that never answers; closing the login
// window still ends the client at once: nothing of the download holds the end up for longer
// than the shutdown's bound.
TEST_F(ClientExit, ClosingEndsPromptlyWhileTheDownloadHostNeverResolves)
{
    SilentNameServer nameServer;
    if (nameServer.Address().empty())
        GTEST_SKIP() << nameServer.Error();
    Prepare("/login.php");
    const std::string resolvConf = work_ + "/resolv.conf";
    ASSERT_TRUE(kelptest::WriteFile(resolvConf,
                                    "nameserver " + nameServer.Address() + "\noptions timeout:30 attempts:1\n"));
    std::vector<std::string> check = WithResolver(resolvConf);
    check.insert(check.end(), {"/bin/grep", "-q", nameServer.Address(), "/etc/resolv.conf"});
    std::string command;
    for (const std::string& part : check)
        command += "'" + part + "' ";
    int status = -1;
    const std::string said = kelptest::RunCommand(command + "2>&1", &status);
    if (status != 0)
        GTEST_SKIP() << "no mount namespace with a resolv.conf of its own here (needs root): " << said;

    deployment_->SetCef("49", "Other", "http://core-download.kelp-closing.test:8080/core-49.7z");
    deployment_->SetCef("49", "Other_sha256", std::string(64, 'a'));
    client_.SetLauncher(WithResolver(resolvConf));
    StartClient();
    const std::string window = WaitForLoginWindow();
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(nameServer.WaitForQuery("kelp-closing", 30s)) << "the download never asked for its host";

    ASSERT_TRUE(ClickWidget(window, "dui_loginwnd_ie", "btn_close"));
    const std::string popup = kelptest::WaitForVisibleWindow("提示", 15s);
    ASSERT_FALSE(popup.empty());
    ASSERT_TRUE(ClickWidget(popup, "dui_popup", "btn_ok"));
    EXPECT_EQ(client_.Wait(3s), 0) << "the client did not end within 3 s of the confirmation";
}

TEST_F(ClientExit, CloseConfirmationKeepsTheWindowUnlessConfirmed)
{
    Prepare("/login.php");
    StartClient();
    const std::string window = WaitForLoginWindow();
    ASSERT_FALSE(window.empty());

    // Cancelled: the window stays.
    ASSERT_TRUE(ClickWidget(window, "dui_loginwnd_ie", "btn_close"));
    std::string popup = kelptest::WaitForVisibleWindow("提示", 15s);
    ASSERT_FALSE(popup.empty());
    ASSERT_TRUE(ClickWidget(popup, "dui_popup", "btn_cancel"));
    ASSERT_TRUE(kelptest::WaitUntil([] { return kelptest::FindVisibleWindows("提示").empty(); }, 10s));
    EXPECT_TRUE(client_.Running()) << "the client ended although closing was cancelled";
    EXPECT_FALSE(kelptest::FindVisibleWindows(Title()).empty());

    // Confirmed: the client ends normally. The second confirmation is the later event that
    // shows the first one's cancel did not end the client after all.
    ASSERT_TRUE(ClickWidget(window, "dui_loginwnd_ie", "btn_close"));
    popup = kelptest::WaitForVisibleWindow("提示", 15s);
    ASSERT_FALSE(popup.empty());
    EXPECT_TRUE(client_.Running()) << "the client ended although closing was cancelled";
    ASSERT_TRUE(ClickWidget(popup, "dui_popup", "btn_ok"));
    EXPECT_EQ(client_.Wait(15s), 0);
}

// A resource pack that lacks a part start-up needs: the client ends with 3 and no message.
TEST_F(ClientExit, BrokenResourcePackEndsWith3)
{
    for (const char* missing : {"global.xml", "layout/dui_loginwnd_ie.xml"}) {
        SCOPED_TRACE(missing);
        Prepare("/login.php", false, {}, /*copyUiPack=*/true);
        std::error_code error;
        ASSERT_TRUE(std::filesystem::remove(deployment_->UiDir() + "/" + missing, error));
        StartClient();
        EXPECT_EQ(client_.Wait(30s), 3);
        EXPECT_FALSE(portal_.HasPath("/login.php"));
        portal_.Stop();
    }
}

TEST_F(ClientExit, HelpAndVersionPrintAndEnd)
{
    Prepare("/login.php");
    for (const char* request : {"--help", "--version"}) {
        SCOPED_TRACE(request);
        StartClient({request}, {{"DISPLAY", ""}});
        EXPECT_EQ(client_.Wait(10s), 0);
        EXPECT_NE(client_.Stdout().find(std::string(request) == "--help" ? "usage: kelp-client" : "kelp-client "),
                  std::string::npos);
    }
}

}  // namespace
