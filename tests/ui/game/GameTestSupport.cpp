#include <cstring>

#include "GameTest.h"
#include "util/Text.h"

namespace gametest {

void* StandInCefWeb::QueryInterface(const char* iid)
{
    if (iid && std::strcmp(iid, DM::IID_IDUIWeb) == 0)
        return static_cast<DM::IDUIWeb*>(this);
    return DUIWindow::QueryInterface(iid);
}

GtkWidget* StandInCefWeb::DV_CreateGtkContent()
{
    DM::DMWebEngineOptions options;
    // The website data goes under this run's private cef-cache folder, not the default engine's
    // folder that the login engine uses.
    options.dataFolder = CefDataFolder();
    engine_ = std::make_unique<DM::DMWebEngine>(static_cast<DM::IDUIWeb*>(this), options);
    engine_->SetSink(sink_);
    // Permissive on purpose: the game window has to put the safety settings in place itself.
    webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(View()), TRUE);
    return engine_->Widget();
}

DM::HRESULT StandInCefWeb::SetWebEventSink(DM::IDMWebEvent* sink)
{
    sink_ = sink;
    if (engine_)
        engine_->SetSink(sink);
    return DM::S_OK;
}

DM::HRESULT StandInCefWeb::NavigateTo(const char16_t* url, uintptr_t, const char16_t*, const void*, uintptr_t,
                                      const char16_t* headers)
{
    if (!url || !*url || !engine_)
        return DM::E_INVALIDARG;
    // Only non-empty addresses with an engine are recorded, whatever the engine then answers.
    navigations.emplace_back(url);
    return engine_->Navigate(url, headers);
}

DM::HRESULT StandInCefWeb::Reload(int level)
{
    // Recorded even without an engine, so the level shows what the game window asked for.
    reloadLevel = level;
    return engine_ ? engine_->Reload(level) : DM::E_FAIL;
}

DM::HRESULT StandInCefWeb::CallPageFunction(const char16_t* name, const std::vector<const char16_t*>& args,
                                            std::u16string* result, int timeoutMs)
{
    return engine_ ? engine_->CallPageFunction(name, args, result, timeoutMs) : DM::E_FAIL;
}

namespace {

struct PendingFetch {
    bool done = false;
    std::vector<std::string> names;
};

void FetchFinished(GObject* source, GAsyncResult* result, gpointer data)
{
    // The callback takes over the heap-allocated shared pointer released in WebsiteDataHosts, so
    // the PendingFetch stays alive even if the wait timed out before this runs.
    std::unique_ptr<std::shared_ptr<PendingFetch>> holder(static_cast<std::shared_ptr<PendingFetch>*>(data));
    // A failed fetch gives a null list and no names, yet still sets done, so ok is true.
    GList* list = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
    for (GList* item = list; item; item = item->next) {
        auto* entry = static_cast<WebKitWebsiteData*>(item->data);
        (*holder)->names.emplace_back(webkit_website_data_get_name(entry));
    }
    g_list_free_full(list, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
    (*holder)->done = true;
}

}  // namespace

std::vector<std::string> WebsiteDataHosts(WebKitWebView* view, WebKitWebsiteDataTypes types, bool& ok, int timeoutMs)
{
    auto pending = std::make_shared<PendingFetch>();
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view));
    webkit_website_data_manager_fetch(manager, types, nullptr, &FetchFinished,
                                      std::make_unique<std::shared_ptr<PendingFetch>>(pending).release());
    // On timeout ok is false and names is still empty; a late answer fills the shared PendingFetch
    // that nobody reads.
    ok = WaitFor([&] { return pending->done; }, timeoutMs);
    return pending->names;
}

}  // namespace gametest
