// Where the engines keep their website data, and clearing it (the engine's counterpart of
// clearing the browser's tracks).
#include "dm/web/DMWebEngineInternal.h"

#include "dm/DMApp.h"

namespace DM {

namespace {

using namespace webengine;

// One clearing in flight: it keeps the engine context alive until the engine has answered,
// because the clearing dies with its context.
struct PendingClear {
    GObjectPtr<WebKitWebContext> context;
    std::function<void(bool)> done;
};

void ClearFinished(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingClear> pending(static_cast<PendingClear*>(data));
    GError* error = nullptr;
    gboolean cleared = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
    if (error != nullptr) {
        g_error_free(error);
    }
    if (pending->done) {
        pending->done(cleared != FALSE);
    }
}

// Takes over the reference to context.
void ClearContextNow(WebKitWebContext* context, std::function<void(bool)> done)
{
    auto pending = std::make_unique<PendingClear>();
    pending->context.reset(context);
    pending->done = std::move(done);
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
    // Time span 0: everything, whenever it was stored.
    webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, &ClearFinished, pending.release());
}

}  // namespace

std::string DefaultIeDataFolder() { return DMApp::GetDataFolder() + "ie/"; }

void webengine::ClearContext(WebKitWebContext* context, std::function<void(bool)> done)
{
    ClearContextNow(context, std::move(done));
}

void DMWebEngine::ClearWebsiteData(std::function<void(bool)> done)
{
    ClearContext(WEBKIT_WEB_CONTEXT(g_object_ref(handles_->context.get())), std::move(done));
}

void DMWebEngine::ClearWebsiteDataOf(const std::string& folder, std::function<void(bool)> done)
{
    ClearContext(AcquireContext(folder.empty() ? DefaultIeDataFolder() : folder), std::move(done));
}

}  // namespace DM
