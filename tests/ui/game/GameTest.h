// Shared pieces of the game window's tests: a private X server with a window manager, bounded
// waits, real key presses, and a stand-in for the plug-in's web widget class "cefweb" built
// on the library's web engine (with a website-data folder of its own, as the plug-in has).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dm/DUIWindow.h"
#include "dm/IDUIWeb.h"
#include "dm/web/DMWebEngine.h"

namespace gametest {

// Runs the main loop until cond holds or timeoutMs passed; returns cond's last answer.
bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 10000);
// Keeps the loop turning for ms: the pause between the polls of a bounded wait, never a
// stand-in for an event (wait for that) nor a way to show that something does not happen.
void Spin(int ms);
// Runs "xdotool args..." and waits for it; true on exit status 0.
bool Xdotool(const std::vector<std::string>& args);

// The folder of this run's private data ($XDG_DATA_HOME and friends live below it).
const std::string& RunFolder();
// The website-data folder of the stand-in plug-in engine.
std::string CefDataFolder();

// Names (hosts) that have website data of the given kinds in view's engine; waits for the
// engine's answer at most timeoutMs. ok is false when it did not answer.
std::vector<std::string> WebsiteDataHosts(WebKitWebView* view, WebKitWebsiteDataTypes types, bool& ok,
                                          int timeoutMs = 10000);

// The plug-in's web widget as far as the game window uses it.
class StandInCefWeb : public DM::DUIWindow, public DM::IDUIWeb {
    DMDECLARE_CLASS_NAME(StandInCefWeb, u"cefweb", DM::DUIWindow, DM::DMREG_Window)
public:
    void* QueryInterface(const char* iid) override;
    DM::HRESULT SetWebEventSink(DM::IDMWebEvent* sink) override;
    DM::HRESULT NavigateTo(const char16_t* url, uintptr_t flags, const char16_t* targetFrame, const void* postData,
                           uintptr_t postDataSize, const char16_t* headers) override;
    DM::HRESULT Reload(int level) override;
    DM::HRESULT CallPageFunction(const char16_t* name, const std::vector<const char16_t*>& args, std::u16string* result,
                                 int timeoutMs) override;

    DM::DMWebEngine* Engine() const { return engine_.get(); }
    WebKitWebView* View() const { return engine_ ? WEBKIT_WEB_VIEW(engine_->Widget()) : nullptr; }
    DM::IDMWebEvent* Sink() const { return sink_; }
    std::vector<std::u16string> navigations;  // what NavigateTo was asked for
    int reloadLevel = -1;  // the last Reload's level

protected:
    ~StandInCefWeb() override = default;
    GtkWidget* DV_CreateGtkContent() override;

private:
    std::unique_ptr<DM::DMWebEngine> engine_;
    DM::IDMWebEvent* sink_ = nullptr;
};

}  // namespace gametest
