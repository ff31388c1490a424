// A bare WebKitGTK window, the yardstick of the client's start-up: it shows one web view,
// loads the address given, prints "page loaded" when the load has finished and exits. Its web
// processes run in WebKit's sandbox, as the client's do, unless WebKit's own switch
// (WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1) turns it off for both.
// Usage: bench_bare_webkit URL
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer)
{
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    std::printf("page loaded\n");
    std::fflush(stdout);
    gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv)
{
    std::printf("entered\n");
    std::fflush(stdout);
    gtk_init(&argc, &argv);
    std::printf("toolkit ready\n");
    std::fflush(stdout);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s URL\n", argv[0]);
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 640);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // Must be set before the context starts its first web process.
    webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    std::printf("load requested\n");
    std::fflush(stdout);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
