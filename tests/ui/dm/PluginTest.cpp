// Plug-ins: a library loaded by path adds its widget classes once, however often it is
// loaded; a library that cannot be loaded fails.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>

#include "DmTest.h"
#include "util/Text.h"

using namespace DM;

TEST(DmPlugin, LoadedPluginAddsItsClassOnce)
{
    DMApp* app = DMApp::getSingletonPtr();
    const std::u16string path = Utf8ToWide(KELP_TEST_PLUGIN);
    ASSERT_EQ(app->LoadPlugin(path.c_str()), 0);
    EXPECT_TRUE(app->IsRegistered(u"PlugWeb"));
    ASSERT_EQ(app->LoadPlugin(path.c_str()), 0);  // again: no second install

    void* handle = dlopen(KELP_TEST_PLUGIN, RTLD_NOW | RTLD_NOLOAD);  // found again by name
    ASSERT_NE(handle, nullptr);
    auto installs = reinterpret_cast<int (*)()>(dlsym(handle, "DMTestPluginInstalls"));
    ASSERT_NE(installs, nullptr);
    EXPECT_EQ(installs(), 1);
    dlclose(handle);

    const char text[] = "<dm name=\"p\" initsize=\"100,100\"><root><plugweb name=\"wnd_browser\"/></root></dm>";
    auto wnd = DMNew<DMHWnd>();
    ASSERT_NE(
            wnd->DM_CreateWindowEx(text, std::strlen(text), nullptr, WS_POPUP, 0, 0, 0, 0, 0, nullptr, nullptr, false),
            nullptr);
    EXPECT_TRUE(wnd->FindChildByName(u"wnd_browser")->IsClass(u"plugweb"));
    wnd->DestroyWindow();

    EXPECT_NE(app->LoadPlugin(u"/nonexistent/PluginWeb.so"), 0);
    EXPECT_NE(app->LoadPlugin(u""), 0);
}

// The caller finds the plug-in's entry points in the library the application loaded, without
// opening it a second time; a second load hands back the same library.
TEST(DmPlugin, LoadHandsBackTheLoadedLibrary)
{
    DMApp* app = DMApp::getSingletonPtr();
    const std::u16string path = Utf8ToWide(KELP_TEST_PLUGIN);
    DMPluginLibrary library;
    ASSERT_EQ(app->LoadPlugin(path.c_str(), library), 0);
    ASSERT_TRUE(library);
    auto installs = reinterpret_cast<int (*)()>(library.Symbol("DMTestPluginInstalls"));
    ASSERT_NE(installs, nullptr);
    EXPECT_EQ(installs(), 1);
    EXPECT_EQ(library.Symbol("DMNoSuchEntryPoint"), nullptr);

    DMPluginLibrary again;
    ASSERT_EQ(app->LoadPlugin(path.c_str(), again), 0);
    EXPECT_EQ(again.Symbol("DMTestPluginInstalls"), library.Symbol("DMTestPluginInstalls"));
    EXPECT_EQ(installs(), 1) << "no second install";

    DMPluginLibrary missing;
    EXPECT_NE(app->LoadPlugin(u"/nonexistent/PluginWeb.so", missing), 0);
    EXPECT_FALSE(missing);
}

// The library serves any application: the folder of its website data is the one the
// application names, below the user's data folder; only a plain name is taken.
TEST(DmApp, DataFolderIsTheOneTheApplicationNames)
{
    const std::string base = std::string(g_get_user_data_dir()) + "/";
    for (const char16_t* bad : {u"", u".", u"..", u"a/b", u"a\\b"})
        EXPECT_NE(DMApp::SetDataFolderName(bad), 0) << WideToUtf8(bad);
    ASSERT_EQ(DMApp::SetDataFolderName(u"some-app"), 0);
    EXPECT_EQ(DMApp::GetDataFolder(), base + "some-app/");
}
