/*
 * Puts an inner web widget in a separate real pop-up window, built from a layout template when the
 * host asks for it, and keeps it over the widget's rectangle in screen coordinates. Only one real
 * window is kept at a time. Every web and engine call goes through Inner(), which answers only
 * while that window is live, so calls made before creation or after destruction get a failure
 * value. Trusted origins are remembered in trustedOrigins_ and originsSet_ so that a window
 * created later still receives them. CreateRealWnd must succeed before MoveRealWnd has a host
 * window to convert coordinates against.
 */
#include "webview/DUIRealIE.h"

#include <cstring>

#include "dm/DMMessages.h"

namespace {

// The name under which CreateRealWnd and GetIEWidget look up the inner widget in the real window's
// layout.
constexpr char16_t kInnerName[] = u"__ieObj__";

// Destroys the window of wnd when it still has one.
void DestroyIfAlive(DUIRealIE::IERealWnd* wnd)
{
    // DestroyRealWnd keeps the window object, so it can outlive its window; the IsWindow check
    // keeps a second call from destroying it again.
    if (wnd != nullptr && wnd->IsWindow()) {
        wnd->DestroyWindow();
    }
}

}  // namespace

DUIRealIE::DUIRealIE() = default;

DUIRealIE::~DUIRealIE()
{
    // Why destroy here as well: a real window outliving its widget would float over the
    // layout with nobody left to move or close it.
    DestroyIfAlive(realWnd_.get());
    realWnd_.reset();
}

void* DUIRealIE::QueryInterface(const char* iid)
{
    // iid is checked for null before strcmp, since strcmp on a null pointer is undefined
    // behaviour. Ids other than the two web interfaces fall through to the base class.
    if (iid != nullptr && std::strcmp(iid, DM::IID_IDUIWeb) == 0) {
        return static_cast<DM::IDUIWeb*>(this);
    }
    if (iid != nullptr && std::strcmp(iid, DM::IID_IDUIWebEngine) == 0) {
        return static_cast<DM::IDUIWebEngine*>(this);
    }
    return IDUIRealWnd::QueryInterface(iid);
}

DM::HWND DUIRealIE::CreateRealWnd(void*, DM::HWND hostWnd)
{
    DM::DMSmartPtrT<IERealWnd> wnd = DM::DMNew<IERealWnd>();
    // The window starts at zero position and size with hostWnd as its owner; MoveRealWnd places it
    // later.
    DM::HWND hWnd = wnd->DM_CreateWindowEx(kTemplate, kTemplateLength, u"realWebWnd", kRealWndStyle, 0, 0, 0, 0, 0,
                                           hostWnd, nullptr, false);
    // On any failure here realWnd_ and hostWnd_ are left as they were, so an earlier window stays
    // in use.
    if (hWnd == nullptr) {
        return nullptr;
    }
    DM::DUIWindow* inner = wnd->FindChildByName(kInnerName, false);
    // web is null when the widget is missing or does not expose IDUIWeb.
    auto* web = inner != nullptr ? static_cast<DM::IDUIWeb*>(inner->QueryInterface(DM::IID_IDUIWeb)) : nullptr;
    if (web == nullptr) {
        wnd->DestroyWindow();  // no use for a window without its browser
        return nullptr;
    }
    wnd->web = web;
    // originsSet_ tells "never set" apart from a list that was set but is empty, so an empty list
    // is still handed on.
    if (originsSet_) {
        if (auto* engine = static_cast<DM::IDUIWebEngine*>(inner->QueryInterface(DM::IID_IDUIWebEngine))) {
            engine->SetTrustedOrigins(trustedOrigins_);
        }
    }
    // Only the new window is kept; the old one would otherwise stay on screen, unmoved.
    DestroyIfAlive(realWnd_.get());
    realWnd_ = wnd;
    // hostWnd_ is recorded only after a successful creation; MoveRealWnd converts coordinates
    // against it.
    hostWnd_ = hostWnd;
    return hWnd;
}

DM::DMCode DUIRealIE::DestroyRealWnd()
{
    // realWnd_ is kept, and Inner() then answers null through IsWindow. The result is 0 even when
    // there was no window.
    DestroyIfAlive(realWnd_.get());
    return 0;
}

DM::DMCode DUIRealIE::ShowRealWnd(void*, int nCmdShow)
{
    // Without a live window this does nothing and still returns 0.
    if (realWnd_ && realWnd_->IsWindow()) {
        realWnd_->ShowWindow(nCmdShow);
    }
    return 0;
}

DM::DMCode DUIRealIE::MoveRealWnd(const DM::RECT& rc)
{
    DM::RECT rect = rc;
    if (rect.IsRectEmpty()) {
        return 1;
    }
    // A hidden or missing window is not moved, and the call returns 1.
    if (!realWnd_ || !realWnd_->IsWindow() || !realWnd_->IsWindowVisible()) {
        return 1;
    }
    // The real window is an owned pop-up, not a child: it is placed in screen coordinates.
    DM::POINT topLeft{rect.left, rect.top};
    DM::POINT bottomRight{rect.right, rect.bottom};
    DM::ClientToScreen(hostWnd_, &topLeft);
    DM::ClientToScreen(hostWnd_, &bottomRight);
    // ClientToScreen shifts both corners by the same offset, so the size is unchanged. For
    // example, a rect (10,20)-(110,70) with the host's client origin at screen (300,200) becomes
    // (310,220) with size 100x50.
    realWnd_->SetWindowPos(nullptr, topLeft.x, topLeft.y, bottomRight.x - topLeft.x, bottomRight.y - topLeft.y,
                           DM::SWP_NOZORDER | DM::SWP_NOACTIVATE);
    return 0;
}

DM::IDUIWeb* DUIRealIE::Inner() const
{
    // After DestroyRealWnd the reference stays, but its layout (and the inner widget) may be
    // gone with the window: only a live window has a browser to talk to.
    return realWnd_ && realWnd_->IsWindow() ? realWnd_->web : nullptr;
}

DM::IDUIWebEngine* DUIRealIE::InnerEngine()
{
    // Inner() confirms the window is live first; GetIEWidget on its own checks only that a window
    // object exists.
    DM::DUIWindow* inner = Inner() != nullptr ? GetIEWidget() : nullptr;
    return inner != nullptr ? static_cast<DM::IDUIWebEngine*>(inner->QueryInterface(DM::IID_IDUIWebEngine)) : nullptr;
}

DM::DUIWindow* DUIRealIE::GetIEWidget() { return realWnd_ ? realWnd_->FindChildByName(kInnerName, false) : nullptr; }

int DUIRealIE::GetWebState()
{
    DM::IDUIWeb* web = Inner();
    // 1 is the answer when there is no live inner widget.
    return web ? web->GetWebState() : 1;
}

DM::HRESULT DUIRealIE::SetWebEventSink(DM::IDMWebEvent* sink)
{
    DM::IDUIWeb* web = Inner();
    return web ? web->SetWebEventSink(sink) : DM::E_FAIL;
}

DM::HRESULT DUIRealIE::NavigateTo(const char16_t* url, uintptr_t flags, const char16_t* targetFrame,
                                  const void* postData, uintptr_t postDataSize, const char16_t* headers)
{
    DM::IDUIWeb* web = Inner();
    return web ? web->NavigateTo(url, flags, targetFrame, postData, postDataSize, headers) : DM::E_FAIL;
}

// The operations nobody in the client uses forward just the same.
#define KELP_FORWARD(ret, name, params, args, failure)                                                                 \
    ret DUIRealIE::name params                                                                                         \
    {                                                                                                                  \
        DM::IDUIWeb* web = Inner();                                                                                    \
        return web ? web->name args : failure;                                                                         \
    }

// Each expansion defines one member: its parameter list, the arguments passed on, and the value
// returned when Inner() is null, for example false for bool members.
KELP_FORWARD(DM::HRESULT, WebOp3, (uintptr_t a, uintptr_t b), (a, b), DM::E_FAIL)
KELP_FORWARD(DM::HRESULT, WebOp4, (), (), DM::E_FAIL)
KELP_FORWARD(DM::HRESULT, WebOp5, (), (), DM::E_FAIL)
KELP_FORWARD(DM::HRESULT, WebOp6, (uintptr_t a), (a), DM::E_FAIL)
KELP_FORWARD(bool, WebOp7, (), (), false)
KELP_FORWARD(DM::HRESULT, WebOp8, (), (), DM::E_FAIL)
KELP_FORWARD(DM::HRESULT, WebOp9, (), (), DM::E_FAIL)
KELP_FORWARD(DM::HRESULT, WebOp10, (), (), DM::E_FAIL)
KELP_FORWARD(DM::HRESULT, Reload, (int level), (level), DM::E_FAIL)
KELP_FORWARD(DM::HRESULT, WebOp12, (), (), DM::E_FAIL)
KELP_FORWARD(DM::HRESULT, WebOp13, (), (), DM::E_FAIL)
KELP_FORWARD(DM::HRESULT, WebOp14, (uintptr_t a), (a), DM::E_FAIL)
KELP_FORWARD(DM::HRESULT, CallPageFunction,
             (const char16_t* name, const std::vector<const char16_t*>& args, std::u16string* result, int timeoutMs),
             (name, args, result, timeoutMs), DM::E_FAIL)
KELP_FORWARD(DM::HRESULT, WebOp16, (bool on), (on), DM::E_FAIL)
KELP_FORWARD(DM::HRESULT, WebOp17, (bool on), (on), DM::E_FAIL)
KELP_FORWARD(DM::HRESULT, WebOp18, (bool on), (on), DM::E_FAIL)
KELP_FORWARD(DM::HRESULT, WebOp19, (uintptr_t a, uintptr_t b, bool c), (a, b, c), DM::E_FAIL)
KELP_FORWARD(bool, WebOp20, (), (), false)
KELP_FORWARD(bool, WebOp21, (), (), false)

#undef KELP_FORWARD

void DUIRealIE::SetTrustedOrigins(const std::vector<std::u16string>& origins)
{
    // The list is copied and replaces any earlier one, even while no window exists, so
    // CreateRealWnd can hand it on later.
    trustedOrigins_ = origins;
    originsSet_ = true;
    // A live window gets the new list at once.
    if (DM::IDUIWebEngine* engine = InnerEngine()) {
        engine->SetTrustedOrigins(origins);
    }
}

bool DUIRealIE::GetCookieText(std::u16string& cookie, int timeoutMs)
{
    DM::IDUIWebEngine* engine = InnerEngine();
    // False without a live inner engine; cookie is then left untouched.
    return engine ? engine->GetCookieText(cookie, timeoutMs) : false;
}

void DUIRealIE::ReadStoredCookies(const std::u16string& address, StoredCookiesDone done)
{
    // Without an engine, done is called right away with nullopt, so the caller hears back on this
    // path too.
    if (DM::IDUIWebEngine* engine = InnerEngine())
        engine->ReadStoredCookies(address, std::move(done));
    else
        done(std::nullopt);
}
