// Library-internal helpers shared by the dm sources; not part of the interface.
// Failures are results: the parsers answer false, DMLoadPackImage null; nothing throws.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "dm/DMTypes.h"
#include "dm/IDMMessageFilter.h"
#include "dm/web/DMWebScript.h"

namespace DM {

// The library has its own few text helpers: it is a library of its own, and helpers shared
// with the program would be two copies in one process, one silently shadowing the other.
inline std::string ToUtf8(std::u16string_view text) { return web::ToUtf8(text); }
inline std::string ToUtf8(const char16_t* text) { return text ? web::ToUtf8(text) : std::string(); }
inline std::u16string ToWide(std::string_view text) { return web::ToUtf16(text); }

// Names in layouts and pack files are ASCII; case folding beyond ASCII would make two
// spellings of one name depend on the locale.
inline char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c; }
inline std::u16string AsciiLower(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t& c : out)
        c = AsciiLower(c);
    return out;
}
inline bool EqualsNoCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    }
    return true;
}

// GObject reference holder for the library's own references.
template <class T>
class GRef {
public:
    GRef() = default;
    explicit GRef(T* p) : p_(p) {}
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    ~GRef() { reset(); }
    void reset(T* p = nullptr)
    {
        if (p_)
            g_object_unref(p_);
        p_ = p;
    }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// A colour "#rgb", "#rrggbb", "#rrggbbaa" or "@name" (a colour of the global settings).
bool DMParseColor(const std::u16string& text, double (&rgba)[4]);
// "a,b" into two integers.
bool DMParseIntPair(const std::u16string& text, int& a, int& b);
// A pixbuf of a pack file; null when there is none. The caller owns the reference.
GdkPixbuf* DMLoadPackImage(const std::u16string& relative);

class DUIWindow;
// Gives the keyboard focus to the first widget of root's tree whose layout says focus="1"
// (DUIWindow.cpp); false when none could take it.
bool DMFocusInitialWidget(DUIWindow* root);

// The GTK main thread (the one that built DMApp).
bool DMIsMainThread();
void DMMarkMainThread();

// Message delivery shared by windows, dialogs and hot keys.
LRESULT DMDispatchMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Milliseconds of a steady clock, as message times carry them.
DWORD DMTickCount();

// The modifier state of the key event being filtered (GdkModifierType), -1 when none.
void DMSetCurrentKeyState(int gdkState, UINT pressedVk, bool down);
void DMClearCurrentKeyState();

// Hot keys of a window that goes away.
void DMHotKeyWindowDestroyed(HWND hWnd);

}  // namespace DM
