// A bare WebKitGTK window, the yardstick of the client's start-up and of its way to the game: it
// shows one web view, loads the address given, prints "page loaded <address>" when a load has
// finished and exits after the first, or, when UNTIL is given, after the first load whose
// address holds UNTIL. SCRIPT names a file of script that runs in every top-level page once its
// document has been parsed (a user script, as a browser extension would run it): the way to
// fill in and post a login form as a player would. Its web processes run in WebKit's sandbox,
// as the client's do, unless WebKit's own switch (WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1)
// turns it off for both. KELP_BARE_SIZE=WxH sizes its view (default 1000x640), so that it can
// stand beside a client window of another size.
// Usage: bench_bare_webkit URL [SCRIPT [UNTIL]]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

const char* until = nullptr;

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    const char* uri = webkit_web_view_get_uri(view);
    std::printf("page loaded %s\n", uri ? uri : "");
    std::fflush(stdout);
    if (until == nullptr || (uri != nullptr && std::strstr(uri, until) != nullptr))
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
        std::fprintf(stderr, "usage: %s URL [SCRIPT [UNTIL]]\n", argv[0]);
        return 2;
    }
    gchar* script = nullptr;
    if (argc >= 3 && !g_file_get_contents(argv[2], &script, nullptr, nullptr)) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[2]);
        return 2;
    }
    if (argc >= 4)
        until = argv[3];
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    int width = 1000, height = 640;
    if (const char* size = g_getenv("KELP_BARE_SIZE"))
        std::sscanf(size, "%dx%d", &width, &height);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // Must be set before the context starts its first web process.
    webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
    GtkWidget* view = webkit_web_view_new();
    if (script != nullptr) {
        WebKitUserScript* user = webkit_user_script_new(script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
        webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view)), user);
        webkit_user_script_unref(user);
        g_free(script);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    std::printf("load requested\n");
    std::fflush(stdout);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
