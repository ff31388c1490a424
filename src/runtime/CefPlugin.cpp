#include "runtime/CefPlugin.h"

#include <sys/stat.h>

#include <memory>

#include "dm/DMApp.h"
#include "dm/IPluginWeb.h"
#include "util/Log.h"
#include "util/Path.h"
#include "util/Text.h"
#include "webview/CefExternal.h"

CefPlugin& CefPlugin::Instance()
{
    static CefPlugin instance;
    return instance;
}

void CefPlugin::ReadSettings(const ClientSettings& settings)
{
    version_ = settings.cefVersion;
    comp_ = settings.comp;
    cookieRoot_ = settings.IsBrandComp() ? settings.root1 : settings.root2;
    downloadUrl_ = settings.coreUrl;
    downloadSha256_ = AsciiLower(settings.coreSha256);
    rootFolder_ = GetRoamingAppDataPath(kRuntimeSubPath);
    // The version names a folder below the runtime root and nothing else; without a data
    // folder every path would be relative to wherever the client was started. Either way
    // the runtime is neither downloaded nor loaded.
    if (rootFolder_.empty() || !IsPlainFolderName(version_)) {
        LogWarning(rootFolder_.empty()
                           ? "plug-in: no user data folder; the game engine runtime is not used"
                           : "plug-in: [cef] ver is not a plain folder name; the game engine runtime is not used");
        downloadUrl_.clear();
        downloadSha256_.clear();
        versionFolder_.clear();
        libraryPath_.clear();
        coreFolder_.clear();
        return;
    }
    versionFolder_ = rootFolder_ + version_;
    libraryPath_ = versionFolder_ + u"/" + kPluginLibraryName;
    coreFolder_ = versionFolder_ + u"/Core/";
}

bool CefPlugin::DllExists() const
{
    if (libraryPath_.empty())
        return false;
    // The version folder itself, not whatever a link in its place points to.
    struct stat info {};
    if (lstat(WideToUtf8(versionFolder_).c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    return PathFileExists(libraryPath_);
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

bool CefPlugin::IsBrandComp() const { return comp_ == u"Kelp"; }

bool CefPlugin::Load(DM::DMApp& app)
{
    if (web_)
        return true;
    if (!DllExists())
        return false;
    DM::DMPluginLibrary library;
    if (app.LoadPlugin(libraryPath_.c_str(), library) != 0) {
        LogWarning("plug-in: cannot load %s", WideToUtf8(libraryPath_).c_str());
        return false;
    }
    auto create = reinterpret_cast<DM::DMWebCreateFn>(library.Symbol(DM::DM_WEB_CREATE_SYMBOL));
    if (!create) {
        // Loaded into the UI library, but without a web object it does not count as loaded.
        LogWarning("plug-in: %s has no %s", WideToUtf8(libraryPath_).c_str(), DM::DM_WEB_CREATE_SYMBOL);
        return false;
    }
    DM::IPluginWeb* created = nullptr;
    create(&created);
    if (!created)
        return false;
    web_ = DM::DMSmartPtrT<DM::IPluginWeb>::Adopt(created);

    web_->SetSwitch(u"switchvaluecmdline", (u"browser-subprocess-path=" + versionFolder_ + u"/cef_render").c_str(),
                    true);
    web_->SetSwitch(u"switchvaluecmdline", (u"dm_cache_path=" + versionFolder_ + u"/cache").c_str(), true);
    web_->SetSwitch(u"argcmdline", u"enable-gpu", true);
    return web_->Init(true, coreFolder_.c_str(), &CefExternal::Instance());
}

void CefPlugin::SetCookie(const std::u16string& address, const std::u16string& cookies)
{
    if (web_)
        web_->SetCookie(address.c_str(), cookies.c_str(), DM::kCookieSetCookieLines, false);
}
