// The pack's windows on the accessibility bus, read from outside as a screen reader reads
// them (AT-SPI through pyatspi): every button a named push button with a "click" action that
// works, the progress bar with its value, every window with its title.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DmTest.h"
#include "dm/DMHDialog.h"
#include "dm/DUIWidgets.h"
#include "support/AccessibleTree.h"
#include "support/MainLoop.h"

using namespace DM;
using kelptest::AccessibleEntry;

namespace {

using dmtest::CommandWnd;

// The loop keeps turning while the bus reader talks to this very process.
constexpr auto Pump = kelptest::PumpTurn;

DMSmartPtrT<CommandWnd> Show(const char16_t* layout, int x)
{
    auto wnd = DMNew<CommandWnd>();
    if (!wnd->DM_CreateWindow(layout, x, 20, 0, 0))
        return nullptr;
    wnd->ShowWindow(SW_SHOW);
    if (!dmtest::PumpUntil([&] { return gtk_widget_get_mapped(wnd->GetGtkWindow()); }))
        return nullptr;
    return wnd;
}

const AccessibleEntry* Find(const std::vector<AccessibleEntry>& tree, const std::string& window,
                            const std::string& role, const std::string& name)
{
    for (const AccessibleEntry& e : tree)
        if (e.window == window && e.role == role && e.name == name)
            return &e;
    return nullptr;
}

TEST(DmAccessibility, ButtonsProgressBarAndTitlesOfThePackWindowsAreOnTheBus)
{
    auto game = Show(u"dui_gamewnd", 0);
    auto login = Show(u"dui_loginwnd_cef", 40);
    auto popup = Show(u"dui_popup", 80);
    ASSERT_TRUE(game && login && popup);
    // A title set at run time is the one the bus shows.
    game->SetWindowTextW(u"海藻传说");
    auto* bar = dynamic_cast<DUIProcessCtrl*>(login->FindChildByName(u"loading_bar"));
    ASSERT_NE(bar, nullptr);
    bar->SetRange(0, 200);
    bar->SetPos(50);
    login->FindChildByName(u"btn_kefu")->DM_EnableWindow(false);

    std::vector<AccessibleEntry> tree;
    std::string error;
    ASSERT_TRUE(kelptest::ReadAccessibleTree(getpid(), tree, error, Pump)) << error;

    struct Case {
        const char* window;
        std::vector<const char*> buttons;  // names: the text, or the tip of a picture button
    };
    const Case cases[] = {
            {"海藻传说", {"刷新", "清除缓存", "老板键 F10", "最小化", "最大化", "还原", "关闭"}},
            {"游戏登录", {"官网首页", "游戏攻略", "礼包领取", "客服中心", "最小化", "关闭", "重新下载核心组件"}},
            {"提示", {"关闭", "确定", "取消"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        bool frame = std::any_of(tree.begin(), tree.end(),
                                 [&](const AccessibleEntry& e) { return e.role == "frame" && e.name == c.window; });
        EXPECT_TRUE(frame) << "no window titled " << c.window;
        size_t buttons = std::count_if(tree.begin(), tree.end(), [&](const AccessibleEntry& e) {
            return e.window == c.window && e.role == "push button";
        });
        EXPECT_EQ(buttons, c.buttons.size());
        for (const char* name : c.buttons) {
            const AccessibleEntry* b = Find(tree, c.window, "push button", name);
            ASSERT_NE(b, nullptr) << "no push button " << name;
            EXPECT_EQ(b->actions, std::vector<std::string>{"click"}) << name;
            EXPECT_TRUE(b->Has("focusable")) << name;
        }
    }
    // The tip stays a description; a disabled button says so.
    EXPECT_EQ(Find(tree, "海藻传说", "push button", "刷新")->description, "重新载入游戏页面");
    EXPECT_TRUE(Find(tree, "游戏登录", "push button", "礼包领取")->Has("enabled"));
    EXPECT_FALSE(Find(tree, "游戏登录", "push button", "客服中心")->Has("enabled"));
    EXPECT_FALSE(Find(tree, "海藻传说", "push button", "还原")->Has("showing"));  // hidden by the layout
    // The loading panel's retry, hidden until a download has failed.
    EXPECT_FALSE(Find(tree, "游戏登录", "push button", "重新下载核心组件")->Has("showing"));

    std::vector<const AccessibleEntry*> bars;
    for (const AccessibleEntry& e : tree)
        if (e.role == "progress bar")
            bars.push_back(&e);
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0]->window, "游戏登录");
    EXPECT_EQ(bars[0]->name, "游戏核心组件下载进度");
    ASSERT_TRUE(bars[0]->hasValue);
    EXPECT_EQ(bars[0]->value, 50);
    EXPECT_EQ(bars[0]->minimum, 0);
    EXPECT_EQ(bars[0]->maximum, 200);
    EXPECT_EQ(bars[0]->valueText, "25%");

    // The value follows the widget.
    bar->SetPos(200);
    ASSERT_TRUE(kelptest::ReadAccessibleTree(getpid(), tree, error, Pump)) << error;
    const AccessibleEntry* full = Find(tree, "游戏登录", "progress bar", "游戏核心组件下载进度");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->value, 200);
    EXPECT_EQ(full->valueText, "100%");

    for (auto* w : {game.get(), login.get(), popup.get()})
        w->DestroyWindow();
}

TEST(DmAccessibility, ClickActionOverTheBusActsAsAClick)
{
    auto game = Show(u"dui_gamewnd", 0);
    ASSERT_TRUE(game);
    game->FindChildByName(u"btn_bosskey")->DM_EnableWindow(false);
    std::string error;
    ASSERT_TRUE(kelptest::ClickAccessibleButton(getpid(), "刷新", error, Pump)) << error;
    ASSERT_TRUE(dmtest::PumpUntil([&] { return !game->commands.empty(); }));
    // A disabled button refuses the action (its command never comes, checked after a later one).
    ASSERT_TRUE(kelptest::ClickAccessibleButton(getpid(), "老板键 F10", error, Pump)) << error;
    ASSERT_TRUE(kelptest::ClickAccessibleButton(getpid(), "关闭", error, Pump)) << error;
    ASSERT_TRUE(dmtest::PumpUntil([&] { return game->commands.size() >= 2; }));
    EXPECT_EQ(game->commands, (std::vector<std::u16string>{u"btn_refresh", u"btn_close"}));
    game->DestroyWindow();
}

TEST(DmAccessibility, TheRunningConfirmationIsADialogWithItsButtons)
{
    std::vector<AccessibleEntry> tree;
    std::string error;
    bool read = false;
    auto dialog = DMNew<DMHDialog>();
    // Read from inside the dialog's own loop, then answered over the bus as well.
    dmtest::DuringModal during{dialog.get(), [&](DMHDialog& d) {
                                   read = kelptest::ReadAccessibleTree(getpid(), tree, error, Pump) &&
                                          kelptest::ClickAccessibleButton(getpid(), "取消", error, Pump);
                                   if (!read)
                                       d.EndDialog(-2);
                               }};
    during.Arm();
    EXPECT_EQ(dialog->DoModal(u"dui_popup", nullptr, true, RECT{}), IDCANCEL);
    ASSERT_TRUE(read) << error;
    EXPECT_TRUE(std::any_of(tree.begin(), tree.end(),
                            [](const AccessibleEntry& e) { return e.role == "dialog" && e.name == "提示"; }));
    for (const char* name : {"关闭", "确定", "取消"})
        EXPECT_NE(Find(tree, "提示", "push button", name), nullptr) << name;
}

}  // namespace
