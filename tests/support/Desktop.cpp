#include "support/Desktop.h"

#include <glib.h>
#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace kelptest {

namespace {

// True when a lock file, a socket file or an abstract socket (of any mount namespace that
// shares this network namespace) already uses the display number.
bool DisplayNumberTaken(int number)
{
    const std::string n = std::to_string(number);
    if (std::filesystem::exists("/tmp/.X" + n + "-lock") || std::filesystem::exists("/tmp/.X11-unix/X" + n))
        return true;
    const std::string abstractName = "@/tmp/.X11-unix/X" + n;
    std::istringstream sockets(ReadFile("/proc/net/unix"));
    for (std::string line; std::getline(sockets, line);) {
        if (line.size() >= abstractName.size() &&
            line.compare(line.size() - abstractName.size(), abstractName.size(), abstractName) == 0)
            return true;
    }
    return false;
}

}  // namespace

bool PrivateDisplay::Start(const std::string& workDir, bool windowManager, std::string& error,
                           const std::string& screen)
{
    const std::string numberFile = workDir + "/display.txt";
    server_.EndWithParent();
    windowManager_.EndWithParent();
    // The number is chosen here, not by Xvfb (-displayfd alone starts at 0): a server in
    // another mount namespace holds its abstract socket without a lock file in this /tmp,
    // and clients would reach that server instead of ours. Xvfb still names the display on
    // the pipe once it accepts connections; one that loses a race for its number exits.
    // -noreset: a server that resets when its last client leaves (the window manager check
    // can be that client) refuses the connections that come during the reset.
    int number = 200 + static_cast<int>(getpid() % 400);
    for (int attempt = 0; attempt < 40; ++attempt, ++number) {
        if (DisplayNumberTaken(number))
            continue;
        if (!server_.Start({"/usr/bin/Xvfb", ":" + std::to_string(number), "-displayfd", "1", "-screen", "0", screen,
                            "-nolisten", "tcp", "-noreset"},
                           {}, numberFile, workDir + "/xvfb-stderr.txt", error))
            return false;
        WaitUntil([&] { return ReadFile(numberFile).find('\n') != std::string::npos || !server_.Running(); },
                  std::chrono::seconds(10));
        if (ReadFile(numberFile).find('\n') != std::string::npos)
            break;
        server_.Stop();
    }
    if (ReadFile(numberFile).find('\n') == std::string::npos) {
        error = "Xvfb did not start: " + ReadFile(workDir + "/xvfb-stderr.txt");
        server_.Stop();
        return false;
    }
    name_ = ":" + std::to_string(std::atoi(ReadFile(numberFile).c_str()));
    if (windowManager) {
        if (!windowManager_.Start({"/usr/bin/openbox", "--sm-disable"}, {{"DISPLAY", name_}},
                                  workDir + "/openbox-stdout.txt", workDir + "/openbox-stderr.txt", error))
            return false;
        // openbox has taken the screen once it names itself on the root window.
        const bool up = WaitUntil(
                [&] {
                    int status = 0;
                    RunCommand("env DISPLAY=" + name_ +
                                       " xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window",
                               &status);
                    return status == 0;
                },
                std::chrono::seconds(10));
        if (!up) {
            error = "openbox did not take the screen: " + ReadFile(workDir + "/openbox-stderr.txt");
            return false;
        }
    }
    return true;
}

void PrivateDisplay::Stop()
{
    if (windowManager_.Pid() > 0)
        windowManager_.Stop();
    if (server_.Pid() > 0)
        server_.Stop();
    if (hadPrevious_)
        setenv("DISPLAY", previous_.c_str(), 1);
}

void PrivateDisplay::Use()
{
    if (const char* current = std::getenv("DISPLAY"); current && !hadPrevious_) {
        previous_ = current;
        hadPrevious_ = true;
    }
    setenv("DISPLAY", name_.c_str(), 1);
}

std::string RunCommand(const std::string& command, int* status)
{
    const std::string bounded = "timeout 10 " + command;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(bounded.c_str(), "r"), &pclose);
    std::string output;
    if (!pipe) {
        if (status)
            *status = -1;
        return output;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        output.append(buffer, n);
    const int raw = pclose(pipe.release());
    if (status)
        *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}

std::vector<std::string> FindVisibleWindows(const std::string& name)
{
    std::vector<std::string> windows;
    std::istringstream lines(RunCommand("xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty())
            windows.push_back(line);
    }
    return windows;
}

std::string WaitForVisibleWindow(const std::string& name, std::chrono::milliseconds timeout)
{
    std::string window;
    WaitUntil(
            [&] {
                const auto windows = FindVisibleWindows(name);
                window = windows.empty() ? "" : windows.back();
                return !window.empty();
            },
            timeout);
    return window;
}

namespace {

// The value of one "NAME=value" line of xdotool's window geometry; false when it is missing.
bool GeometryValue(const std::string& geometry, const std::string& name, int& value)
{
    std::istringstream lines(geometry);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(name + "=", 0) == 0) {
            value = std::atoi(line.c_str() + name.size() + 1);
            return true;
        }
    }
    return false;
}

std::string Geometry(const std::string& window)
{
    return RunCommand("xdotool getwindowgeometry --shell " + window + " 2>/dev/null");
}

}  // namespace

bool WindowPosition(const std::string& window, int& x, int& y)
{
    const std::string geometry = Geometry(window);
    return GeometryValue(geometry, "X", x) && GeometryValue(geometry, "Y", y);
}

bool WindowSize(const std::string& window, int& width, int& height)
{
    const std::string geometry = Geometry(window);
    width = height = 0;
    return GeometryValue(geometry, "WIDTH", width) && GeometryValue(geometry, "HEIGHT", height) && width > 0 &&
           height > 0;
}

bool Xdotool(const std::vector<std::string>& args)
{
    // timeout(1) bounds it (a --sync that never sees its window would wait for good); the
    // arguments go to the program as they are, never through a shell.
    std::vector<std::string> copy = {"timeout", "10", "xdotool"};
    copy.insert(copy.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : copy)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    gint status = -1;
    const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                                  nullptr, &status, nullptr);
    return ran && g_spawn_check_wait_status(status, nullptr);
}

bool ClickInWindow(const std::string& window, int x, int y)
{
    int left = 0, top = 0;
    if (!WindowPosition(window, left, top))
        return false;
    return Xdotool({"mousemove", "--sync", std::to_string(left + x), std::to_string(top + y), "click", "1"});
}

namespace {

// One "pos" edge: a number from the near edge, or "-n" from the far edge.
int ResolveEdge(const std::string& text, int nearEdge, int farEdge)
{
    if (!text.empty() && text[0] == '-')
        return farEdge - std::atoi(text.c_str() + 1);
    return nearEdge + std::atoi(text.c_str());
}

Rect ResolvePos(const char* pos, const Rect& parent)
{
    if (!pos || !*pos)
        return parent;
    std::vector<std::string> parts;
    std::istringstream in(pos);
    std::string part;
    while (std::getline(in, part, ','))
        parts.push_back(part);
    if (parts.size() != 4)
        return parent;
    return Rect{ResolveEdge(parts[0], parent.left, parent.right), ResolveEdge(parts[1], parent.top, parent.bottom),
                ResolveEdge(parts[2], parent.left, parent.right), ResolveEdge(parts[3], parent.top, parent.bottom)};
}

bool FindWidget(const pugi::xml_node& node, const Rect& parentRect, const std::string& name, Rect& rect)
{
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() != pugi::node_element)
            continue;
        const Rect childRect = ResolvePos(child.attribute("pos").value(), parentRect);
        if (name == child.attribute("name").value()) {
            rect = childRect;
            return true;
        }
        if (FindWidget(child, childRect, name, rect))
            return true;
    }
    return false;
}

}  // namespace

bool LayoutWidgetRect(const std::string& layoutPath, const std::string& widgetName, Rect& rect)
{
    pugi::xml_document document;
    if (!document.load_file(layoutPath.c_str()))
        return false;
    const pugi::xml_node dm = document.child("dm");
    int width = 0, height = 0;
    if (std::sscanf(dm.attribute("initsize").value(), "%d,%d", &width, &height) != 2)
        return false;
    const pugi::xml_node root = dm.child("root");
    return FindWidget(root, Rect{0, 0, width, height}, widgetName, rect);
}

std::string SaveScreenshot(const std::string& name)
{
    const std::filesystem::path dir = std::filesystem::path(KELP_TEST_BUILD_DIR) / "test-screens";
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    const std::string path = (dir / (name + ".png")).string();
    RunCommand("import -window root '" + path + "' 2>/dev/null");
    return path;
}

}  // namespace kelptest
