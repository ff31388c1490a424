// The client's configuration: config.ini (read and written) and the other profile files
// (read only) beside the executable, wherever the program is started from.
//
// Reads never fail: a missing file, section or key gives the default. A write that fails
// leaves the file as it was, says why on stderr and returns false; callers may ignore it.
#pragma once

#include <string>
#include <string_view>

std::u16string GetConfigString(std::u16string_view section, std::u16string_view key,
                               std::u16string_view defaultValue);
bool SetConfigString(std::u16string_view section, std::u16string_view key, std::u16string_view value);
// Removes a key from config.ini; true also when it was not there.
bool DeleteConfigString(std::u16string_view section, std::u16string_view key);

// fileName is relative to the executable's folder ("cef.ini").
std::u16string GetModuleIniString(std::u16string_view fileName, std::u16string_view section,
                                  std::u16string_view key, std::u16string_view defaultValue);

// The full path of config.ini, built once from the executable's folder.
std::string ConfigIniPath();

// Makes every function above use dir instead of the executable's folder; an empty dir
// returns to the executable's folder. For tests and tools only.
void SetConfigDirForTesting(std::string dir);
