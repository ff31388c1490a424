// Profile-file reader and editor on arbitrary file contents. Besides not crashing, an edit
// must read back as written and must not disturb a key of another section; every entry the
// lister finds is what a read finds, and a file rebuilt from those entries reads the same.
#include "config/ProfileFile.h"
#include "util/Text.h"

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

    const std::vector<ProfileEntry> entries = ListProfileEntries(contents);
    const std::string rebuilt = ProfileBytesOf("; rebuilt\n", entries);
    for (const ProfileEntry& entry : entries) {
        if (ReadProfileStringFromBytes(contents, entry.section, entry.key, u"\uFFFF") != entry.value)
            __builtin_trap();
        // The rebuilt file is UTF-8: a lone surrogate of a UTF-16 file cannot go into it.
        const auto survivesUtf8 = [](const std::u16string& text) { return Utf8ToWide(WideToUtf8(text)) == text; };
        if (IsStorableProfileEntry(entry.section, entry.key, entry.value) && survivesUtf8(entry.section) &&
            survivesUtf8(entry.key) && survivesUtf8(entry.value) &&
            ReadProfileStringFromBytes(rebuilt, entry.section, entry.key, u"\uFFFF") != entry.value)
            __builtin_trap();
    }
    return 0;
}
