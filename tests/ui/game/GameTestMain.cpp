// One application object per test process, on a private X server of its own with openbox as
// the window manager: maximising, minimising and full screen need one, and the boss key's
// grab must not meet the grabs of tests running beside this one. The stand-in "cefweb" class
// takes the plug-in's place.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "GameTest.h"
#include "app/Config.h"
#include "dm/DMApp.h"
#include "dm/IDMReg.h"

namespace gametest {

namespace {

std::string g_runFolder;

// A child process of the test, ended (by its own id) when the test process ends.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { Stop(); }

    bool Start(const std::vector<std::string>& args, int* stdoutFd = nullptr)
    {
        std::vector<char*> argv;
        std::vector<std::string> copy = args;
        for (std::string& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        GError* error = nullptr;
        int flags = G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL;
        if (!stdoutFd)
            flags |= G_SPAWN_STDOUT_TO_DEV_NULL;  // never hold the test's own output open
        // A test that dies takes its X server and window manager with it.
        auto dieWithParent = [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); };
        const bool started = g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, GSpawnFlags(flags), dieWithParent,
                                                      nullptr, &m_pid, nullptr, stdoutFd, nullptr, &error);
        if (!started) {
            fprintf(stderr, "cannot start %s: %s\n", args[0].c_str(), error ? error->message : "?");
            g_clear_error(&error);
        }
        return started;
    }
    void Stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 200 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (waitpid(m_pid, nullptr, WNOHANG) == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = 0;
    }

private:
    GPid m_pid = 0;
};

// Xvfb picks a free display and names it on the pipe (-displayfd).
bool StartXServer(Child& server)
{
    int out = -1;
    if (!server.Start({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, &out))
        return false;
    std::string number;
    char c = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end && read(out, &c, 1) == 1 && c != '\n')
        number += c;
    close(out);
    if (number.empty())
        return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

// Waits until a window manager announces itself on the root window.
bool WaitForWindowManager()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    bool found = false;
    for (int i = 0; i < 500 && !found; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format,
                               &count, &after, &data) == Success && data) {
            found = count == 1;
            XFree(data);
        }
        if (!found)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(display);
    return found;
}

}  // namespace

const std::string& RunFolder() { return g_runFolder; }

std::string CefDataFolder() { return g_runFolder + "/cef-cache/"; }

bool WaitFor(const std::function<bool()>& cond, int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end)
            return cond();
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(2000);
    }
    return true;
}

void Spin(int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    WaitFor([&] { return std::chrono::steady_clock::now() >= end; }, ms + 1000);
}

bool Xdotool(const std::vector<std::string>& args)
{
    std::vector<std::string> copy = {"xdotool"};
    copy.insert(copy.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    gint status = -1;
    const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                                  nullptr, &status, nullptr);
    return ran && g_spawn_check_wait_status(status, nullptr);
}

}  // namespace gametest

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    // Private folders for the engines' website data, the settings and the user's desktop
    // associations. (The system's folders stay: widgets need their theme data.)
    char folderTemplate[] = "/tmp/kelp-game-test-XXXXXX";
    if (!mkdtemp(folderTemplate))
        return 1;
    gametest::g_runFolder = folderTemplate;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        std::string folder = gametest::g_runFolder + "/" + name;
        g_mkdir_with_parents(folder.c_str(), 0700);
        setenv(name, folder.c_str(), 1);
    }
    SetConfigDirForTesting(gametest::g_runFolder);

    gametest::Child server, windowManager;
    if (!gametest::StartXServer(server)) {
        fprintf(stderr, "cannot start a private X server (Xvfb)\n");
        return 1;
    }
    if (!windowManager.Start({"openbox", "--sm-disable"}) || !gametest::WaitForWindowManager()) {
        fprintf(stderr, "cannot start the window manager (openbox)\n");
        return 1;
    }
    int result = 1;
    {
        DM::DMApp app;
        if (!app.IsInitialized() || app.LoadResPack(u"" KELP_TEST_UI_PACK) != 0 || app.InitGlobal(u"global") != 0) {
            fprintf(stderr, "cannot start the UI library with the pack %s\n", KELP_TEST_UI_PACK);
            return 1;
        }
        DM::DMRegHelperT<gametest::StandInCefWeb> cefweb;
        app.Register(cefweb, true);
        result = RUN_ALL_TESTS();
    }
    windowManager.Stop();
    server.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(gametest::g_runFolder, ignored);
    return result;
}
