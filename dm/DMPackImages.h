// The resource pack's images, decoded once and shared: every widget that names an image, and
// every paint of a fill skin, gets a reference to the same pixbuf (pixbufs are never changed
// once decoded). Main thread only, as every widget is.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <map>
#include <string>

#include "dm/DMInternal.h"

namespace DM {

class DMPackImages {
public:
    // A new reference to the image at path (a file of the pack), decoded on its first use;
    // null when it cannot be decoded (asked again next time).
    GdkPixbuf* Load(const std::string& path);
    // Lets the images go (another pack, or the end).
    void Clear() { images_.clear(); }

private:
    std::map<std::string, GRef<GdkPixbuf>> images_;
};

}  // namespace DM
