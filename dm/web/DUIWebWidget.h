// The common part of the web widgets (the library's "ie" widget, the plug-in's "cefweb"
// widget): a DMWebEngine shown in the widget's rectangle, the attributes both read, and the
// IDUIWeb / IDUIWebEngine operations that are a plain hand-over to the engine. A widget
// class derives from it, picks the engine's options and its event sink when the GTK side is
// built (StartEngine), and may change how an address reaches the engine (LoadInEngine).
//
// Attributes: "url" (loaded when the widget is built, or at once when set later), "delay"
// (1: a widget built with no page, or "about:blank", starts its engine only when it is first
// sent to a page: a view that may never show anything costs no engine start-up, which on a
// first view includes the engine's display and its web process; 0, the default: at once),
// "refreshkey" ("f5": F5 reloads; anything else: no reload key), "bshowcontext" (0 hides the
// context menu), "bshowscroll" (0 hides the scroll bars).
//
// Operations answered here: IDUIWeb 0, 2, 11 and 15 and IDUIWebEngine; before the engine
// exists, an address asked for is kept and loaded when it starts, the trusted origins are
// kept likewise, and everything else fails. Main thread only.
// Operations answer HRESULTs as the interface defines them (S_OK, E_FAIL, E_NOTIMPL, ...); nothing throws.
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
struct DMWebEngineOptions;

class DM_API DUIWebWidget : public DUIWindow, public IDUIWeb, public IDUIWebEngine {
public:
    void* QueryInterface(const char* iid) override;

    // IDUIWeb
    int GetWebState() override;
    HRESULT NavigateTo(const char16_t* url, uintptr_t flags, const char16_t* targetFrame, const void* postData,
                       uintptr_t postDataSize, const char16_t* headers) override;
    HRESULT Reload(int level) override;
    HRESULT CallPageFunction(const char16_t* name, const std::vector<const char16_t*>& args, std::u16string* result,
                             int timeoutMs) override;

    // IDUIWebEngine
    void SetTrustedOrigins(const std::vector<std::u16string>& origins) override;
    bool GetCookieText(std::u16string& cookie, int timeoutMs) override;
    void ReadStoredCookies(const std::u16string& address, StoredCookiesDone done) override;

    // The engine; null before the widget's GTK side is built.
    DMWebEngine* GetEngine() const { return engine_.get(); }

protected:
    DUIWebWidget();
    ~DUIWebWidget() override;

    DMCode OnAttribute(const std::u16string& lowerName, const std::u16string& value, bool loading) override;

    // Makes the engine with options (the attributes' choices go in here), or takes over one
    // prepared for them (DMWebEngine::Prepare), and hands it the trusted origins kept so far.
    // Called once, from DV_CreateGtkContent; the widget owns it.
    DMWebEngine& StartEngine(DMWebEngineOptions options);
    // Ends the engine before the derived widget's own parts that it reports to are gone.
    void StopEngine();
    bool DV_DelaysContent() const override;
    // Loads url (not null) in the running engine; headers may be null.
    virtual HRESULT LoadInEngine(const char16_t* url, const char16_t* headers);

    // The address of the "url" attribute, or the last one asked for before the engine ran.
    const std::u16string& PendingUrl() const { return url_; }

private:
    std::unique_ptr<DMWebEngine> engine_;
    std::u16string url_;
    bool contextMenu_ = true;
    bool scrollBars_ = true;
    bool reloadOnF5_ = false;
    bool delayed_ = false;  // "delay": the engine waits for the first page

    // Builds the content (and so starts the engine) of a delayed widget sent to a page.
    void StartDelayedEngine();
    // The owner's trusted origins, kept until the engine starts; unset: the engine's own rule.
    std::optional<std::vector<std::u16string>> trustedOrigins_;
};

}  // namespace DM
