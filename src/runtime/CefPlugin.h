// The process-wide record of the Chromium plug-in: its settings (config.ini, cef.ini), where
// its runtime lives, whether it is loaded, and the hand-over of a login cookie to it.
//
// Runtime layout: <data>/Game/Common/cef/<version>/ holds PluginWeb.so, cef_render, Core/
// and cache/. The download of the runtime (the login window's) unpacks into the root folder.
//
// Main thread only; the record itself is created on first use (thread-safe). Every failure
// of Load is silent: it answers false and the callers decide what the user sees.
#pragma once

#include <string>
#include <string_view>

#include "config/Settings.h"
#include "dm/DMRefNum.h"

namespace DM {
class DMApp;
class IPluginWeb;
}  // namespace DM

class CefPlugin {
public:
    static CefPlugin& Instance();

    // Takes its settings ([cef] ver, [game] comp, the portal roots and cef.ini's archive)
    // and builds every path; never fails.
    void ReadSettings(const ClientSettings& settings);
    // Loads and starts the plug-in; true at once when it is loaded already.
    bool Load(DM::DMApp& app);
    bool IsLoaded() const { return static_cast<bool>(web_); }
    bool DllExists() const;
    // The portal code is the brand word "Kelp" (case-sensitive).
    bool IsBrandComp() const;
    // Hands the login session to the engine: cookies are Set-Cookie header values, one a
    // line, as the login engine's store holds them for address (IDUIWebEngine::
    // ReadStoredCookies). Only while IsLoaded.
    void SetCookie(const std::u16string& address, const std::u16string& cookies);
    // The portal's root address the login session belongs to: [portal] root1 for the brand
    // portal, root2 otherwise.
    const std::u16string& CookieRootAddress() const { return cookieRoot_; }

    const std::u16string& Version() const { return version_; }
    const std::u16string& Comp() const { return comp_; }
    std::u16string DownloadUrl() const { return downloadUrl_; }
    // Lower-case hex SHA-256 of the archive at DownloadUrl (cef.ini, key "<comp>_sha256");
    // empty when none is configured, and then no download may be trusted.
    std::u16string DownloadSha256() const { return downloadSha256_; }
    // Ends with '/'; empty when there is no data folder. Without one, or with a version that
    // is not a plain folder name, the version folder, library and core paths and the
    // download address are empty: nothing is downloaded or loaded.
    std::u16string RootFolder() const { return rootFolder_; }
    const std::u16string& VersionFolder() const { return versionFolder_; }
    const std::u16string& LibraryPath() const { return libraryPath_; }
    const std::u16string& CoreFolder() const { return coreFolder_; }

private:
    CefPlugin() = default;
    ~CefPlugin() = default;
    CefPlugin(const CefPlugin&) = delete;
    CefPlugin& operator=(const CefPlugin&) = delete;

    DM::DMSmartPtrT<DM::IPluginWeb> web_;  // non-null exactly while the plug-in is loaded
    std::u16string version_ = u"49";
    std::u16string comp_ = u"Kelp";
    std::u16string cookieRoot_;
    std::u16string downloadUrl_;
    std::u16string downloadSha256_;
    std::u16string rootFolder_;
    std::u16string versionFolder_;
    std::u16string libraryPath_;
    std::u16string coreFolder_;
};

// A name that can only mean one folder below the runtime root: not empty, not "." or "..",
// no separator or control character, at most 64 characters.
bool IsPlainFolderName(std::u16string_view name);

// The library file of the plug-in inside its version folder.
inline constexpr char16_t kPluginLibraryName[] = u"PluginWeb.so";
// The sub-path of the runtime root below the user's data folder.
inline constexpr char16_t kRuntimeSubPath[] = u"Game/Common/cef/";
