// The installation of this build tree: `cmake --install` into a fresh prefix, then the layout
// it leaves, the installed program's link to its own library, the launcher, and the desktop
// files as the desktop's own validators see them. Parts that the tree does not build are
// reported as skipped.
#include "support/Process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr bool kHasClient = KELP_INSTALL_HAS_CLIENT;
constexpr bool kHasDmMain = KELP_INSTALL_HAS_DMMAIN;
constexpr bool kHasUiPack = KELP_INSTALL_HAS_UI_PACK;
constexpr bool kHasIcon128 = KELP_INSTALL_HAS_ICON_128;
constexpr auto kRunTimeLimit = std::chrono::seconds(120);

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program to its end, within the time limit, without the library path of the test's
// environment (the installed program must find its library on its own).
RunResult RunToEnd(const std::vector<std::string>& argv, const std::string& workDir)
{
    static int counter = 0;
    const std::string base = workDir + "/run-" + std::to_string(counter++);
    kelptest::ChildProcess child;
    RunResult result;
    if (!child.Start(argv, {{"LD_LIBRARY_PATH", ""}}, base + ".out", base + ".err", result.err))
        return result;
    const std::optional<int> status = child.Wait(kRunTimeLimit);
    if (!status) {
        child.Stop();
        result.err = argv[0] + " did not finish in time";
        return result;
    }
    result.status = *status;
    result.out = kelptest::ReadFile(base + ".out");
    result.err = kelptest::ReadFile(base + ".err");
    return result;
}

bool IsExecutableFile(const fs::path& path) { return fs::is_regular_file(path) && access(path.c_str(), X_OK) == 0; }

// Width and height from a PNG's header; zeros for anything else.
std::pair<unsigned, unsigned> PngSize(const fs::path& path)
{
    const std::string bytes = kelptest::ReadFile(path.string());
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) != 0)
        return {0, 0};
    const auto bigEndian = [&](size_t at) {
        unsigned value = 0;
        for (size_t i = 0; i < 4; ++i)
            value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    return {bigEndian(16), bigEndian(20)};
}

// Relative paths of the files below root that pass keep.
template <class Keep>
std::set<std::string> FilesBelow(const fs::path& root, Keep keep)
{
    std::set<std::string> files;
    if (!fs::is_directory(root))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && keep(entry.path()))
            files.insert(fs::relative(entry.path(), root).string());
    return files;
}

// The value of key in a desktop entry's main group.
std::string DesktopValue(const std::string& text, const std::string& key)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return {};
}

class InstallTree : public testing::Test {
protected:
    // One installation for the whole suite; every test looks at it.
    static void SetUpTestSuite()
    {
        work_ = kelptest::MakeWorkDir("install");
        prefix_ = fs::path(work_) / "prefix";
        install_ = RunToEnd({KELP_INSTALL_CMAKE, "--install", KELP_INSTALL_BUILD_DIR, "--prefix", prefix_.string()},
                            work_);
    }

    static void TearDownTestSuite()
    {
        std::error_code ignored;
        fs::remove_all(work_, ignored);
    }

    void SetUp() override
    {
        ASSERT_EQ(install_.status, 0) << "cmake --install failed:\n" << install_.out << install_.err;
    }

    static fs::path AppDir() { return prefix_ / "lib/kelp-client"; }
    static fs::path Share() { return prefix_ / "share"; }

    static std::string work_;
    static fs::path prefix_;
    static RunResult install_;
};

std::string InstallTree::work_;
fs::path InstallTree::prefix_;
RunResult InstallTree::install_;

TEST_F(InstallTree, SettingsIconsDesktopEntryAndMetainfoAreInPlace)
{
    // The settings an installation starts with, byte for byte.
    for (const char* name : {"config.ini", "cef.ini"}) {
        const fs::path source = fs::path(KELP_INSTALL_SETTINGS) / name;
        if (!fs::exists(source))
            continue;
        EXPECT_EQ(kelptest::ReadFile((AppDir() / name).string()), kelptest::ReadFile(source.string())) << name;
    }
    EXPECT_EQ(PngSize(Share() / "icons/hicolor/64x64/apps/kelp-client.png"), std::make_pair(64u, 64u));
    // Without ImageMagick at configuration only the 64x64 icon is installed.
    if (kHasIcon128) {
        EXPECT_EQ(PngSize(Share() / "icons/hicolor/128x128/apps/kelp-client.png"), std::make_pair(128u, 128u));
    }
    EXPECT_TRUE(fs::is_regular_file(Share() / "applications/kelp-client.desktop"));
    EXPECT_FALSE(FilesBelow(Share() / "metainfo", [](const fs::path& p) {
                     return p.string().ends_with(".metainfo.xml");
                 }).empty());
    // The web-engine plug-in comes with the downloaded core component, never with the install.
    EXPECT_TRUE(FilesBelow(prefix_, [](const fs::path& p) {
                    return p.filename().string().find("PluginWeb") != std::string::npos;
                }).empty());
}

TEST_F(InstallTree, ProgramLibraryIconAndLauncherAreInPlace)
{
    if (!kHasClient)
        GTEST_SKIP() << "this tree does not build the kelp-client executable yet";
    EXPECT_TRUE(IsExecutableFile(AppDir() / "kelp-client"));
    EXPECT_TRUE(IsExecutableFile(prefix_ / "bin/kelp-client"));
    EXPECT_EQ(PngSize(AppDir() / "kelp-client.png"), std::make_pair(64u, 64u));
    if (!kHasDmMain)
        GTEST_SKIP() << "this tree does not build libDmMain.so yet";
    EXPECT_TRUE(fs::is_regular_file(AppDir() / "libDmMain.so"));
}

TEST_F(InstallTree, InstalledProgramFindsLibDmMainBesideItself)
{
    if (!kHasClient || !kHasDmMain)
        GTEST_SKIP() << "this tree does not build both kelp-client and libDmMain.so yet";
    if (std::string(KELP_LDD).empty() || std::string(KELP_READELF).empty())
        GTEST_SKIP() << "ldd or readelf is missing";
    const RunResult ldd = RunToEnd({KELP_LDD, (AppDir() / "kelp-client").string()}, work_);
    ASSERT_EQ(ldd.status, 0) << ldd.err;
    EXPECT_EQ(ldd.out.find("not found"), std::string::npos) << ldd.out;
    const size_t line = ldd.out.find("libDmMain.so => ");
    ASSERT_NE(line, std::string::npos) << ldd.out;
    const size_t start = line + std::string("libDmMain.so => ").size();
    const std::string resolved = ldd.out.substr(start, ldd.out.find(' ', start) - start);
    EXPECT_EQ(fs::weakly_canonical(resolved), fs::weakly_canonical(AppDir() / "libDmMain.so")) << ldd.out;

    // Nothing of the build tree is left in the search paths of the installed files.
    for (const char* name : {"kelp-client", "libDmMain.so"}) {
        const RunResult dynamic = RunToEnd({KELP_READELF, "-d", (AppDir() / name).string()}, work_);
        ASSERT_EQ(dynamic.status, 0) << dynamic.err;
        EXPECT_NE(dynamic.out.find("[$ORIGIN]"), std::string::npos) << name << ":\n" << dynamic.out;
        EXPECT_EQ(dynamic.out.find(KELP_INSTALL_BUILD_DIR), std::string::npos) << name << ":\n" << dynamic.out;
    }
}

TEST_F(InstallTree, LauncherStartsTheInstalledProgramThroughALink)
{
    if (!kHasClient || !kHasDmMain)
        GTEST_SKIP() << "this tree does not build both kelp-client and libDmMain.so yet";
    // A link elsewhere, as a distribution's menu or a user's ~/bin may have it: the launcher
    // still finds the program folder from its own real place.
    const fs::path link = fs::path(work_) / "elsewhere/kelp-client";
    fs::create_directories(link.parent_path());
    fs::create_symlink(prefix_ / "bin/kelp-client", link);
    const RunResult run = RunToEnd({link.string(), "--version"}, work_);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "kelp-client " KELP_INSTALL_VERSION "\n") << run.err;
}

TEST_F(InstallTree, ResourcePackIsInstalledWhole)
{
    if (!kHasUiPack)
        GTEST_SKIP() << "this tree does not build the resource pack yet";
    const auto packFile = [](const fs::path& p) {
        const std::string ext = p.extension().string();
        return ext == ".xml" || ext == ".png" || ext == ".css";
    };
    const std::set<std::string> built = FilesBelow(KELP_INSTALL_BUILD_DIR "/deploy/ui", packFile);
    EXPECT_FALSE(built.empty());
    EXPECT_EQ(FilesBelow(AppDir() / "ui", [](const fs::path&) { return true; }), built);
}

TEST_F(InstallTree, DesktopEntryIsValidAndNamesTheInstalledFiles)
{
    const fs::path entry = Share() / "applications/kelp-client.desktop";
    const std::string text = kelptest::ReadFile(entry.string());
    const std::string exec = DesktopValue(text, "Exec");
    EXPECT_EQ(exec.substr(0, exec.find(' ')), "kelp-client") << "Exec must name the launcher in bin";
    EXPECT_EQ(DesktopValue(text, "Icon"), "kelp-client") << "Icon must name the themed icon";
    if (std::string(KELP_DESKTOP_FILE_VALIDATE).empty())
        GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is missing";
    const RunResult check = RunToEnd({KELP_DESKTOP_FILE_VALIDATE, entry.string()}, work_);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out + check.err, "") << "warnings or hints";
}

TEST_F(InstallTree, MetainfoPassesAppStreamValidation)
{
    if (std::string(KELP_APPSTREAMCLI).empty())
        GTEST_SKIP() << "appstreamcli (appstream) is missing";
    const std::set<std::string> files = FilesBelow(Share() / "metainfo", [](const fs::path&) { return true; });
    ASSERT_EQ(files.size(), 1u);
    const fs::path metainfo = Share() / "metainfo" / *files.begin();
    const RunResult check = RunToEnd({KELP_APPSTREAMCLI, "validate", "--no-net", metainfo.string()}, work_);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

}  // namespace
