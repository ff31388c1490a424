/*
 * Loads the Chromium web plug-in through the app, asks the loaded library for a web object by its
 * create symbol, points that object's command-line switches at the record's version folder and
 * starts it with the core folder and the shared CefExternal instance. web_ is the only state: Load
 * does nothing more once it is set, and SetCookie has no effect until then.
 */
#include "runtime/CefPlugin.h"

#include <memory>
#include <utility>

#include "dm/DMApp.h"
#include "dm/IPluginWeb.h"
#include "util/Log.h"
#include "util/Text.h"
#include "webview/CefExternal.h"

CefPlugin::CefPlugin(RuntimeRecord record) : record_(std::move(record)) {}

CefPlugin::~CefPlugin() = default;

bool CefPlugin::Load(DM::DMApp& app)
{
    // A second call after success neither reloads the library nor sets the switches again.
    if (web_)
        return true;
    if (!DllExists())
        return false;
    const std::u16string& libraryPath = record_.libraryPath;
    DM::DMPluginLibrary library;
    if (app.LoadPlugin(libraryPath.c_str(), library) != 0) {
        LogWarning("plug-in: cannot load %s", WideToUtf8(libraryPath).c_str());
        return false;
    }
    auto create = reinterpret_cast<DM::DMWebCreateFn>(library.Symbol(DM::DM_WEB_CREATE_SYMBOL));
    if (!create) {
        // Loaded into the UI library, but without a web object it does not count as loaded.
        LogWarning("plug-in: %s has no %s", WideToUtf8(libraryPath).c_str(), DM::DM_WEB_CREATE_SYMBOL);
        return false;
    }
    DM::IPluginWeb* created = nullptr;
    create(&created);
    if (!created)
        return false;
    // web_ is set here, before the switches and Init, because both are called through it.
    web_ = DM::DMSmartPtrT<DM::IPluginWeb>::Adopt(created);

    const std::u16string& versionFolder = record_.versionFolder;
    // Both paths are the version folder plus a fixed suffix, so a folder "rt/1.2" gives
    // "browser-subprocess-path=rt/1.2/cef_render".
    web_->SetSwitch(u"switchvaluecmdline", (u"browser-subprocess-path=" + versionFolder + u"/cef_render").c_str(),
                    true);
    web_->SetSwitch(u"switchvaluecmdline", (u"dm_cache_path=" + versionFolder + u"/cache").c_str(), true);
    web_->SetSwitch(u"argcmdline", u"enable-gpu", true);
    return web_->Init(true, record_.coreFolder.c_str(), &CefExternal::Instance());
}

void CefPlugin::SetCookie(const std::u16string& address, const std::u16string& cookies)
{
    // Each line of cookies is passed through unchanged, as Set-Cookie lines, for the one address.
    if (web_)
        web_->SetCookie(address.c_str(), cookies.c_str(), DM::kCookieSetCookieLines, false);
}
