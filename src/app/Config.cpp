#include "app/Config.h"

#include "app/ProfileFile.h"
#include "util/Log.h"
#include "util/Path.h"
#include "util/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

namespace {

// Guards g_testingDir and the cached decision g_decidedFolder / g_decidedUserCopy.
// Configuration is used from the main thread, but tests and tools may switch folders while
// a helper thread reads, and a lock costs nothing next to file I/O.
std::mutex g_configDirLock;
std::string g_testingDir;
std::string g_decidedFolder;
bool g_decidedUserCopy = false;

// The executable does not move during a run, so its folder is looked up once.
const std::string& ExecutableFolder()
{
    static const std::string folder = ExecutableDir();
    return folder;
}

std::string ConfigFolder()
{
    std::lock_guard<std::mutex> guard(g_configDirLock);
    return g_testingDir.empty() ? ExecutableFolder() : g_testingDir;
}

std::string JoinPath(const std::string& folder, std::string_view name)
{
    if (folder.empty())
        return {};
    if (folder.back() == '/')
        return folder + std::string(name);
    return folder + "/" + std::string(name);
}

// ---------------------------------------------------------------------------------------
// The user's own copy of config.ini. A client installed system-wide (/usr/lib/kelp-client)
// cannot write beside itself, yet it must keep the saved account name; it then keeps a copy
// of the deployed config.ini in the user's configuration folder and uses that for all of
// config.ini. The other profile files are never written and stay beside the executable.

// Only a folder that exists and refuses us counts as read-only: for a missing folder the
// write fails and says so, as it always did, instead of quietly moving elsewhere. The
// effective ids decide, as they do for the write itself.
bool FolderRefusesWrites(const std::string& folder)
{
    if (folder.empty() || faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0)
        return false;
    return errno == EACCES || errno == EROFS || errno == EPERM;
}

// Decided once per folder, like the path itself: a run does not switch between two files.
bool UsesUserCopy(const std::string& folder)
{
    std::lock_guard<std::mutex> guard(g_configDirLock);
    if (folder != g_decidedFolder) {
        g_decidedFolder = folder;
        g_decidedUserCopy = FolderRefusesWrites(folder);
    }
    return g_decidedUserCopy;
}

// $XDG_CONFIG_HOME/kelp-client when that variable is an absolute path (the base-directory
// rules ignore a relative one), else ~/.config/kelp-client; empty without a home folder.
std::string UserConfigFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg && xdg[0] == '/')
        base = xdg;
    else if (const std::string home = HomeDir(); !home.empty())
        base = home + "/.config";
    else
        return {};
    return JoinPath(base, "kelp-client");
}

bool Exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// Creates folder and its missing parents, private to the user as the base-directory rules
// ask for configuration folders.
bool MakePrivateFolder(const std::string& folder, std::string* error)
{
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        struct stat info;
        if (stat(part.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                *error = part + " is not a folder";
                return false;
            }
        } else if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = "cannot create " + part + ": " + std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos)
            return true;
    }
}

// Closes its descriptor on every path.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    bool Close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_;
};

bool ReadWhole(int fd, std::string& contents)
{
    char buffer[8192];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        contents.append(buffer, static_cast<size_t>(got));
    }
}

bool WriteWhole(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t put = ::write(fd, data.data(), data.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(put));
    }
    return true;
}

// Copies the deployed file to a temporary file beside the copy and links it into place, so
// that the copy appears whole or not at all, and a copy that another instance made at the
// same moment (and may have written to already) is kept rather than replaced.
bool SeedUserCopy(const std::string& deployed, const std::string& userCopy, std::string* error)
{
    std::string contents;
    {
        // Non-blocking, so that a FIFO in the file's place cannot stall the caller.
        Fd in(::open(deployed.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!in || !ReadWhole(in.get(), contents)) {
            *error = "cannot read " + deployed + ": " + std::strerror(errno);
            return false;
        }
    }
    std::string temp = userCopy + ".XXXXXX";
    Fd out(mkostemp(temp.data(), O_CLOEXEC));  // mode 0600: the file holds the account name
    if (!out) {
        *error = "cannot create a file beside " + userCopy + ": " + std::strerror(errno);
        return false;
    }
    const bool written = WriteWhole(out.get(), contents) && fsync(out.get()) == 0;
    const int writeError = errno;
    if (!written || !out.Close()) {
        *error = "cannot write " + temp + ": " + std::strerror(written ? errno : writeError);
        ::unlink(temp.c_str());
        return false;
    }
    const bool linked = ::link(temp.c_str(), userCopy.c_str()) == 0 || errno == EEXIST;
    const int linkError = errno;
    ::unlink(temp.c_str());
    if (!linked) {
        *error = "cannot create " + userCopy + ": " + std::strerror(linkError);
        return false;
    }
    return true;
}

// Where config.ini is read and where it is written. Normally both are the deployed file.
// With the user's copy, reads take the deployed file until the copy exists (the same values
// a fresh copy would hold), and the first write makes the copy. When the copy cannot be
// made there is no place to write: writing a new file would hide every deployed setting.
struct ConfigIniPaths {
    std::string read;
    std::string write;  // empty: writes fail with `error`
    std::string error;
};

ConfigIniPaths LocateConfigIni(bool forWriting)
{
    const std::string folder = ConfigFolder();
    const std::string deployed = JoinPath(folder, "config.ini");
    if (!UsesUserCopy(folder))
        return {deployed, deployed, {}};
    const std::string userFolder = UserConfigFolder();
    if (userFolder.empty())
        return {deployed, {}, "no home folder for the settings of a read-only installation"};
    const std::string userCopy = JoinPath(userFolder, "config.ini");
    if (Exists(userCopy))
        return {userCopy, userCopy, {}};
    if (!forWriting)
        return {Exists(deployed) ? deployed : userCopy, userCopy, {}};
    std::string error;
    if (!MakePrivateFolder(userFolder, &error))
        return {deployed, {}, error};
    if (Exists(deployed)) {
        if (!SeedUserCopy(deployed, userCopy, &error))
            return {deployed, {}, error};
        LogInfo("%s is read-only: settings are kept in %s", folder.c_str(), userCopy.c_str());
    }
    return {userCopy, userCopy, {}};
}

// A config.ini that no edit can make sense of: not a regular file (a folder, a device), or
// bytes that no text file of ours holds (NUL outside a UTF-16 file). Reads of it already give
// the defaults. Narrow on purpose: a file in an older code page still has readable keys, and
// one that cannot be read at all is left to the write, which fails without touching it.
bool IsCorruptConfig(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return false;  // missing: the write makes a new one
    if (!S_ISREG(info.st_mode))
        return true;
    Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    std::string contents;
    if (!in || !ReadWhole(in.get(), contents))
        return false;
    const bool utf16 = contents.size() >= 2 && ((contents[0] == '\xFF' && contents[1] == '\xFE') ||
                                                (contents[0] == '\xFE' && contents[1] == '\xFF'));
    return !utf16 && contents.find('\0') != std::string::npos;
}

// Before the first write into a corrupt config.ini the file is renamed to
// "config.ini.corrupt-<UTC time>" beside it, so that whoever looks into the fault finds it
// as it was, and the write starts a new file instead of failing on every run.
void KeepCorruptConfigAside(const std::string& path)
{
    if (path.empty() || !IsCorruptConfig(path))
        return;
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (gmtime_r(&now, &utc))
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    std::string aside = path + ".corrupt-" + stamp;
    if (Exists(aside))
        aside += "-" + std::to_string(getpid());
    if (::rename(path.c_str(), aside.c_str()) == 0)
        LogWarning("%s is not a settings file; kept as %s, settings start anew", path.c_str(), aside.c_str());
    else if (errno != ENOENT)  // ENOENT: another instance moved it a moment ago
        LogError("%s is not a settings file and cannot be moved aside: %s", path.c_str(), std::strerror(errno));
}

}  // namespace

std::string ConfigIniPath()
{
    ConfigIniPaths paths = LocateConfigIni(false);
    return paths.write.empty() ? paths.read : paths.write;
}

void SetConfigDirForTesting(std::string dir)
{
    std::lock_guard<std::mutex> guard(g_configDirLock);
    g_testingDir = std::move(dir);
}

std::u16string GetConfigString(std::u16string_view section, std::u16string_view key,
                               std::u16string_view defaultValue)
{
    return ReadProfileString(LocateConfigIni(false).read, section, key, defaultValue);
}

bool SetConfigString(std::u16string_view section, std::u16string_view key, std::u16string_view value)
{
    const ConfigIniPaths paths = LocateConfigIni(true);
    KeepCorruptConfigAside(paths.write);
    std::string error = paths.error;
    if (!paths.write.empty() && WriteProfileString(paths.write, section, key, value, &error))
        return true;
    // The value is left out on purpose: it may be a credential.
    LogError("cannot save [%s] %s: %s", WideToUtf8(section).c_str(),
                 WideToUtf8(key).c_str(), error.c_str());
    return false;
}

bool DeleteConfigString(std::u16string_view section, std::u16string_view key)
{
    const ConfigIniPaths paths = LocateConfigIni(true);
    KeepCorruptConfigAside(paths.write);
    std::string error = paths.error;
    if (!paths.write.empty() && DeleteProfileKey(paths.write, section, key, &error))
        return true;
    LogError("cannot remove [%s] %s: %s", WideToUtf8(section).c_str(),
                 WideToUtf8(key).c_str(), error.c_str());
    return false;
}

std::u16string GetModuleIniString(std::u16string_view fileName, std::u16string_view section,
                                  std::u16string_view key, std::u16string_view defaultValue)
{
    return ReadProfileString(JoinPath(ConfigFolder(), WideToUtf8(fileName)), section, key, defaultValue);
}
