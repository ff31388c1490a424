#include "runtime/RuntimeRecord.h"

#include <sys/stat.h>

#include "util/Log.h"
#include "util/Path.h"
#include "util/Text.h"

RuntimeRecord RuntimeRecord::FromSettings(const ClientSettings& settings)
{
    RuntimeRecord record;
    record.version = settings.cefVersion;
    record.cookieRoot = settings.IsBrandComp() ? settings.root1 : settings.root2;
    record.rootFolder = GetRoamingAppDataPath(kRuntimeSubPath);
    // The version names a folder below the runtime root and nothing else; without a data
    // folder every path would be relative to wherever the client was started. Either way
    // the runtime is neither downloaded nor loaded.
    if (record.rootFolder.empty() || !IsPlainFolderName(record.version)) {
        LogWarning(record.rootFolder.empty()
                           ? "plug-in: no user data folder; the game engine runtime is not used"
                           : "plug-in: [cef] ver is not a plain folder name; the game engine runtime is not used");
        return record;
    }
    record.downloadUrl = settings.coreUrl;
    record.downloadSha256 = AsciiLower(settings.coreSha256);
    record.versionFolder = record.rootFolder + record.version;
    record.libraryPath = record.versionFolder + u"/" + kPluginLibraryName;
    record.coreFolder = record.versionFolder + u"/Core/";
    return record;
}

bool RuntimeRecord::LibraryExists() const
{
    if (libraryPath.empty())
        return false;
    // The version folder itself, not whatever a link in its place points to.
    struct stat info {};
    if (lstat(WideToUtf8(versionFolder).c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    return PathFileExists(libraryPath);
}

bool IsPlainFolderName(std::u16string_view name)
{
    if (name.empty() || name.size() > 64 || name == u"." || name == u"..")
        return false;
    for (char16_t c : name) {
        if (c < 0x20 || c == 0x7f || c == u'/' || c == u'\\')
            return false;
    }
    return true;
}
