// Shows one window of the pack as a player would see it, for screenshots
// (tests/ui/screenshots.sh). The web widgets that the client and the plug-in add are
// stood in for by a plain page-coloured panel.
//
//   dm_layout_preview PACK_DIR LAYOUT [loading] [popup] [maximized]
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dm/DMApp.h"
#include "dm/DMHDialog.h"
#include "dm/DMHWnd.h"
#include "dm/DUIWidgets.h"
#include "dm/IDMReg.h"
#include "util/Text.h"

namespace {

// Registers under the class names "realie" and "cefweb" and adds nothing to DM::DUIStatic, so a
// layout that names either class builds and shows it as a static panel.
class PreviewRealIE : public DM::DUIStatic {
    DMDECLARE_CLASS_NAME(PreviewRealIE, u"realie", DM::DUIStatic, DM::DMREG_Window)
};
class PreviewCefWeb : public DM::DUIStatic {
    DMDECLARE_CLASS_NAME(PreviewCefWeb, u"cefweb", DM::DUIStatic, DM::DMREG_Window)
};

// Leaves the widget alone when it is missing or belongs to neither class, so a layout whose
// "wnd_browser" is absent or of another class builds without the panel being dressed.
void DressPage(DM::DUIWindow* page, const char16_t* text)
{
    if (!page || !(page->IsClass(u"realie") || page->IsClass(u"cefweb")))
        return;
    page->SetAttribute(u"clrbg", u"#eef1f8");
    page->SetAttribute(u"text", text);
    page->SetAttribute(u"align", u"center");
    page->SetAttribute(u"font", u"18");
    page->SetAttribute(u"clrtext", u"#8a93ad");
}

}  // namespace

int main(int argc, char** argv)
{
    // The pack folder and the layout name are both required; a usage error exits with 2, a load or
    // build failure with 1.
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PACK_DIR LAYOUT [loading] [popup] [maximized]\n", argv[0]);
        return 2;
    }
    DM::DMApp app;
    // The checks run in order and stop at the first failure: the app must be initialised before
    // the pack loads, and the pack must load before "global" is read from it.
    if (!app.IsInitialized() || app.LoadResPack(Utf8ToWide(argv[1]).c_str()) != 0 || app.InitGlobal(u"global") != 0) {
        std::fprintf(stderr, "cannot load the pack %s\n", argv[1]);
        return 1;
    }
    DM::DMRegHelperT<PreviewRealIE> realie;
    DM::DMRegHelperT<PreviewCefWeb> cefweb;
    // With false, neither class replaces a class already registered under the same name; the
    // results are not checked.
    app.Register(realie, false);
    app.Register(cefweb, false);

    bool loading = false, popup = false, maximized = false;
    // Options after the layout match whole words in any order; unknown words are ignored, and a
    // repeated word changes nothing.
    for (int i = 3; i < argc; ++i) {
        loading |= std::strcmp(argv[i], "loading") == 0;
        popup |= std::strcmp(argv[i], "popup") == 0;
        maximized |= std::strcmp(argv[i], "maximized") == 0;
    }
    auto wnd = DM::DMNew<DM::DMHWnd>();
    if (!wnd->DM_CreateWindow(Utf8ToWide(argv[2]).c_str())) {
        std::fprintf(stderr, "cannot build the layout %s\n", argv[2]);
        return 1;
    }
    DressPage(wnd->FindChildByName(u"wnd_browser"), u"游戏页面");
    // Any layout whose name starts with the nine characters "dui_login" gets a second text, which
    // overwrites the one set just before.
    if (std::strncmp(argv[2], "dui_login", 9) == 0)
        DressPage(wnd->FindChildByName(u"wnd_browser"), u"登录页面");
    if (DM::DUIWindow* title = wnd->FindChildByName(u"wnd_title"))
        title->DM_SetWindowText(u"星海征途");
    // The browser panel is hidden and the loading panel shown in its place, with the bar set
    // partway along its range.
    if (loading) {
        wnd->FindChildByName(u"wnd_browser")->DM_SetVisible(false);
        wnd->FindChildByName(u"loading_bg")->DM_SetVisible(true);
        if (auto* bar = dynamic_cast<DM::DUIProcessCtrl*>(wnd->FindChildByName(u"loading_bar"))) {
            bar->SetRange(0, 61440);
            bar->SetPos(38912);
        }
    }
    // The maximise button is hidden and the restore button shown, as after maximising.
    if (maximized) {
        wnd->FindChildByName(u"btn_max")->DM_SetVisible(false);
        wnd->FindChildByName(u"btn_restore")->DM_SetVisible(true);
    }
    wnd->CenterWindow();
    wnd->ShowWindow(DM::SW_SHOW);
    // The popup opens 300 ms after the loop starts, so the main window is already on screen.
    // Returning G_SOURCE_REMOVE runs it once. The raw pointer stays valid because wnd lives until
    // Run returns.
    if (popup) {
        g_timeout_add(
                300,
                [](gpointer data) -> gboolean {
                    auto dialog = DM::DMNew<DM::DMHDialog>();
                    dialog->DoModal(u"dui_popup", static_cast<DM::DMHWnd*>(data)->GetSafeHwnd(), true, DM::RECT{});
                    return G_SOURCE_REMOVE;
                },
                wnd.get());
    }
    // Run returns once the main window is gone, and its value becomes the exit code.
    return app.Run(wnd->GetSafeHwnd(), false);
}
