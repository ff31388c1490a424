// The resource pack's images, decoded once and shared: every widget that names an image gets a
// reference to the same pixbuf (pixbufs are never changed once decoded). Prefetch decodes all
// of a pack's images on a thread of its own when the pack is loaded, so that the first window
// finds them ready instead of decoding its skins one by one while it is built.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "dm/DMInternal.h"

namespace DM {

class DMPackImages {
public:
    DMPackImages() = default;
    ~DMPackImages() { Clear(); }
    DMPackImages(const DMPackImages&) = delete;
    DMPackImages& operator=(const DMPackImages&) = delete;

    // Forgets what an earlier pack had and starts decoding every image below packDir. Main
    // thread.
    void Prefetch(const std::string& packDir);
    // A new reference to the image at path (a file of the pack), decoded on this thread when
    // the prefetch has not got to it; null when it cannot be decoded. Main thread.
    GdkPixbuf* Load(const std::string& path);
    // Stops the prefetch and lets the images go. Main thread.
    void Clear();

private:
    // Keeps image (a new reference) for path unless one is kept already; the one kept, with a
    // new reference for the caller.
    GdkPixbuf* Keep(const std::string& path, GdkPixbuf* image);

    std::thread prefetch_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::map<std::string, GRef<GdkPixbuf>> images_;  // guarded by lock_
};

}  // namespace DM
