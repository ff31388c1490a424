/*
 * Caches pack images by path, decoding each file only on its first successful request.
 */
#include "dm/DMPackImages.h"

namespace DM {

GdkPixbuf* DMPackImages::Load(const std::string& path)
{
    auto it = images_.find(path);
    if (it == images_.end()) {
        GdkPixbuf* image = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
        if (!image)
            return nullptr;
        it = images_.try_emplace(path, image).first;
    }
    // The map keeps its own reference; the caller owns this added one and must unref it.
    return GDK_PIXBUF(g_object_ref(it->second.get()));
}

}  // namespace DM
