// The core component's install over a network that misbehaves: it resumes where the bytes
// stopped, validates what it continues, ends in exactly one final state and keeps or drops
// what is on disk as the next start needs it.
#include "runtime/CoreInstaller.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/Lzma2Stream.h"
#include "portal/PortalServer.h"
#include "support/Fixtures.h"
#include "support/Process.h"
#include "util/Log.h"
#include "util/Text.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool IsFinal(CoreInstallState state)
{
    return state == CoreInstallState::kInstalled || state == CoreInstallState::kFailed ||
           state == CoreInstallState::kCancelled;
}

// What an installer reported, for the test thread to wait on.
class Reports {
public:
    void Add(const CoreInstallReport& report)
    {
        std::lock_guard guard(lock_);
        all_.push_back(report);
        changed_.notify_all();
    }
    // The final report, once it came (kIdle if it did not within the limit).
    CoreInstallReport WaitFinal(std::chrono::seconds limit = 120s)
    {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, limit, [this] { return FinalCount() > 0; });
        for (const CoreInstallReport& report : all_)
            if (IsFinal(report.state))
                return report;
        return {};
    }
    std::vector<CoreInstallReport> All()
    {
        std::lock_guard guard(lock_);
        return all_;
    }
    size_t FinalCount() const
    {
        return static_cast<size_t>(
                std::count_if(all_.begin(), all_.end(), [](const CoreInstallReport& r) { return IsFinal(r.state); }));
    }
    size_t Finals()
    {
        std::lock_guard guard(lock_);
        return FinalCount();
    }

private:
    // lock_ guards all_; changed_ goes with it.
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<CoreInstallReport> all_;
};

class CoreInstallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        work_ = kelptest::MakeWorkDir("core-install");
        archive_ = work_ + "/core-49.7z";
        ASSERT_TRUE(kelptest::Write7z(
                archive_, {{"49/PluginWeb.so", "library"}, {"49/Core/resources.pak", kelptest::Noise(400000, 7)}}));
        size_ = fs::file_size(archive_);
        root_ = work_ + "/cef/";
    }
    void TearDown() override { fs::remove_all(work_); }

    std::unique_ptr<portal::PortalServer> Serve(portal::PortalOptions options)
    {
        options.coreFile = archive_;
        auto server = std::make_unique<portal::PortalServer>(options);
        std::string error;
        EXPECT_TRUE(server->Start(error)) << error;
        return server;
    }

    CoreInstallSettings Settings(const portal::PortalServer& server) const
    {
        CoreInstallSettings settings;
        settings.url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/core/core-49.7z";
        settings.sha256 = kelptest::Sha256OfFile(archive_);
        settings.runtimeRoot = root_;
        settings.version = "49";
        settings.stallSeconds = 1;
        settings.retrySeconds = 3;
        settings.firstBackoff = 50ms;
        return settings;
    }

    std::unique_ptr<CoreInstaller> Installer(const CoreInstallSettings& settings, Reports& reports,
                                             std::function<void(CoreInstaller&, const CoreInstallReport&)> also = {})
    {
        auto installer = std::make_unique<CoreInstaller>(
                settings, [this] { return fs::exists(root_ + "49/PluginWeb.so"); },
                [&reports, also, this](const CoreInstallReport& report) {
                    reports.Add(report);
                    if (also)
                        also(*current_, report);
                });
        current_ = installer.get();
        return installer;
    }

    // One install from start to its final report.
    CoreInstallReport Install(const CoreInstallSettings& settings, Reports& reports,
                              std::function<void(CoreInstaller&, const CoreInstallReport&)> also = {})
    {
        auto installer = Installer(settings, reports, std::move(also));
        installer->Start();
        return reports.WaitFinal();
    }

    bool Installed() const { return kelptest::ReadFile(root_ + "49/PluginWeb.so") == "library"; }
    bool LeftNothing() const
    {
        return !fs::exists(root_ + "downloading.7z") && !fs::exists(root_ + "downloading.7z.record") &&
               !fs::exists(root_ + ".unpacking");
    }

    std::string work_;
    std::string archive_;
    std::string root_;
    uint64_t size_ = 0;
    CoreInstaller* current_ = nullptr;
};

TEST_F(CoreInstallerTest, AFlakyServerStillEndsInTheRuntimeWithoutStartingOver)
{
    struct Case {
        const char* name;
        std::function<void(portal::PortalOptions&, uint64_t size)> server;
        size_t requests;
    };
    const Case cases[] = {
            {"undisturbed", [](auto&, uint64_t) {}, 1},
            {"two drops",
             [](auto& o, uint64_t size) {
                 o.coreDropAt = {size / 3, size * 2 / 3};
             },
             3},
            {"a stall",
             [](auto& o, uint64_t size) {
                 o.coreStallAt = portal::CoreStall{size / 2, 60};
             },
             2},
            {"ranges ignored",
             [](auto& o, uint64_t size) {
                 o.coreDropAt = {size / 2};
                 o.coreIgnoreRange = true;
             },
             2},
            {"the ETag changes",
             [](auto& o, uint64_t size) {
                 o.coreDropAt = {size / 2};
                 o.coreChangeEtag = true;
             },
             2},
            {"busy at first", [](auto& o, uint64_t) { o.coreBusyAnswers = 2; }, 3},
            // Every answer ends short of its announced length; the bytes are the archive.
            {"a lying length", [](auto& o, uint64_t) { o.coreLengthLie = 100000; }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_);
        portal::PortalOptions options;
        c.server(options, size_);
        auto server = Serve(options);
        Reports reports;
        const CoreInstallReport final = Install(Settings(*server), reports);
        EXPECT_EQ(final.state, CoreInstallState::kInstalled) << final.reason;
        EXPECT_TRUE(Installed());
        EXPECT_TRUE(LeftNothing());
        const auto requests = server->CoreRequests();
        ASSERT_EQ(requests.size(), c.requests);
        EXPECT_EQ(requests[0].range, "bytes=0-");
        for (size_t i = 1; i < requests.size() && options.coreBusyAnswers == 0; ++i) {
            EXPECT_NE(requests[i].range, "bytes=0-") << "request " << i << " started over";
            EXPECT_FALSE(requests[i].ifRange.empty()) << "request " << i << " was not validated";
        }
        // Whatever the server did, the bar only went forward.
        uint64_t last = 0;
        for (const CoreInstallReport& report : reports.All()) {
            EXPECT_GE(report.received, last);
            last = report.received;
        }
        EXPECT_EQ(reports.Finals(), 1u);
    }
}

// Only the answers of a server that is busy or restarting, or of a gateway that lost it, are
// tried again; a server's own fault comes again on every try and ends the install at once.
TEST_F(CoreInstallerTest, OnlyBusyAnswersAreTriedAgain)
{
    struct Case {
        int status;
        bool retried;
    };
    const Case cases[] = {{408, true}, {429, true},  {502, true},  {503, true},
                          {504, true}, {500, false}, {501, false}, {505, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        fs::remove_all(root_);
        portal::PortalOptions options;
        options.coreBusyAnswers = 1;
        options.coreBusyStatus = c.status;
        auto server = Serve(options);
        Reports reports;
        const CoreInstallReport final = Install(Settings(*server), reports);
        EXPECT_EQ(final.state, c.retried ? CoreInstallState::kInstalled : CoreInstallState::kFailed) << final.reason;
        EXPECT_EQ(server->CoreRequests().size(), c.retried ? 2u : 1u);
        EXPECT_EQ(Installed(), c.retried);
        EXPECT_TRUE(LeftNothing());
        // The transfer's end is told once, before the outcome, whichever outcome it is: the
        // window's bar reaches its last stretch on every ending.
        std::vector<CoreInstallState> states;
        for (const CoreInstallReport& report : reports.All())
            if (report.state != CoreInstallState::kDownloading)
                states.push_back(report.state);
        const std::vector<CoreInstallState> expected =
                c.retried ? std::vector{CoreInstallState::kTransferEnded, CoreInstallState::kVerifying,
                                        CoreInstallState::kUnpacking, CoreInstallState::kInstalled}
                          : std::vector{CoreInstallState::kTransferEnded, CoreInstallState::kFailed};
        EXPECT_EQ(states, expected);
    }
}

TEST_F(CoreInstallerTest, WhatCannotBeTheArchiveFailsAndLeavesNothing)
{
    struct Case {
        const char* name;
        std::function<void(portal::PortalOptions&, CoreInstallSettings&)> setup;
    };
    const Case cases[] = {
            {"over the ceiling", [this](auto&, auto& s) { s.maxBytes = size_ / 2; }},
            {"another digest", [](auto&, auto& s) { s.sha256 = std::string(64, '0'); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_);
        portal::PortalOptions options;
        CoreInstallSettings settings;
        c.setup(options, settings);
        auto server = Serve(options);
        CoreInstallSettings real = Settings(*server);
        if (settings.maxBytes != CoreInstallSettings::kDefaultMaxBytes)
            real.maxBytes = settings.maxBytes;
        if (!settings.sha256.empty())
            real.sha256 = settings.sha256;
        Reports reports;
        const CoreInstallReport final = Install(real, reports);
        EXPECT_EQ(final.state, CoreInstallState::kFailed);
        EXPECT_FALSE(final.reason.empty());
        EXPECT_FALSE(fs::exists(root_ + "49"));
        EXPECT_TRUE(LeftNothing());
    }
}

// A client that ends in the middle of the download leaves the bytes and their record; the
// next one asks for the rest, validated, and installs.
TEST_F(CoreInstallerTest, TheNextStartContinuesAnInterruptedDownload)
{
    portal::PortalOptions slow;
    slow.coreRateKiB = 128;
    auto server = Serve(slow);
    {
        Reports reports;
        EXPECT_EQ(Install(Settings(*server), reports,
                          [](CoreInstaller& self, const CoreInstallReport& r) {
                              if (r.state == CoreInstallState::kDownloading && r.received > 0)
                                  self.Cancel();
                          })
                          .state,
                  CoreInstallState::kCancelled);
    }
    const uint64_t kept = fs::file_size(root_ + "downloading.7z");
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, size_);
    EXPECT_NE(kelptest::ReadFile(root_ + "downloading.7z.record").find("validator=\""), std::string::npos);

    server->ClearLog();
    Reports reports;
    EXPECT_EQ(Install(Settings(*server), reports).state, CoreInstallState::kInstalled);
    EXPECT_TRUE(Installed());
    const auto requests = server->CoreRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].range, "bytes=" + std::to_string(kept) + "-");
    EXPECT_FALSE(requests[0].ifRange.empty());

    // A record of another address is no download of this one: it begins at byte 0.
    fs::remove_all(root_);
    fs::create_directories(root_);
    std::ofstream(root_ + "downloading.7z") << "old bytes";
    std::ofstream(root_ + "downloading.7z.record")
            << "url=http://elsewhere/core.7z\nsha256=" << Settings(*server).sha256 << "\n";
    server->ClearLog();
    Reports again;
    EXPECT_EQ(Install(Settings(*server), again).state, CoreInstallState::kInstalled);
    ASSERT_EQ(server->CoreRequests().size(), 1u);
    EXPECT_EQ(server->CoreRequests()[0].range, "bytes=0-");
}

// Two clients on one data folder: one downloads, the other waits for it and finds the
// runtime in place; neither deletes the other's files.
TEST_F(CoreInstallerTest, TwoClientsShareOneInstall)
{
    portal::PortalOptions slow;
    slow.coreRateKiB = 256;
    auto server = Serve(slow);
    Reports first;
    Reports second;
    auto one = Installer(Settings(*server), first);
    one->Start();
    ASSERT_TRUE(kelptest::WaitUntil([&] { return !server->CoreRequests().empty(); }, 30s));
    auto two = Installer(Settings(*server), second);
    two->Start();
    EXPECT_EQ(first.WaitFinal().state, CoreInstallState::kInstalled);
    EXPECT_EQ(second.WaitFinal().state, CoreInstallState::kInstalled);
    EXPECT_TRUE(Installed());
    EXPECT_EQ(server->CoreRequests().size(), 1u) << "the second client downloaded too";
    const auto reports = second.All();
    EXPECT_TRUE(std::any_of(reports.begin(), reports.end(),
                            [](const CoreInstallReport& r) { return r.state == CoreInstallState::kWaiting; }));
}

// The unpacking is cancelled as soon as it begins: the install ends cancelled, leaves no
// staging folder and keeps the verified archive, which the next start unpacks without
// fetching it again.
TEST_F(CoreInstallerTest, ACancelledUnpackingLeavesNoStagingAndIsFinishedNextTime)
{
    auto server = Serve({});
    {
        Reports reports;
        EXPECT_EQ(Install(Settings(*server), reports,
                          [](CoreInstaller& self, const CoreInstallReport& r) {
                              if (r.state == CoreInstallState::kUnpacking)
                                  self.Cancel();
                          })
                          .state,
                  CoreInstallState::kCancelled);
    }
    EXPECT_FALSE(fs::exists(root_ + ".unpacking"));
    EXPECT_FALSE(fs::exists(root_ + "49"));
    EXPECT_EQ(fs::file_size(root_ + "downloading.7z"), size_);

    server->ClearLog();
    Reports reports;
    EXPECT_EQ(Install(Settings(*server), reports).state, CoreInstallState::kInstalled);
    EXPECT_TRUE(Installed());
    EXPECT_TRUE(server->CoreRequests().empty());
}

TEST_F(CoreInstallerTest, AReinstallKeepsTheGameEnginesCache)
{
    fs::create_directories(root_ + "49/cache/Local Storage");
    std::ofstream(root_ + "49/cache/Local Storage/save.db") << "progress";
    std::ofstream(root_ + "49/stale.bin") << "old runtime";
    auto server = Serve({});
    Reports reports;
    EXPECT_EQ(Install(Settings(*server), reports).state, CoreInstallState::kInstalled);
    EXPECT_TRUE(Installed());
    EXPECT_EQ(kelptest::ReadFile(root_ + "49/cache/Local Storage/save.db"), "progress");
    EXPECT_FALSE(fs::exists(root_ + "49/stale.bin"));
}

// A small file system mounted at a folder for the scope, detached at its end.
class ScopedMount {
public:
    explicit ScopedMount(const std::string& at) : at_(at)
    {
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m") != 0)
            error_ = std::strerror(errno);
    }
    ~ScopedMount()
    {
        if (error_.empty())
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;
    const std::string& Error() const { return error_; }

private:
    std::string at_;
    std::string error_;
};

// The unpacking's decoder through liblzma cannot run here (its dictionary cannot be mapped):
// that is not the archive's fault, so the verified archive is not thrown away to be fetched
// again on every start; 7-Zip's library unpacks it on this one.
TEST_F(CoreInstallerTest, AnUnpackingDecoderThatCannotRunDoesNotCostTheArchive)
{
    // Larger than a huge page: the dictionary is one of the blocks mapped.
    const std::string resources = kelptest::Noise(3 << 20, 7);
    ASSERT_TRUE(kelptest::Write7z(archive_, {{"49/PluginWeb.so", "library"}, {"49/Core/resources.pak", resources}}));
    auto server = Serve({});
    setenv("KELP_UNPACK_ROUTE", "liblzma", 1);
    FailLzma2MappingsForTesting(true);
    Reports reports;
    const CoreInstallReport final = Install(Settings(*server), reports);
    FailLzma2MappingsForTesting(false);
    unsetenv("KELP_UNPACK_ROUTE");
    EXPECT_EQ(final.state, CoreInstallState::kInstalled) << final.reason;
    EXPECT_TRUE(Installed());
    EXPECT_TRUE(kelptest::ReadFile(root_ + "49/Core/resources.pak") == resources);
    EXPECT_EQ(server->CoreRequests().size(), 1u);
    EXPECT_TRUE(LeftNothing());
}

// Parts of the old runtime that no rename moves (here mount points; a folder its owner may not
// move is the same to the install). The cache stays where it is and the new runtime moves in
// around it, on this start and not never; any other part that cannot be moved aside fails the
// install and leaves the old runtime whole, including what was moved before the failure.
TEST_F(CoreInstallerTest, AReinstallMovesInAroundACacheThatCannotMove)
{
    const struct {
        const char* mounted;  // in the old runtime
        CoreInstallState expected;
    } cases[] = {
            {"cache", CoreInstallState::kInstalled},
            {"Core", CoreInstallState::kFailed},
    };
    auto server = Serve({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mounted);
        fs::remove_all(root_);
        for (const char* folder : {"49/cache", "49/Core", "49/lib"})
            fs::create_directories(root_ + folder);
        std::ofstream(root_ + "49/stale.bin") << "old runtime";
        std::ofstream(root_ + "49/lib/old.so") << "old library";
        ScopedMount disk(root_ + "49/" + c.mounted);
        if (!disk.Error().empty())
            GTEST_SKIP() << "cannot mount a file system here (needs root): " << disk.Error();
        std::ofstream(root_ + "49/cache/save.db") << "progress";
        Reports reports;
        const CoreInstallReport final = Install(Settings(*server), reports);
        EXPECT_EQ(final.state, c.expected) << final.reason;
        EXPECT_EQ(kelptest::ReadFile(root_ + "49/cache/save.db"), "progress");
        if (c.expected == CoreInstallState::kInstalled) {
            EXPECT_TRUE(Installed());
            EXPECT_EQ(kelptest::ReadFile(root_ + "49/Core/resources.pak").size(), 400000u);
            EXPECT_FALSE(fs::exists(root_ + "49/stale.bin"));
            EXPECT_FALSE(fs::exists(root_ + "49/lib"));
        } else {
            EXPECT_NE(final.reason.find("runtime"), std::string::npos) << final.reason;
            EXPECT_EQ(kelptest::ReadFile(root_ + "49/stale.bin"), "old runtime");
            EXPECT_EQ(kelptest::ReadFile(root_ + "49/lib/old.so"), "old library");
            EXPECT_FALSE(fs::exists(root_ + "49/PluginWeb.so"));
        }
        EXPECT_FALSE(fs::exists(root_ + ".unpacking"));
        EXPECT_FALSE(fs::exists(root_ + ".replaced"));
    }
}

// The install's settings come from the client's settings and the runtime record as values.
// An address without a digest is dropped with one log line, and an installer given one
// anyway fetches nothing: both by the one rule, MayDownload.
TEST_F(CoreInstallerTest, NoDigestNoDownload)
{
    ClientSettings client;
    client.coreMaxBytes = 4096;
    client.coreStall = 7s;
    client.coreRetry = 9s;
    const struct {
        const char16_t* url;
        const char16_t* sha256;
        bool mayDownload;
        size_t lines;
    } cases[] = {
            {u"http://host/core.7z", u"abc", true, 0},
            {u"http://host/core.7z", u"", false, 1},
            {u"", u"abc", false, 0},
            {u"", u"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.url) + " / " + WideToUtf8(c.sha256));
        std::vector<std::string> lines;
        SetLogSink([&](LogLevel level, std::string_view line) {
            if (level >= LogLevel::Info)
                lines.emplace_back(line);
        });
        const CoreInstallSettings settings =
                ReadCoreInstallSettings(client, {c.url, c.sha256, Utf8ToWide(root_), u"49"});
        SetLogSink({});
        EXPECT_EQ(settings.MayDownload(), c.mayDownload);
        EXPECT_EQ(settings.url.empty(), !c.mayDownload);
        EXPECT_EQ(settings.runtimeRoot, root_);
        EXPECT_EQ(settings.version, "49");
        EXPECT_EQ(settings.maxBytes, 4096u);
        EXPECT_EQ(settings.stallSeconds, 7u);
        EXPECT_EQ(settings.retrySeconds, 9u);
        ASSERT_EQ(lines.size(), c.lines);
        if (c.lines) {
            EXPECT_NE(lines[0].find("no SHA-256"), std::string::npos) << lines[0];
        }
    }

    auto server = Serve({});
    CoreInstallSettings unchecked = Settings(*server);
    unchecked.sha256.clear();
    Reports reports;
    const CoreInstallReport final = Install(unchecked, reports);
    EXPECT_EQ(final.state, CoreInstallState::kFailed);
    EXPECT_EQ(final.reason, "incomplete settings");
    EXPECT_TRUE(server->CoreRequests().empty());
}

}  // namespace
