#include "support/WebViews.h"

#include <vector>

namespace kelptest {

WebKitWebView* FindWebView(GtkWidget* top)
{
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

}  // namespace kelptest
