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
// other processes' read-modify-write cycles out. A write that fails leaves the old file as
// it was and returns false with a message in `error`.
//
// No function throws; bad input of any kind gives the default or false.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Values are cut to this many UTF-16 units, as a 260-unit buffer holds.
inline constexpr size_t kProfileValueMax = 259;

std::u16string ReadProfileString(const std::string& path, std::u16string_view section,
                                 std::u16string_view key, std::u16string_view defaultValue);

bool WriteProfileString(const std::string& path, std::u16string_view section,
                        std::u16string_view key, std::u16string_view value,
                        std::string* error = nullptr);

// Removes the key's line; true also when there was no such key.
bool DeleteProfileKey(const std::string& path, std::u16string_view section,
                      std::u16string_view key, std::string* error = nullptr);

// The same rules on file contents in memory (no file system): for tools, fuzzing and
// benchmarks.
std::u16string ReadProfileStringFromBytes(std::string_view contents, std::u16string_view section,
                                          std::u16string_view key, std::u16string_view defaultValue);

// The new contents after setting (value present) or removing (no value) the key, or no
// result when the names or the value cannot be stored (see IsStorableProfileEntry).
std::optional<std::string> EditProfileBytes(std::string_view contents, std::u16string_view section,
                                            std::u16string_view key,
                                            std::optional<std::u16string_view> value);

// Whether a write of these texts keeps the file's line structure and finds its key again:
// no line breaks or NUL in any of them (a value with a line break would add lines, even
// sections, of its own to the file), and a key that is not empty, has no '=', does not
// start with '[' or ';' and has no white space at its ends.
bool IsStorableProfileEntry(std::u16string_view section, std::u16string_view key,
                            std::u16string_view value);
