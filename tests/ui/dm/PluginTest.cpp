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
    ASSERT_EQ(app->LoadPlugin(path.c_str()), 0); // again: no second install

    void* handle = dlopen(KELP_TEST_PLUGIN, RTLD_NOW | RTLD_NOLOAD); // found again by name
    ASSERT_NE(handle, nullptr);
    auto installs = reinterpret_cast<int (*)()>(dlsym(handle, "DMTestPluginInstalls"));
    ASSERT_NE(installs, nullptr);
    EXPECT_EQ(installs(), 1);
    dlclose(handle);

    const char text[] = "<dm name=\"p\" initsize=\"100,100\"><root><plugweb name=\"wnd_browser\"/></root></dm>";
    auto wnd = DMNew<DMHWnd>();
    ASSERT_NE(wnd->DM_CreateWindowEx(text, std::strlen(text), nullptr, WS_POPUP, 0, 0, 0, 0, 0, nullptr, nullptr, false),
              nullptr);
    EXPECT_TRUE(wnd->FindChildByName(u"wnd_browser")->IsClass(u"plugweb"));
    wnd->DestroyWindow();

    EXPECT_NE(app->LoadPlugin(u"/nonexistent/PluginWeb.so"), 0);
    EXPECT_NE(app->LoadPlugin(u""), 0);
}
