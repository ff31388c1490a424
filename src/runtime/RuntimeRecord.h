// The game's runtime as one run of the client sees it: which version, where it lives, where
// its archive comes from, and the portal root its login session belongs to. A value, made once
// from the settings read at start; it keeps no defaults of its own, so every part of a run
// sees the settings' values.
//
// Runtime layout: <data>/Game/Common/cef/<version>/ holds PluginWeb.so, cef_render, Core/
// and cache/. The install unpacks into the root folder.
//
// Without a data folder, or with a version that is not a plain folder name, the version
// folder, library and core paths and the download address are empty: nothing is downloaded or
// loaded. Any thread may read a record; nothing here fails.
#pragma once

#include <string>
#include <string_view>

#include "config/Settings.h"

struct RuntimeRecord {
    std::u16string version;  // [cef] ver
    // The portal's root address the login session belongs to: [portal] root1 for the brand
    // portal, root2 otherwise.
    std::u16string cookieRoot;
    std::u16string downloadUrl;
    // Lower-case hex SHA-256 of the archive at downloadUrl (cef.ini, key "<comp>_sha256");
    // empty when none is configured, and then no download may be trusted.
    std::u16string downloadSha256;
    std::u16string rootFolder;  // ends with '/'; empty when there is no data folder
    std::u16string versionFolder;
    std::u16string libraryPath;
    std::u16string coreFolder;  // ends with '/'

    // Takes [cef] ver, [game] comp, the portal roots and cef.ini's archive, and builds every
    // path.
    static RuntimeRecord FromSettings(const ClientSettings& settings);

    // Whether the plug-in's library is on disk inside a real version folder.
    bool LibraryExists() const;
};

// A name that can only mean one folder below the runtime root: not empty, not "." or "..",
// no separator or control character, at most 64 characters.
bool IsPlainFolderName(std::u16string_view name);

// The library file of the plug-in inside its version folder.
inline constexpr char16_t kPluginLibraryName[] = u"PluginWeb.so";
// The sub-path of the runtime root below the user's data folder.
inline constexpr char16_t kRuntimeSubPath[] = u"Game/Common/cef/";
