// The login window's web processes, counted from outside: the login page and the two side
// animation views run in one WebKit web process, whether the animation pages are configured
// or left empty (an empty one starts nothing of its own).
#include <dirent.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "LoginRun.h"

namespace {

// WebKitWebProcess processes below root (children, grandchildren...). The kernel cuts the
// name to 15 letters.
int WebProcessesBelow(pid_t root)
{
    std::map<pid_t, std::vector<std::pair<pid_t, std::string>>> children;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), &closedir);
    if (!proc)
        return -1;
    while (dirent* entry = readdir(proc.get())) {
        std::ifstream file(std::string("/proc/") + entry->d_name + "/stat");
        std::string stat;
        if (!std::getline(file, stat))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces, so split at the last ')'.
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        children[parent].emplace_back(std::stoi(stat.substr(0, open)), stat.substr(open + 1, close - open - 1));
    }
    int count = 0;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        pid_t pid = todo.back();
        todo.pop_back();
        for (const auto& [child, name] : children[pid]) {
            count += name == "WebKitWebProces" ? 1 : 0;
            todo.push_back(child);
        }
    }
    return count;
}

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
    EXPECT_EQ(WebProcessesBelow(client_.Pid()), 1);
}

const AnimationCase kAnimationCases[] = {{"EmptyAnimations", false}, {"WithAnimationPages", true}};

INSTANTIATE_TEST_SUITE_P(LoginFlow, WebProcessCount, ::testing::ValuesIn(kAnimationCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
