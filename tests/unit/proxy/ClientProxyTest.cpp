// The client's proxy end to end: kelp-client against the demo portal, on an X server of its
// own, with a loopback forward proxy. A proxy forced in config.ini carries the login page,
// the portal services and the core component download; without one the desktop's proxy (here
// the environment) carries the page and the download, and the portal services stay direct.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "ForwardProxy.h"
#include "support/ClientProcess.h"
#include "support/Deployment.h"
#include "support/Desktop.h"
#include "support/PortalProcess.h"

using namespace std::chrono_literals;
using proxytest::ForwardProxy;

namespace {

class ClientProxyTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (HasFailure()) {
            std::fprintf(stderr, "client stderr:\n%s\n", client_.Stderr().c_str());
        }
        if (client_.Pid() > 0) {
            client_.Stop();
        }
        portal_.Stop();
        display_.Stop();
    }

    // A deployment of the brand portal (its account service is asked at start) whose core
    // component address names the portal; forcedProxy goes to [net] proxy.
    void Run(const std::string& forcedProxy, const std::map<std::string, std::string>& env)
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        deployment_ = std::make_unique<kelptest::Deployment>(info->name());
        ASSERT_TRUE(deployment_->Ok()) << deployment_->Error();
        const std::string work = deployment_->Dir() + "/..";
        std::string error;
        ASSERT_TRUE(portal_.Start(work, {}, error)) << error;
        ASSERT_TRUE(display_.Start(work, /*windowManager=*/false, error)) << error;
        display_.Use();

        kelptest::Deployment& d = *deployment_;
        kelptest::PortalDeployment portal;
        portal.base = Base();
        portal.signKey = "KelpTestSigningKey0022";
        portal.coreUrl = Base() + "/core/core-49.7z";
        // Only an address with a digest is fetched; which digest does not matter here.
        portal.coreSha256 = std::string(64, '0');
        d.PointAt(portal);
        d.SetConfig("net", "proxy", forcedProxy);
        ASSERT_TRUE(d.WriteSettings());
        std::map<std::string, std::string> all = {{"http_proxy", ""}, {"no_proxy", ""}};
        for (const auto& [name, value] : env) {
            all[name] = value;
        }
        ASSERT_TRUE(client_.Start(d, {}, all, error)) << error;
        ASSERT_TRUE(client_.WaitForEvent(ClientEvent::LoginPageLoaded, 60s));
    }

    std::string Base() const { return portal_.BaseUrl(); }
    bool ProxySawEventually(const std::string& fragment)
    {
        return kelptest::WaitUntil([&] { return proxy_.Saw(fragment); }, 15s);
    }

    ForwardProxy proxy_;
    kelptest::PrivateDisplay display_;
    std::unique_ptr<kelptest::Deployment> deployment_;
    kelptest::PortalProcess portal_;
    kelptest::ClientProcess client_;
};

}  // namespace

TEST_F(ClientProxyTest, AProxyForcedInTheConfigurationCarriesEverything)
{
    Run(proxy_.Uri(), {});
    EXPECT_TRUE(proxy_.Saw(Base() + "/login.php")) << "the login page";
    EXPECT_TRUE(proxy_.Saw(Base() + "/api/user_info_box.php")) << "the account service";
    EXPECT_TRUE(ProxySawEventually(Base() + "/core/core-49.7z")) << "the core component download";
}

TEST_F(ClientProxyTest, WithoutOneTheDesktopProxyCarriesPageAndDownloadButNotThePortalServices)
{
    Run("", {{"http_proxy", proxy_.Uri()}});
    EXPECT_TRUE(proxy_.Saw(Base() + "/login.php")) << "the login page";
    EXPECT_TRUE(ProxySawEventually(Base() + "/core/core-49.7z")) << "the core component download";
    EXPECT_TRUE(portal_.HasPath("/api/user_info_box.php"));
    EXPECT_FALSE(proxy_.Saw("/api/")) << "the portal services connect directly";
}
