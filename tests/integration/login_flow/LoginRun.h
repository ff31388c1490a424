// One black-box run: a private deployment whose settings point at a demo portal of its own,
// the client started from it, and what a failing test leaves behind (a screenshot, the
// client's standard error).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/ClientProcess.h"
#include "support/Deployment.h"
#include "support/Desktop.h"
#include "support/PortalProcess.h"

using namespace std::chrono_literals;

inline constexpr char kSignKey[] = "KelpTestSigningKey0022";  // 22 characters

class LoginRun : public ::testing::Test {
protected:
    void TearDown() override;

    // Deployment, portal and settings: the login page of the portal (path may carry a query),
    // the portal code "Other" (no account service) unless brand is set.
    void Prepare(const std::string& loginPath, bool brand = false, const kelptest::PortalSettings& portal = {},
                 bool copyUiPack = false);
    void StartClient(const std::vector<std::string>& args = {}, const std::map<std::string, std::string>& env = {});

    // The login window (by its unique title) once it is visible; "" after timeout.
    std::string WaitForLoginWindow(std::chrono::milliseconds timeout = 30s);
    // Waits for the page's report what=result.
    bool WaitForReport(const std::string& what, const std::string& result, std::chrono::milliseconds timeout = 30s);
    // Clicks the middle of a widget of a layout in window.
    bool ClickWidget(const std::string& window, const std::string& layout, const std::string& widget);

    std::string Title() const { return title_; }
    std::string Base() const { return portal_.BaseUrl(); }

    kelptest::PrivateDisplay display_;  // with a window manager, as on a desktop
    std::unique_ptr<kelptest::Deployment> deployment_;
    kelptest::PortalProcess portal_;
    kelptest::ClientProcess client_;
    std::string work_;
    std::string title_;
    std::string deploymentRoot_;  // where Prepare places the deployment; empty: the build tree
};
