/*
 * Provides a test fixture that builds a deployment for each test, starts a local portal and
 * display, launches the client and drives its windows by title searches and clicks at
 * layout-derived points. Prepare must run first, since StartClient, NameCoreArchive and
 * ClickWidget all use deployment_, work_ or the portal it starts. TearDown saves a screenshot and
 * the client's stderr when the test failed, then stops the client, the portal and the display.
 */
#include "JourneyRun.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>

void JourneyRun::TearDown()
{
    if (HasFailure()) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Parameterised names contain '/', which is replaced so the name can serve as a file name.
        // For example, Journey/ExitCode and OfTheJourney/NoUiPack become
        // Journey_ExitCode.OfTheJourney_NoUiPack.
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name) {
            if (c == '/')
                c = '_';
        }
        const std::string shot = kelptest::SaveScreenshot(name);
        std::fprintf(stderr, "screenshot: %s\nclient stderr:\n%s\n", shot.c_str(), client_.Stderr().c_str());
    }
    // The client is stopped only when it was started, and before the portal and display it talks
    // to.
    if (client_.Pid() > 0)
        client_.Stop();
    portal_.Stop();
    display_.Stop();
}

void JourneyRun::Prepare(const kelptest::PortalSettings& portal, bool copyUiPack)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Only the test's own name is used here, not the suite name.
    std::string name = info->name();
    for (char& c : name) {
        if (c == '/')
            c = '_';
    }
    deployment_ = std::make_unique<kelptest::Deployment>("e2e-" + name, copyUiPack);
    ASSERT_TRUE(deployment_->Ok()) << deployment_->Error();
    // work_ is the deployment directory's parent; the portal, the display and ClickWidget's layout
    // copies use it.
    work_ = deployment_->Dir() + "/..";
    std::string error;
    ASSERT_TRUE(portal_.Start(work_, portal, error)) << error;
    ASSERT_TRUE(display_.Start(work_, /*windowManager=*/true, error)) << error;
    display_.Use();

    // The game name is the title of both windows; unique, so no other window matches it.
    title_ = "KelpE2E " + name + " " + std::to_string(getpid());
    const std::string base = portal_.BaseUrl();
    kelptest::PortalDeployment settings;
    settings.base = base;
    settings.comp = "Other";
    settings.gameName = title_;
    settings.version = kRuntimeVersion;
    settings.signKey = kSignKey;
    kelptest::Deployment& d = *deployment_;
    d.PointAt(settings);
    d.SetConfig("cef", "login", "0");
    d.SetConfig("cef", "ver", kRuntimeVersion);
    d.SetConfig("game", "play", "?do=entergame");
}

void JourneyRun::StartClient()
{
    ASSERT_TRUE(deployment_->WriteSettings());
    std::string error;
    ASSERT_TRUE(client_.Start(*deployment_, {}, {}, error)) << error;
}

std::string CoreArchive() { return std::string(KELP_TEST_BUILD_DIR) + "/core/core-" + kRuntimeVersion + ".7z"; }

bool HaveCoreArchive()
{
    // Both the archive and its checksum file must exist; NameCoreArchive reads the checksum file.
    return std::filesystem::is_regular_file(CoreArchive()) &&
           std::filesystem::is_regular_file(CoreArchive() + ".sha256");
}

void JourneyRun::NameCoreArchive()
{
    const std::string fileName = std::filesystem::path(CoreArchive()).filename().string();
    deployment_->SetCef(kRuntimeVersion, "Other", portal_.BaseUrl() + "/core/" + fileName);
    // Only the first 64 characters are kept, the length of a SHA-256 hex digest; anything after it
    // on that line is dropped.
    deployment_->SetCef(kRuntimeVersion, "Other_sha256", kelptest::ReadFile(CoreArchive() + ".sha256").substr(0, 64));
}

std::string JourneyRun::WaitForWindow(const std::string& title, std::chrono::milliseconds timeout,
                                      const std::string& except) const
{
    std::string window;
    // On timeout window stays empty, which callers take to mean the window was not found.
    kelptest::WaitUntil(
            [&] {
                for (const std::string& found : kelptest::FindVisibleWindows(title)) {
                    // except lets a caller skip a window it already knows, so it finds another
                    // window with the same title.
                    if (found != except) {
                        window = found;
                        return true;
                    }
                }
                return false;
            },
            timeout);
    return window;
}

bool JourneyRun::ClickWidget(const std::string& window, const std::string& layout, const std::string& widget) const
{
    // Layout anchors are resolved against the layout's initial size; a copy that starts at the
    // window's present size (maximised, say) puts far-edge anchors where they are now.
    int width = 0, height = 0;
    if (!kelptest::WindowSize(window, width, height))
        return false;
    const std::string text = kelptest::ReadFile(deployment_->UiDir() + "/layout/" + layout + ".xml");
    // Only the first initsize is rewritten. For example, initsize="800,600" becomes
    // initsize="1024,768" for a 1024x768 window.
    const std::string sized =
            std::regex_replace(text, std::regex(R"(initsize="\d+,\d+")"),
                               "initsize=\"" + std::to_string(width) + "," + std::to_string(height) + "\"",
                               std::regex_constants::format_first_only);
    // The size is part of the copy's name, so copies for different window sizes do not overwrite
    // each other.
    const std::string copy = work_ + "/" + layout + "-" + std::to_string(width) + "x" + std::to_string(height) + ".xml";
    kelptest::Rect rect;
    // Each step runs only if the one before succeeded; the click lands at the widget's centre as
    // computed from the resized copy.
    return kelptest::WriteFile(copy, sized) && kelptest::LayoutWidgetRect(copy, widget, rect) &&
           kelptest::ClickInWindow(window, rect.CenterX(), rect.CenterY());
}

std::optional<int> JourneyRun::CloseThroughConfirmation(const std::string& window, const std::string& layout)
{
    // The failure is recorded without stopping the test, and nullopt then fails the caller's
    // comparison with an exit code.
    if (!ClickWidget(window, layout, "btn_close")) {
        ADD_FAILURE() << "cannot click the close button of " << layout;
        return std::nullopt;
    }
    const std::string dialog = WaitForWindow("提示", 15s);
    if (dialog.empty()) {
        ADD_FAILURE() << "no close confirmation";
        return std::nullopt;
    }
    if (!ClickWidget(dialog, "dui_popup", "btn_ok")) {
        ADD_FAILURE() << "cannot click the confirmation's OK";
        return std::nullopt;
    }
    return client_.Wait(30s);
}

size_t JourneyRun::CountVerdict(const std::string& verdict) const
{
    size_t count = 0;
    for (const kelptest::PortalRequest& request : portal_.Requests())
        count += request.verdict == verdict ? 1 : 0;
    return count;
}

bool JourneyRun::PluginMapped() const
{
    // The kernel names mapped files by their canonical path.
    std::error_code error;
    // weakly_canonical resolves symlinks in the part of the path that exists, so the text matches
    // the path the kernel lists.
    const std::string library =
            std::filesystem::weakly_canonical(RuntimeRoot() + kRuntimeVersion + "/PluginWeb.so", error).string();
    const std::string maps = kelptest::ReadFile("/proc/" + std::to_string(client_.Pid()) + "/maps");
    // A canonicalisation error makes the answer false even when the text appears in maps.
    return !error && maps.find(library) != std::string::npos;
}
