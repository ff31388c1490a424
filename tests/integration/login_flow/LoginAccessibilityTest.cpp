// kelp-client's login window as a keyboard user and a screen reader meet it, black box: its
// accessible objects read from the AT-SPI bus (title, named push buttons, the progress bar with
// its value), every button reached by Tab, and the close confirmation answered by keys alone.
#include <algorithm>

#include "LoginRun.h"
#include "support/AccessibleTree.h"

namespace {

class LoginAccessibility : public LoginRun {
protected:
    std::vector<kelptest::AccessibleEntry> Tree()
    {
        std::vector<kelptest::AccessibleEntry> tree;
        std::string error;
        EXPECT_TRUE(kelptest::ReadAccessibleTree(client_.Pid(), tree, error)) << error;
        return tree;
    }
    // The name of the push button that has the keyboard focus; "" when none has.
    std::string FocusedButton()
    {
        for (const kelptest::AccessibleEntry& e : Tree())
            if (e.role == "push button" && e.Has("focused"))
                return e.name;
        return "";
    }
    // Whether another window than the login window has the keyboard: the one that holds the
    // login page (the IE host's own window), the only other window of the client.
    bool PageWindowActive(const std::string& loginWindow)
    {
        std::string active = kelptest::RunCommand("xdotool getactivewindow");
        while (!active.empty() && (active.back() == '\n' || active.back() == ' '))
            active.pop_back();
        return !active.empty() && active != loginWindow && FocusedButton().empty();
    }
    // The windows on the bus with their states, for a failure's message.
    std::string Frames()
    {
        std::string out;
        for (const kelptest::AccessibleEntry& e : Tree()) {
            if (e.role != "frame" && e.role != "dialog")
                continue;
            out += "\n  " + e.role + " \"" + e.name + "\":";
            for (const std::string& state : e.states)
                out += " " + state;
        }
        return out;
    }
    bool Key(const std::string& key)
    {
        int status = -1;
        kelptest::RunCommand("xdotool key " + key, &status);
        return status == 0;
    }
    // Activates window through the window manager (which may refuse while it is still taking
    // the window on: asked again until it agrees, within a bound).
    bool Activate(const std::string& window)
    {
        return kelptest::WaitUntil(
                [&] {
                    int status = -1;
                    kelptest::RunCommand("xdotool windowactivate --sync " + window, &status);
                    return status == 0;
                },
                10s);
    }
};

TEST_F(LoginAccessibility, TitleButtonsAndProgressBarAreOnTheBus)
{
    Prepare("/login.php");
    StartClient();
    ASSERT_FALSE(WaitForLoginWindow().empty());
    const std::vector<kelptest::AccessibleEntry> tree = Tree();
    // The login window and the window of its page (which a screen reader counts as part of it).
    EXPECT_EQ(std::count_if(tree.begin(), tree.end(),
                            [&](const kelptest::AccessibleEntry& e) { return e.role == "frame" && e.name == Title(); }),
              2)
            << "windows: " << Frames();
    for (const char* name : {"官网首页", "游戏攻略", "礼包领取", "客服中心", "最小化", "关闭"}) {
        SCOPED_TRACE(name);
        auto button = std::find_if(tree.begin(), tree.end(), [&](const kelptest::AccessibleEntry& e) {
            return e.window == Title() && e.role == "push button" && e.name == name;
        });
        ASSERT_NE(button, tree.end());
        EXPECT_EQ(button->actions, std::vector<std::string>{"click"});
        EXPECT_TRUE(button->Has("focusable") && button->Has("showing"));
    }
    auto bar = std::find_if(tree.begin(), tree.end(),
                            [](const kelptest::AccessibleEntry& e) { return e.role == "progress bar"; });
    ASSERT_NE(bar, tree.end());
    EXPECT_EQ(bar->name, "游戏核心组件下载进度");
    ASSERT_TRUE(bar->hasValue);
    EXPECT_EQ(bar->minimum, 0);
    EXPECT_EQ(bar->maximum, 100);
    EXPECT_FALSE(bar->Has("showing"));  // the loading panel waits hidden
}

TEST_F(LoginAccessibility, TabReachesEveryButtonAndTheConfirmationIsAnsweredByKeys)
{
    Prepare("/login.php");
    StartClient();
    const std::string window = WaitForLoginWindow();
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(Activate(window));

    const std::vector<std::string> order = {"官网首页", "游戏攻略", "礼包领取", "客服中心", "最小化", "关闭"};
    // Wherever the focus starts, Tab comes to the first button within one round.
    for (size_t i = 0; i <= order.size() && FocusedButton() != order[0]; ++i)
        ASSERT_TRUE(Key("Tab"));
    ASSERT_EQ(FocusedButton(), order[0]);
    for (size_t i = 1; i < order.size(); ++i) {
        ASSERT_TRUE(Key("Tab"));
        EXPECT_EQ(FocusedButton(), order[i]);
    }
    ASSERT_EQ(FocusedButton(), "关闭");

    // The login page lives in a window of its own over its place: it is the stop after the
    // last button. Back in the login window (activated, not by Tab), the walk starts again at
    // the first button.
    ASSERT_TRUE(Key("Tab"));
    ASSERT_TRUE(kelptest::WaitUntil([&] { return PageWindowActive(window); }, 10s))
            << "the page did not get the keyboard; windows: " << Frames();
    EXPECT_EQ(FocusedButton(), "");
    ASSERT_TRUE(Activate(window));
    for (size_t i = 0; i < order.size(); ++i) {
        ASSERT_TRUE(Key("Tab"));
        EXPECT_EQ(FocusedButton(), order[i]);
    }

    // Enter asks; Escape is 取消: the confirmation goes and the client runs on.
    ASSERT_TRUE(Key("Return"));
    std::string popup = kelptest::WaitForVisibleWindow("提示", 15s);
    ASSERT_FALSE(popup.empty());
    ASSERT_TRUE(Activate(popup));
    ASSERT_TRUE(Key("Escape"));
    ASSERT_TRUE(kelptest::WaitUntil([] { return kelptest::FindVisibleWindows("提示").empty(); }, 10s));
    ASSERT_TRUE(client_.Running());

    // Asked again, Shift+Tab from 取消 is 确定, and Enter ends the client normally.
    ASSERT_TRUE(Activate(window));
    ASSERT_EQ(FocusedButton(), "关闭");
    ASSERT_TRUE(Key("Return"));
    popup = kelptest::WaitForVisibleWindow("提示", 15s);
    ASSERT_FALSE(popup.empty());
    ASSERT_TRUE(Activate(popup));
    ASSERT_TRUE(Key("shift+Tab"));
    ASSERT_TRUE(Key("Return"));
    EXPECT_EQ(client_.Wait(15s), 0);
}

}  // namespace
