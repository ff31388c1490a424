#include "plugin/DUICefWeb.h"

#include <webkit2/webkit2.h>

#include "dm/web/DMWebEngine.h"
#include "plugin/CefWebBridge.h"
#include "plugin/PluginRuntime.h"

namespace kelp_plugin {
namespace {

using namespace DM;

// The context value of a widget's page calls: a serial number per widget, so a handler that
// cares can tell views apart.
uint32_t NextBrowserContext()
{
    static uint32_t next = 0;
    return ++next;
}

}  // namespace

DUICefWeb::DUICefWeb() : bridge_(std::make_unique<CefWebBridge>(NextBrowserContext())) {}

DUICefWeb::~DUICefWeb()
{
    *alive_ = false;
    StopEngine();  // before the bridge: the engine reports to it until it is gone
}

GtkWidget* DUICefWeb::DV_CreateGtkContent()
{
    PluginRuntime& runtime = PluginRuntime::Get();
    const DMWebEngineOptions options = runtime.EngineOptions();
    DMWebEngine& engine = StartEngine(options);
    bridge_->SetHandler(runtime.Handler());
    engine.SetSink(bridge_.get());

    auto* view = WEBKIT_WEB_VIEW(engine.Widget());
    // The first view opens the cookie store; cookies handed over earlier go in now.
    runtime.AttachContext(webkit_web_view_get_context(view), options.dataFolder);

    if (!PendingUrl().empty()) {
        NavigateWhenCookiesStored(PendingUrl(), {});
    }
    return engine.Widget();
}

HRESULT DUICefWeb::LoadInEngine(const char16_t* url, const char16_t* headers)
{
    NavigateWhenCookiesStored(url, headers ? std::u16string(headers) : std::u16string());
    return S_OK;
}

void DUICefWeb::NavigateWhenCookiesStored(const std::u16string& url, const std::u16string& headers)
{
    waitingUrl_ = url;
    waitingHeaders_ = headers;
    if (waitingForCookies_) {
        return;
    }
    waitingForCookies_ = true;
    std::weak_ptr<bool> alive = alive_;
    PluginRuntime::Get().WhenCookiesStored([this, alive] {
        std::shared_ptr<bool> living = alive.lock();
        if (!living || !*living || !GetEngine()) {
            return;
        }
        waitingForCookies_ = false;
        std::u16string target = std::move(waitingUrl_);
        std::u16string extra = std::move(waitingHeaders_);
        GetEngine()->Navigate(target.c_str(), extra.empty() ? nullptr : extra.c_str());
    });
}

HRESULT DUICefWeb::SetWebEventSink(IDMWebEvent* sink)
{
    bridge_->SetClientSink(sink);
    return S_OK;
}

}  // namespace kelp_plugin
