// Profile files (INI files): reading and writing single values with the rules that the
// deployed configuration files were written for.
//
// Reading: section and key names compare without ASCII case; the first matching section
// and, in it, the first matching key win; the value is trimmed of white space, a pair of
// matching quotes around it is removed, and it is cut to 259 characters. A missing file,
// section or key gives the default (trailing spaces removed, cut likewise). A file that
// starts with a UTF-16 byte-order mark is UTF-16, any other file is UTF-8.
//
// Writing keeps every other line of the file byte for byte (comments, order, other
// sections, encoding, line endings), adds a missing key at the end of its section and a
// missing section at the end of the file. The new file replaces the old one atomically
// (temporary file in the same folder, fsync, rename) while a lock on "<file>.lock" keeps
// other processes' read-modify-write cycles out. A file that is read-only (no write
// permission for us, or no write bit at all, which even root respects here, as a read-only
// attribute is respected) is never replaced: the write fails. A write that fails leaves the
// old file as it was and returns false with a message in `error`.
//
// No function throws; bad input of any kind gives the default or false.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Values are cut to this many UTF-16 units, as a 260-unit buffer holds.
inline constexpr size_t kProfileValueMax = 259;

std::u16string ReadProfileString(const std::string& path, std::u16string_view section, std::u16string_view key,
                                 std::u16string_view defaultValue);

bool WriteProfileString(const std::string& path, std::u16string_view section, std::u16string_view key,
                        std::u16string_view value, std::string* error = nullptr);

// Removes the key's line; true also when there was no such key.
bool DeleteProfileKey(const std::string& path, std::u16string_view section, std::u16string_view key,
                      std::string* error = nullptr);

// The same rules on file contents in memory (no file system): for tools, fuzzing and
// benchmarks.
std::u16string ReadProfileStringFromBytes(std::string_view contents, std::u16string_view section,
                                          std::u16string_view key, std::u16string_view defaultValue);

// The new contents after setting (value present) or removing (no value) the key, or no
// result when the names or the value cannot be stored (see IsStorableProfileEntry).
std::optional<std::string> EditProfileBytes(std::string_view contents, std::u16string_view section,
                                            std::u16string_view key, std::optional<std::u16string_view> value);

// Like ReadProfileString, but tells a missing file, section or key (no result) from a value.
std::optional<std::u16string> FindProfileString(const std::string& path, std::u16string_view section,
                                                std::u16string_view key);

// One value that a read can find: the section and key names as the file spells them, the value
// as ReadProfileString gives it.
struct ProfileEntry {
    std::u16string section;
    std::u16string key;
    std::u16string value;
};

// Every entry a read can find, in file order: the first section of each name (later ones of
// the same name are never read), the first key of each name in it. Lines a read can never
// reach (a section or key name with a NUL, keys outside a section, comments) are left out.
std::vector<ProfileEntry> ListProfileEntries(std::string_view contents);

// The contents without any line of key in any section of that name (also those a read never
// reaches, and names with NUL bytes in them), every other byte kept; *removed (when given)
// counts the lines taken out. For copies that must not carry a secret along.
std::string WithoutProfileKey(std::string_view contents, std::u16string_view section, std::u16string_view key,
                              size_t* removed = nullptr);

// New UTF-8 contents that start with `header` (whole lines, may be empty) and hold exactly
// these entries, each one written so that a read gives back the same value (quoted where
// blanks at its ends or quotes around it would otherwise be lost; a carriage return inside a
// value is dropped). Entries that no file can hold (see IsStorableProfileEntry) are left out.
std::string ProfileBytesOf(std::string_view header, const std::vector<ProfileEntry>& entries);

// Read-modify-write of a whole file under the same lock and with the same atomic replacement
// as a write. transform gets the current contents ("" for a missing file) and returns the
// new contents, or no result to leave the file as it is. A new file gets mode newFileMode.
bool RewriteProfileFile(const std::string& path,
                        const std::function<std::optional<std::string>(std::string_view)>& transform,
                        mode_t newFileMode, std::string* error = nullptr);

// Whether a write of these texts keeps the file's line structure and finds its key again:
// no line breaks or NUL in any of them (a value with a line break would add lines, even
// sections, of its own to the file), and a key that is not empty, has no '=', does not
// start with '[' or ';' and has no white space at its ends.
bool IsStorableProfileEntry(std::u16string_view section, std::u16string_view key, std::u16string_view value);
