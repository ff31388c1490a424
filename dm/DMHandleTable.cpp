// Window handles: numbers that are never reused, so a stale handle stays invalid. Any thread
// may ask whether a handle is a window (the download worker posts to windows).
#include "dm/DMHWndPrivate.h"

#include <mutex>
#include <unordered_map>

namespace DM {

namespace {

std::mutex g_handleLock;  // guards g_handles and g_nextHandle
std::unordered_map<HWND, DMHWnd*> g_handles;
uintptr_t g_nextHandle = 0x1000;

}  // namespace

HWND DMNewHandle(DMHWnd* wnd)
{
    std::lock_guard<std::mutex> lock(g_handleLock);
    g_nextHandle += 4;
    HWND h = reinterpret_cast<HWND>(g_nextHandle);
    g_handles[h] = wnd;
    return h;
}

void DMDropHandle(HWND h)
{
    std::lock_guard<std::mutex> lock(g_handleLock);
    g_handles.erase(h);
}

DMHWnd* DMHWnd::FromHandle(HWND hWnd)
{
    if (!hWnd)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_handleLock);
    auto it = g_handles.find(hWnd);
    return it == g_handles.end() ? nullptr : it->second;
}

BOOL IsWindow(HWND hWnd) { return DMHWnd::FromHandle(hWnd) != nullptr; }

}  // namespace DM
