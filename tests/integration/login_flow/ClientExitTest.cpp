// How kelp-client ends, seen from outside: the close confirmation, the start-up failures that
// end with exit code 3, and the two information requests.
#include <filesystem>

#include "LoginRun.h"

namespace {

class ClientExit : public LoginRun {};

TEST_F(ClientExit, CloseConfirmationKeepsTheWindowUnlessConfirmed)
{
    Prepare("/login.php");
    StartClient();
    const std::string window = WaitForLoginWindow();
    ASSERT_FALSE(window.empty());

    // Cancelled: the window stays.
    ASSERT_TRUE(ClickWidget(window, "dui_loginwnd_ie", "btn_close"));
    std::string popup = kelptest::WaitForVisibleWindow("提示", 15s);
    ASSERT_FALSE(popup.empty());
    ASSERT_TRUE(ClickWidget(popup, "dui_popup", "btn_cancel"));
    ASSERT_TRUE(kelptest::WaitUntil([] { return kelptest::FindVisibleWindows("提示").empty(); }, 10s));
    EXPECT_FALSE(client_.Wait(1500ms).has_value()) << "the client ended although closing was cancelled";
    EXPECT_FALSE(kelptest::FindVisibleWindows(Title()).empty());

    // Confirmed: the client ends normally.
    ASSERT_TRUE(ClickWidget(window, "dui_loginwnd_ie", "btn_close"));
    popup = kelptest::WaitForVisibleWindow("提示", 15s);
    ASSERT_FALSE(popup.empty());
    ASSERT_TRUE(ClickWidget(popup, "dui_popup", "btn_ok"));
    EXPECT_EQ(client_.Wait(15s), 0);
}

// A resource pack that lacks a part start-up needs: the client ends with 3 and no message.
TEST_F(ClientExit, BrokenResourcePackEndsWith3)
{
    for (const char* missing : {"global.xml", "layout/dui_loginwnd_ie.xml"}) {
        SCOPED_TRACE(missing);
        Prepare("/login.php", false, {}, /*copyUiPack=*/true);
        std::error_code error;
        ASSERT_TRUE(std::filesystem::remove(deployment_->UiDir() + "/" + missing, error));
        StartClient();
        EXPECT_EQ(client_.Wait(30s), 3);
        EXPECT_FALSE(portal_.HasPath("/login.php"));
        portal_.Stop();
    }
}

TEST_F(ClientExit, HelpAndVersionPrintAndEnd)
{
    Prepare("/login.php");
    for (const char* request : {"--help", "--version"}) {
        SCOPED_TRACE(request);
        StartClient({request}, {{"DISPLAY", ""}});
        EXPECT_EQ(client_.Wait(10s), 0);
        EXPECT_NE(client_.Stdout().find(std::string(request) == "--help" ? "usage: kelp-client" : "kelp-client "),
                  std::string::npos);
    }
}

}  // namespace
