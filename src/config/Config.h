// The client's configuration: config.ini (read and written) and the other profile files
// (read only) beside the executable, wherever the program is started from.
//
// When the executable's folder refuses writes (an installation under /usr), config.ini comes
// in two layers: the user's own file, $XDG_CONFIG_HOME/kelp-client/config.ini
// (~/.config/...), holds only what the client writes ([user] name) and whatever the user
// adds; each key is read there first and in the installed config.ini otherwise, and writes
// go to the user's file only. The other profile files are always read beside the executable.
//
// Reads never fail: a missing file, section or key gives the default; a damaged file gives
// every value that can still be read. A write that fails leaves the file as it was, says why
// on stderr and returns false; callers may ignore it. A read-only config.ini beside a
// writable program folder is not replaced: its writes fail.
#pragma once

#include <string>
#include <string_view>

std::u16string GetConfigString(std::u16string_view section, std::u16string_view key, std::u16string_view defaultValue);
bool SetConfigString(std::u16string_view section, std::u16string_view key, std::u16string_view value);
// Removes a key from config.ini; true also when it was not there.
bool DeleteConfigString(std::u16string_view section, std::u16string_view key);

// fileName is relative to the executable's folder ("cef.ini").
std::u16string GetModuleIniString(std::u16string_view fileName, std::u16string_view section, std::u16string_view key,
                                  std::u16string_view defaultValue);

// The full path of the config.ini that writes use: beside the executable, or the user's own
// file (made or not) when that folder is read-only.
std::string ConfigIniPath();

// Makes every function above use dir instead of the executable's folder; an empty dir
// returns to the executable's folder. For tests and tools only.
void SetConfigDirForTesting(std::string dir);
