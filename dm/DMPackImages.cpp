#include "dm/DMPackImages.h"

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

namespace DM {

namespace {

bool IsImageName(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return extension == "png" || extension == "jpg" || extension == "jpeg" || extension == "gif" ||
           extension == "bmp" || extension == "ico";
}

// The image files below folder, depth first; symbolic links are not followed (a pack is a
// folder of its own files).
void CollectImages(const std::string& folder, std::vector<std::string>& found, int depth = 0)
{
    if (depth > 8)
        return;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            CollectImages(path, found, depth + 1);
        else if (S_ISREG(st.st_mode) && IsImageName(name))
            found.push_back(path);
    }
    closedir(dir);
}

}  // namespace

void DMPackImages::Prefetch(const std::string& packDir)
{
    Clear();
    std::vector<std::string> files;
    CollectImages(packDir, files);
    prefetch_ = std::thread([this, files = std::move(files)] {
        for (const std::string& path : files) {
            if (stop_.load())
                return;
            if (GdkPixbuf* image = gdk_pixbuf_new_from_file(path.c_str(), nullptr))
                g_object_unref(Keep(path, image));
        }
    });
}

GdkPixbuf* DMPackImages::Keep(const std::string& path, GdkPixbuf* image)
{
    std::lock_guard guard(lock_);
    auto [it, added] = images_.try_emplace(path, image);
    if (!added)
        g_object_unref(image);  // decoded twice: the other thread came first
    return GDK_PIXBUF(g_object_ref(it->second.get()));
}

GdkPixbuf* DMPackImages::Load(const std::string& path)
{
    {
        std::lock_guard guard(lock_);
        if (auto it = images_.find(path); it != images_.end())
            return GDK_PIXBUF(g_object_ref(it->second.get()));
    }
    GdkPixbuf* image = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    return image ? Keep(path, image) : nullptr;
}

void DMPackImages::Clear()
{
    stop_ = true;
    if (prefetch_.joinable())
        prefetch_.join();
    stop_ = false;
    std::lock_guard guard(lock_);
    images_.clear();
}

}  // namespace DM
