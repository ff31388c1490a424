// The login window's web processes, counted from outside: the login page and the two side
// animation views run in one WebKit web process, whether the animation pages are configured
// or left empty (an empty one starts nothing of its own); the page, sent before the window is
// built, is loaded once.

#include <fstream>

#include "LoginRun.h"
#include "support/WebProcesses.h"

namespace {

struct AnimationCase {
    const char* name;
    bool withPages;  // ani1.html and ani2.html beside the program and named in config.ini
};

class WebProcessCount : public LoginRun, public ::testing::WithParamInterface<AnimationCase> {};

TEST_P(WebProcessCount, LoginWindowRunsOneWebProcess)
{
    Prepare("/login.php");
    if (GetParam().withPages) {
        for (const char* name : {"ani1", "ani2"}) {
            // The picture's request to the portal says that the page runs in some web process.
            std::ofstream(deployment_->Dir() + "/" + name + ".html")
                    << "<!doctype html><html><body>" << name << "<img src=\"" << Base() << "/animation/" << name
                    << "\"></body></html>\n";
            deployment_->SetConfig("game", name, std::string(name) + ".html");
        }
    } else {
        deployment_->SetConfig("game", "ani1", "");
        deployment_->SetConfig("game", "ani2", "");
    }
    StartClient();
    ASSERT_FALSE(WaitForLoginWindow().empty());
    ASSERT_TRUE(client_.WaitForEvent(ClientEvent::AnimationPagesRequested, 30s));
    if (GetParam().withPages) {
        for (const std::string path : {"/animation/ani1", "/animation/ani2"}) {
            ASSERT_TRUE(portal_.WaitForRequest([&](const kelptest::PortalRequest& r) { return r.path == path; }, 30s))
                    << path << " never asked for";
        }
    }
    EXPECT_EQ(kelptest::WebProcessCount(false, client_.Pid()), 1);
    // The page goes out before the window is built, and the window's own navigation is that
    // very load: the portal is asked for it once, with the launch query.
    int loginPageRequests = 0;
    for (const kelptest::PortalRequest& request : portal_.Requests()) {
        if (request.path == "/login.php") {
            ++loginPageRequests;
            EXPECT_EQ(request.query.count("rnd"), 1u) << request.target;
        }
    }
    EXPECT_EQ(loginPageRequests, 1);
}

const AnimationCase kAnimationCases[] = {{"EmptyAnimations", false}, {"WithAnimationPages", true}};

INSTANTIATE_TEST_SUITE_P(LoginFlow, WebProcessCount, ::testing::ValuesIn(kAnimationCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
