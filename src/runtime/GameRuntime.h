// The session's game runtime: its record, the plug-in that loads it, and its install. The
// session (ClientContext) owns the one GameRuntime of a run; windows reach it through
// RuntimeAccess and hear of its install through RuntimeInstallReports.
//
// Threads: the main thread calls; the installer reports on its own threads, and those reports
// pass to the window's receiver under reportsLock_.
#pragma once

#include <memory>
#include <mutex>

#include "config/Settings.h"
#include "runtime/CefPlugin.h"
#include "runtime/CoreInstaller.h"
#include "runtime/RuntimeAccess.h"
#include "runtime/RuntimeRecord.h"

namespace DM {
class DMApp;
}

class GameRuntime final : public RuntimeAccess {
public:
    // The record and the install's settings come from the settings read at start.
    GameRuntime(DM::DMApp& app, const ClientSettings& settings);
    // Stops an install still under way.
    ~GameRuntime();
    GameRuntime(const GameRuntime&) = delete;
    GameRuntime& operator=(const GameRuntime&) = delete;

    CefPlugin& Plugin() { return plugin_; }
    const RuntimeRecord& Record() const { return plugin_.Record(); }

    // RuntimeAccess
    bool PluginLoaded() const override { return plugin_.IsLoaded(); }
    bool PluginExists() const override { return plugin_.DllExists(); }
    bool LoadPlugin() override;
    const std::u16string& CookieRootAddress() const override { return plugin_.Record().cookieRoot; }
    void StartInstall(RuntimeInstallReports& reports) override;
    void RetryInstall() override;
    void StopInstall() override;

private:
    void Start();
    void Forward(const CoreInstallReport& report);

    DM::DMApp& app_;
    CefPlugin plugin_;
    const CoreInstallSettings installSettings_;
    std::unique_ptr<CoreInstaller> installer_;  // main thread
    // reportsLock_ guards reports_: the main thread sets it, the installer's threads report to it.
    std::mutex reportsLock_;
    RuntimeInstallReports* reports_ = nullptr;
};
