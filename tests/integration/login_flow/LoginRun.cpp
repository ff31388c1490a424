/*
 * Runs one login-flow test in stages: Prepare builds a deployment for the running test, starts the
 * demo portal and, if none is up, a private display, and points the deployment at that portal;
 * StartClient then writes the settings and launches the client. The helpers find the client's
 * window by its title and click widget centres read from the deployment's layout files. TearDown
 * saves failure evidence before stopping client, portal and display.
 */
#include "LoginRun.h"

#include <unistd.h>

#include <cstdio>

void LoginRun::TearDown()
{
    if (HasFailure()) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string shot = kelptest::SaveScreenshot(std::string(info->test_suite_name()) + "." + info->name());
        std::fprintf(stderr, "screenshot: %s\nclient stderr:\n%s\n", shot.c_str(), client_.Stderr().c_str());
    }
    if (client_.Pid() > 0)
        client_.Stop();
    portal_.Stop();
    display_.Stop();
}

void LoginRun::Prepare(const std::string& loginPath, bool brand, const kelptest::PortalSettings& portal,
                       bool copyUiPack)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    deployment_ = std::make_unique<kelptest::Deployment>(info->name(), copyUiPack, deploymentRoot_);
    ASSERT_TRUE(deployment_->Ok()) << deployment_->Error();
    work_ = deployment_->Dir() + "/..";
    std::string error;
    ASSERT_TRUE(portal_.Start(work_, portal, error)) << error;
    if (display_.Name().empty()) {
        ASSERT_TRUE(display_.Start(work_, /*windowManager=*/true, error)) << error;
        display_.Use();
    }

    // A title no other window of the display has.
    title_ = "KelpTest " + std::string(info->name()) + " " + std::to_string(getpid());
    // For test Foo in process 4242 the title is "KelpTest Foo 4242", and it is passed on as the
    // game name.
    kelptest::PortalDeployment portal;
    portal.base = Base();
    portal.comp = brand ? "Kelp" : "Other";
    portal.gameName = title_;
    portal.loginUrl = Base() + loginPath;
    portal.signKey = kSignKey;
    deployment_->PointAt(portal);
}

void LoginRun::StartClient(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
{
    // Written here, not in Prepare, so that SetConfig calls a test makes between the two reach the
    // file.
    ASSERT_TRUE(deployment_->WriteSettings());
    std::string error;
    ASSERT_TRUE(client_.Start(*deployment_, args, env, error)) << error;
}

std::string LoginRun::WaitForLoginWindow(std::chrono::milliseconds timeout)
{
    return kelptest::WaitForVisibleWindow(title_, timeout);
}

bool LoginRun::WaitForReport(const std::string& what, const std::string& result, std::chrono::milliseconds timeout)
{
    // For what "auto_login" and result "flag=0" this looks for the verdict "report
    // auto_login=flag=0".
    return portal_.WaitForVerdict("report " + what + "=" + result, timeout);
}

bool LoginRun::ClickWidget(const std::string& window, const std::string& layout, const std::string& widget)
{
    kelptest::Rect rect;
    if (!kelptest::LayoutWidgetRect(deployment_->UiDir() + "/layout/" + layout + ".xml", widget, rect))
        return false;
    return kelptest::ClickInWindow(window, rect.CenterX(), rect.CenterY());
}
