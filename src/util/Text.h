// Text conversions and formatting shared by every subsystem.
//
// Wide text is UTF-16 in std::u16string; narrow text is bytes in std::string. Inputs given
// as C strings stop at their first NUL; a null pointer is an empty text. Conversions never
// fail visibly: malformed input comes out as U+FFFD (to wide or to UTF-8) or as '?' (to a
// legacy code page), as the platform's own converters do.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

// Code page numbers as the conversions take them.
inline constexpr unsigned CP_UTF8 = 65001;
inline constexpr unsigned CP_GBK = 936;
// The OS code page: paths and text for the OS are UTF-8 on Linux.
inline constexpr unsigned CP_ACP = CP_UTF8;

std::u16string Utf8ToWide(const char* text);
std::u16string Utf8ToWide(std::string_view text);
std::string WideToUtf8(const char16_t* text);
std::string WideToUtf8(std::u16string_view text);
std::string WideToAnsi(const char16_t* text);
std::string WideToAnsi(std::u16string_view text);

// Conversions with any code page that iconv knows by number (65001, 936, 1252, ...).
// An unknown code page gives an empty result.
std::u16string CodePageToWide(std::string_view text, unsigned codePage);
std::string WideToCodePage(std::u16string_view text, unsigned codePage);

// Strict conversions for decoders that must tell valid text from invalid: false on any
// malformed sequence, out untouched then.
bool TryUtf8ToWide(std::string_view text, std::u16string& out);
bool TryCodePageToWide(std::string_view text, unsigned codePage, std::u16string& out);

// ASCII-only case folding (the "C" locale), as the profile files and widget names compare.
std::u16string AsciiLower(std::u16string_view text);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
bool EqualsNoCase(std::string_view a, std::string_view b);

// Scoped converters: a short-lived C string with 128 elements of inner room (terminator
// included); a longer result lives on the heap. The pointer stays valid with the object.
class WideFromNarrow {
public:
    WideFromNarrow(const char* text, unsigned codePage);
    WideFromNarrow(const WideFromNarrow&) = delete;
    WideFromNarrow& operator=(const WideFromNarrow&) = delete;
    const char16_t* c_str() const { return result_; }
    operator const char16_t*() const { return result_; }
    bool on_heap() const { return !heap_.empty(); }

private:
    char16_t room_[128] = {};
    std::u16string heap_;
    const char16_t* result_ = nullptr;
};

class NarrowFromWide {
public:
    NarrowFromWide(const char16_t* text, unsigned codePage);
    NarrowFromWide(const NarrowFromWide&) = delete;
    NarrowFromWide& operator=(const NarrowFromWide&) = delete;
    const char* c_str() const { return result_; }
    operator const char*() const { return result_; }
    bool on_heap() const { return !heap_.empty(); }

private:
    char room_[128] = {};
    std::string heap_;
    const char* result_ = nullptr;
};

// printf into out (replacing its content); always true.
bool PrintfToString(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool VPrintfToString(std::string& out, const char* format, va_list args);
