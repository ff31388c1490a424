// The runtime download on a disk that fills up: the player gets the download-failed message,
// and the runtime root holds no version folder, no archive and no staging folder afterwards.
// The disk is a small tmpfs mounted over the runtime root (needs root; skipped otherwise).
#include <archive.h>
#include <archive_entry.h>
#include <glib.h>

#include <filesystem>
#include <memory>
#include <random>

#include "LoginRun.h"

namespace fs = std::filesystem;

namespace {

bool Write7z(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files)
{
    std::unique_ptr<archive, int (*)(archive*)> writer(archive_write_new(), &archive_write_free);
    if (archive_write_set_format_7zip(writer.get()) != ARCHIVE_OK ||
        archive_write_set_format_option(writer.get(), "7zip", "compression", "lzma2") != ARCHIVE_OK ||
        archive_write_open_filename(writer.get(), path.c_str()) != ARCHIVE_OK)
        return false;
    for (const auto& [name, content] : files) {
        std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), name.c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content.size()));
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK ||
            archive_write_data(writer.get(), content.data(), content.size()) != static_cast<la_ssize_t>(content.size()))
            return false;
    }
    return archive_write_close(writer.get()) == ARCHIVE_OK;
}

// Bytes that no compressor shrinks, so the archive is as big as what it unpacks to.
std::string RandomBytes(size_t count)
{
    std::mt19937 generator(7);
    std::string bytes(count, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

std::string Sha256Of(const std::string& path)
{
    const std::string bytes = kelptest::ReadFile(path);
    gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()),
                                                bytes.size());
    std::string text = digest;
    g_free(digest);
    return text;
}

constexpr size_t kPayload = 400 * 1024;  // about the archive's size, and again once unpacked

struct DiskCase {
    const char* name;
    const char* tmpfsSize;  // the whole disk of the runtime root
    const char* logLine;    // the client's diagnostic line that shows where it failed
};

// Cases print as their names in test listings.
void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

// Too small for the archive: the download's writes fail. Big enough for the archive but not
// for it and its unpacked copy: the unpacking fails.
const DiskCase kDiskCases[] = {
    {"DownloadWritesFail", "128k", "core component: download ended with"},
    {"UnpackingFails", "600k", "core component: cannot unpack the archive"},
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
    ASSERT_TRUE(Write7z(files + "/core-49.7z", {{"49/PluginWeb.so", "not a real library"},
                                                 {"49/Core/resources.pak", RandomBytes(kPayload)}}));
    kelptest::PortalSettings settings;
    settings.staticDir = files;
    Prepare("/login.php", false, settings);
    deployment_->SetCef("49", "Other", Base() + "/core-49.7z");
    deployment_->SetCef("49", "Other_sha256", Sha256Of(files + "/core-49.7z"));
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
    EXPECT_TRUE(client_.WaitForStderr(GetParam().logLine, 5s));
    EXPECT_FALSE(fs::exists(runtime_ + "49")) << "no half runtime";
    EXPECT_TRUE(kelptest::WaitUntil([&] { return !fs::exists(runtime_ + "downloading.7z"); }, 10s));
    EXPECT_FALSE(fs::exists(runtime_ + ".unpacking"));
    EXPECT_TRUE(client_.Running());
}

INSTANTIATE_TEST_SUITE_P(Cases, FullDisk, ::testing::ValuesIn(kDiskCases),
                         [](const auto& info) { return std::string(info.param.name); });
