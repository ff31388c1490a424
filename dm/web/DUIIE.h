// The library's IE-like web widget, class "ie": a WebKitGTK engine (DMWebEngine) shown in
// the widget's rectangle, with its website data in the IE engine's folder
// (DefaultIeDataFolder) so that logins persist between runs.
//
// Every "ie" widget's page runs in one shared web process (DMWebEngineOptions::shareProcess),
// and a widget built with "about:blank" (or no url) loads nothing until it is sent somewhere,
// so that an unused widget costs no web process.
//
// Attributes: those of every web widget (DUIWebWidget.h). "btranslatekeybordmsg" and
// "bdisablescriptwarn" are accepted and have nothing to do here: the engine shows no
// script-error dialogs, and keys reach the page anyway.
//
// Implements IDUIWeb (operations 0, 1, 2, 11 and 15; the rest answer the interface's
// defaults) and IDUIWebEngine. Reach both with QueryInterface(IID_IDUIWeb /
// IID_IDUIWebEngine). Main thread only.
// Operations answer HRESULTs as the interface defines them (S_OK, E_NOTIMPL, ...); nothing throws.
#pragma once

#include "dm/DMExport.h"

#include "dm/web/DUIWebWidget.h"

namespace DM {

class DM_API DUIIE : public DUIWebWidget {
    DMDECLARE_CLASS_NAME(DUIIE, u"ie", DUIWindow, DMREG_Window)
public:
    DUIIE();

    // Starts the engine of the next "ie" widget now and sends it to url, before the window
    // that holds the widget is built (see DMWebEngine::Prepare): the first "ie" widget whose
    // engine starts takes it over, and its first navigation to url is that load.
    static void PreparePage(const std::u16string& url);

    // IDUIWeb
    HRESULT SetWebEventSink(IDMWebEvent* sink) override;

protected:
    ~DUIIE() override;
    GtkWidget* DV_CreateGtkContent() override;
    DMCode OnAttribute(const std::u16string& lowerName, const std::u16string& value, bool loading) override;

private:
    IDMWebEvent* sink_ = nullptr;  // not owned
};

}  // namespace DM
