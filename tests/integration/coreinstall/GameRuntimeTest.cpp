// The session's runtime as the login window uses it: the install it starts reports to the
// window's receiver, a failed one is tried again on request, a stop ends the reports at once
// and keeps the bytes, and the next start goes on from them.
#include "runtime/GameRuntime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "config/Config.h"
#include "dm/DMApp.h"
#include "portal/PortalServer.h"
#include "support/Fixtures.h"
#include "support/Process.h"
#include "util/Text.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A window's receiver: what reached it, for the test thread to wait on.
class Receiver : public RuntimeInstallReports {
public:
    void OnRuntimeInstallReport(const CoreInstallReport& report) override
    {
        std::lock_guard guard(lock_);
        all_.push_back(report);
        changed_.notify_all();
    }
    // True once a report that when accepts has come, within limit.
    bool WaitFor(const std::function<bool(const CoreInstallReport&)>& when, std::chrono::seconds limit = 120s)
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] {
            for (const CoreInstallReport& report : all_)
                if (when(report))
                    return true;
            return false;
        });
    }
    size_t Count()
    {
        std::lock_guard guard(lock_);
        return all_.size();
    }

private:
    // lock_ guards all_; changed_ goes with it.
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<CoreInstallReport> all_;
};

auto Is(CoreInstallState state)
{
    return [state](const CoreInstallReport& report) { return report.state == state; };
}

TEST(GameRuntime, StartRetryStopAndTheNextStartThroughTheWindowsInterface)
{
    const std::string work = kelptest::MakeWorkDir("game-runtime");
    const std::string archive = work + "/core-49.7z";
    ASSERT_TRUE(kelptest::Write7z(
            archive, {{"49/PluginWeb.so", "not a library"}, {"49/Core/resources.pak", kelptest::Noise(400000, 3)}}));
    // The first answer is the server's own failure; then the archive, slowly enough to be
    // stopped on its way.
    portal::PortalOptions options;
    options.coreFile = archive;
    options.coreRateKiB = 128;
    options.coreBusyAnswers = 1;
    options.coreBusyStatus = 500;
    portal::PortalServer server(options);
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;

    setenv("XDG_DATA_HOME", (work + "/data").c_str(), 1);
    SetConfigDirForTesting(work);
    kelptest::WriteFile(work + "/config.ini", "[cef]\nver=49\n");
    kelptest::WriteFile(work + "/cef.ini", "[49]\nKelp=http://127.0.0.1:" + std::to_string(server.Port()) +
                                                   "/core/core-49.7z\nKelp_sha256=" +
                                                   kelptest::Sha256OfFile(archive) + "\n");
    const ClientSettings settings = ReadClientSettings();
    DM::DMApp app;
    GameRuntime runtime(app, settings);
    RuntimeAccess& access = runtime;
    const std::string root = WideToUtf8(runtime.Record().rootFolder);
    ASSERT_EQ(root, work + "/data/Game/Common/cef/");
    EXPECT_FALSE(access.PluginExists());

    Receiver first;
    access.StartInstall(first);
    ASSERT_TRUE(first.WaitFor(Is(CoreInstallState::kFailed)));

    access.RetryInstall();
    ASSERT_TRUE(first.WaitFor([](const CoreInstallReport& r) {
        return r.state == CoreInstallState::kDownloading && r.received > 0;
    }));
    access.StopInstall();
    const size_t heard = first.Count();
    const uint64_t kept = fs::file_size(root + "downloading.7z");
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, fs::file_size(archive));
    EXPECT_FALSE(access.PluginExists());

    // Not ClearLog: the server counts its busy answer among the requests it remembers.
    const size_t asked = server.CoreRequests().size();
    Receiver second;
    access.StartInstall(second);
    ASSERT_TRUE(second.WaitFor(Is(CoreInstallState::kInstalled)));
    EXPECT_EQ(first.Count(), heard) << "a stopped install's receiver hears nothing more";
    const auto requests = server.CoreRequests();
    ASSERT_EQ(requests.size(), asked + 1);
    EXPECT_EQ(requests.back().range, "bytes=" + std::to_string(kept) + "-");

    EXPECT_TRUE(access.PluginExists());
    EXPECT_FALSE(access.LoadPlugin()) << "what the archive holds is no library";
    EXPECT_FALSE(access.PluginLoaded());

    SetConfigDirForTesting("");
    fs::remove_all(work);
}

}  // namespace
