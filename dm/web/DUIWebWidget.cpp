/*
 * Common base of the web widgets, standing between attributes and IDUIWeb/IDUIWebEngine calls and
 * a DMWebEngine that exists only once StartEngine has run. Attributes and calls that come before
 * then are kept in url_, the option flags and trustedOrigins_, and StartEngine applies them. After
 * that, calls go straight to the engine. Address loads go through the virtual LoadInEngine, so a
 * derived widget can defer them.
 */
#include "dm/web/DUIWebWidget.h"

#include <cstring>

#include "dm/web/DMWebEngine.h"

namespace DM {

namespace {

// Only "0" and "false" count as off; any other text, "no" included, counts as on.
bool IsOff(const std::u16string& value) { return value == u"0" || value == u"false"; }

// A view that has loaded nothing shows the same empty page as "about:blank".
bool IsBlankPage(const std::u16string& url) { return url.empty() || DMClassNameEquals(url.c_str(), u"about:blank"); }

}  // namespace

DUIWebWidget::DUIWebWidget() = default;

// engine_ is declared first and would be destroyed last, so resetting it here ends the engine
// before the other members go.
DUIWebWidget::~DUIWebWidget() { engine_.reset(); }

void* DUIWebWidget::QueryInterface(const char* iid)
{
    if (iid != nullptr && std::strcmp(iid, IID_IDUIWeb) == 0) {
        return static_cast<IDUIWeb*>(this);
    }
    if (iid != nullptr && std::strcmp(iid, IID_IDUIWebEngine) == 0) {
        return static_cast<IDUIWebEngine*>(this);
    }
    // Any other id, null included, is answered by the base window.
    return DUIWindow::QueryInterface(iid);
}

DMCode DUIWebWidget::OnAttribute(const std::u16string& lowerName, const std::u16string& value, bool loading)
{
    if (lowerName == u"url") {
        url_ = value;
        // While the widget is being built the address is only stored, and an empty address is
        // never loaded into a running engine.
        if (engine_ && !loading && !value.empty()) {
            LoadInEngine(value.c_str(), nullptr);
        } else if (!engine_ && !loading) {
            // Without an engine, a later "url" builds the delayed content only when the address is
            // not blank.
            StartDelayedEngine();
        }
        return DM_ECODE_OK;
    }
    if (lowerName == u"delay") {
        // An empty value or "0"/"false" turns the delay off, while "1" or "yes" turns it on.
        delayed_ = !value.empty() && !IsOff(value);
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

DMWebEngine& DUIWebWidget::StartEngine(DMWebEngineOptions options)
{
    // The attribute values overwrite whatever the caller put in options.
    options.contextMenu = contextMenu_;
    options.scrollBars = scrollBars_;
    options.reloadOnF5 = reloadOnF5_;
    // An engine prepared for this widget's kind has its web process under way already.
    engine_ = DMWebEngine::TakePrepared(static_cast<IDUIWeb*>(this), options);
    if (!engine_) {
        engine_ = std::make_unique<DMWebEngine>(static_cast<IDUIWeb*>(this), options);
    }
    // Origins set before the engine existed are handed over now.
    if (trustedOrigins_) {
        engine_->SetTrustedOrigins(*trustedOrigins_);
    }
    return *engine_;
}

void DUIWebWidget::StopEngine() { engine_.reset(); }

// For example, delay=1 with url "about:blank" gives true, while delay=1 with a real address gives
// false.
bool DUIWebWidget::DV_DelaysContent() const { return delayed_ && IsBlankPage(url_); }

void DUIWebWidget::StartDelayedEngine()
{
    if (!IsBlankPage(url_)) {
        CreateDelayedContent();
    }
}

HRESULT DUIWebWidget::LoadInEngine(const char16_t* url, const char16_t* headers)
{
    return engine_ ? engine_->Navigate(url, headers) : E_FAIL;
}

// 0 once the engine runs, 1 before.
int DUIWebWidget::GetWebState() { return engine_ ? 0 : 1; }

HRESULT DUIWebWidget::NavigateTo(const char16_t* url, uintptr_t, const char16_t*, const void* postData, uintptr_t,
                                 const char16_t* headers)
{
    if (url == nullptr) {
        return E_INVALIDARG;
    }
    if (postData != nullptr) {
        return E_NOTIMPL;  // the engine cannot send a request body of ours
    }
    if (!engine_) {
        url_ = url;  // loaded when the engine starts
        StartDelayedEngine();
        return S_OK;
    }
    return LoadInEngine(url, headers);
}

HRESULT DUIWebWidget::Reload(int level) { return engine_ ? engine_->Reload(level) : E_FAIL; }

HRESULT DUIWebWidget::CallPageFunction(const char16_t* name, const std::vector<const char16_t*>& args,
                                       std::u16string* result, int timeoutMs)
{
    return engine_ ? engine_->CallPageFunction(name, args, result, timeoutMs) : E_FAIL;
}

void DUIWebWidget::SetTrustedOrigins(const std::vector<std::u16string>& origins)
{
    // The origins stay kept here as well, so StartEngine can apply them to any engine it makes
    // later.
    trustedOrigins_ = origins;
    if (engine_) {
        engine_->SetTrustedOrigins(origins);
    }
}

bool DUIWebWidget::GetCookieText(std::u16string& cookie, int timeoutMs)
{
    return engine_ ? engine_->GetCookieText(cookie, timeoutMs) : false;
}

void DUIWebWidget::ReadStoredCookies(const std::u16string& address, StoredCookiesDone done)
{
    if (!engine_) {
        // Without an engine, done is called at once, before this returns.
        done(std::nullopt);
        return;
    }
    engine_->ReadStoredCookies(address, std::move(done));
}

}  // namespace DM
