// The JSON wrapper's parser on arbitrary bytes, as UTF-8 and as UTF-16.
#include "codec/Json.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    JsonDocument document;
    // The bytes go in as UTF-8 text, and only a document that parsed is written back, so the
    // writer sees only what the parser accepted.
    if (document.Parse(text, text + size)) {
        std::string written;
        document.Write(&written);
    }
    // Pairs bytes little-endian into size / 2 units, dropping an odd last byte: bytes 0x41 0x00
    // give u'A'.
    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    JsonDocument wide;
    // The result is not checked here.
    wide.Parse(units.data(), units.data() + units.size());
    return 0;
}
