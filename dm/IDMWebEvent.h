// The web event sink of the UI library: a web widget calls these 37 operations on the sink
// installed with IDUIWeb::SetWebEventSink. The first argument is always the sender (the web
// view that reports); every default does nothing and answers 0, except operation 36
// (E_NOTIMPL). All calls arrive on the main thread.
// Operations answer HRESULTs as the interface defines them (S_OK, E_NOTIMPL); nothing throws.
#pragma once

#include "dm/DMExport.h"

#include <cstdint>

#include "dm/DMVariant.h"

namespace DM {

class IDUIWeb;

// OnBeforeNavigate flag: a document of one of the view's trusted origins started the
// navigation. Its Referer decides when it has one (a redirect keeps the Referer of the
// navigation it continues); without one, the document last committed in the view's main frame
// decides (a portal page with a no-referrer or same-origin policy, an https page towards http).
// The engine does not tell which frame navigates: a frame that withholds its Referer counts as
// its top page, so a sink that acts on the flag also checks the address itself.
inline constexpr uint32_t kNavigationFromTrustedPage = 0x1;

class DM_API IDMWebEvent {
public:
    // 0: a navigation is about to start (top frame or sub-frame: the engines do not say
    // which). Writing VARIANT_TRUE (-1) to *cancel cancels it. frame is not used by this
    // library's engines (null). flags holds kNavigationFromTrustedPage when the document that
    // started it is of a trusted origin (see the flag).
    virtual HRESULT OnBeforeNavigate(IDUIWeb* sender, void* frame, const char16_t* url, uint32_t flags,
                                     const char16_t* targetFrameName, const void* postData, const char16_t* headers,
                                     VARIANT_BOOL* cancel)
    {
        return 0;
    }
    virtual HRESULT OnWebEvent1(IDUIWeb* sender, uintptr_t a, uintptr_t b) { return 0; }
    virtual HRESULT OnWebEvent2(IDUIWeb* sender, uintptr_t a, uintptr_t b) { return 0; }
    // 3: the top-level page has finished loading.
    virtual HRESULT OnPageLoaded(IDUIWeb* sender, void* frame, const char16_t* url) { return 0; }
    virtual HRESULT OnWebEvent4(IDUIWeb* sender) { return 0; }
    virtual HRESULT OnWebEvent5(IDUIWeb* sender) { return 0; }
    virtual HRESULT OnWebEvent6(IDUIWeb* sender, uintptr_t a, uintptr_t b) { return 0; }
    virtual HRESULT OnWebEvent7(IDUIWeb* sender, uintptr_t a, uintptr_t b) { return 0; }
    virtual HRESULT OnWebEvent8(IDUIWeb* sender, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e)
    {
        return 0;
    }
    virtual HRESULT OnWebEvent9(IDUIWeb* sender, uintptr_t a, uintptr_t b) { return 0; }
    // 10: the page asks for a new window (window.open, a target="_blank" link). This
    // library's engines never open one themselves: the sink decides what to do with url
    // (newWindow and cancel are written by the sink and not read back).
    virtual HRESULT OnNewWindow(IDUIWeb* sender, void** newWindow, VARIANT_BOOL* cancel, uint32_t flags,
                                const char16_t* openerUrl, const char16_t* url)
    {
        return 0;
    }
    virtual HRESULT OnWebEvent11(IDUIWeb* sender, uintptr_t a) { return 0; }
    virtual HRESULT OnWebEvent12(IDUIWeb* sender, uintptr_t a) { return 0; }
    virtual HRESULT OnWebEvent13(IDUIWeb* sender) { return 0; }
    virtual HRESULT OnWebEvent14(IDUIWeb* sender, uintptr_t a) { return 0; }
    virtual HRESULT OnWebEvent15(IDUIWeb* sender, uintptr_t a) { return 0; }
    virtual HRESULT OnWebEvent16(IDUIWeb* sender, uintptr_t a) { return 0; }
    virtual HRESULT OnWebEvent17(IDUIWeb* sender, uintptr_t a) { return 0; }
    virtual HRESULT OnWebEvent18(IDUIWeb* sender, uintptr_t a) { return 0; }
    virtual HRESULT OnWebEvent19(IDUIWeb* sender, uintptr_t a) { return 0; }
    virtual HRESULT OnWebEvent20(IDUIWeb* sender, uintptr_t a) { return 0; }
    virtual HRESULT OnWebEvent21(IDUIWeb* sender, uintptr_t a, uintptr_t b) { return 0; }
    virtual HRESULT OnWebEvent22(IDUIWeb* sender, uintptr_t a) { return 0; }
    virtual HRESULT OnWebEvent23(IDUIWeb* sender, uintptr_t a) { return 0; }
    virtual HRESULT OnWebEvent24(IDUIWeb* sender, uintptr_t a) { return 0; }
    virtual HRESULT OnWebEvent25(IDUIWeb* sender, uintptr_t a) { return 0; }
    virtual HRESULT OnWebEvent26(IDUIWeb* sender, uintptr_t a) { return 0; }
    virtual HRESULT OnWebEvent27(IDUIWeb* sender, uintptr_t a, uintptr_t b) { return 0; }
    virtual HRESULT OnWebEvent28(IDUIWeb* sender, uintptr_t a) { return 0; }
    virtual HRESULT OnWebEvent29(IDUIWeb* sender, uintptr_t a) { return 0; }
    virtual HRESULT OnWebEvent30(IDUIWeb* sender, uintptr_t a) { return 0; }
    virtual HRESULT OnWebEvent31(IDUIWeb* sender, uintptr_t a) { return 0; }
    virtual HRESULT OnWebEvent32(IDUIWeb* sender, uintptr_t a) { return 0; }
    virtual HRESULT OnWebEvent33(IDUIWeb* sender, uintptr_t a, uintptr_t b) { return 0; }
    // 34: name lookup on window.external. names[0] is the member; further names would name
    // arguments. Write the dispatch id to ids[0] (DISPID_UNKNOWN when unknown).
    virtual HRESULT OnExternalGetIDsOfNames(IDUIWeb* sender, REFIID riid, const char16_t** names, unsigned count,
                                            LCID lcid, DISPID* ids)
    {
        return 0;
    }
    // 35: a call (DISPATCH_METHOD) or property read (DISPATCH_PROPERTYGET) on window.external.
    // params holds the arguments in reverse order; result may be null.
    virtual HRESULT OnExternalInvoke(IDUIWeb* sender, DISPID id, REFIID riid, LCID lcid, uint16_t flags,
                                     DISPPARAMS* params, DMVariant* result, EXCEPINFO* excepInfo, unsigned* argErr)
    {
        return 0;
    }
    virtual HRESULT OnWebEvent36(IDUIWeb* sender, uintptr_t a) { return E_NOTIMPL; }

protected:
    ~IDMWebEvent() = default;
};

}  // namespace DM
