#include "app/Config.h"

#include "app/ProfileFile.h"
#include "util/Log.h"
#include "util/Path.h"
#include "util/Text.h"

#include <mutex>

namespace {

// Guards g_testingDir. Configuration is used from the main thread, but tests and tools may
// switch folders while a helper thread reads, and a lock costs nothing next to file I/O.
std::mutex g_configDirLock;
std::string g_testingDir;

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

}  // namespace

std::string ConfigIniPath()
{
    return JoinPath(ConfigFolder(), "config.ini");
}

void SetConfigDirForTesting(std::string dir)
{
    std::lock_guard<std::mutex> guard(g_configDirLock);
    g_testingDir = std::move(dir);
}

std::u16string GetConfigString(std::u16string_view section, std::u16string_view key,
                               std::u16string_view defaultValue)
{
    return ReadProfileString(ConfigIniPath(), section, key, defaultValue);
}

bool SetConfigString(std::u16string_view section, std::u16string_view key, std::u16string_view value)
{
    std::string error;
    if (WriteProfileString(ConfigIniPath(), section, key, value, &error))
        return true;
    // The value is left out on purpose: it may be a credential.
    LogError("cannot save [%s] %s: %s", WideToUtf8(section).c_str(),
                 WideToUtf8(key).c_str(), error.c_str());
    return false;
}

bool DeleteConfigString(std::u16string_view section, std::u16string_view key)
{
    std::string error;
    if (DeleteProfileKey(ConfigIniPath(), section, key, &error))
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
