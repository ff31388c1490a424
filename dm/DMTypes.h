// Basic types of the UI library, shaped like the Windows types that its callers grew up
// with: window handles, rectangles in pixels with the usual field names, message words.
// Results of library operations are DMCode values; 0 is success. Nothing here throws.
#pragma once

#include <cstdint>

// GTK types that appear in the library's interfaces, declared so that a header user does
// not need the GTK headers.
typedef struct _GtkWidget GtkWidget;
typedef struct _GdkPixbuf GdkPixbuf;

namespace DM {

using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = unsigned int;
using LONG = int32_t;
using SHORT = int16_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using INT_PTR = intptr_t;

// A top-level window of the library. Opaque and never reused during a run: a handle whose
// window is gone stays invalid (IsWindow answers false) instead of naming a newer window.
struct DMWindowHandle;
using HWND = DMWindowHandle*;
using HINSTANCE = void*;
// Icons are GdkPixbuf images; the library takes its own reference when it keeps one.
using HICON = GdkPixbuf*;

// Results of the library's operations.
using DMCode = int;
inline constexpr DMCode DM_ECODE_OK = 0;
inline constexpr DMCode DM_ECODE_FAIL = -1;
inline constexpr DMCode DM_ECODE_NOTIMPL = -2;
inline constexpr DMCode DM_ECODE_NOLOOP = -3;
inline constexpr bool DMSUCCEEDED(DMCode code) { return code == DM_ECODE_OK; }

struct POINT {
    LONG x = 0;
    LONG y = 0;
};

struct SIZE {
    LONG cx = 0;
    LONG cy = 0;
};

// Edges in pixels; right and bottom are exclusive, as on Windows.
struct RECT {
    LONG left = 0;
    LONG top = 0;
    LONG right = 0;
    LONG bottom = 0;

    LONG Width() const { return right - left; }
    LONG Height() const { return bottom - top; }
    bool IsRectEmpty() const { return right <= left || bottom <= top; }
    bool PtInRect(POINT pt) const { return pt.x >= left && pt.x < right && pt.y >= top && pt.y < bottom; }
    bool operator==(const RECT&) const = default;
};

inline constexpr WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
inline constexpr WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
inline constexpr LPARAM MAKELPARAM(unsigned lo, unsigned hi)
{
    return static_cast<LPARAM>(static_cast<uint32_t>((lo & 0xFFFF) | ((hi & 0xFFFF) << 16)));
}
inline constexpr int GET_X_LPARAM(LPARAM lp) { return static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lp))); }
inline constexpr int GET_Y_LPARAM(LPARAM lp) { return static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lp))); }

// Registration kinds of IDMReg::GetClassType; widgets are the only kind this library builds.
inline constexpr int DMREG_Unknown = 0;
inline constexpr int DMREG_Window = 4;

}  // namespace DM
