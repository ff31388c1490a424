// Layouts: the pack's windows build with every widget the client looks up, broken layouts
// fail cleanly, and "pos" anchors give exact rectangles after changes and resizes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "DmTest.h"
#include "util/Text.h"
#include "dm/DUIWidgets.h"
#include "dm/IDMReg.h"

using namespace DM;
using dmtest::PumpUntil;

namespace {

// The real-window template of the IE host widget, byte for byte.
const char kIeTemplate[] =
        "<dm name=\"ie\" title=\"ie\" initsize=\"0,0\" resizable=\"0\" translucent=\"0\" alpha = \"0xff\">\n"
        "\t\t<root><ie name=\"__ieObj__\" pos=\"0,0,-0,-0\" bshowscroll=\"1\" delay=\"0\" btranslatekeybordmsg=\"1\" "
        "refreshkey=\"f5\" bshowcontext=\"1\" bdisablescriptwarn=\"1\" url=\"about:blank\" />\n"
        "\t\t</root></dm>";

// Gives a layout name, the widget names that must resolve in it, and the class expected for
// "wnd_browser", or null where no browser class is checked.
struct PackLayout {
    const char16_t* layout;
    std::vector<const char16_t*> widgets;
    const char16_t* browserClass;
};

// Widget names shared by both login layouts.
const std::vector<const char16_t*> kLoginWidgets = {
        u"wnd_browser", u"wnd_browser_ani1", u"wnd_browser_ani2", u"loading_bg", u"loading_bar", u"btn_home",
        u"btn_gonglue", u"btn_libao",        u"btn_kefu",         u"btn_min",    u"btn_close"};

TEST(DmLayout, PackLayoutsBuildWithEveryNamedWidget)
{
    // The two login layouts differ only in the class of their browser widget; the popup has no
    // browser.
    const PackLayout cases[] = {
            {u"dui_loginwnd_ie", kLoginWidgets, u"realie"},
            {u"dui_loginwnd_cef", kLoginWidgets, u"cefweb"},
            {u"dui_gamewnd",
             {u"wnd_browser", u"wnd_title", u"btn_min", u"btn_close", u"btn_refresh", u"btn_clear_cache", u"btn_max",
              u"btn_restore", u"btn_bosskey"},
             u"cefweb"},
            {u"dui_popup", {u"btn_ok", u"btn_cancel", u"btn_close"}, nullptr},
    };
    for (const PackLayout& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.layout));
        auto wnd = DMNew<DMHWnd>();
        // An ASSERT here ends the whole test, so a layout that fails to build hides the results
        // for the cases after it.
        ASSERT_NE(wnd->DM_CreateWindow(c.layout, 0, 0, 0, 0, nullptr, false), nullptr);
        for (const char16_t* name : c.widgets)
            EXPECT_NE(wnd->FindChildByName(name), nullptr) << WideToUtf8(name);
        if (c.browserClass) {
            EXPECT_TRUE(wnd->FindChildByName(u"wnd_browser")->IsClass(c.browserClass));
        }
        wnd->DestroyWindow();
    }
}

// The loading panel must start hidden. Its bar is looked up through the panel in capitals, which
// works only because name lookup ignores case.
TEST(DmLayout, LoadingPanelStartsHiddenWithItsBarInside)
{
    auto wnd = DMNew<DMHWnd>();
    ASSERT_NE(wnd->DM_CreateWindow(u"dui_loginwnd_ie"), nullptr);
    DUIWindow* panel = wnd->FindChildByName(u"loading_bg");
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->DM_IsVisible(true));
    auto* bar = dynamic_cast<DUIProcessCtrl*>(panel->FindChildByName(u"LOADING_BAR"));
    ASSERT_NE(bar, nullptr);
    // SetPos clamps to the range: with 0..1000, 2000 reads back as 1000 and -5 as 0.
    bar->SetRange(0, 1000);
    bar->SetPos(2000);
    EXPECT_EQ(bar->GetPos(), 1000);  // clipped to the range
    bar->SetPos(-5);
    EXPECT_EQ(bar->GetPos(), 0);
    EXPECT_TRUE(wnd->FindChildByName(u"btn_restore") == nullptr);  // not in the login window
    wnd->DestroyWindow();
}

// The template's length is pinned, so any edit to the string fails the first assertion before the
// window is built.
TEST(DmLayout, IeRealWindowTemplateIs273BytesAndBuilds)
{
    ASSERT_EQ(std::strlen(kIeTemplate), 273u);
    auto wnd = DMNew<DMHWnd>();
    // The text and its length are passed directly rather than a pack name, with "realWebWnd" as
    // the title and the style stored as given.
    HWND h = wnd->DM_CreateWindowEx(kIeTemplate, std::strlen(kIeTemplate), u"realWebWnd", 0x82030000u, 0, 0, 0, 0, 0,
                                    nullptr, nullptr, false);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(wnd->GetWindowTextW(), u"realWebWnd");
    EXPECT_EQ(static_cast<DWORD>(wnd->GetWindowLongW(GWL_STYLE)), 0x82030000u);  // hidden, not resizable
    DUIWindow* ie = wnd->FindChildByName(u"__ieObj__");
    ASSERT_NE(ie, nullptr);
    EXPECT_TRUE(ie->IsClass(u"ie"));
    EXPECT_EQ(ie->GetAttribute(u"url"), u"about:blank");
    EXPECT_EQ(ie->GetAttribute(u"refreshkey"), u"f5");
    // The style carries no visible bit, so the window stays hidden after creation.
    EXPECT_FALSE(wnd->IsWindowVisible());
    wnd->DestroyWindow();
    // After DestroyWindow the old handle no longer names a window.
    EXPECT_FALSE(IsWindow(h));
}

TEST(DmLayout, BrokenLayoutsFailCleanly)
{
    // Each case must return a null handle and leave the object without a window. The cases cover
    // unknown classes at any depth, malformed or truncated XML, empty text, a wrong top element,
    // zero or two roots, and "pos" values with the wrong count or a non-number.
    const char* cases[] = {
            "<dm name=\"x\"><root><nosuchclass name=\"a\"/></root></dm>",  // unknown class
            "<dm name=\"x\"><root><panel name=\"a\"><bogus/></panel></root></dm>",  // unknown, nested
            "<dm name=\"x\"><root><panel name=\"a\"></root></dm>",  // malformed
            "<dm name=\"x\"><root>",  // truncated
            "",  // empty
            "<layout><root/></layout>",  // not a layout
            "<dm name=\"x\"></dm>",  // no root
            "<dm name=\"x\"><root/><root/></dm>",  // two roots
            "<dm name=\"x\"><root><panel name=\"a\" pos=\"1,2,3\"/></root></dm>",  // bad anchors
            "<dm name=\"x\"><root><panel name=\"a\" pos=\"1,2,x,4\"/></root></dm>",  // bad anchors
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        auto wnd = DMNew<DMHWnd>();
        EXPECT_EQ(wnd->DM_CreateWindowEx(text, std::strlen(text), nullptr, WS_POPUP, 0, 0, 0, 10, 10, nullptr, nullptr,
                                         false),
                  nullptr);
        EXPECT_FALSE(wnd->IsWindow());
    }
    auto wnd = DMNew<DMHWnd>();
    EXPECT_EQ(wnd->DM_CreateWindow(u"no_such_layout"), nullptr);
    // Pack layouts are looked up by bare name; a relative path is refused even when it would lead
    // back into the pack.
    EXPECT_EQ(wnd->DM_CreateWindow(u"../layout/dui_popup"), nullptr);  // names only, no paths
}

TEST(DmLayout, PackRefusesPathsOutsideItself)
{
    DMApp* app = DMApp::getSingletonPtr();
    // ResolvePackFile returns an empty string for files that are missing, absolute, or reached
    // through "..".
    EXPECT_FALSE(app->ResolvePackFile(u"img/btn_min.png").empty());
    EXPECT_TRUE(app->ResolvePackFile(u"../ui/img/btn_min.png").empty());
    EXPECT_TRUE(app->ResolvePackFile(u"/etc/passwd").empty());
    EXPECT_TRUE(app->ResolvePackFile(u"img/none.png").empty());
    EXPECT_NE(app->InitGlobal(u"no_such_global"), 0);
    EXPECT_NE(app->InitGlobal(u"../ui/global"), 0);
    // A pack that is not there fails and leaves the loaded one in place.
    const std::string before = app->GetResPackDir();
    EXPECT_NE(app->LoadResPack(u"/nonexistent/ui", 0, nullptr), 0);
    EXPECT_NE(app->LoadResPack(u"no_such_pack_beside_the_tests", 0, nullptr), 0);
    EXPECT_NE(app->LoadResPack(u"", 0, nullptr), 0);
    EXPECT_EQ(app->GetResPackDir(), before);
}

// Images are decoded once per pack and shared; what cannot be decoded is null, and a pack
// loaded anew starts afresh.
TEST(DmLayout, PackImagesAreDecodedOnceAndShared)
{
    DMApp* app = DMApp::getSingletonPtr();
    const std::string original = app->GetResPackDir();
    // A second load of the same file returns the same pixbuf pointer.
    GdkPixbuf* first = app->LoadPackImage(u"img/btn_min.png");
    GdkPixbuf* second = app->LoadPackImage(u"img/btn_min.png");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_GT(gdk_pixbuf_get_width(first), 0);
    EXPECT_EQ(app->LoadPackImage(u"img/none.png"), nullptr);
    EXPECT_EQ(app->LoadPackImage(u"../ui/img/btn_min.png"), nullptr);

    // A pack of its own: a good image (in a folder of its own, with a capital extension) and a
    // broken one.
    char folder[] = "/tmp/kelp-pack-XXXXXX";
    // mkdtemp replaces the XXXXXX in the array itself, so folder then holds the new path.
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string pack = folder;
    ASSERT_EQ(g_mkdir_with_parents((pack + "/layout").c_str(), 0700), 0);
    ASSERT_EQ(g_mkdir_with_parents((pack + "/img/more").c_str(), 0700), 0);
    gchar* png = nullptr;
    gsize size = 0;
    // The test pack's real PNG is copied to a nested folder and to a name with an upper-case
    // extension; the bad file gets text, with length -1 meaning up to its terminating NUL.
    ASSERT_TRUE(g_file_get_contents((original + "/img/btn_min.png").c_str(), &png, &size, nullptr));
    ASSERT_TRUE(g_file_set_contents((pack + "/img/more/last.png").c_str(), png, gssize(size), nullptr));
    ASSERT_TRUE(g_file_set_contents((pack + "/img/good.PNG").c_str(), png, gssize(size), nullptr));
    ASSERT_TRUE(g_file_set_contents((pack + "/img/bad.png").c_str(), "not an image", -1, nullptr));
    g_free(png);
    // Switching packs must give a fresh pixbuf for good.PNG rather than anything cached from the
    // previous pack.
    ASSERT_EQ(app->LoadResPack(Utf8ToWide(pack).c_str()), 0);
    GdkPixbuf* good = app->LoadPackImage(u"img/good.PNG");
    ASSERT_NE(good, nullptr);
    EXPECT_NE(good, first);
    EXPECT_EQ(app->LoadPackImage(u"img/good.PNG"), good);
    EXPECT_EQ(app->LoadPackImage(u"img/bad.png"), nullptr);
    GdkPixbuf* last = app->LoadPackImage(u"img/more/last.png");
    EXPECT_NE(last, nullptr);
    EXPECT_EQ(app->LoadPackImage(u"img/more/last.png"), last);

    // Back to the test pack.
    ASSERT_EQ(app->LoadResPack(Utf8ToWide(original).c_str()), 0);
    // After returning to the test pack the image loads again; the test does not check whether it
    // is the same pointer as first.
    GdkPixbuf* again = app->LoadPackImage(u"img/btn_min.png");
    EXPECT_NE(again, nullptr);
    // One reference is dropped for each successful load: first and second are the same object, and
    // good and last were each loaded twice. The failed loads returned null and need nothing.
    for (GdkPixbuf* image : {first, second, good, good, last, last, again})
        g_object_unref(image);
    // The path comes from mkdtemp, so it contains no quote that could break the shell command.
    ASSERT_EQ(system(("rm -rf '" + pack + "'").c_str()), 0);
}

// A new window is realised by the main loop, not inside its creation (its creator's first work
// goes first), or at once when shown; a window destroyed before that leaves nothing due.
TEST(DmLayout, WindowsAreRealisedFromTheMainLoop)
{
    const char* text = "<dm name=\"x\" initsize=\"120,80\"><root><panel name=\"a\" pos=\"0,0,-0,-0\"/></root></dm>";
    auto waiting = DMNew<DMHWnd>();
    ASSERT_NE(waiting->DM_CreateWindowEx(text, std::strlen(text), nullptr, WS_POPUP, 0, 0, 0, 0, 0, nullptr, nullptr,
                                         false),
              nullptr);
    // Right after creation the window is not realised yet; only pumping the loop realises it.
    EXPECT_FALSE(gtk_widget_get_realized(waiting->GetGtkWindow()));
    EXPECT_TRUE(PumpUntil([&] { return gtk_widget_get_realized(waiting->GetGtkWindow()) != FALSE; }));

    auto shown = DMNew<DMHWnd>();
    ASSERT_NE(shown->DM_CreateWindowEx(text, std::strlen(text), nullptr, WS_POPUP, 0, 0, 0, 0, 0, nullptr, nullptr,
                                       false),
              nullptr);
    // Showing realises the window at once, without waiting for the loop.
    shown->ShowWindow(SW_SHOW);
    EXPECT_TRUE(gtk_widget_get_realized(shown->GetGtkWindow()));

    auto gone = DMNew<DMHWnd>();
    ASSERT_NE(
            gone->DM_CreateWindowEx(text, std::strlen(text), nullptr, WS_POPUP, 0, 0, 0, 0, 0, nullptr, nullptr, false),
            nullptr);
    // gone is destroyed while its realisation is still due.
    gone->DestroyWindow();
    // A window made after it is realised from the same loop after whatever was due for it.
    auto later = DMNew<DMHWnd>();
    ASSERT_NE(later->DM_CreateWindowEx(text, std::strlen(text), nullptr, WS_POPUP, 0, 0, 0, 0, 0, nullptr, nullptr,
                                       false),
              nullptr);
    // Once later has been realised, the work due for gone has already had its turn; gone must
    // still be no window.
    EXPECT_TRUE(PumpUntil([&] { return gtk_widget_get_realized(later->GetGtkWindow()) != FALSE; }));
    EXPECT_FALSE(gone->IsWindow());
    later->DestroyWindow();
    waiting->DestroyWindow();
    shown->DestroyWindow();
}

TEST(DmLayout, AnchorsFollowPosChangesAndResizes)
{
    const char text[] = "<dm name=\"t\" initsize=\"400,300\"><root name=\"root\">"
                        "<panel name=\"body\" pos=\"0,30,-0,-0\">"
                        "<button name=\"corner\" pos=\"-40,-20,-10,-5\"/>"
                        "</panel>"
                        "<static name=\"fixed\" pos=\"10,5,110,25\" text=\"t\"/>"
                        "</root></dm>";
    auto wnd = DMNew<DMHWnd>();
    ASSERT_NE(wnd->DM_CreateWindowEx(text, std::strlen(text), nullptr, WS_POPUP | WS_THICKFRAME, 0, 50, 60, 0, 0,
                                     nullptr, nullptr, false),
              nullptr);
    wnd->ShowWindow(SW_SHOW);
    struct Case {
        int width, height;
        RECT body, corner, fixed;
    };
    // Each case resizes the window and checks the rectangles. Example at 640x480: body
    // "0,30,-0,-0" gives (0,30,640,480), and corner "-40,-20,-10,-5" inside it gives
    // (600,460,630,475). fixed never moves.
    const Case cases[] = {
            {400, 300, {0, 30, 400, 300}, {360, 280, 390, 295}, {10, 5, 110, 25}},
            {640, 480, {0, 30, 640, 480}, {600, 460, 630, 475}, {10, 5, 110, 25}},
            {120, 100, {0, 30, 120, 100}, {80, 80, 110, 95}, {10, 5, 110, 25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        // SWP_NOMOVE and SWP_NOZORDER leave only the size to change.
        wnd->SetWindowPos(nullptr, 0, 0, c.width, c.height, SWP_NOMOVE | SWP_NOZORDER);
        // The relayout after a resize happens from the loop, so it is polled for rather than read
        // at once.
        ASSERT_TRUE(PumpUntil([&] {
            return wnd->FindChildByName(u"body")->GetWindowRect() == c.body &&
                   wnd->FindChildByName(u"corner")->GetWindowRect() == c.corner;
        }));
        EXPECT_EQ(wnd->FindChildByName(u"FIXED")->GetWindowRect(), c.fixed);
        // The GTK side is placed where the rectangle says.
        ASSERT_TRUE(PumpUntil([&] {
            GtkAllocation a;
            gtk_widget_get_allocation(wnd->FindChildByName(u"corner")->GetGtkWidget(), &a);
            return a.x == c.corner.left && a.y == c.corner.top && a.width == c.corner.Width();
        }));
    }
    // A changed "pos" relays the widget and its children at once.
    DUIWindow* body = wnd->FindChildByName(u"body");
    // In the last size, 120x100, the new pos gives body (0,0,100,90), and corner becomes
    // 100-40=60, 90-20=70, 90, 85.
    ASSERT_EQ(body->SetAttribute(u"pos", u"0,0,-20,-10"), 0);
    EXPECT_EQ(body->GetWindowRect(), (RECT{0, 0, 100, 90}));
    EXPECT_EQ(wnd->FindChildByName(u"corner")->GetWindowRect(), (RECT{60, 70, 90, 85}));
    // A value with three numbers is refused with a nonzero result, and the previous rectangle
    // stays.
    EXPECT_NE(body->SetAttribute(u"pos", u"0,0,-0"), 0);
    EXPECT_EQ(body->GetWindowRect(), (RECT{0, 0, 100, 90}));  // a bad value changes nothing
    ASSERT_TRUE(PumpUntil([&] {
        GtkAllocation a;
        gtk_widget_get_allocation(wnd->FindChildByName(u"corner")->GetGtkWidget(), &a);
        return a.x == 60 && a.y == 70;
    }));
    wnd->DestroyWindow();
}

TEST(DmLayout, WidgetsAnswerByNameAndClassIgnoringCase)
{
    auto wnd = DMNew<DMHWnd>();
    ASSERT_NE(wnd->DM_CreateWindow(u"dui_gamewnd"), nullptr);
    // Names and classes match whatever their case; IsClass also accepts the base "window", while
    // V_GetClassNameW reports the lower-case name.
    DUIWindow* max = wnd->FindChildByName(u"BTN_Max");
    ASSERT_NE(max, nullptr);
    EXPECT_EQ(max->GetName(), u"btn_max");
    EXPECT_TRUE(max->IsClass(u"Button"));
    EXPECT_TRUE(max->IsClass(u"window"));  // everything a widget is
    EXPECT_FALSE(max->IsClass(u"static"));
    EXPECT_EQ(std::u16string(max->V_GetClassNameW()), u"button");
    EXPECT_EQ(max->V_GetClassType(), DMREG_Window);
    EXPECT_TRUE(wnd->FindChildByName(u"btn_restore")->DM_IsVisible() == false);
    // A widget is not found by searching under itself: the search covers only its children.
    EXPECT_EQ(wnd->FindChildByName(u"btn_max")->FindChildByName(u"btn_max"), nullptr);

    DUIWindow* boss = wnd->FindChildByName(u"btn_bosskey");
    boss->DM_EnableWindow(false, false);
    EXPECT_TRUE(boss->DM_IsDisable());
    // The attribute is set and read back in different cases. The tooltip appears on the first GTK
    // child of the button's widget.
    EXPECT_EQ(boss->SetAttribute(u"tiptext", u"热键注册失败"), 0);
    EXPECT_EQ(boss->GetAttribute(u"TipText"), u"热键注册失败");
    GList* parts = gtk_container_get_children(GTK_CONTAINER(boss->GetGtkWidget()));
    ASSERT_NE(parts, nullptr);
    gchar* tip = gtk_widget_get_tooltip_text(GTK_WIDGET(parts->data));  // the button's face
    EXPECT_STREQ(tip, "热键注册失败");
    g_free(tip);
    g_list_free(parts);
    wnd->DestroyWindow();
}

TEST(DmLayout, RegisterRefusesADuplicateUnlessReplacing)
{
    DMApp* app = DMApp::getSingletonPtr();
    DMRegHelperT<DUIPanel> panel;
    // A second registration under an existing name fails unless replacing is asked for, and
    // replacing succeeds.
    EXPECT_NE(app->Register(panel, false), 0);
    EXPECT_EQ(app->Register(panel, true), 0);
    EXPECT_TRUE(app->IsRegistered(u"PANEL"));
    // Loading a plug-in from a library that does not exist returns DM_ECODE_FAIL.
    EXPECT_EQ(app->LoadPlugin(u"/nonexistent/libnothing.so"), DM_ECODE_FAIL);
}

}  // namespace

namespace {

TEST(DmLayout, PosTextParsesOrIsRefused)
{
    struct Case {
        const char16_t* text;
        bool ok;
        RECT inParent;  // inside (10, 20, 110, 220)
    };
    // Every rectangle is computed inside (10,20,110,220). Example: "-40,-20,-10,-5" gives
    // 110-40=70, 220-20=200, 100, 215. With "50,50,10,10" the right and bottom edges, 20 and 30,
    // fall before left 60 and top 70, so both collapse onto them. Spaces and a leading "+" are
    // accepted; empty fields, a lone "-", decimals and wrong counts are refused.
    const Case cases[] = {
            {u"0,0,-0,-0", true, {10, 20, 110, 220}},
            {u"0,30,-0,-0", true, {10, 50, 110, 220}},
            {u"-40,-20,-10,-5", true, {70, 200, 100, 215}},
            {u" 5 , 6 , 7 , 8 ", true, {15, 26, 17, 28}},
            {u"+5,6,7,8", true, {15, 26, 17, 28}},
            {u"50,50,10,10", true, {60, 70, 60, 70}},  // crossed edges collapse to empty
            {u"1,2,3", false, {}},
            {u"1,2,3,4,5", false, {}},
            {u"a,2,3,4", false, {}},
            {u"1,,3,4", false, {}},
            {u"-,2,3,4", false, {}},
            {u"1.5,2,3,4", false, {}},
            {u"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.text));
        DMPosItem pos[4];
        ASSERT_EQ(DMParsePos(c.text, pos), c.ok);
        if (c.ok) {
            EXPECT_EQ(DMComputePosRect(pos, RECT{10, 20, 110, 220}), c.inParent);
        }
    }
    DMPosItem pos[4];
    // A null text is refused like an empty one.
    EXPECT_FALSE(DMParsePos(nullptr, pos));
}

}  // namespace
