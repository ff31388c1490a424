// The library's IE-like web widget, class "ie": a WebKitGTK engine (DMWebEngine) shown in
// the widget's rectangle, with its website data in the IE engine's folder
// (DefaultIeDataFolder) so that logins persist between runs.
//
// Every "ie" widget's page runs in one shared web process (DMWebEngineOptions::shareProcess),
// and a widget built with "about:blank" (or no url) loads nothing until it is sent somewhere,
// so that an unused widget costs no web process.
//
// Attributes: "url" (loaded when the widget is built, or at once when set later),
// "refreshkey" ("f5": F5 reloads; anything else: no reload key), "bshowcontext" (0 hides the
// context menu), "bshowscroll" (0 hides the scroll bars). "delay", "btranslatekeybordmsg"
// and "bdisablescriptwarn" are accepted and have nothing to do here: the engine neither
// delays its start nor shows script-error dialogs, and keys reach the page anyway.
//
// Implements IDUIWeb (operations 0, 1, 2, 11 and 15; the rest answer the interface's
// defaults) and IDUIWebEngine. Reach both with QueryInterface(IID_IDUIWeb /
// IID_IDUIWebEngine). Main thread only.
#pragma once

#include "dm/DMExport.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dm/DUIWindow.h"
#include "dm/IDUIWeb.h"

namespace DM {

class DMWebEngine;

class DM_API DUIIE : public DUIWindow, public IDUIWeb, public IDUIWebEngine {
    DMDECLARE_CLASS_NAME(DUIIE, u"ie", DUIWindow, DMREG_Window)
public:
    DUIIE();

    void* QueryInterface(const char* iid) override;

    // IDUIWeb
    int GetWebState() override;
    HRESULT SetWebEventSink(IDMWebEvent* sink) override;
    HRESULT NavigateTo(const char16_t* url, uintptr_t flags, const char16_t* targetFrame, const void* postData,
                       uintptr_t postDataSize, const char16_t* headers) override;
    HRESULT Reload(int level) override;
    HRESULT CallPageFunction(const char16_t* name, const std::vector<const char16_t*>& args, std::u16string* result,
                             int timeoutMs) override;

    // IDUIWebEngine
    void SetTrustedOrigins(const std::vector<std::u16string>& origins) override;
    bool GetCookieText(std::u16string& cookie, int timeoutMs) override;
    bool GetStoredCookies(const std::u16string& address, std::u16string& cookies, int timeoutMs) override;

    // The engine; null before the widget's GTK side is built.
    DMWebEngine* GetEngine() const { return engine_.get(); }

protected:
    ~DUIIE() override;
    GtkWidget* DV_CreateGtkContent() override;
    DMCode OnAttribute(const std::u16string& lowerName, const std::u16string& value, bool loading) override;

private:
    std::unique_ptr<DMWebEngine> engine_;
    IDMWebEvent* sink_ = nullptr;  // not owned
    std::u16string url_;           // "url" attribute, or an address asked for before the engine
    bool contextMenu_ = true;
    bool scrollBars_ = true;
    bool reloadOnF5_ = false;
    // The owner's trusted origins, kept until the engine starts; unset: the engine's own rule.
    std::optional<std::vector<std::u16string>> trustedOrigins_;
};

}  // namespace DM
