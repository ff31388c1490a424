// What a window may ask of the session's game runtime, and how it hears of the runtime's
// install: the few calls the login window needs, not the installer or the plug-in themselves.
// The session's GameRuntime (GameRuntime.h) serves both.
#pragma once

#include <string>

#include "runtime/CoreInstallReport.h"

// Receives the install's reports. Called on the installer's threads (its own and the
// download worker), never after the StopInstall that follows its StartInstall has returned;
// it must return quickly and must not call back into the runtime.
class RuntimeInstallReports {
public:
    virtual void OnRuntimeInstallReport(const CoreInstallReport& report) = 0;

protected:
    ~RuntimeInstallReports() = default;
};

// Main thread only.
class RuntimeAccess {
public:
    // Whether the plug-in is loaded, and whether its library is on disk.
    virtual bool PluginLoaded() const = 0;
    virtual bool PluginExists() const = 0;
    // Loads the plug-in when its library is on disk; true when it is loaded.
    virtual bool LoadPlugin() = 0;
    // The portal root whose cookies the game engine receives; empty when none is configured.
    virtual const std::u16string& CookieRootAddress() const = 0;

    // Starts the install, reporting to reports, unless the runtime is in place, an install is
    // under way, or there is nothing that may be downloaded.
    virtual void StartInstall(RuntimeInstallReports& reports) = 0;
    // After a failed install: a new one to the same reports, whose download goes on from the
    // bytes kept on disk.
    virtual void RetryInstall() = 0;
    // Stops the install at once (an unpacking within one block; a checked archive stays for
    // the next start) and forgets its reports: none reaches them once this returns.
    virtual void StopInstall() = 0;

protected:
    ~RuntimeAccess() = default;
};
