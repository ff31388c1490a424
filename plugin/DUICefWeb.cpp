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

DUICefWeb::DUICefWeb() : m_bridge(std::make_unique<CefWebBridge>(NextBrowserContext())) {}

DUICefWeb::~DUICefWeb()
{
    *m_alive = false;
    m_engine.reset();  // before the bridge: the engine reports to it until it is gone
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
        m_url = value;
        if (m_engine && !loading && !value.empty()) {
            NavigateWhenCookiesStored(value, {});
        }
        return DM_ECODE_OK;
    }
    if (lowerName == u"refreshkey") {
        m_reloadOnF5 = DMClassNameEquals(value.c_str(), u"f5");
        return DM_ECODE_OK;
    }
    if (lowerName == u"bshowcontext") {
        m_contextMenu = !IsOff(value);
        return DM_ECODE_OK;
    }
    if (lowerName == u"bshowscroll") {
        m_scrollBars = !IsOff(value);
        return DM_ECODE_OK;
    }
    return DM_ECODE_NOTIMPL;
}

GtkWidget* DUICefWeb::DV_CreateGtkContent()
{
    PluginRuntime& runtime = PluginRuntime::Get();
    DMWebEngineOptions options;
    options.dataFolder = runtime.DataFolder();
    options.contextMenu = m_contextMenu;
    options.scrollBars = m_scrollBars;
    options.reloadOnF5 = m_reloadOnF5;
    m_engine = std::make_unique<DMWebEngine>(static_cast<IDUIWeb*>(this), options);
    m_bridge->SetHandler(runtime.Handler());
    m_engine->SetSink(m_bridge.get());
    if (m_trustedOrigins) {
        m_engine->SetTrustedOrigins(*m_trustedOrigins);
    }

    auto* view = WEBKIT_WEB_VIEW(m_engine->Widget());
    if (!runtime.GpuEnabled()) {
        // Without enable-gpu the pages are drawn in software, as a runtime started without
        // GPU support would.
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    // The first view opens the cookie store; cookies handed over earlier go in now.
    runtime.AttachContext(webkit_web_view_get_context(view), options.dataFolder);

    if (!m_url.empty()) {
        NavigateWhenCookiesStored(m_url, {});
    }
    return m_engine->Widget();
}

void DUICefWeb::NavigateWhenCookiesStored(const std::u16string& url, const std::u16string& headers)
{
    m_waitingUrl = url;
    m_waitingHeaders = headers;
    if (m_waitingForCookies) {
        return;
    }
    m_waitingForCookies = true;
    std::weak_ptr<bool> alive = m_alive;
    PluginRuntime::Get().WhenCookiesStored([this, alive] {
        std::shared_ptr<bool> living = alive.lock();
        if (!living || !*living || !m_engine) {
            return;
        }
        m_waitingForCookies = false;
        std::u16string target = std::move(m_waitingUrl);
        std::u16string extra = std::move(m_waitingHeaders);
        m_engine->Navigate(target.c_str(), extra.empty() ? nullptr : extra.c_str());
    });
}

int DUICefWeb::GetWebState() { return m_engine ? 0 : 1; }

HRESULT DUICefWeb::SetWebEventSink(IDMWebEvent* sink)
{
    m_bridge->SetClientSink(sink);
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
    if (!m_engine) {
        m_url = url;  // loaded when the engine starts
        return S_OK;
    }
    NavigateWhenCookiesStored(url, headers ? std::u16string(headers) : std::u16string());
    return S_OK;
}

HRESULT DUICefWeb::Reload(int level) { return m_engine ? m_engine->Reload(level) : E_FAIL; }

HRESULT DUICefWeb::CallPageFunction(const char16_t* name, const std::vector<const char16_t*>& args,
                                    std::u16string* result, int timeoutMs)
{
    return m_engine ? m_engine->CallPageFunction(name, args, result, timeoutMs) : E_FAIL;
}

void DUICefWeb::SetTrustedOrigins(const std::vector<std::u16string>& origins)
{
    m_trustedOrigins = origins;
    if (m_engine) {
        m_engine->SetTrustedOrigins(origins);
    }
}

bool DUICefWeb::GetCookieText(std::u16string& cookie, int timeoutMs)
{
    return m_engine ? m_engine->GetCookieText(cookie, timeoutMs) : false;
}

bool DUICefWeb::GetStoredCookies(const std::u16string& address, std::u16string& cookies, int timeoutMs)
{
    return m_engine ? m_engine->GetStoredCookies(address, cookies, timeoutMs) : false;
}

}  // namespace kelp_plugin
