// Origins of addresses and the trusted-origin rules on arbitrary text: no crash, a parsed
// origin survives its own spelling, an origin admits itself, a pattern never stands for an
// address, and a set holds an address exactly when one of its entries admits its origin.
#include "dm/web/DMOrigin.h"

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
