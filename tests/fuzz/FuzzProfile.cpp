// Profile-file reader and editor on arbitrary file contents. Besides not crashing, an edit
// must read back as written and must not disturb a key of another section.
#include "app/ProfileFile.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view contents(reinterpret_cast<const char*>(data), size);
    ReadProfileStringFromBytes(contents, u"user", u"name", u"default ");
    ReadProfileStringFromBytes(contents, u"", u"k", u"");
    const std::u16string other = ReadProfileStringFromBytes(contents, u"user", u"name", u"-");

    const std::optional<std::string> set = EditProfileBytes(contents, u"a", u"k", u"v1");
    if (!set || ReadProfileStringFromBytes(*set, u"a", u"k", u"-") != u"v1")
        __builtin_trap();
    if (ReadProfileStringFromBytes(*set, u"user", u"name", u"-") != other)
        __builtin_trap();

    const std::optional<std::string> removed = EditProfileBytes(*set, u"a", u"k", std::nullopt);
    if (!removed || ReadProfileStringFromBytes(*removed, u"user", u"name", u"-") != other)
        __builtin_trap();
    return 0;
}
