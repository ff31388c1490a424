// UTF-8 and UTF-16 conversions (and the GBK code page) on arbitrary bytes: no crash, and
// the round trips that must hold do hold.
#include "util/Text.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // Decoding replaces what is malformed; the result then survives a round trip.
    const std::u16string wide = Utf8ToWide(bytes);
    if (Utf8ToWide(WideToUtf8(wide)) != wide)
        __builtin_trap();
    std::u16string strict;
    if (TryUtf8ToWide(bytes, strict) && (strict != wide || WideToUtf8(strict) != bytes))
        __builtin_trap();

    // The same bytes as UTF-16 units, unpaired surrogates included.
    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    const std::string utf8 = WideToUtf8(units);
    std::u16string back;
    if (!TryUtf8ToWide(utf8, back) || back.size() != units.size())
        __builtin_trap();
    if (WideToAnsi(units).size() > units.size() * 3)
        __builtin_trap();

    const std::u16string gbk = CodePageToWide(bytes, CP_GBK);
    WideToCodePage(gbk, CP_GBK);
    WideToCodePage(units, CP_GBK);

    const std::string terminated(bytes);
    const WideFromNarrow scoped(terminated.c_str(), CP_UTF8);
    if (std::u16string(scoped.c_str()) != Utf8ToWide(terminated.c_str()))
        __builtin_trap();
    return 0;
}
