// Looking at the client from outside, on the test's X display: windows by name (xdotool),
// clicks at a widget of a layout, screenshots into build/test-screens.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/Process.h"

namespace kelptest {

// An X server of the test's own (Xvfb), with a window manager (openbox) when asked: tests
// that click or look at windows neither see nor disturb the windows of tests running beside
// them, and a key grab meets no other test's grab. Use() points this process's DISPLAY at it,
// so GTK (opened afterwards), xdotool, import and every child started afterwards work on it.
// Both processes end with the thread that started them.
class PrivateDisplay {
public:
    ~PrivateDisplay() { Stop(); }
    // workDir receives the servers' output; screen is Xvfb's "WIDTHxHEIGHTxDEPTH". With a
    // window manager, returns once it has taken the screen.
    bool Start(const std::string& workDir, bool windowManager, std::string& error,
               const std::string& screen = "1600x1000x24");
    void Stop();
    const std::string& Name() const { return name_; }
    void Use();

private:
    ChildProcess server_;
    ChildProcess windowManager_;
    std::string name_;
    std::string previous_;
    bool hadPrevious_ = false;
};

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int CenterX() const { return (left + right) / 2; }
    int CenterY() const { return (top + bottom) / 2; }
};

// Runs a command line through the shell with a time bound of 10 s; its standard output.
std::string RunCommand(const std::string& command, int* status = nullptr);

// Ids of visible windows whose name matches name exactly (xdotool's regex, anchored).
std::vector<std::string> FindVisibleWindows(const std::string& name);
// The newest visible window of that name once there is one; "" after timeout.
std::string WaitForVisibleWindow(const std::string& name, std::chrono::milliseconds timeout);
// Screen position of a window's top-left corner; false when xdotool cannot tell.
bool WindowPosition(const std::string& window, int& x, int& y);
// Width and height of a window; false when xdotool cannot tell.
bool WindowSize(const std::string& window, int& width, int& height);
// Runs "xdotool args..." (no shell) on the current DISPLAY and waits for it, at most 10 s;
// true on exit status 0.
bool Xdotool(const std::vector<std::string>& args);

// A left click at (x, y) relative to window's top-left corner.
bool ClickInWindow(const std::string& window, int x, int y);

// The rectangle of widget name inside a layout file of the pack, in window coordinates: the
// "pos" anchors resolved from the root (the layout's "initsize") down to the widget.
bool LayoutWidgetRect(const std::string& layoutPath, const std::string& widgetName, Rect& rect);

// Saves the screen as build/test-screens/<name>.png (for a failing test); the path.
std::string SaveScreenshot(const std::string& name);

}  // namespace kelptest
