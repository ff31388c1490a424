/*
 * Finds a web view inside a GTK widget tree, and runs a script in a view's page while turning the
 * main loop until its asynchronous answer arrives or the wait ends.
 */
#include "support/WebViews.h"

#include <memory>
#include <vector>

#include "support/MainLoop.h"

namespace kelptest {

WebKitWebView* FindWebView(GtkWidget* top)
{
    // An explicit stack: children are pushed in list order and popped from the back, so the last
    // child's subtree is searched first.
    std::vector<GtkWidget*> todo{top};
    while (!todo.empty()) {
        GtkWidget* next = todo.back();
        todo.pop_back();
        if (WEBKIT_IS_WEB_VIEW(next))
            return WEBKIT_WEB_VIEW(next);
        if (GTK_IS_CONTAINER(next)) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(next));
            for (GList* item = children; item; item = item->next)
                todo.push_back(GTK_WIDGET(item->data));
            g_list_free(children);
        }
    }
    return nullptr;
}

std::optional<std::string> RunInPage(WebKitWebView* view, const std::string& script, int timeoutMs)
{
    // Shared with the callback, which may come after a wait that gave up.
    struct Answer {
        bool done = false;
        std::optional<std::string> text;
    };
    // Shared ownership keeps Answer alive for a callback that comes after this function has
    // returned.
    auto answer = std::make_shared<Answer>();
    webkit_web_view_evaluate_javascript(
            view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // Takes back the heap copy passed as user data, dropping the callback's reference
                // when it returns.
                std::unique_ptr<std::shared_ptr<Answer>> answer(static_cast<std::shared_ptr<Answer>*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (value) {
                    gchar* text = jsc_value_to_string(value);
                    (*answer)->text = text ? text : "";
                    g_free(text);
                    g_object_unref(value);
                }
                if (error)
                    g_error_free(error);
                (*answer)->done = true;
            },
            new std::shared_ptr<Answer>(answer));
    PumpUntil([&] { return answer->done; }, timeoutMs);
    // After a timeout, text is still nullopt, and a failed script also leaves it unset.
    return answer->text;
}

}  // namespace kelptest
