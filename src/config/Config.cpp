#include "config/Config.h"

#include "config/ProfileFile.h"
#include "util/Log.h"
#include "util/Path.h"
#include "util/Text.h"
#include "util/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace {

// Guards g_testingDir, the cached decision g_decidedFolder / g_decidedUserLayer and the user
// files already checked for an older version's copy.
// Configuration is used from the main thread, but tests and tools may switch folders while
// a helper thread reads, and a lock costs nothing next to file I/O.
std::mutex g_configDirLock;
std::string g_testingDir;
std::string g_decidedFolder;
bool g_decidedUserLayer = false;
std::set<std::string> g_migrationChecked;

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
// Settings in layers. A client installed system-wide (/usr/lib/kelp-client) cannot write
// beside itself, yet it must keep the saved account name. It then keeps the user's own
// config.ini in the user's configuration folder, holding only what the client writes, and
// reads each key there first and in the installed config.ini otherwise: what a package
// update changes in the installed file (portal addresses, runtime version) reaches every
// user, and the user's own keys still win. The other profile files are never written and
// stay beside the executable.

// The first line of a user file written by this version. A user file without it comes from
// an older version, which copied the whole installed file there (see MigrateOlderCopy).
// Where an older version kept the password in plain text; the keyring takes it from there
// (config/Credentials.h).
constexpr std::u16string_view kUserSection = u"user";
constexpr std::u16string_view kPlainPasswordKey = u"pass";

constexpr std::string_view kUserFileMark = "; kelp-client: this user's own settings.";
constexpr std::string_view kUserFileHeader =
        "; kelp-client: this user's own settings. Each key here overrides the same key of the\n"
        "; installed config.ini beside the program; the client writes only [user] name.\n";

// Only a folder that exists and refuses us counts as read-only: for a missing folder the
// write fails and says so, as it always did, instead of quietly moving elsewhere. The
// effective ids decide, as they do for the write itself.
bool FolderRefusesWrites(const std::string& folder)
{
    if (folder.empty() || faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0)
        return false;
    return errno == EACCES || errno == EROFS || errno == EPERM;
}

// Decided once per folder, like the path itself: a run does not switch between layouts.
bool UsesUserLayer(const std::string& folder)
{
    std::lock_guard<std::mutex> guard(g_configDirLock);
    if (folder != g_decidedFolder) {
        g_decidedFolder = folder;
        g_decidedUserLayer = FolderRefusesWrites(folder);
    }
    return g_decidedUserLayer;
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

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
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

// The whole of a small file; empty when it cannot be read. Non-blocking, so that a FIFO in
// the file's place cannot stall the caller.
std::string ReadSmallFile(const std::string& path)
{
    UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info;
    if (!in || fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    std::string contents;
    char buffer[8192];
    while (true) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0 ? contents : std::string();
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

// Creates path with contents, mode 0600, whole or not at all: written to a temporary file
// beside it and linked into place, so that a file another instance made at the same moment
// (and may have written to already) is kept rather than replaced. True also when path
// already exists; then *created stays false.
bool CreatePrivateFile(const std::string& path, std::string_view contents, std::string* error, bool* created = nullptr)
{
    std::string temp = path + ".XXXXXX";
    UniqueFd out(mkostemp(temp.data(), O_CLOEXEC));  // mode 0600: the file holds the account name
    if (!out) {
        *error = "cannot create a file beside " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = WriteWhole(out.get(), contents) && fsync(out.get()) == 0;
    const int writeError = errno;
    if (!written || !out.Close()) {
        *error = "cannot write " + temp + ": " + std::strerror(written ? errno : writeError);
        ::unlink(temp.c_str());
        return false;
    }
    const bool linked = ::link(temp.c_str(), path.c_str()) == 0;
    const int linkError = errno;
    ::unlink(temp.c_str());
    if (!linked && linkError != EEXIST) {
        *error = "cannot create " + path + ": " + std::strerror(linkError);
        return false;
    }
    if (created)
        *created = linked;
    return true;
}

// "<path>.<what>-<UTC time>" that does not exist yet (the process id added when one does).
std::string AsideName(const std::string& path, const char* what)
{
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (gmtime_r(&now, &utc))
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    std::string aside = path + "." + what + "-" + stamp;
    if (Exists(aside))
        aside += "-" + std::to_string(getpid());
    return aside;
}

std::string EntryName(const ProfileEntry& entry)
{
    return "[" + WideToUtf8(entry.section) + "] " + WideToUtf8(entry.key);
}

bool HasUserFileMark(std::string_view contents)
{
    if (contents.starts_with("\xEF\xBB\xBF"))
        contents.remove_prefix(3);
    return contents.starts_with(kUserFileMark);
}

// A user file from an older version is a whole copy of the installed config.ini as it was
// then, and would hold every deployment value at that version's state for good. Once, it is
// reduced to what the installed file cannot provide: section [user] (what the client writes)
// and keys the installed file does not have (the user's own additions, or values a later
// package dropped: kept, since nothing can tell them apart). Keys the installed file has are
// taken out, into "config.ini.older-<time>" beside it for whoever edited one on purpose; the
// password an old version may have left in [user] stays for the keyring to take and never
// goes into that file. A file that cannot be rewritten stays as it is and still overrides
// key by key.
void MigrateOlderCopy(const std::string& installed, const std::string& user)
{
    if (!Exists(user))
        return;
    std::vector<ProfileEntry> moved;
    std::string aside;
    std::string error;
    const auto transform = [&](std::string_view contents) -> std::optional<std::string> {
        if (HasUserFileMark(contents))
            return std::nullopt;
        const std::vector<ProfileEntry> installedEntries = ListProfileEntries(ReadSmallFile(installed));
        const auto installedHas = [&](const ProfileEntry& entry) {
            return std::any_of(installedEntries.begin(), installedEntries.end(), [&](const ProfileEntry& e) {
                return EqualsNoCase(e.section, entry.section) && EqualsNoCase(e.key, entry.key);
            });
        };
        std::vector<ProfileEntry> kept;
        for (ProfileEntry& entry : ListProfileEntries(contents)) {
            if (EqualsNoCase(entry.section, u"user") || !installedHas(entry))
                kept.push_back(std::move(entry));
            else
                moved.push_back(std::move(entry));
        }
        if (!moved.empty()) {
            aside = AsideName(user, "older");
            const std::string asideBytes =
                    ProfileBytesOf("; Values of an older kelp-client's copy of config.ini that the installed\n"
                                   "; config.ini provides now. Copy a key into config.ini to keep using it.\n",
                                   moved);
            if (!CreatePrivateFile(aside, asideBytes, &error))
                return std::nullopt;
        }
        return ProfileBytesOf(kUserFileHeader, kept);
    };
    if (!RewriteProfileFile(user, transform, 0600, &error) || !error.empty()) {
        LogError("cannot reduce %s to this user's own settings: %s", user.c_str(), error.c_str());
        return;
    }
    if (moved.empty())
        return;
    std::string names;
    for (const ProfileEntry& entry : moved)
        names += (names.empty() ? "" : ", ") + EntryName(entry);
    LogWarning("%s was a whole copy of an older config.ini: %s now come from %s; the copy's values are kept in %s",
               user.c_str(), names.c_str(), installed.c_str(), aside.c_str());
}

struct ConfigFiles {
    std::string installed;  // beside the executable
    bool layered = false;  // the folder refuses writes: the user's file comes first
    std::string user;  // the user's file (made or not); empty without a home folder
};

ConfigFiles LocateConfigFiles()
{
    const std::string folder = ConfigFolder();
    ConfigFiles files{JoinPath(folder, "config.ini"), false, {}};
    if (!UsesUserLayer(folder))
        return files;
    files.layered = true;
    const std::string userFolder = UserConfigFolder();
    if (userFolder.empty())
        return files;
    files.user = JoinPath(userFolder, "config.ini");
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(g_configDirLock);
        first = g_migrationChecked.insert(files.user).second;
    }
    if (first)
        MigrateOlderCopy(files.installed, files.user);
    return files;
}

// The user's file before its first write: the folder (0700) and the file with its mark
// (0600), so that the account name is never readable by others.
bool PrepareUserFile(const std::string& user, std::string* error)
{
    if (Exists(user))
        return true;
    bool created = false;
    if (!MakePrivateFolder(FolderOf(user), error) || !CreatePrivateFile(user, kUserFileHeader, error, &created))
        return false;
    if (created)
        LogInfo("the program's folder is read-only: this user's settings are kept in %s", user.c_str());
    return true;
}

// A config.ini that no text file of ours looks like: NUL bytes outside a UTF-16 file.
bool IsDamaged(std::string_view contents)
{
    const bool utf16 = contents.size() >= 2 && ((contents[0] == '\xFF' && contents[1] == '\xFE') ||
                                                (contents[0] == '\xFE' && contents[1] == '\xFF'));
    return !utf16 && contents.find('\0') != std::string_view::npos;
}

// Before a write into a damaged config.ini. A file with NUL bytes (a crash while it was
// written, a disk fault) is kept as "config.ini.corrupt-<UTC time>" for whoever looks into
// the fault, and the file is rewritten with every value a read could still find in it, so a
// save never loses the portal addresses and the rest; the damaged lines and the comments
// stay in the kept file only. Something in the file's place that is no file at all (a
// folder, a device) holds nothing to keep: it is moved aside whole and the write starts a new
// file. Files in an older code page or with stray bytes are no such case: their lines are
// readable and edited in place as always.
bool RepairBeforeWrite(const std::string& path, std::string_view header, std::string* error)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return true;  // missing: the write makes a new one
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
        const std::string aside = AsideName(path, "corrupt");
        if (::rename(path.c_str(), aside.c_str()) == 0)
            LogWarning("%s is not a settings file; kept as %s, settings start anew", path.c_str(), aside.c_str());
        else if (errno != ENOENT)  // ENOENT: another instance moved it a moment ago
            LogError("%s is not a settings file and cannot be moved aside: %s", path.c_str(), std::strerror(errno));
        return true;
    }
    std::string aside;
    size_t passwordLines = 0;
    const bool rewritten = RewriteProfileFile(
            path,
            [&](std::string_view contents) -> std::optional<std::string> {
                if (!IsDamaged(contents))
                    return std::nullopt;
                aside = AsideName(path, "corrupt");
                // A password an older version left in the file is moved to the keyring from
                // config.ini alone; a copy beside it would keep it in plain text for good.
                const std::string kept = WithoutProfileKey(contents, kUserSection, kPlainPasswordKey, &passwordLines);
                if (!CreatePrivateFile(aside, kept, error)) {
                    aside.clear();
                    return std::nullopt;
                }
                return ProfileBytesOf(header, ListProfileEntries(contents));
            },
            0644, error);
    if (!rewritten || !error->empty())
        return false;
    if (!aside.empty())
        LogWarning("%s was damaged (NUL bytes): kept as %s; the values that could be read stay", path.c_str(),
                   aside.c_str());
    if (!aside.empty() && passwordLines != 0)
        LogWarning("%s leaves out [user] pass (%zu line(s)): a saved password belongs in the keyring only",
                   aside.c_str(), passwordLines);
    return true;
}

// A write (value) or removal (no value) in the file writes go to.
bool ChangeConfig(std::u16string_view section, std::u16string_view key, std::optional<std::u16string_view> value)
{
    const ConfigFiles files = LocateConfigFiles();
    std::string path = files.installed;
    std::string error;
    bool ok = true;
    std::string_view header;
    if (files.layered) {
        path = files.user;
        header = kUserFileHeader;
        if (path.empty()) {
            error = "no home folder for the settings of a read-only installation";
            ok = false;
        } else if (!value && !Exists(path)) {
            return true;  // nothing of this user's to remove
        } else {
            ok = PrepareUserFile(path, &error);
        }
    }
    ok = ok && RepairBeforeWrite(path, header, &error);
    ok = ok && (value ? WriteProfileString(path, section, key, *value, &error)
                      : DeleteProfileKey(path, section, key, &error));
    if (!ok) {
        // The value is left out on purpose: it may be a credential.
        LogError("cannot %s [%s] %s: %s", value ? "save" : "remove", WideToUtf8(section).c_str(),
                 WideToUtf8(key).c_str(), error.c_str());
    }
    return ok;
}

}  // namespace

std::string ConfigIniPath()
{
    const ConfigFiles files = LocateConfigFiles();
    return files.layered && !files.user.empty() ? files.user : files.installed;
}

void SetConfigDirForTesting(std::string dir)
{
    std::lock_guard<std::mutex> guard(g_configDirLock);
    g_testingDir = std::move(dir);
}

std::u16string GetConfigString(std::u16string_view section, std::u16string_view key, std::u16string_view defaultValue)
{
    const ConfigFiles files = LocateConfigFiles();
    if (files.layered) {
        if (std::optional<std::u16string> own = FindProfileString(files.user, section, key))
            return *own;
    }
    return ReadProfileString(files.installed, section, key, defaultValue);
}

bool SetConfigString(std::u16string_view section, std::u16string_view key, std::u16string_view value)
{
    return ChangeConfig(section, key, value);
}

bool DeleteConfigString(std::u16string_view section, std::u16string_view key)
{
    return ChangeConfig(section, key, std::nullopt);
}

std::u16string GetModuleIniString(std::u16string_view fileName, std::u16string_view section, std::u16string_view key,
                                  std::u16string_view defaultValue)
{
    return ReadProfileString(JoinPath(ConfigFolder(), WideToUtf8(fileName)), section, key, defaultValue);
}
