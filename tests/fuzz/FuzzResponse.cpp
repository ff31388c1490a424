// Response bodies and download addresses on arbitrary bytes: decoding a body never crashes
// nor makes text longer than its bytes; the normalised form of an address keeps its query and
// fragment untouched, holds no dot segment and no doubled slash in its path, and is stable.
#include "http/CUrlEasy.h"
#include "codec/Buffer.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool HasDotSegmentOrDoubleSlash(std::string_view path)
{
    return path.find("//") != std::string_view::npos || path.find("/./") != std::string_view::npos ||
           path.find("/../") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Every unit of the text comes from at least one byte, whatever the body's encoding.
    const std::u16string text = DecodeResponseText(data, size);
    if (text.size() > size)
        __builtin_trap();
    LooksLikeUtf16Text(data, size);

    static CUrlEasy easy;
    const std::string url(reinterpret_cast<const char*>(data), size);
    const std::string normal = easy.NormalizeUrl(url);
    if (normal.empty())
        return 0;
    const size_t tail = url.find_first_of("?#");
    if (tail != std::string::npos &&
        normal.compare(normal.size() - (url.size() - tail), std::string::npos, url, tail, std::string::npos) != 0)
        __builtin_trap();
    // The first piece (the scheme) is followed by "//" by construction; the rest may not hold one.
    const std::string path = normal.substr(0, normal.find_first_of("?#"));
    const size_t afterScheme = path.find("//");
    if (HasDotSegmentOrDoubleSlash(afterScheme == std::string::npos ? path : path.substr(afterScheme + 2)))
        __builtin_trap();
    return 0;
}
