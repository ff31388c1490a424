// The plug-in record: its settings and paths, and the whole load of a plug-in library (a
// recording stand-in), including the libraries it must not count as loaded.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/CefPlugin.h"
#include "config/Config.h"
#include "dm/DMApp.h"
#include "support/Process.h"
#include "util/Text.h"
#include "webview/CefExternal.h"

namespace fs = std::filesystem;

namespace {

class CefPluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = kelptest::MakeWorkDir("cefplugin");
        setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
        fs::create_directories(dir_ + "/data");
        SetConfigDirForTesting(dir_);
    }
    void TearDown() override { SetConfigDirForTesting(""); }

    void WriteConfig(const std::string& config, const std::string& cef = "")
    {
        kelptest::WriteFile(dir_ + "/config.ini", config);
        kelptest::WriteFile(dir_ + "/cef.ini", cef);
        CefPlugin::Instance().ReadSettings(ReadClientSettings());
    }

    void PlaceLibrary(const std::string& source)
    {
        const CefPlugin& plugin = CefPlugin::Instance();
        fs::create_directories(WideToUtf8(plugin.VersionFolder()));
        fs::copy_file(source, WideToUtf8(plugin.LibraryPath()), fs::copy_options::overwrite_existing);
    }

    std::string dir_;
};

TEST_F(CefPluginTest, SettingsAndPaths)
{
    WriteConfig("");
    CefPlugin& plugin = CefPlugin::Instance();
    const std::string root = dir_ + "/data/Game/Common/cef/";
    EXPECT_EQ(plugin.Version(), u"49");
    EXPECT_EQ(plugin.Comp(), u"Kelp");
    EXPECT_TRUE(plugin.IsBrandComp());
    EXPECT_EQ(WideToUtf8(plugin.RootFolder()), root);
    EXPECT_EQ(WideToUtf8(plugin.LibraryPath()), root + "49/PluginWeb.so");
    EXPECT_EQ(WideToUtf8(plugin.CoreFolder()), root + "49/Core/");
    EXPECT_EQ(plugin.DownloadUrl(), u"");
    EXPECT_FALSE(plugin.DllExists());

    WriteConfig("[cef]\nver=50\n[game]\ncomp=abc\n",
                "[49]\nabc=http://wrong/\n[50]\nabc=http://host/core-50.7z\nabc_sha256=ABCDEF\n");
    EXPECT_EQ(plugin.Version(), u"50");
    EXPECT_FALSE(plugin.IsBrandComp());
    EXPECT_EQ(plugin.DownloadUrl(), u"http://host/core-50.7z");
    EXPECT_EQ(plugin.DownloadSha256(), u"abcdef");
    EXPECT_EQ(WideToUtf8(plugin.LibraryPath()), root + "50/PluginWeb.so");

    WriteConfig("[game]\ncomp=kelp\n");
    EXPECT_FALSE(plugin.IsBrandComp()) << "the brand word is compared with its case";
}

// The version names one folder below the runtime root; anything else, or no data folder at
// all, and the runtime is neither fetched nor loaded (never relative to the working folder).
TEST_F(CefPluginTest, OnlyAPlainVersionFolderBelowADataFolderIsUsed)
{
    CefPlugin& plugin = CefPlugin::Instance();
    const char* cef = "[..]\nKelp=http://host/a.7z\nKelp_sha256=ab\n[a/b]\nKelp=http://host/b.7z\nKelp_sha256=ab\n";
    for (const char* version : {"..", ".", "a/b", "a\\b", ""}) {
        WriteConfig(std::string("[cef]\nver=") + version + "\n", cef);
        EXPECT_EQ(plugin.LibraryPath(), u"") << version;
        EXPECT_EQ(plugin.DownloadUrl(), u"") << version;
        EXPECT_FALSE(plugin.DllExists()) << version;
    }
    EXPECT_TRUE(IsPlainFolderName(u"49"));
    EXPECT_TRUE(IsPlainFolderName(u"49.1-beta"));
    EXPECT_FALSE(IsPlainFolderName(u"4\n9"));

    // A link in place of the version folder is not the runtime, wherever it points.
    WriteConfig("[cef]\nver=60\n");
    fs::create_directories(dir_ + "/elsewhere");
    kelptest::WriteFile(dir_ + "/elsewhere/PluginWeb.so", "x");
    fs::create_directories(WideToUtf8(plugin.RootFolder()));
    fs::create_directory_symlink(dir_ + "/elsewhere", WideToUtf8(plugin.VersionFolder()));
    EXPECT_FALSE(plugin.DllExists());

    // A data folder whose path does not fit counts as none.
    setenv("XDG_DATA_HOME", ("/" + std::string(300, 'x')).c_str(), 1);
    WriteConfig("", "[49]\nKelp=http://host/c.7z\nKelp_sha256=ab\n");
    EXPECT_EQ(plugin.RootFolder(), u"");
    EXPECT_EQ(plugin.LibraryPath(), u"");
    EXPECT_EQ(plugin.DownloadUrl(), u"");
}

TEST_F(CefPluginTest, LoadSequence)
{
    DM::DMApp app;
    CefPlugin& plugin = CefPlugin::Instance();

    WriteConfig("[cef]\nver=50\n");
    EXPECT_FALSE(plugin.Load(app)) << "no library on disk";
    EXPECT_FALSE(plugin.IsLoaded());

    // A library without the web object's export loads, but the plug-in does not count: the
    // load answers false, as for any library the plug-in cannot be made from.
    PlaceLibrary(KELP_FAKE_PLUGIN_NO_EXPORT_PATH);
    EXPECT_FALSE(plugin.Load(app));
    EXPECT_FALSE(plugin.IsLoaded());

    WriteConfig("[cef]\nver=51\n");
    PlaceLibrary(KELP_FAKE_PLUGIN_PATH);
    ASSERT_TRUE(plugin.Load(app));
    ASSERT_TRUE(plugin.IsLoaded());
    void* library = dlopen(WideToUtf8(plugin.LibraryPath()).c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    using CallsFn = const std::vector<std::string>* (*)();
    auto calls = reinterpret_cast<CallsFn>(dlsym(library, "FakePluginCalls"))();
    const std::string version = WideToUtf8(plugin.VersionFolder());
    const std::vector<std::string> expected = {
            "DMWebCreate",
            "SetSwitch switchvaluecmdline browser-subprocess-path=" + version + "/cef_render true",
            "SetSwitch switchvaluecmdline dm_cache_path=" + version + "/cache true",
            "SetSwitch argcmdline enable-gpu true",
            "Init true " + version + "/Core/ handler",
    };
    EXPECT_EQ(*calls, expected);

    EXPECT_TRUE(plugin.Load(app)) << "a second load answers at once";
    EXPECT_EQ(calls->size(), expected.size());
    plugin.SetCookie(u"http://root.example", u"a=1; Path=/; HttpOnly");
    EXPECT_EQ(calls->back(), "SetCookie http://root.example a=1; Path=/; HttpOnly 1 false");
    dlclose(library);
}

}  // namespace
