// Monitors: which one a window is on and its rectangles, in screen coordinates.
// Failures are results, as the Windows functions give them: a null HMONITOR or FALSE; nothing throws.
#pragma once

#include "dm/DMExport.h"

#include "dm/DMTypes.h"

typedef struct _GdkMonitor GdkMonitor;

namespace DM {

using HMONITOR = GdkMonitor*;  // owned by GDK; valid while the monitor is connected

inline constexpr DWORD MONITOR_DEFAULTTONULL = 0;
inline constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
inline constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;

struct MONITORINFO {
    DWORD cbSize = sizeof(MONITORINFO);
    RECT rcMonitor;  // the whole monitor
    RECT rcWork;  // without panels and docks
    DWORD dwFlags = 0;  // MONITORINFOF_PRIMARY
};
inline constexpr DWORD MONITORINFOF_PRIMARY = 1;

DM_API HMONITOR MonitorFromWindow(HWND hWnd, DWORD flags = MONITOR_DEFAULTTONEAREST);
DM_API HMONITOR MonitorFromPoint(POINT pt, DWORD flags = MONITOR_DEFAULTTONEAREST);
DM_API BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);
// Shorthand: the whole rectangle of the monitor nearest to the window.
DM_API BOOL GetMonitorRectFromWindow(HWND hWnd, RECT* rc);

}  // namespace DM
