// The "realie" widget: an IE-like browser ("ie" widget of the UI library) living in a real
// window of its own (IERealWnd, "realWebWnd"), owned by the layout's host window and kept
// over the widget's rectangle by the library's IDUIRealWnd calls. To its users it is an
// ordinary web widget: every IDUIWeb operation goes to the inner "ie" widget "__ieObj__".
//
// Register with DMApp::Register(DM::DMRegHelperT<DUIRealIE>, false) before any layout names
// "realie". Main thread only.
// Operations answer HRESULTs and DMCodes as the interfaces define them (S_OK, E_NOTIMPL...).
#pragma once

#include <string>
#include <vector>

#include "dm/DMHWnd.h"
#include "dm/IDUIRealWnd.h"
#include "dm/IDUIWeb.h"

class DUIRealIE : public DM::IDUIRealWnd, public DM::IDUIWeb, public DM::IDUIWebEngine {
    DMDECLARE_CLASS_NAME(DUIRealIE, u"realie", DM::DUIWindow, DM::DMREG_Window)
public:
    // The real window's layout: a window "ie" holding one "ie" widget "__ieObj__" that fills
    // it and starts at about:blank.
    static constexpr char kTemplate[] =
            "<dm name=\"ie\" title=\"ie\" initsize=\"0,0\" resizable=\"0\" translucent=\"0\" alpha = \"0xff\">\n"
            "\t\t<root><ie name=\"__ieObj__\" pos=\"0,0,-0,-0\" bshowscroll=\"1\" delay=\"0\" btranslatekeybordmsg=\"1\" "
            "refreshkey=\"f5\" bshowcontext=\"1\" bdisablescriptwarn=\"1\" url=\"about:blank\" />\n"
            "\t\t</root></dm>";
    static constexpr size_t kTemplateLength = sizeof(kTemplate) - 1;
    static_assert(kTemplateLength == 273, "the real window's template is 273 bytes");

    // WS_POPUP | WS_CLIPCHILDREN | WS_MINIMIZEBOX | WS_MAXIMIZEBOX
    static constexpr DM::DWORD kRealWndStyle = 0x82030000u;

    class IERealWnd : public DM::DMHWnd {
    public:
        IERealWnd() = default;
        // The inner web widget, owned by the window's layout; null until created.
        DM::IDUIWeb* web = nullptr;

    protected:
        ~IERealWnd() override = default;
    };

    DUIRealIE();

    void* QueryInterface(const char* iid) override;

    // IDUIRealWnd
    DM::HWND CreateRealWnd(void* reserved, DM::HWND hostWnd) override;
    DM::DMCode DestroyRealWnd() override;
    DM::DMCode ShowRealWnd(void* reserved, int nCmdShow) override;
    DM::DMCode UpdateRealWnd() override { return 0; }
    DM::DMCode MoveRealWnd(const DM::RECT& rc) override;

    // IDUIWeb: each operation forwards to the inner widget and returns its answer; without a
    // real window the answer is a failure (E_FAIL, false, or 1 for operation 0).
    int GetWebState() override;
    DM::HRESULT SetWebEventSink(DM::IDMWebEvent* sink) override;
    DM::HRESULT NavigateTo(const char16_t* url, uintptr_t flags, const char16_t* targetFrame, const void* postData,
                           uintptr_t postDataSize, const char16_t* headers) override;
    DM::HRESULT WebOp3(uintptr_t a, uintptr_t b) override;
    DM::HRESULT WebOp4() override;
    DM::HRESULT WebOp5() override;
    DM::HRESULT WebOp6(uintptr_t a) override;
    bool WebOp7() override;
    DM::HRESULT WebOp8() override;
    DM::HRESULT WebOp9() override;
    DM::HRESULT WebOp10() override;
    DM::HRESULT Reload(int level) override;
    DM::HRESULT WebOp12() override;
    DM::HRESULT WebOp13() override;
    DM::HRESULT WebOp14(uintptr_t a) override;
    DM::HRESULT CallPageFunction(const char16_t* name, const std::vector<const char16_t*>& args, std::u16string* result,
                                 int timeoutMs) override;
    DM::HRESULT WebOp16(bool on) override;
    DM::HRESULT WebOp17(bool on) override;
    DM::HRESULT WebOp18(bool on) override;
    DM::HRESULT WebOp19(uintptr_t a, uintptr_t b, bool c) override;
    bool WebOp20() override;
    bool WebOp21() override;

    // IDUIWebEngine, forwarded; trusted origins set before the real window exists are handed
    // to it when it is created.
    void SetTrustedOrigins(const std::vector<std::u16string>& origins) override;
    bool GetCookieText(std::u16string& cookie, int timeoutMs) override;
    void ReadStoredCookies(const std::u16string& address, StoredCookiesDone done) override;

    // The inner "__ieObj__" widget as a plain widget; null when there is none.
    DM::DUIWindow* GetIEWidget();

    // The current real window object (null before CreateRealWnd); for tests and owners.
    IERealWnd* GetRealWnd() const { return realWnd_.get(); }

protected:
    ~DUIRealIE() override;

private:
    // The inner web widget while the real window exists; null otherwise.
    DM::IDUIWeb* Inner() const;
    DM::IDUIWebEngine* InnerEngine();

    DM::DMSmartPtrT<IERealWnd> realWnd_;
    DM::HWND hostWnd_ = nullptr;
    bool originsSet_ = false;
    std::vector<std::u16string> trustedOrigins_;
};
