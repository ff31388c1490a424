// One journey of the player, seen from outside: a private deployment, the demo portal with its
// request log, the real client, and the desktop it runs on (a private X server with openbox).
// A failing test leaves a screenshot in build/test-screens and prints the client's log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/ClientProcess.h"
#include "support/Deployment.h"
#include "support/Desktop.h"
#include "support/PortalProcess.h"

using namespace std::chrono_literals;

inline constexpr char kSignKey[] = "KelpJourneySigningKey2";  // 22 characters
inline constexpr char kRuntimeVersion[] = "49";

class JourneyRun : public ::testing::Test {
protected:
    void TearDown() override;

    // Deployment, portal and display; settings point every portal address at the portal and
    // use the portal code "Other" (no account service: only saved credentials are offered).
    void Prepare(const kelptest::PortalSettings& portal, bool copyUiPack = false);
    void StartClient();
    // cef.ini names the portal's copy of the build's core component archive with its digest
    // (the portal was started with coreFile = CoreArchive()).
    void NameCoreArchive();

    // The first visible window titled title that is not except; "" after timeout.
    std::string WaitForWindow(const std::string& title, std::chrono::milliseconds timeout,
                              const std::string& except = "") const;
    // Clicks the middle of a widget, its rectangle resolved for the window's present size.
    bool ClickWidget(const std::string& window, const std::string& layout, const std::string& widget) const;
    // The game window's close button, then the confirmation's OK: the client's exit status.
    std::optional<int> CloseThroughConfirmation(const std::string& window, const std::string& layout);

    // How many requests of the portal's log carry verdict.
    size_t CountVerdict(const std::string& verdict) const;
    // The runtime folder of the deployment's data folder ($XDG_DATA_HOME/Game/Common/cef/).
    std::string RuntimeRoot() const { return deployment_->DataDir() + "/Game/Common/cef/"; }
    // Whether the client process has the plug-in library of the runtime mapped.
    bool PluginMapped() const;

    std::string title_;
    kelptest::PrivateDisplay display_;
    std::unique_ptr<kelptest::Deployment> deployment_;
    kelptest::PortalProcess portal_;
    kelptest::ClientProcess client_;
    std::string work_;
};

// The build's core component archive; its digest is in the same path + ".sha256".
std::string CoreArchive();
bool HaveCoreArchive();
