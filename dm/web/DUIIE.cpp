#include "dm/web/DUIIE.h"

#include <cstring>

#include "dm/DMBuiltin.h"
#include "dm/web/DMWebEngine.h"

namespace DM {

// Every application has the "ie" class: the client's "realie" host builds one inside its
// real window.
DM_BUILTIN_CLASS(DUIIE)

namespace {

bool IsOff(const std::u16string& value) { return value == u"0" || value == u"false"; }

// A view that has loaded nothing shows the same empty page as "about:blank", and loading it
// would start a web process (about 70 MiB) for a widget that may never show anything else.
bool IsBlankPage(const std::u16string& url) { return url.empty() || DMClassNameEquals(url.c_str(), u"about:blank"); }

}  // namespace

DUIIE::DUIIE() = default;

DUIIE::~DUIIE()
{
    m_engine.reset();
}

void* DUIIE::QueryInterface(const char* iid)
{
    if (iid != nullptr && std::strcmp(iid, IID_IDUIWeb) == 0) {
        return static_cast<IDUIWeb*>(this);
    }
    if (iid != nullptr && std::strcmp(iid, IID_IDUIWebEngine) == 0) {
        return static_cast<IDUIWebEngine*>(this);
    }
    return DUIWindow::QueryInterface(iid);
}

DMCode DUIIE::OnAttribute(const std::u16string& lowerName, const std::u16string& value, bool loading)
{
    if (lowerName == u"url") {
        m_url = value;
        if (m_engine && !loading && !value.empty()) {
            m_engine->Navigate(value.c_str(), nullptr);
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
    if (lowerName == u"delay" || lowerName == u"btranslatekeybordmsg" || lowerName == u"bdisablescriptwarn") {
        return DM_ECODE_OK;
    }
    return DM_ECODE_NOTIMPL;
}

GtkWidget* DUIIE::DV_CreateGtkContent()
{
    DMWebEngineOptions options;
    options.dataFolder = DefaultIeDataFolder();
    options.contextMenu = m_contextMenu;
    options.scrollBars = m_scrollBars;
    options.reloadOnF5 = m_reloadOnF5;
    // This engine's folder holds only the client's own pages and its portal's: one web
    // process serves every "ie" widget.
    options.shareProcess = true;
    m_engine = std::make_unique<DMWebEngine>(static_cast<IDUIWeb*>(this), options);
    m_engine->SetSink(m_sink);
    if (m_trustedOrigins) {
        m_engine->SetTrustedOrigins(*m_trustedOrigins);
    }
    if (!IsBlankPage(m_url)) {
        m_engine->Navigate(m_url.c_str(), nullptr);
    }
    return m_engine->Widget();
}

int DUIIE::GetWebState() { return m_engine ? 0 : 1; }

HRESULT DUIIE::SetWebEventSink(IDMWebEvent* sink)
{
    m_sink = sink;
    if (m_engine) {
        m_engine->SetSink(sink);
    }
    return S_OK;
}

HRESULT DUIIE::NavigateTo(const char16_t* url, uintptr_t flags, const char16_t* targetFrame, const void* postData,
                          uintptr_t postDataSize, const char16_t* headers)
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
    return m_engine->Navigate(url, headers);
}

HRESULT DUIIE::Reload(int level) { return m_engine ? m_engine->Reload(level) : E_FAIL; }

HRESULT DUIIE::CallPageFunction(const char16_t* name, const std::vector<const char16_t*>& args,
                                std::u16string* result, int timeoutMs)
{
    return m_engine ? m_engine->CallPageFunction(name, args, result, timeoutMs) : E_FAIL;
}

void DUIIE::SetTrustedOrigins(const std::vector<std::u16string>& origins)
{
    m_trustedOrigins = origins;
    if (m_engine) {
        m_engine->SetTrustedOrigins(origins);
    }
}

bool DUIIE::GetCookieText(std::u16string& cookie, int timeoutMs)
{
    return m_engine ? m_engine->GetCookieText(cookie, timeoutMs) : false;
}

bool DUIIE::GetStoredCookies(const std::u16string& address, std::u16string& cookies, int timeoutMs)
{
    return m_engine ? m_engine->GetStoredCookies(address, cookies, timeoutMs) : false;
}

}  // namespace DM
