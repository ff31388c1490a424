// One WebKitGTK web view with everything the library's web widgets need around it: its own
// website-data folder with persistent cookies, navigation and new-window events for the
// widget's IDMWebEvent sink, the window.external bridge with its trusted-host check, page
// function calls and the page's cookie text.
//
// Shared by the library's "ie" widget and the plug-in's widget. Main thread only. Failures are
// results (HRESULT / bool); nothing throws. The engine owns a reference to its GtkWidget; the
// widget that embeds it adds Widget() to its GTK container.
#pragma once

#include "dm/DMExport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dm/DMVariant.h"
#include "dm/IDUIWeb.h"
#include "dm/web/DMOrigin.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace DM {

class IDUIWeb;
class IDMWebEvent;

struct DMWebEngineOptions {
    // Folder of the view's website data (cookies.sqlite, local storage, cache below it).
    // Views with the same folder share one engine context. Empty: DefaultIeDataFolder().
    std::string dataFolder;
    bool contextMenu = true;  // the engine's right-click menu
    bool scrollBars = true;  // false hides the page's scroll bars (and its scrolling)
    bool reloadOnF5 = true;  // F5 in the view reloads the page
    // Views of one engine context that all ask for it run their pages in one web process
    // (each view on its own would start a process of about 70 MiB). Only for pages that may
    // live together: the client's own pages and its portal's.
    bool shareProcess = false;
    // Whether pages may draw with the GPU (WebKit's default). Without it the view's web
    // process composites nothing on GL: a cold start saves the GL set-up before the first page
    // is drawn (tens of milliseconds on a small machine) and its memory, and the pages are
    // drawn in software.
    bool gpuDrawing = true;
};

// The folder "ie/" in the application's data folder (DMApp::GetDataFolder): where the IE-like
// engine keeps its cookies between runs.
DM_API std::string DefaultIeDataFolder();

// The proxy of every engine context, those alive and those made later, e.g.
// "http://127.0.0.1:3128" or "socks5://host:1080". Empty or "direct" gives the choice back to
// the desktop's proxy settings, which the engines follow by default. Main thread only.
DM_API void SetNetworkProxy(const std::u16string& uri);

// How long a loading page may go without any progress (before its load event or a load
// error) until the engine counts it as hung: every engine, those alive and those made later.
// 0 turns the watch off. Main thread only.
inline constexpr int kDefaultPageLoadTimeoutMs = 30000;

// Whether web processes run in WebKit's bubblewrap sandbox (no view of the user's files,
// processes or network). Every engine context turns it on where bubblewrap can start;
// elsewhere pages run unconfined and the log says so once. The answer takes a bubblewrap run:
// StartWebProcessSandboxProbe begins it on a thread of its own, so that a program may start
// it first thing and have it ready by its first engine; WebProcessSandboxAvailable waits for
// it (and starts it if nobody did). Any thread.
DM_API void StartWebProcessSandboxProbe();
DM_API bool WebProcessSandboxAvailable();
DM_API void SetPageLoadTimeout(int timeoutMs);

class DM_API DMWebEngine {
public:
    // sender: the web view reported as the first argument of every sink operation (not owned).
    DMWebEngine(IDUIWeb* sender, const DMWebEngineOptions& options);
    ~DMWebEngine();
    DMWebEngine(const DMWebEngine&) = delete;
    DMWebEngine& operator=(const DMWebEngine&) = delete;

    // The WebKitWebView (a GtkWidget); owned by the engine, valid for its lifetime.
    GtkWidget* Widget() const;

    void SetSink(IDMWebEvent* sink) { sink_ = sink; }
    IDMWebEvent* Sink() const { return sink_; }

    // See IDUIWebEngine: the explicit list of trusted origins (and "*." patterns), replacing
    // the origins learnt from Navigate.
    void SetTrustedOrigins(const std::vector<std::u16string>& origins);
    bool IsTrustedPage(const std::string& url) const { return trusted_.Contains(url); }

    // Loads url; headers are extra "Name: value" lines separated by CR LF. Its http(s) origin
    // becomes trusted unless the owner set an explicit list. E_INVALIDARG for a null url.
    HRESULT Navigate(const char16_t* url, const char16_t* headers);
    // level 3 reloads bypassing every cache.
    HRESULT Reload(int level);
    // name(args...) in the page; see IDUIWeb::CallPageFunction. E_INVALIDARG for a name that
    // is not an identifier, E_ACCESSDENIED when the current page is not trusted, E_ABORT when
    // a wanted result did not arrive in time or the page's function failed.
    HRESULT CallPageFunction(const char16_t* name, const std::vector<const char16_t*>& args, std::u16string* result,
                             int timeoutMs);
    // document.cookie of the current page, waiting up to timeoutMs.
    bool GetCookieText(std::u16string& cookie, int timeoutMs);
    // See IDUIWebEngine::ReadStoredCookies.
    void ReadStoredCookies(const std::u16string& address, IDUIWebEngine::StoredCookiesDone done);

    std::string CurrentUri() const;

    // --- engine controls for the window that shows the view --------------------------------
    // The engine that reports as view (the IDUIWeb of a widget built on this class, the
    // plug-in's included); null when no live engine does.
    static DMWebEngine* FromView(IDUIWeb* view);
    // What a page must never do in a client window: open windows by script without a user
    // action. (Browser plug-ins need no switch: this engine generation runs none.)
    void ApplySafetySettings();
    bool OpensWindowsAutomatically() const;
    // Silences (or lets again) every sound of the page.
    void SetAudioMuted(bool muted);
    bool IsAudioMuted() const;
    // The view's website-data folder (options.dataFolder as used).
    const std::string& DataFolder() const { return options_.dataFolder; }
    // Removes every kind of website data of this engine: cookies (session cookies too),
    // disk and memory caches, local storage, databases. Asynchronous; done, when given,
    // runs on the main thread with the outcome once the engine has finished.
    void ClearWebsiteData(std::function<void(bool)> done = {});
    // The same for the engine whose data lives in folder, whether or not a view of it is
    // open now (the folder's engine context is started for the clearing when none is).
    static void ClearWebsiteDataOf(const std::string& folder, std::function<void(bool)> done = {});

    // --- recovery of a broken page ------------------------------------------------------
    // A page whose web process ended (crash, memory limit, killed) or whose load made no
    // progress for the page-load timeout is reloaded once by the engine itself. When it
    // breaks again within kRecoveryWindowMs of that reload the engine stops the load and
    // calls handler (with the reason, for the log), so that the owner can tell the player;
    // without a handler it only logs. The handler may destroy the engine.
    static constexpr int kRecoveryWindowMs = 60000;
    void SetPageFailureHandler(std::function<void(const std::string& reason)> handler)
    {
        pageFailureHandler_ = std::move(handler);
    }
    // handler hears of each automatic reload (with the reason), after the reload was asked for.
    void SetPageReloadHandler(std::function<void(const std::string& reason)> handler)
    {
        pageReloadHandler_ = std::move(handler);
    }

    // --- an engine started before the widget that shows it ----------------------------
    // A program often knows its first page well before the window that shows it is built, and
    // an engine's web process takes longer to start than such a window takes to build.
    // Prepare makes an engine with options and sends it to url at once ("about:blank" starts
    // its web process and nothing more). The first web widget that starts an engine of the
    // same data folder, process sharing and drawing takes it over (TakePrepared, with the
    // widget's own menu, scroll-bar and F5 choices), and its first Navigate to url finds that
    // load under way instead of asking again. The load's events wait for the main loop and
    // reach no sink before a widget has taken the engine: a widget built before the loop runs
    // again hears all of them; a load that ended unheard is made again. Main thread only.
    // Answers the prepared view (owned by its engine; valid until a widget's engine ends or
    // DropPrepared). There is one prepared engine of a kind: preparing it again sends it to
    // url, unless that load is the one under way.
    static GtkWidget* Prepare(const DMWebEngineOptions& options, const std::u16string& url);
    // The prepared engine that matches options, now reporting as sender; null when none does.
    static std::unique_ptr<DMWebEngine> TakePrepared(IDUIWeb* sender, const DMWebEngineOptions& options);
    // Ends every prepared engine that no widget took (the application does, before the
    // toolkit goes).
    static void DropPrepared();

    // The script message channel the page side of window.external posts to.
    static constexpr const char* kBridgeChannel = "kelpExternal";

private:
    struct Signals;
    friend struct Signals;

    void Connect();
    void Disconnect();
    // The user style sheet that hides the scroll bars, as options_.scrollBars says.
    void ApplyScrollBars();
    // Whether a widget that starts an engine with options may take this prepared one over.
    bool TakesOverFrom(const DMWebEngineOptions& options) const;
    // The sink, or null while the engine's page is a prepared one that no Navigate has
    // claimed: nobody asked for what such a page does.
    IDMWebEvent* Reporting() const { return preparedUrl_.empty() ? sink_ : nullptr; }
    // The prepared page's load has ended: a navigation waiting for that goes now.
    void EndPreparedLoad();
    // A live view whose web process a new view of this engine may join; null: none.
    WebKitWebView* ProcessPartner() const;
    bool EvaluateAndWait(const std::string& script, std::u16string* text, int timeoutMs);
    void WatchPageLoad();
    void StopWatchingPageLoad();
    void RecoverPage(const std::string& reason, bool crashed);

    IDUIWeb* sender_;
    IDMWebEvent* sink_ = nullptr;
    DMWebEngineOptions options_;
    std::string token_;  // proves a bridge message came from the top frame's injected script
    DMOriginSet trusted_;
    bool originsSetByOwner_ = false;
    std::function<void(const std::string&)> pageFailureHandler_;
    std::function<void(const std::string&)> pageReloadHandler_;
    unsigned pageLoadTimer_ = 0;  // GLib source id of the running page-load watch; 0: none
    int64_t lastRecoveryUs_ = -1;  // monotonic time of the last automatic reload; -1: none
    bool lastLoadCancelled_ = false;  // the load that ends next was cancelled, not finished
    // The address of the document last committed in the main frame: the page on show, which
    // the view's address is not while a navigation is pending. Empty before the first commit.
    std::string committedUri_;
    // The address Prepare sent the engine to, until a Navigate claims that load or the next
    // navigation starts; whether that load has ended (unheard); and the navigation (address,
    // headers) asked for meanwhile, which waits for that end.
    std::u16string preparedUrl_;
    bool preparedLoadEnded_ = false;
    std::optional<std::pair<std::u16string, std::u16string>> deferredNavigation_;
    struct Handles;
    std::unique_ptr<Handles> handles_;
    // Shared with nested waits so a wait can tell that the engine died under it.
    std::shared_ptr<bool> alive_;
};

}  // namespace DM
