#include "plugin/DUICefWeb.h"

#include <webkit2/webkit2.h>

#include <cstring>

#include "dm/web/DMWebEngine.h"
#include "plugin/CefWebBridge.h"
#include "plugin/PluginRuntime.h"

namespace kelp_plugin {
namespace {

using namespace DM;

bool IsOff(const std::u16string& value) { return value == u"0" || value == u"false"; }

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
    engine_.reset();  // before the bridge: the engine reports to it until it is gone
}

void* DUICefWeb::QueryInterface(const char* iid)
{
    if (iid != nullptr && std::strcmp(iid, IID_IDUIWeb) == 0) {
        return static_cast<IDUIWeb*>(this);
    }
    if (iid != nullptr && std::strcmp(iid, IID_IDUIWebEngine) == 0) {
        return static_cast<IDUIWebEngine*>(this);
    }
    return DUIWindow::QueryInterface(iid);
}

DMCode DUICefWeb::OnAttribute(const std::u16string& lowerName, const std::u16string& value, bool loading)
{
    if (lowerName == u"url") {
        url_ = value;
        if (engine_ && !loading && !value.empty()) {
            NavigateWhenCookiesStored(value, {});
        }
        return DM_ECODE_OK;
    }
    if (lowerName == u"refreshkey") {
        reloadOnF5_ = DMClassNameEquals(value.c_str(), u"f5");
        return DM_ECODE_OK;
    }
    if (lowerName == u"bshowcontext") {
        contextMenu_ = !IsOff(value);
        return DM_ECODE_OK;
    }
    if (lowerName == u"bshowscroll") {
        scrollBars_ = !IsOff(value);
        return DM_ECODE_OK;
    }
    return DM_ECODE_NOTIMPL;
}

GtkWidget* DUICefWeb::DV_CreateGtkContent()
{
    PluginRuntime& runtime = PluginRuntime::Get();
    DMWebEngineOptions options;
    options.dataFolder = runtime.DataFolder();
    options.contextMenu = contextMenu_;
    options.scrollBars = scrollBars_;
    options.reloadOnF5 = reloadOnF5_;
    engine_ = std::make_unique<DMWebEngine>(static_cast<IDUIWeb*>(this), options);
    bridge_->SetHandler(runtime.Handler());
    engine_->SetSink(bridge_.get());
    if (trustedOrigins_) {
        engine_->SetTrustedOrigins(*trustedOrigins_);
    }

    auto* view = WEBKIT_WEB_VIEW(engine_->Widget());
    if (!runtime.GpuEnabled()) {
        // Without enable-gpu the pages are drawn in software, as a runtime started without
        // GPU support would.
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    // The first view opens the cookie store; cookies handed over earlier go in now.
    runtime.AttachContext(webkit_web_view_get_context(view), options.dataFolder);

    if (!url_.empty()) {
        NavigateWhenCookiesStored(url_, {});
    }
    return engine_->Widget();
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
        if (!living || !*living || !engine_) {
            return;
        }
        waitingForCookies_ = false;
        std::u16string target = std::move(waitingUrl_);
        std::u16string extra = std::move(waitingHeaders_);
        engine_->Navigate(target.c_str(), extra.empty() ? nullptr : extra.c_str());
    });
}

int DUICefWeb::GetWebState() { return engine_ ? 0 : 1; }

HRESULT DUICefWeb::SetWebEventSink(IDMWebEvent* sink)
{
    bridge_->SetClientSink(sink);
    return S_OK;
}

HRESULT DUICefWeb::NavigateTo(const char16_t* url, uintptr_t flags, const char16_t* targetFrame,
                              const void* postData, uintptr_t postDataSize, const char16_t* headers)
{
    if (url == nullptr) {
        return E_INVALIDARG;
    }
    if (postData != nullptr) {
        return E_NOTIMPL;  // the engine cannot send a request body of ours
    }
    if (!engine_) {
        url_ = url;  // loaded when the engine starts
        return S_OK;
    }
    NavigateWhenCookiesStored(url, headers ? std::u16string(headers) : std::u16string());
    return S_OK;
}

HRESULT DUICefWeb::Reload(int level) { return engine_ ? engine_->Reload(level) : E_FAIL; }

HRESULT DUICefWeb::CallPageFunction(const char16_t* name, const std::vector<const char16_t*>& args,
                                    std::u16string* result, int timeoutMs)
{
    return engine_ ? engine_->CallPageFunction(name, args, result, timeoutMs) : E_FAIL;
}

void DUICefWeb::SetTrustedOrigins(const std::vector<std::u16string>& origins)
{
    trustedOrigins_ = origins;
    if (engine_) {
        engine_->SetTrustedOrigins(origins);
    }
}

bool DUICefWeb::GetCookieText(std::u16string& cookie, int timeoutMs)
{
    return engine_ ? engine_->GetCookieText(cookie, timeoutMs) : false;
}

bool DUICefWeb::GetStoredCookies(const std::u16string& address, std::u16string& cookies, int timeoutMs)
{
    return engine_ ? engine_->GetStoredCookies(address, cookies, timeoutMs) : false;
}

}  // namespace kelp_plugin
