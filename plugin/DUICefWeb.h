// The plug-in's web widget, class "cefweb": a WebKitGTK engine (the UI library's
// DMWebEngine) in the plug-in's own website-data folder (the dm_cache_path switch), whose
// window.external serves the client's IDMExternalHandler (CefWebBridge).
//
// Attributes as the "ie" widget: "url", "refreshkey" ("f5"), "bshowcontext", "bshowscroll".
// Implements IDUIWeb (operations 0, 1, 2, 11 and 15) and IDUIWebEngine (trusted origins, the
// page's cookies); reach both with QueryInterface. Until the owner sets trusted origins,
// the origins of the addresses loaded through NavigateTo are trusted, as in the "ie" widget.
//
// Page loads wait for cookies that the client handed over just before (SetCookie), so the
// first request already carries them. Main thread only.
// Operations answer HRESULTs as the interface defines them (S_OK, E_NOTIMPL, ...); nothing throws.
#pragma once

#include <memory>
#include <string>

#include "dm/web/DUIWebWidget.h"

namespace kelp_plugin {

class CefWebBridge;

class DUICefWeb : public DM::DUIWebWidget {
    DMDECLARE_CLASS_NAME(DUICefWeb, u"cefweb", DM::DUIWindow, DM::DMREG_Window)
public:
    DUICefWeb();

    // IDUIWeb
    DM::HRESULT SetWebEventSink(DM::IDMWebEvent* sink) override;

protected:
    ~DUICefWeb() override;
    GtkWidget* DV_CreateGtkContent() override;
    // Every load waits for the handed-over cookies (NavigateWhenCookiesStored).
    DM::HRESULT LoadInEngine(const char16_t* url, const char16_t* headers) override;

private:
    // Loads url once no handed-over cookie is still on its way into the engine. A newer
    // address replaces one that is still waiting.
    void NavigateWhenCookiesStored(const std::u16string& url, const std::u16string& headers);

    std::unique_ptr<CefWebBridge> bridge_;
    bool waitingForCookies_ = false;
    std::u16string waitingUrl_;
    std::u16string waitingHeaders_;
    // Lets a deferred load find out that the widget is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kelp_plugin
