// The application object: one per process. It starts GTK (on X11), keeps the widget
// classes, the resource pack, the loaded plug-ins and the message filters, and runs the
// message loop. Every operation runs on the main thread and reports success with 0.
#pragma once

#include <memory>
#include <string>

#include "dm/DMExport.h"
#include "dm/DMTypes.h"
#include "dm/IDMMessageFilter.h"
#include "dm/IDMReg.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace DM {

struct DMAppPrivate;

// A plug-in library that DMApp keeps loaded until the application ends. The application owns
// the library; this is a view of it, valid as long as the DMApp that loaded it. Empty (false)
// when no library was loaded.
class DM_API DMPluginLibrary {
public:
    DMPluginLibrary() = default;
    explicit operator bool() const { return handle_ != nullptr; }
    // The address of an exported symbol; null when the library has none of that name.
    void* Symbol(const char* name) const;

private:
    friend class DMApp;
    explicit DMPluginLibrary(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;  // not owned: DMApp closes it
};

// A plug-in library may export this entry point; LoadPlugin calls it once after loading,
// and a non-zero result fails the load. A plug-in may instead register its classes with
// DMApp::getSingletonPtr()->Register from its own entry points.
extern "C" {
typedef int (*DMPluginInstallFn)(class DMApp* app);
}
inline constexpr const char* DM_PLUGIN_INSTALL_SYMBOL = "DMPluginInstall";

class DM_API DMApp {
public:
    // Starts GTK (forcing its X11 backend unless GDK_BACKEND is set) and registers the
    // library's own widget classes. hInstance is kept, not read.
    explicit DMApp(HINSTANCE hInstance = nullptr);
    ~DMApp();
    DMApp(const DMApp&) = delete;
    DMApp& operator=(const DMApp&) = delete;

    // The application object; null before it exists and after it is gone.
    static DMApp* getSingletonPtr();
    // false when GTK could not start (no display): windows cannot be built then.
    bool IsInitialized() const;

    // Adds a widget class (a copy of reg). A class of the same name (ignoring case) is
    // replaced when replace is true, else the call fails.
    DMCode Register(IDMReg& reg, bool replace = false);
    bool IsRegistered(const char16_t* className) const;
    // A new widget of the class; null for an unknown class.
    DMSmartPtrT<DUIWindow> CreateWidget(const char16_t* className) const;

    // Loads the resource pack: a folder, relative to the executable's folder unless
    // absolute, holding layout/<name>.xml, global.xml and the images. Non-zero when it is
    // missing or unreadable. The other two arguments are accepted for compatibility.
    DMCode LoadResPack(const char16_t* packPath, int flags = 0, const char16_t* packClass = nullptr);
    // The pack's folder (UTF-8), empty before LoadResPack succeeded.
    std::string GetResPackDir() const;
    // The text of layout name (letters, digits, '_' and '-' only); false when there is none.
    bool GetLayoutText(const char16_t* name, std::string& text) const;
    // Reads a file of the pack given by a relative path without ".." (images, styles).
    // Returns the absolute path, empty when it is not a file of the pack.
    std::string ResolvePackFile(const std::u16string& relative) const;
    // The image of a pack file (relative as for ResolvePackFile), decoded once per pack and
    // shared: a new reference to it, null when there is none or it cannot be decoded.
    GdkPixbuf* LoadPackImage(const std::u16string& relative);

    // Applies the pack's global settings <name>.xml: default font, named colours and the
    // pack's style sheet. Non-zero when the file is missing or malformed.
    DMCode InitGlobal(const char16_t* name = u"global");
    // A named colour of the global settings ("#rrggbb" or "#rrggbbaa"), empty when unknown.
    std::u16string GetGlobalColor(const char16_t* name) const;

    // Loads a plug-in library (UTF-8 path, dlopen) and runs its DMPluginInstall when it has
    // one. Loading the same library again succeeds without a second install. The library
    // stays loaded until the application ends.
    DMCode LoadPlugin(const char16_t* path);
    // The same, and on success the loaded library, for the caller's own symbol look-ups (a
    // library is opened once: the caller has no need to open it again). library is left
    // empty on failure.
    DMCode LoadPlugin(const char16_t* path, DMPluginLibrary& library);

    // The application's folder below the user's data folder ($XDG_DATA_HOME, else
    // ~/.local/share), where the web engines keep their website data: the library serves any
    // application and so does not pick the name itself. A plain name only (no separator, not
    // "." or ".."); non-zero otherwise. Set it before the first web widget is made; until then
    // the name is the executable's file name. Main thread only.
    static DMCode SetDataFolderName(const char16_t* name);
    // "<user data folder>/<name>/" (UTF-8, ends with '/').
    static std::string GetDataFolder();

    // Runs the message loop until hWnd is destroyed; 0 then. Non-zero when hWnd is not a
    // window. May be called again for the next window.
    DMCode Run(HWND hWnd, bool flag = false);

    // Filters in front of dispatch; a filter added twice is kept once. Not owned.
    BOOL AddMessageFilter(IDMMessageFilter* filter);
    BOOL RemoveMessageFilter(IDMMessageFilter* filter);
    // Offers msg to the filters, last added first; true when one swallowed it.
    bool PreTranslateMessage(MSG* msg);

private:
    std::unique_ptr<DMAppPrivate> p_;
};

}  // namespace DM
