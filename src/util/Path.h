// File-system helpers. Paths are UTF-16 on the interface and UTF-8 towards the OS; '/'
// separates their parts. Results, never exceptions.
#pragma once

#include <string>
#include <string_view>

// False for an empty path or when the path cannot be examined.
bool IsDirectory(std::u16string_view path);
bool IsDirectory(const char16_t* path);
// True when the folder exists afterwards; creates every missing parent. A trailing '/' is
// allowed. False when a part of the path is a file or cannot be created.
bool CreateDirectoryRecursive(std::u16string_view path);
// The user's data folder ($XDG_DATA_HOME, else ~/.local/share) joined with subPath by one
// '/'. Empty when there is no such folder or the result is longer than 259 characters.
std::u16string GetRoamingAppDataPath(std::u16string_view subPath);
// Whether a file (of any kind) exists at path.
bool PathFileExists(std::u16string_view path);
// The user's home folder: $HOME when it is an absolute path, else the user database's (also
// only when absolute); empty when neither answers.
std::string HomeDir();
// The folder of the running executable (from /proc/self/exe), without a trailing '/'.
std::string ExecutableDir();
