// Origins of addresses and the trusted-origin rules on arbitrary text: no crash, a parsed
// origin survives its own spelling, an origin admits itself, a pattern never stands for an
// address, and a set holds an address exactly when one of its entries admits its origin.
// The address reading under them: its result reads as itself again (what is checked is what
// is loaded, however often it is read), has the same origin as the text it came from, and
// never carries user information or a character that a browser would strip or stop at.
#include "dm/web/DMOrigin.h"
#include "dm/web/DMWebAddress.h"

#include <cstddef>
#include <cstdint>
#include <string>

using DM::DMOrigin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Two addresses from one input: the trusted entry and the address that asks.
    const size_t cut = text.find('\n');
    const std::string entry = text.substr(0, cut);
    const std::string address = cut == std::string::npos ? std::string() : text.substr(cut + 1);

    const auto origin = DMOrigin::Parse(entry);
    if (origin) {
        const auto again = DMOrigin::Parse(origin->ToString());
        if (!again || again->ToString() != origin->ToString() || again->anySubdomain != origin->anySubdomain)
            __builtin_trap();
        if (!origin->anySubdomain && !origin->Admits(*origin))
            __builtin_trap();
    }
    for (const std::string& input : {entry, address}) {
        const auto normal = DM::NormalizeWebAddress(input);
        if (!normal)
            continue;
        const auto twice = DM::NormalizeWebAddress(*normal);
        if (!twice || *twice != *normal)
            __builtin_trap();
        for (unsigned char c : *normal) {
            if (c <= 0x20 || c >= 0x7F)
                __builtin_trap();
        }
        // A query or a fragment may keep a backslash; the part before them never does.
        if (normal->substr(0, normal->find_first_of("?#")).find('\\') != std::string::npos)
            __builtin_trap();
        const size_t hostStart = normal->find("://");
        if (hostStart == std::string::npos)
            __builtin_trap();
        const size_t authorityEnd = normal->find('/', hostStart + 3);
        if (authorityEnd == std::string::npos ||
            normal->substr(hostStart, authorityEnd - hostStart).find('@') != std::string::npos)
            __builtin_trap();
        const auto fromInput = DMOrigin::Parse(input);
        const auto fromNormal = DMOrigin::Parse(*normal);
        if (fromInput.has_value() != fromNormal.has_value() ||
            (fromInput && fromInput->ToString() != fromNormal->ToString()))
            __builtin_trap();
    }

    DM::DMOriginSet set;
    if (set.Add(entry) != origin.has_value())
        __builtin_trap();
    const auto asking = DMOrigin::Parse(address);
    const bool contains = set.Contains(address);
    if (contains && (!asking || asking->anySubdomain || !origin || !origin->Admits(*asking)))
        __builtin_trap();
    if (!contains && asking && !asking->anySubdomain && origin && origin->Admits(*asking))
        __builtin_trap();
    return 0;
}
