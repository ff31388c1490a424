#include "util/Path.h"

#include "util/Log.h"
#include "util/Text.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

// The longest path the roaming-data helper hands out, as callers size their buffers.
constexpr size_t kMaxRoamingPath = 259;

std::string ToOsPath(std::u16string_view path) { return WideToAnsi(path); }

// $XDG_DATA_HOME when it is an absolute path (the base-directory rules ignore a relative
// one), else ~/.local/share.
std::string DataHome()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const std::string home = HomeDir();
    if (home.empty())
        return {};
    return home + "/.local/share";
}

}  // namespace

std::string HomeDir()
{
    // A relative HOME would put the data folder, and the plug-in loaded from it, wherever the
    // working directory happens to be: it is ignored, as the base-directory rules ignore a
    // relative XDG path.
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return home;
    if (home && *home) {
        static std::once_flag warned;
        std::call_once(warned, [&] { LogWarning("HOME is no absolute path (%s): ignored", home); });
    }
    // No usable HOME in the environment (a service, a stripped test run): ask the user
    // database, whose answer must be absolute as well.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

bool IsDirectory(std::u16string_view path)
{
    if (path.empty())
        return false;
    struct stat info;
    if (stat(ToOsPath(path).c_str(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode);
}

bool IsDirectory(const char16_t* path) { return path ? IsDirectory(std::u16string_view(path)) : false; }

bool CreateDirectoryRecursive(std::u16string_view path)
{
    if (path.empty())
        return false;
    const std::string osPath = ToOsPath(path);
    if (mkdir(osPath.c_str(), 0777) == 0)
        return true;
    // Something already there counts only when it is a folder: a file of that name means
    // the folder cannot exist, and saying otherwise would let callers write into nothing.
    if (errno == EEXIST)
        return IsDirectory(path);
    if (errno != ENOENT)
        return false;
    const size_t slash = path.rfind(u'/');
    if (slash == std::u16string_view::npos || slash == 0)
        return false;
    if (!CreateDirectoryRecursive(path.substr(0, slash)))
        return false;
    if (mkdir(osPath.c_str(), 0777) == 0)
        return true;
    return errno == EEXIST && IsDirectory(path);
}

std::u16string GetRoamingAppDataPath(std::u16string_view subPath)
{
    std::string base = DataHome();
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (base.empty())
        return {};
    while (!subPath.empty() && subPath.front() == u'/')
        subPath.remove_prefix(1);
    std::u16string result = Utf8ToWide(base);
    if (!subPath.empty()) {
        if (result.back() != u'/')
            result.push_back(u'/');
        result.append(subPath);
    }
    if (result.size() > kMaxRoamingPath)
        return {};
    return result;
}

bool PathFileExists(std::u16string_view path)
{
    if (path.empty())
        return false;
    struct stat info;
    return lstat(ToOsPath(path).c_str(), &info) == 0;
}

std::string ExecutableDir()
{
    std::vector<char> buffer(4096);
    while (true) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return {};
        if (static_cast<size_t>(length) < buffer.size()) {
            std::string path(buffer.data(), static_cast<size_t>(length));
            const size_t slash = path.rfind('/');
            if (slash == std::string::npos)
                return {};
            return slash == 0 ? "/" : path.substr(0, slash);
        }
        buffer.resize(buffer.size() * 2);
    }
}
