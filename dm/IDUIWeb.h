// The web-view interface of the UI library. Every web widget (the library's own "ie" widget,
// the plug-in's widget, the client's hosts of either) offers these 22 operations in this slot
// order. A widget overrides what it implements; every other operation answers the interface's
// default (mostly E_NOTIMPL), so callers always get a result, never an exception.
//
// Wide text is UTF-16 (char16_t); pointers given to an operation need to stay valid for the
// call only.
#pragma once

#include "dm/DMExport.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dm/DMVariant.h"

namespace DM {

class IDMWebEvent;

// QueryInterface names of the two interfaces below (DUIWindow::QueryInterface).
inline constexpr const char* IID_IDUIWeb = "IDUIWeb";

class DM_API IDUIWeb {
public:
    // 0: 0 when the view can be asked for its page state (document, cookie) right now;
    // non-zero while it cannot (no engine yet). Callers read it before they read the cookie.
    virtual int GetWebState() { return 0; }
    // 1: installs the sink that receives navigation events and window.external calls
    // (null removes it). Not owned: the sink outlives the view or removes itself.
    virtual HRESULT SetWebEventSink(IDMWebEvent* sink) { return E_NOTIMPL; }
    // 2: loads url. flags and targetFrame are accepted for compatibility and not used;
    // headers are extra request header lines ("Name: value\r\n..."); a request body cannot
    // be given to the engines this library runs on, so postData must be null.
    // Negative result = failure.
    virtual HRESULT NavigateTo(const char16_t* url, uintptr_t flags = 0, const char16_t* targetFrame = nullptr,
                               const void* postData = nullptr, uintptr_t postDataSize = 0,
                               const char16_t* headers = nullptr)
    {
        return E_NOTIMPL;
    }
    // 3 to 10: operations of the interface that this library leaves to the engines.
    virtual HRESULT WebOp3(uintptr_t a, uintptr_t b) { return E_NOTIMPL; }
    virtual HRESULT WebOp4() { return E_NOTIMPL; }
    virtual HRESULT WebOp5() { return 0; }
    virtual HRESULT WebOp6(uintptr_t a) { return E_NOTIMPL; }
    virtual bool WebOp7() { return false; }
    virtual HRESULT WebOp8() { return E_NOTIMPL; }
    virtual HRESULT WebOp9() { return E_NOTIMPL; }
    virtual HRESULT WebOp10() { return E_NOTIMPL; }
    // 11: reloads the page; level 3 (completely) bypasses every cache, lower levels may use it.
    virtual HRESULT Reload(int level) { return E_NOTIMPL; }
    // 12 to 14.
    virtual HRESULT WebOp12() { return E_NOTIMPL; }
    virtual HRESULT WebOp13() { return E_NOTIMPL; }
    virtual HRESULT WebOp14(uintptr_t a) { return E_NOTIMPL; }
    // 15: calls the page's global function name(args...) with every argument as a string.
    // name must be a script identifier. result null: fire and forget (S_OK once the call is
    // on its way). result non-null: waits up to timeoutMs (-1: the engine's default bound)
    // and receives the function's return value as text.
    virtual HRESULT CallPageFunction(const char16_t* name, const std::vector<const char16_t*>& args,
                                     std::u16string* result, int timeoutMs = -1)
    {
        return E_NOTIMPL;
    }
    // 16 to 21.
    virtual HRESULT WebOp16(bool on) { return E_NOTIMPL; }
    virtual HRESULT WebOp17(bool on) { return E_NOTIMPL; }
    virtual HRESULT WebOp18(bool on) { return E_NOTIMPL; }
    virtual HRESULT WebOp19(uintptr_t a, uintptr_t b, bool c) { return E_NOTIMPL; }
    virtual bool WebOp20() { return false; }
    virtual bool WebOp21() { return false; }

protected:
    // Views are owned by their widgets; nobody deletes through this interface.
    ~IDUIWeb() = default;
};

// Operations of the library's own web engines that lie outside the 22 slots. Reach them with
// QueryInterface(IID_IDUIWebEngine) on the widget ("ie" and the client's "realie" answer).
inline constexpr const char* IID_IDUIWebEngine = "IDUIWebEngine";

class DM_API IDUIWebEngine {
public:
    // Origins whose top-level pages may call window.external and receive page-function
    // calls: scheme, host and port must match exactly ("https://portal.example:8443"; an
    // address counts by its origin); "https://*.example.com" admits the subdomains of
    // example.com (see DMOrigin.h). Until the owner sets a list, the origins of the addresses
    // it loaded itself through NavigateTo are trusted.
    virtual void SetTrustedOrigins(const std::vector<std::u16string>& origins) = 0;
    // The page's cookie text as its script sees it (document.cookie: "a=1; b=2"). Waits up
    // to timeoutMs for the engine; false (cookie untouched) when there is no page, the page
    // did not answer in time or its document has no cookie access.
    virtual bool GetCookieText(std::u16string& cookie, int timeoutMs = 2000) = 0;
    // Every cookie the engine's store holds for address's host (its own and those of the
    // domains above it, any path, HttpOnly ones included), as Set-Cookie header values, one a
    // line, with their attributes: Domain only for domain cookies (host-only ones stay so),
    // Path, Expires for persistent ones, Secure, HttpOnly, SameSite. Read from the store, not
    // from a page, so no page can hide or forge one.
    // Asynchronous, no nested main loop: done runs once on the main thread with the lines, or
    // with nothing when the store failed or address is not http(s); at once (before the call
    // returns) only when there is no engine to ask or address is not http(s); never after
    // the engine is gone.
    using StoredCookiesDone = std::function<void(std::optional<std::u16string> cookies)>;
    virtual void ReadStoredCookies(const std::u16string& address, StoredCookiesDone done) = 0;

protected:
    ~IDUIWebEngine() = default;
};

}  // namespace DM
