// The event sink a "cefweb" widget installs in its engine. Navigation, page-loaded and
// new-window events go on to the client's own sink unchanged; window.external calls, which
// the engine has already checked against the trusted hosts, are served here from the
// client's IDMExternalHandler instead of the sink:
//
// - a member exists when its name equals one of GetFunctionNames ignoring letter case;
// - a call passes the name as the page spelled it and every argument as a string, and the
//   page's promise resolves with the handler's string result;
// - reading a member (awaiting it) answers true, so a page can test for a function;
// - any other name rejects the page's promise.
//
// Main thread only. Owned by its widget.
// Operations answer HRESULTs as the interface defines them (S_OK, DISP_E_UNKNOWNNAME, ...); nothing throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dm/IDMWebEvent.h"

namespace DM {
class IDMExternalHandler;
}

namespace kelp_plugin {

class CefWebBridge : public DM::IDMWebEvent {
public:
    // context: the value handed to every CallFunction of this widget (unread by the client).
    explicit CefWebBridge(uint32_t context) : context_(context) {}

    void SetClientSink(DM::IDMWebEvent* sink) { clientSink_ = sink; }
    DM::IDMWebEvent* ClientSink() const { return clientSink_; }
    // null: no member exists. The names are asked for once, at the first page call.
    void SetHandler(DM::IDMExternalHandler* handler);

    DM::HRESULT OnBeforeNavigate(DM::IDUIWeb* sender, void* frame, const char16_t* url, uint32_t flags,
                                 const char16_t* targetFrameName, const void* postData, const char16_t* headers,
                                 DM::VARIANT_BOOL* cancel) override;
    DM::HRESULT OnPageLoaded(DM::IDUIWeb* sender, void* frame, const char16_t* url) override;
    DM::HRESULT OnNewWindow(DM::IDUIWeb* sender, void** newWindow, DM::VARIANT_BOOL* cancel, uint32_t flags,
                            const char16_t* openerUrl, const char16_t* url) override;
    DM::HRESULT OnExternalGetIDsOfNames(DM::IDUIWeb* sender, DM::REFIID riid, const char16_t** names, unsigned count,
                                        DM::LCID lcid, DM::DISPID* ids) override;
    DM::HRESULT OnExternalInvoke(DM::IDUIWeb* sender, DM::DISPID id, DM::REFIID riid, DM::LCID lcid, uint16_t flags,
                                 DM::DISPPARAMS* params, DM::DMVariant* result, DM::EXCEPINFO* excepInfo,
                                 unsigned* argErr) override;

private:
    const std::vector<std::u16string>& FunctionNames();

    uint32_t context_;
    DM::IDMWebEvent* clientSink_ = nullptr;  // not owned
    DM::IDMExternalHandler* handler_ = nullptr;  // not owned; lives for the process
    bool namesKnown_ = false;
    std::vector<std::u16string> functionNames_;  // from the handler, in its order
    // The spellings pages used, indexed by dispatch id - kFirstId. Why not one id per
    // function: the call reaches the handler under the page's own spelling.
    std::vector<std::u16string> spellings_;
};

}  // namespace kelp_plugin
