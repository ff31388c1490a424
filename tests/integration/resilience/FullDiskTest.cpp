// The runtime download on a disk that fills up: the player gets the download-failed message,
// and the runtime root holds no version folder, no archive and no staging folder afterwards.
// The disk is a small tmpfs mounted over the runtime root (needs root; skipped otherwise).

#include <filesystem>
#include <memory>
#include <random>

#include "LoginRun.h"
#include "support/Fixtures.h"

namespace fs = std::filesystem;

namespace {

// Bytes that no compressor shrinks, so the archive is as big as what it unpacks to.
std::string RandomBytes(size_t count)
{
    std::mt19937 generator(7);
    std::string bytes(count, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

constexpr size_t kPayload = 400 * 1024;  // about the archive's size, and again once unpacked

struct DiskCase {
    const char* name;
    const char* tmpfsSize;  // the whole disk of the runtime root
    const char* logLine;  // the client's diagnostic line that shows where it failed
};

// Cases print as their names in test listings.
void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

// Too small for the archive: the download's writes fail. Big enough for the archive but not
// for it and its unpacked copy: the unpacking fails.
const DiskCase kDiskCases[] = {
        {"DownloadWritesFail", "128k", "core component: not installed: download of "},
        {"UnpackingFails", "600k", "core component: not installed: the archive cannot be unpacked"},
};

}  // namespace

class FullDisk : public LoginRun, public ::testing::WithParamInterface<DiskCase> {
protected:
    void TearDown() override
    {
        LoginRun::TearDown();
        if (mounted_)
            kelptest::RunCommand("umount -l '" + runtime_ + "' 2>&1");
    }

    std::string runtime_;
    bool mounted_ = false;
};

TEST_P(FullDisk, DownloadFailedMessageAndNoHalfRuntime)
{
    const std::string files = kelptest::MakeWorkDir("full-disk-files");
    ASSERT_TRUE(kelptest::Write7z(files + "/core-49.7z", {{"49/PluginWeb.so", "not a real library"},
                                                          {"49/Core/resources.pak", RandomBytes(kPayload)}}));
    kelptest::PortalSettings settings;
    settings.staticDir = files;
    Prepare("/login.php", false, settings);
    deployment_->SetCef("49", "Other", Base() + "/core-49.7z");
    deployment_->SetCef("49", "Other_sha256", kelptest::Sha256OfFile(files + "/core-49.7z"));
    runtime_ = deployment_->DataDir() + "/Game/Common/cef/";
    fs::create_directories(runtime_);
    int status = -1;
    const std::string output = kelptest::RunCommand(
            "mount -t tmpfs -o size=" + std::string(GetParam().tmpfsSize) + " tmpfs '" + runtime_ + "' 2>&1", &status);
    if (status != 0)
        GTEST_SKIP() << "cannot mount a small disk here: " << output;
    mounted_ = true;

    StartClient();
    ASSERT_TRUE(portal_.WaitForRequest([](const auto& r) { return r.path == "/core-49.7z"; }, 30s));
    EXPECT_TRUE(kelptest::WaitUntil([] { return !kelptest::FindVisibleWindows("下载失败").empty(); }, 30s))
            << "the download failure is shown";
    // Logged where it failed, before the failure was reported to the window.
    EXPECT_NE(client_.Stderr().find(GetParam().logLine), std::string::npos);
    EXPECT_FALSE(fs::exists(runtime_ + "49")) << "no half runtime";
    EXPECT_TRUE(kelptest::WaitUntil([&] { return !fs::exists(runtime_ + "downloading.7z"); }, 10s));
    EXPECT_FALSE(fs::exists(runtime_ + ".unpacking"));
    EXPECT_TRUE(client_.Running());
}

INSTANTIATE_TEST_SUITE_P(Cases, FullDisk, ::testing::ValuesIn(kDiskCases),
                         [](const auto& info) { return std::string(info.param.name); });
