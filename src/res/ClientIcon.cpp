/*
 * Finds the client's icon beside the executable, else in the app's resource pack, and sets it on
 * the window as a 128 px big icon, then a 32 px small one.
 */
#include "res/ClientIcon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <string>
#include <utility>

#include "dm/DMApp.h"
#include "util/Path.h"

void SetClientIcons(DM::DMHWnd& window)
{
    std::string path = ExecutableDir() + "/kelp-client.png";
    if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) {
        DM::DMApp* app = DM::DMApp::getSingletonPtr();
        path = app ? app->ResolvePackFile(u"kelp-client.png") : std::string();
    }
    if (path.empty())
        return;
    for (const auto& [size, big] : {std::pair<int, DM::BOOL>{128, 1}, std::pair<int, DM::BOOL>{32, 0}}) {
        GdkPixbuf* icon = gdk_pixbuf_new_from_file_at_scale(path.c_str(), size, size, TRUE, nullptr);
        // A failed load ends the loop: if 128 px fails, 32 px is never tried; if only 32 px fails,
        // the big icon stays set.
        if (!icon)
            return;
        window.SetIcon(icon, big);
        g_object_unref(icon);  // the window keeps a reference of its own
    }
}
