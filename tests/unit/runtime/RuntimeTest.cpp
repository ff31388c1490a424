// The runtime record (its settings and paths) and the plug-in: the whole load of a plug-in
// library (a recording stand-in), including the libraries it must not count as loaded.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/CefPlugin.h"
#include "runtime/RuntimeRecord.h"
#include "config/Config.h"
#include "dm/DMApp.h"
#include "support/Process.h"
#include "util/Text.h"
#include "webview/CefExternal.h"

namespace fs = std::filesystem;

namespace {

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = kelptest::MakeWorkDir("runtime");
        setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
        fs::create_directories(dir_ + "/data");
        SetConfigDirForTesting(dir_);
    }
    void TearDown() override { SetConfigDirForTesting(""); }

    // The settings as start-up reads them from these files.
    ClientSettings WriteConfig(const std::string& config, const std::string& cef = "")
    {
        kelptest::WriteFile(dir_ + "/config.ini", config);
        kelptest::WriteFile(dir_ + "/cef.ini", cef);
        return ReadClientSettings();
    }
    RuntimeRecord RecordOf(const std::string& config, const std::string& cef = "")
    {
        return RuntimeRecord::FromSettings(WriteConfig(config, cef));
    }

    static void PlaceLibrary(const RuntimeRecord& record, const std::string& source)
    {
        fs::create_directories(WideToUtf8(record.versionFolder));
        fs::copy_file(source, WideToUtf8(record.libraryPath), fs::copy_options::overwrite_existing);
    }

    std::string dir_;
};

using RuntimeRecordTest = RuntimeTest;
using CefPluginTest = RuntimeTest;

TEST_F(RuntimeRecordTest, SettingsAndPaths)
{
    const std::string roots = "[portal]\nroot1=http://brand.example/\nroot2=http://other.example/\n";
    ClientSettings settings = WriteConfig(roots);
    RuntimeRecord record = RuntimeRecord::FromSettings(settings);
    const std::string root = dir_ + "/data/Game/Common/cef/";
    EXPECT_EQ(record.version, u"49");
    EXPECT_EQ(settings.comp, u"Kelp");
    EXPECT_TRUE(settings.IsBrandComp());
    EXPECT_EQ(record.cookieRoot, u"http://brand.example/") << "the brand portal's session is root1's";
    EXPECT_EQ(WideToUtf8(record.rootFolder), root);
    EXPECT_EQ(WideToUtf8(record.libraryPath), root + "49/PluginWeb.so");
    EXPECT_EQ(WideToUtf8(record.coreFolder), root + "49/Core/");
    EXPECT_EQ(record.downloadUrl, u"");
    EXPECT_FALSE(record.LibraryExists());
    EXPECT_FALSE(CefPlugin(record).DllExists());

    settings = WriteConfig(roots + "[cef]\nver=50\n[game]\ncomp=abc\n",
                           "[49]\nabc=http://wrong/\n[50]\nabc=http://host/core-50.7z\nabc_sha256=ABCDEF\n");
    record = RuntimeRecord::FromSettings(settings);
    EXPECT_EQ(record.version, u"50");
    EXPECT_FALSE(settings.IsBrandComp());
    EXPECT_EQ(record.cookieRoot, u"http://other.example/");
    EXPECT_EQ(record.downloadUrl, u"http://host/core-50.7z");
    EXPECT_EQ(record.downloadSha256, u"abcdef");
    EXPECT_EQ(WideToUtf8(record.libraryPath), root + "50/PluginWeb.so");

    settings = WriteConfig(roots + "[game]\ncomp=kelp\n");
    EXPECT_FALSE(settings.IsBrandComp()) << "the brand word is compared with its case";
    EXPECT_EQ(RuntimeRecord::FromSettings(settings).cookieRoot, u"http://other.example/");
}

// The version names one folder below the runtime root; anything else, or no data folder at
// all, and the runtime is neither fetched nor loaded (never relative to the working folder).
TEST_F(RuntimeRecordTest, OnlyAPlainVersionFolderBelowADataFolderIsUsed)
{
    const char* cef = "[..]\nKelp=http://host/a.7z\nKelp_sha256=ab\n[a/b]\nKelp=http://host/b.7z\nKelp_sha256=ab\n";
    for (const char* version : {"..", ".", "a/b", "a\\b", ""}) {
        const RuntimeRecord record = RecordOf(std::string("[cef]\nver=") + version + "\n", cef);
        EXPECT_EQ(record.libraryPath, u"") << version;
        EXPECT_EQ(record.downloadUrl, u"") << version;
        EXPECT_FALSE(record.LibraryExists()) << version;
    }
    EXPECT_TRUE(IsPlainFolderName(u"49"));
    EXPECT_TRUE(IsPlainFolderName(u"49.1-beta"));
    EXPECT_FALSE(IsPlainFolderName(u"4\n9"));

    // A link in place of the version folder is not the runtime, wherever it points.
    const RuntimeRecord linked = RecordOf("[cef]\nver=60\n");
    fs::create_directories(dir_ + "/elsewhere");
    kelptest::WriteFile(dir_ + "/elsewhere/PluginWeb.so", "x");
    fs::create_directories(WideToUtf8(linked.rootFolder));
    fs::create_directory_symlink(dir_ + "/elsewhere", WideToUtf8(linked.versionFolder));
    EXPECT_FALSE(linked.LibraryExists());

    // A data folder whose path does not fit counts as none.
    setenv("XDG_DATA_HOME", ("/" + std::string(300, 'x')).c_str(), 1);
    const RuntimeRecord unplaced = RecordOf("", "[49]\nKelp=http://host/c.7z\nKelp_sha256=ab\n");
    EXPECT_EQ(unplaced.rootFolder, u"");
    EXPECT_EQ(unplaced.libraryPath, u"");
    EXPECT_EQ(unplaced.downloadUrl, u"");
}

TEST_F(CefPluginTest, LoadSequence)
{
    DM::DMApp app;

    CefPlugin without(RecordOf("[cef]\nver=50\n"));
    EXPECT_FALSE(without.Load(app)) << "no library on disk";
    EXPECT_FALSE(without.IsLoaded());

    // A library without the web object's export loads, but the plug-in does not count: the
    // load answers false, as for any library the plug-in cannot be made from.
    PlaceLibrary(without.Record(), KELP_FAKE_PLUGIN_NO_EXPORT_PATH);
    EXPECT_TRUE(without.DllExists());
    EXPECT_FALSE(without.Load(app));
    EXPECT_FALSE(without.IsLoaded());

    CefPlugin plugin(RecordOf("[cef]\nver=51\n"));
    PlaceLibrary(plugin.Record(), KELP_FAKE_PLUGIN_PATH);
    ASSERT_TRUE(plugin.Load(app));
    ASSERT_TRUE(plugin.IsLoaded());
    void* library = dlopen(WideToUtf8(plugin.Record().libraryPath).c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    using CallsFn = const std::vector<std::string>* (*)();
    auto calls = reinterpret_cast<CallsFn>(dlsym(library, "FakePluginCalls"))();
    const std::string version = WideToUtf8(plugin.Record().versionFolder);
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
