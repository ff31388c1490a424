// The page-load watchdog: a page whose load makes no progress for the page-load timeout, or
// whose web process ended, is reloaded once; when it breaks again soon after, the engine gives
// up and tells its owner.
#include "dm/web/DMWebEngineInternal.h"

namespace DM {

namespace {

using namespace webengine;

// Main thread only, like every engine.
int& PageLoadTimeoutMs()
{
    static int timeoutMs = kDefaultPageLoadTimeoutMs;
    return timeoutMs;
}

}  // namespace

void SetPageLoadTimeout(int timeoutMs) { PageLoadTimeoutMs() = timeoutMs < 0 ? 0 : timeoutMs; }

void DMWebEngine::WatchPageLoad()
{
    StopWatchingPageLoad();
    if (PageLoadTimeoutMs() > 0) {
        pageLoadTimer_ = g_timeout_add(static_cast<guint>(PageLoadTimeoutMs()), &Signals::PageLoadTimedOut, this);
    }
}

void DMWebEngine::StopWatchingPageLoad()
{
    if (pageLoadTimer_ != 0) {
        g_source_remove(pageLoadTimer_);
        pageLoadTimer_ = 0;
    }
}

// One automatic reload per kRecoveryWindowMs: a page that breaks again right after it is
// not helped by reloading it forever, and the player must hear about it.
void DMWebEngine::RecoverPage(const std::string& reason, bool crashed)
{
    const gint64 now = g_get_monotonic_time();
    const bool recoveredLately =
            lastRecoveryUs_ >= 0 && now - lastRecoveryUs_ < static_cast<gint64>(kRecoveryWindowMs) * 1000;
    if (!recoveredLately) {
        lastRecoveryUs_ = now;
        g_message("web: %s; reloading it", reason.c_str());
        // A load still under way would swallow a reload: it is stopped and its address
        // loaded anew. After a crash nothing is loading and the reload starts a new process.
        const std::string uri = CurrentUri();
        if (!crashed && !uri.empty()) {
            webkit_web_view_stop_loading(handles_->view.get());
            webkit_web_view_load_uri(handles_->view.get(), uri.c_str());
        } else {
            webkit_web_view_reload(handles_->view.get());
        }
        if (pageReloadHandler_) {
            auto handler = pageReloadHandler_;
            handler(reason);
        }
        return;
    }
    lastRecoveryUs_ = -1;
    g_message("web: %s again; giving up", reason.c_str());
    // A hung load is stopped so that the view shows what it has (and the load ends).
    StopWatchingPageLoad();
    webkit_web_view_stop_loading(handles_->view.get());
    if (pageFailureHandler_) {
        auto handler = pageFailureHandler_;  // the handler may destroy this engine
        handler(reason);
    }
}

// A page whose load still moves on (a big game fetching its files one after another) is
// slow, not hung: each step of the engine's load progress gives it the whole timeout
// again. (The engine counts finished resources; bytes trickling into one do not move it.)
void DMWebEngine::Signals::LoadProgress(GObject*, GParamSpec*, DMWebEngine* self)
{
    if (self->pageLoadTimer_ != 0) {
        self->WatchPageLoad();
    }
}

gboolean DMWebEngine::Signals::PageLoadTimedOut(gpointer data)
{
    auto* self = static_cast<DMWebEngine*>(data);
    self->pageLoadTimer_ = 0;
    self->RecoverPage("the page made no loading progress for " + std::to_string(PageLoadTimeoutMs()) + " ms", false);
    return G_SOURCE_REMOVE;
}

}  // namespace DM
