// Start-up in process: the command line's channel, what follows the login window, and the
// two start-up failures that show a message (each test runs in its own process).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <latch>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ClientMain.h"
#include "app/CommandLine.h"
#include "dm/DMBuiltin.h"
#include "dm/DMMessageBox.h"
#include "dm/DUIWindow.h"
#include "http/HttpFile.h"
#include "desktop/ExternalOpen.h"
#include "support/Process.h"
#include "util/Text.h"

namespace {

TEST(StartupCommandLine, ChannelOfJoinedArguments)
{
    struct Case {
        std::vector<const char*> argv;  // after the program name
        const char16_t* channel;
    } cases[] = {
            {{"channel=ABC"}, u"abc"},
            {{"CHANNEL=Web", "Site"}, u"web site"},  // everything after the 8 characters
            {{"/silent", "channel=abc"}, u""},  // must start the command line
            {{"channel="}, u""},  // empty value: no channel
            {{}, u""},
            {{"Channel=X", "--version"}, u"x --version"},  // nothing else is parsed
            {{"channelx=abc"}, u""},
            {{"channel=ÄB"}, u"Äb"},  // only A to Z are lowered
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"kelp-client"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        const std::u16string line = JoinArguments(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(ChannelFromCommandLine(line.c_str()), c.channel) << WideToUtf8(line);
    }
    EXPECT_EQ(ChannelFromCommandLine(nullptr), u"");
}

TEST(StartupAfterLogin, DecisionTable)
{
    struct Case {
        bool loopEnded;
        bool quit;
        const char16_t* gameUrl;
        AfterLogin expected;
    } cases[] = {
            {false, true, u"", AfterLogin::Failed},
            {false, false, u"http://g/", AfterLogin::Failed},
            {true, true, u"", AfterLogin::UserLeft},
            {true, true, u"http://g/", AfterLogin::UserLeft},  // the user's choice wins
            {true, false, u"", AfterLogin::Failed},  // no address, no quit flag: exit 3
            {true, false, u"http://g/", AfterLogin::OpenGame},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecideAfterLogin(c.loopEnded, c.quit, c.gameUrl), c.expected)
                << c.loopEnded << c.quit << WideToUtf8(c.gameUrl);
}

TEST(StartupExternalOpen, OnlyWebAddressesLeaveTheClient)
{
    struct Case {
        const char16_t* url;
        bool outside;
    } cases[] = {
            {u"http://example.com/", true}, {u"HTTPS://example.com/a?b", true}, {u"http://", false},
            {u"file:///etc/passwd", false}, {u"javascript:alert(1)", false},    {u"", false},
            {u"/usr/bin/xterm", false},     {u" http://example.com/", false},   {u"ftp://example.com/", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsOutsideAddress(c.url), c.outside) << WideToUtf8(c.url);
    EXPECT_FALSE(ShellOpen(u"file:///etc/passwd", nullptr, nullptr, nullptr));
    EXPECT_FALSE(ShellOpen(u"iexplore.exe", u"javascript:alert(1)", nullptr, nullptr));
}

struct ShownMessage {
    std::u16string text;
    std::u16string caption;
};

std::vector<ShownMessage> RunCapturingMessages(int& exitCode)
{
    std::vector<ShownMessage> shown;
    DM::SetMessageBoxHook([&](DM::HWND owner, const std::u16string& text, const std::u16string& caption, DM::UINT) {
        EXPECT_EQ(owner, nullptr);
        shown.push_back({text, caption});
        return DM::IDOK;
    });
    char program[] = "kelp-client";
    char* argv[] = {program, nullptr};
    exitCode = KelpClientMain(1, argv);
    DM::SetMessageBoxHook(nullptr);
    return shown;
}

// The download manager is stopped for good once start-up has ended.
void ExpectDownloadsShutDown()
{
    struct NoCallback : IHttpFileCallback {
        void OnFinished(int32_t) override {}
        void OnProgress(const HttpFileProgress*) override {}
    } callback;
    IHttpFile* file = CreateHttpFile("http://127.0.0.1:9/x", "/tmp/kelp-startup-test.bin", &callback);
    EXPECT_EQ(file, nullptr);
    if (file)
        ReleaseHttpFile(file);
}

// The test program has no "ui" folder beside it: the pack cannot be loaded.
TEST(StartupFailure, MissingResourcePackShowsMessageAndExits2)
{
    int exitCode = -1;
    const std::vector<ShownMessage> shown = RunCapturingMessages(exitCode);
    EXPECT_EQ(exitCode, 2);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, u"资源加载失败");
    EXPECT_EQ(shown[0].caption, u"错误");
    ExpectDownloadsShutDown();
}

// A widget class that takes the IE host's name before the client registers its own.
class TakenRealIE : public DM::DUIWindow {
    DMDECLARE_CLASS_NAME(TakenRealIE, u"RealIE", DM::DUIWindow, DM::DMREG_Window)
};

TEST(StartupFailure, RegistrationFailureShowsMessageAndExits1)
{
    DM::DMAddBuiltinClass(
            []() -> std::unique_ptr<DM::IDMReg> { return std::make_unique<DM::DMRegHelperT<TakenRealIE>>(); });
    int exitCode = -1;
    const std::vector<ShownMessage> shown = RunCapturingMessages(exitCode);
    EXPECT_EQ(exitCode, 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, u"插件初始化失败");
    EXPECT_EQ(shown[0].caption, u"错误");
    ExpectDownloadsShutDown();
}

// A window that throws (here: the message box of the missing pack) ends start-up with the
// fault status, never with the status of a normal end.
TEST(StartupFailure, ExceptionOutOfStartUpExitsWithFaultStatus)
{
    DM::SetMessageBoxHook([](DM::HWND, const std::u16string&, const std::u16string&, DM::UINT) -> int {
        throw std::runtime_error("a window failed");
    });
    char program[] = "kelp-client";
    char* argv[] = {program, nullptr};
    const int exitCode = KelpClientMain(1, argv);
    DM::SetMessageBoxHook(nullptr);
    EXPECT_EQ(exitCode, 255);
    ExpectDownloadsShutDown();
}

// A download task whose completion never returns: the worker is held inside it for good.
class HeldInOnFinished : public IHttpFileCallback {
public:
    void OnFinished(int32_t) override
    {
        entered_.count_down();
        for (;;)
            pause();
    }
    void OnProgress(const HttpFileProgress*) override {}
    void WaitEntered() { entered_.wait(); }

private:
    std::latch entered_{1};
};

// The child's status when a static destructor ran; a set-up that failed ends with the ones above.
constexpr int kStaticDestructorsRan = 99;

// The client's whole run in this process (the resource pack is missing: exit code 2) while a
// download's worker stays held; returns only if KelpClientMain does, as main would.
[[noreturn]] void RunClientWithADownloadHeld(const std::string& output)
{
    // A port bound but not listening: the connection is refused at once, on the worker.
    const int socketFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (socketFd < 0 || bind(socketFd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        getsockname(socketFd, reinterpret_cast<sockaddr*>(&at), &length) != 0)
        _exit(kStaticDestructorsRan + 1);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/core.7z";
    HeldInOnFinished callback;
    IHttpFile* file = CreateHttpFile(url.c_str(), (output + ".bin").c_str(), &callback);
    if (!file)
        _exit(kStaticDestructorsRan + 2);
    file->Start(true);
    callback.WaitEntered();

    // Buffered, as standard output is when it goes to a file: only a flush writes it out.
    if (!std::freopen(output.c_str(), "w", stdout))
        _exit(kStaticDestructorsRan + 3);
    std::fputs("written before the end\n", stdout);
    // A static destructor, like libcurl's global clean-up; it tells through the exit status
    // that it ran.
    static const struct Marker {
        ~Marker() { _exit(kStaticDestructorsRan); }
    } marker;
    int exitCode = -1;
    RunCapturingMessages(exitCode);
    std::exit(exitCode);
}

// A download still running after the shutdown's bound ends the process with the exit code
// start-up settled on, its output written, and without the static destructors that would
// tear libcurl down under it.
TEST(StartupExit, ADownloadLeftRunningEndsTheProcessWithItsExitCode)
{
    // The child runs this program anew: its own download manager, and no threads of this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string output = ::testing::TempDir() + "kelp-startup-exit-output";
    std::remove(output.c_str());
    EXPECT_EXIT(RunClientWithADownloadHeld(output), ::testing::ExitedWithCode(2), "a download has not ended");
    std::ifstream in(output);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "written before the end\n");
    std::remove(output.c_str());
    std::remove((output + ".bin").c_str());
}

}  // namespace

namespace {

// The libraries the dynamic loader opens for the client before main, in order, as its own
// trace tells (LD_DEBUG=files): "file=NAME [0];  needed by PATH [0]".
struct LoadedAtStart {
    std::vector<std::string> ours;  // those the program or libDmMain.so names
    std::vector<std::string> client;  // those the program itself names, in its order
};

LoadedAtStart LibrariesLoadedBeforeMain()
{
    // The loader writes its trace to standard error.
    const std::string trace = kelptest::MakeWorkDir("startup-trace") + "/stderr.txt";
    kelptest::ChildProcess client;
    std::string error;
    LoadedAtStart loaded;
    if (!client.Start({KELP_CLIENT_PROGRAM, "--version"}, {{"LD_DEBUG", "files"}}, "/dev/null", trace, error)) {
        ADD_FAILURE() << error;
        return loaded;
    }
    EXPECT_EQ(client.Wait(std::chrono::seconds(60)), 0);
    std::ifstream lines(trace);
    const std::string byClient = std::string("needed by ") + KELP_CLIENT_PROGRAM + " [0]";
    for (std::string text; std::getline(lines, text);) {
        const size_t at = text.find("file=");
        const size_t end = text.find(" [0];", at);
        if (at == std::string::npos || end == std::string::npos || text.find("needed by") == std::string::npos)
            continue;
        const std::string name = text.substr(at + 5, end - at - 5);
        if (text.find(byClient) != std::string::npos)
            loaded.client.push_back(name);
        if (text.find(byClient) != std::string::npos || text.find("libDmMain.so [0]") != std::string::npos)
            loaded.ours.push_back(name);
    }
    return loaded;
}

// Whether this build carries a sanitizer runtime of the shared kind (GCC's), which the program
// then names first.
constexpr bool kSanitizerRuntimeFirst =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        true;
#else
        false;
#endif

bool Contains(const std::vector<std::string>& names, const std::string& part)
{
    for (const std::string& name : names) {
        if (name.find(part) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

// Transfers, unpacking and the digest open their libraries on first use, and the web engine
// comes first in the program's own list: both shorten every start (util/LazyLibrary.h,
// src/app/CMakeLists.txt). A library linked the usual way again would show here. (What the
// system's own libraries need is theirs: some systems' may need libcrypto.)
TEST(StartupLibraries, TheEngineComesFirstAndTransferLibrariesWait)
{
    const LoadedAtStart loaded = LibrariesLoadedBeforeMain();
    // A sanitizer build heads the list with its runtime, not the engine: GCC links it first,
    // and AddressSanitizer refuses to start unless its runtime is the first library loaded.
    // The engine comes next there; in every other build it is first.
    size_t engine = 0;
    if (kSanitizerRuntimeFirst) {
        ASSERT_FALSE(loaded.client.empty());
        const std::string& runtime = loaded.client.front();
        EXPECT_TRUE(runtime.rfind("libasan.", 0) == 0 || runtime.rfind("libtsan.", 0) == 0) << runtime;
        engine = 1;
    }
    ASSERT_GT(loaded.client.size(), engine);
    EXPECT_EQ(loaded.client[engine].rfind("libwebkit2gtk-", 0), 0u) << loaded.client[engine];
    EXPECT_TRUE(Contains(loaded.client, "libDmMain"));
    for (const char* waiting : {"libcurl", "libarchive", "libcrypto"})
        EXPECT_FALSE(Contains(loaded.ours, waiting)) << waiting << " is opened before main";
}
