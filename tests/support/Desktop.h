// Looking at the client from outside, on the test's X display: windows by name (xdotool),
// clicks at a widget of a layout, screenshots into build/test-screens.
#pragma once

#include <string>
#include <vector>

namespace kelptest {

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int CenterX() const { return (left + right) / 2; }
    int CenterY() const { return (top + bottom) / 2; }
};

// Runs a command line through the shell with a time bound of 10 s; its standard output.
std::string RunCommand(const std::string& command, int* status = nullptr);

// Ids of visible windows whose name matches name exactly (xdotool's regex, anchored).
std::vector<std::string> FindVisibleWindows(const std::string& name);
// Screen position of a window's top-left corner; false when xdotool cannot tell.
bool WindowPosition(const std::string& window, int& x, int& y);
// A left click at (x, y) relative to window's top-left corner.
bool ClickInWindow(const std::string& window, int x, int y);

// The rectangle of widget name inside a layout file of the pack, in window coordinates: the
// "pos" anchors resolved from the root (the layout's "initsize") down to the widget.
bool LayoutWidgetRect(const std::string& layoutPath, const std::string& widgetName, Rect& rect);

// Saves the screen as build/test-screens/<name>.png (for a failing test); the path.
std::string SaveScreenshot(const std::string& name);

}  // namespace kelptest
