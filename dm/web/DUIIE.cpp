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
    engine_.reset();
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
        url_ = value;
        if (engine_ && !loading && !value.empty()) {
            engine_->Navigate(value.c_str(), nullptr);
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
    if (lowerName == u"delay" || lowerName == u"btranslatekeybordmsg" || lowerName == u"bdisablescriptwarn") {
        return DM_ECODE_OK;
    }
    return DM_ECODE_NOTIMPL;
}

GtkWidget* DUIIE::DV_CreateGtkContent()
{
    DMWebEngineOptions options;
    options.dataFolder = DefaultIeDataFolder();
    options.contextMenu = contextMenu_;
    options.scrollBars = scrollBars_;
    options.reloadOnF5 = reloadOnF5_;
    // This engine's folder holds only the client's own pages and its portal's: one web
    // process serves every "ie" widget.
    options.shareProcess = true;
    engine_ = std::make_unique<DMWebEngine>(static_cast<IDUIWeb*>(this), options);
    engine_->SetSink(sink_);
    if (trustedOrigins_) {
        engine_->SetTrustedOrigins(*trustedOrigins_);
    }
    if (!IsBlankPage(url_)) {
        engine_->Navigate(url_.c_str(), nullptr);
    }
    return engine_->Widget();
}

int DUIIE::GetWebState() { return engine_ ? 0 : 1; }

HRESULT DUIIE::SetWebEventSink(IDMWebEvent* sink)
{
    sink_ = sink;
    if (engine_) {
        engine_->SetSink(sink);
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
    if (!engine_) {
        url_ = url;  // loaded when the engine starts
        return S_OK;
    }
    return engine_->Navigate(url, headers);
}

HRESULT DUIIE::Reload(int level) { return engine_ ? engine_->Reload(level) : E_FAIL; }

HRESULT DUIIE::CallPageFunction(const char16_t* name, const std::vector<const char16_t*>& args,
                                std::u16string* result, int timeoutMs)
{
    return engine_ ? engine_->CallPageFunction(name, args, result, timeoutMs) : E_FAIL;
}

void DUIIE::SetTrustedOrigins(const std::vector<std::u16string>& origins)
{
    trustedOrigins_ = origins;
    if (engine_) {
        engine_->SetTrustedOrigins(origins);
    }
}

bool DUIIE::GetCookieText(std::u16string& cookie, int timeoutMs)
{
    return engine_ ? engine_->GetCookieText(cookie, timeoutMs) : false;
}

bool DUIIE::GetStoredCookies(const std::u16string& address, std::u16string& cookies, int timeoutMs)
{
    return engine_ ? engine_->GetStoredCookies(address, cookies, timeoutMs) : false;
}

}  // namespace DM
