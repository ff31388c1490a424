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
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dm/DUIWindow.h"
#include "dm/IDUIWeb.h"

namespace DM {
class DMWebEngine;
}

namespace kelp_plugin {

class CefWebBridge;

class DUICefWeb : public DM::DUIWindow, public DM::IDUIWeb, public DM::IDUIWebEngine {
    DMDECLARE_CLASS_NAME(DUICefWeb, u"cefweb", DM::DUIWindow, DM::DMREG_Window)
public:
    DUICefWeb();

    void* QueryInterface(const char* iid) override;

    // IDUIWeb
    int GetWebState() override;
    DM::HRESULT SetWebEventSink(DM::IDMWebEvent* sink) override;
    DM::HRESULT NavigateTo(const char16_t* url, uintptr_t flags, const char16_t* targetFrame, const void* postData,
                           uintptr_t postDataSize, const char16_t* headers) override;
    DM::HRESULT Reload(int level) override;
    DM::HRESULT CallPageFunction(const char16_t* name, const std::vector<const char16_t*>& args,
                                 std::u16string* result, int timeoutMs) override;

    // IDUIWebEngine
    void SetTrustedOrigins(const std::vector<std::u16string>& origins) override;
    bool GetCookieText(std::u16string& cookie, int timeoutMs) override;
    bool GetStoredCookies(const std::u16string& address, std::u16string& cookies, int timeoutMs) override;

    // The engine; null before the widget's GTK side is built.
    DM::DMWebEngine* GetEngine() const { return engine_.get(); }

protected:
    ~DUICefWeb() override;
    GtkWidget* DV_CreateGtkContent() override;
    DM::DMCode OnAttribute(const std::u16string& lowerName, const std::u16string& value, bool loading) override;

private:
    // Loads url once no handed-over cookie is still on its way into the engine. A newer
    // address replaces one that is still waiting.
    void NavigateWhenCookiesStored(const std::u16string& url, const std::u16string& headers);

    std::unique_ptr<CefWebBridge> bridge_;
    std::unique_ptr<DM::DMWebEngine> engine_;
    std::u16string url_;  // "url" attribute, or an address asked for before the engine
    bool contextMenu_ = true;
    bool scrollBars_ = true;
    bool reloadOnF5_ = false;
    // The owner's trusted origins, kept until the engine starts; unset: the engine's own rule.
    std::optional<std::vector<std::u16string>> trustedOrigins_;
    bool waitingForCookies_ = false;
    std::u16string waitingUrl_;
    std::u16string waitingHeaders_;
    // Lets a deferred load find out that the widget is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kelp_plugin
