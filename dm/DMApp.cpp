// The application object: GTK start-up, widget classes, the resource pack, global
// settings, plug-ins, message filters and the message loop.
#include "dm/DMApp.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "dm/DMBuiltin.h"
#include "dm/DMHWnd.h"
#include "dm/DMInternal.h"
#include "dm/DMPackImages.h"
#include "dm/web/DMGLib.h"
#include "dm/web/DMWebEngine.h"

namespace DM {

namespace {

// Set by the first DMApp constructed and cleared only by that same object's destructor, so a
// second DMApp never replaces it and getSingletonPtr keeps returning the first.
DMApp* g_app = nullptr;  // main thread only
std::thread::id g_mainThread;
// Until DMMarkMainThread has run, DMIsMainThread answers true on every thread.
bool g_mainThreadSet = false;

// A function-local static, so DM_BUILTIN_CLASS objects in other source files can append to it
// during static initialisation whatever order those files are initialised in.
std::vector<DMBuiltinFactory>& BuiltinFactories()
{
    static std::vector<DMBuiltinFactory> factories;
    return factories;
}

// A dlopen handle; closing it is safe because plug-ins are opened with RTLD_NODELETE (their
// GTK types and widget classes may outlive any bookkeeping of ours).
struct DlCloser {
    void operator()(void* handle) const
    {
        if (handle)
            dlclose(handle);
    }
};
using DlHandle = std::unique_ptr<void, DlCloser>;

// Key state of the key event under filtering; -1 outside of one. Main thread only.
int g_keyState = -1;
// The key code and direction of the event under filtering; GetKeyState reads them only while
// g_keyState is not -1.
UINT g_keyVk = 0;
bool g_keyDown = false;

// 1 to 64 ASCII letters, digits, '_' or '-': with no '/' or '.', a name appended to a folder
// cannot leave it. "main_frame" passes; "../main" and "" fail.
bool IsSafeName(std::u16string_view name)
{
    if (name.empty() || name.size() > 64)
        return false;
    return std::all_of(name.begin(), name.end(), [](char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
               c == u'-';
    });
}

// Refuses anything but a regular file, and files over limit (8 << 20 = 8,388,608 bytes by
// default), before opening it; out is written only when the whole read succeeded.
bool ReadFile(const std::string& path, std::string& out, size_t limit = 8u << 20)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > limit)
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return false;
    out = text.str();
    return true;
}

// readlink truncates without saying so, so a result that fills the buffer may be cut short: the
// buffer doubles (4096, 8192, ...) until the length is strictly smaller. Empty when readlink
// fails.
std::string ExecutablePath()
{
    std::vector<char> buffer(4096);
    while (true) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return {};
        if (size_t(length) < buffer.size())
            return std::string(buffer.data(), size_t(length));
        buffer.resize(buffer.size() * 2);
    }
}

// "/opt/game/bin/client" gives "/opt/game/bin", "/client" gives "/", and a path without a slash
// (such as the empty one after a failure) gives "".
std::string ExecutableDir()
{
    const std::string path = ExecutablePath();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Empty until the application names its folder; main thread only, like every DMApp setting.
std::string g_dataFolderName;

// Looser than IsSafeName: any character but control characters, DEL and the two separators, so "My
// Game" passes. "." and ".." are refused because they would name the data folder itself or its
// parent.
bool IsPlainName(std::u16string_view name)
{
    if (name.empty() || name.size() > 64 || name == u"." || name == u"..")
        return false;
    return std::none_of(name.begin(), name.end(),
                        [](char16_t c) { return c < 0x20 || c == 0x7f || c == u'/' || c == u'\\'; });
}

// True only when the path exists, is a directory and this process can open it.
bool IsReadableDir(const std::string& path)
{
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return false;
    closedir(dir);
    return true;
}

}  // namespace

void DMAddBuiltinClass(DMBuiltinFactory factory) { BuiltinFactories().push_back(factory); }

bool DMIsMainThread() { return !g_mainThreadSet || std::this_thread::get_id() == g_mainThread; }

void DMMarkMainThread()
{
    g_mainThread = std::this_thread::get_id();
    g_mainThreadSet = true;
}

// Set around the filtering of a key event; while it is set, GetKeyState answers from it instead of
// asking GDK.
void DMSetCurrentKeyState(int gdkState, UINT vk, bool down)
{
    g_keyState = gdkState;
    g_keyVk = vk;
    g_keyDown = down;
}

void DMClearCurrentKeyState() { g_keyState = -1; }

// Outside filtering, the default display's current modifier state is read (0 without a display).
// Only Shift, Control and Alt (GDK_MOD1_MASK) are mapped; any other key reports 0. During a
// Shift+A press, GetKeyState('A') is 0x8000 from g_keyDown, and GetKeyState(VK_SHIFT) is 0x8000
// when the event's state holds GDK_SHIFT_MASK.
SHORT GetKeyState(int virtKey)
{
    int state = g_keyState;
    if (state < 0) {
        GdkDisplay* display = gdk_display_get_default();
        state = display ? int(gdk_keymap_get_modifier_state(gdk_keymap_get_for_display(display))) : 0;
    } else if (UINT(virtKey) == g_keyVk) {
        // The key being reported: Windows has already updated its state.
        return g_keyDown ? SHORT(0x8000) : SHORT(0);
    }
    int mask = virtKey == int(VK_SHIFT)     ? GDK_SHIFT_MASK
               : virtKey == int(VK_CONTROL) ? GDK_CONTROL_MASK
               : virtKey == int(VK_MENU)    ? GDK_MOD1_MASK
                                            : 0;
    return (mask && (state & mask)) ? SHORT(0x8000) : SHORT(0);
}

// classes holds the copies Register makes; filters are borrowed and must be removed by their
// owners before they are destroyed.
struct DMAppPrivate {
    bool initialized = false;
    std::vector<std::unique_ptr<IDMReg>> classes;
    std::string packDir;
    std::map<std::u16string, std::u16string> colors;  // lower-case name -> colour text
    GRef<GtkCssProvider> css;
    std::vector<DlHandle> plugins;
    std::vector<IDMMessageFilter*> filters;  // not owned
    DMPackImages images;

    // Linear search with DMClassNameEquals; Register keeps at most one entry per name under that
    // comparison, so the first match is the only one.
    IDMReg* Find(const char16_t* name) const
    {
        for (const auto& reg : classes) {
            if (DMClassNameEquals(reg->GetClassNameW(), name))
                return reg.get();
        }
        return nullptr;
    }
};

// The backend must be chosen before gtk_init_check for the restriction to apply. GTK is given no
// arguments, so it parses no command line. Built-in classes are registered even when GTK failed,
// with replace true, so a later factory of the same name wins.
DMApp::DMApp(HINSTANCE) : p_(std::make_unique<DMAppPrivate>())
{
    if (!g_app)
        g_app = this;
    DMMarkMainThread();
    // Absolute window positions and root-window key grabs exist on X11 only.
    if (!std::getenv("GDK_BACKEND"))
        gdk_set_allowed_backends("x11");
    p_->initialized = gtk_init_check(nullptr, nullptr);
    for (DMBuiltinFactory factory : BuiltinFactories()) {
        std::unique_ptr<IDMReg> reg = factory();
        Register(*reg, true);
    }
}

// Order matters: prepared engines and the style provider need the toolkit, and classes are cleared
// before plugins so that objects made by plug-in code go before their libraries are closed.
DMApp::~DMApp()
{
    // Engines need the toolkit, and one made by a plug-in's code must go before the plug-in.
    DMWebEngine::DropPrepared();
    if (p_->css) {
        if (GdkScreen* screen = gdk_screen_get_default())
            gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(p_->css.get()));
    }
    p_->images.Clear();
    p_->filters.clear();
    p_->classes.clear();
    p_->plugins.clear();
    if (g_app == this)
        g_app = nullptr;
}

DMApp* DMApp::getSingletonPtr() { return g_app; }

bool DMApp::IsInitialized() const { return p_->initialized; }

// The caller keeps reg; only a copy from NewRegObj is stored. Only classes of type DMREG_Window
// with a non-empty name are accepted. A replaced class keeps its place in the list.
DMCode DMApp::Register(IDMReg& reg, bool replace)
{
    const char16_t* name = reg.GetClassNameW();
    if (!name || !*name || reg.GetClassType() != DMREG_Window)
        return DM_ECODE_FAIL;
    std::unique_ptr<IDMReg> copy = reg.NewRegObj();
    if (!copy)
        return DM_ECODE_FAIL;
    for (auto& existing : p_->classes) {
        if (DMClassNameEquals(existing->GetClassNameW(), name)) {
            if (!replace)
                return DM_ECODE_FAIL;
            existing = std::move(copy);
            return DM_ECODE_OK;
        }
    }
    p_->classes.push_back(std::move(copy));
    return DM_ECODE_OK;
}

bool DMApp::IsRegistered(const char16_t* className) const { return p_->Find(className) != nullptr; }

DMSmartPtrT<DUIWindow> DMApp::CreateWidget(const char16_t* className) const
{
    IDMReg* reg = p_->Find(className);
    return reg ? reg->NewObj() : nullptr;
}

// A relative path is resolved against the executable's folder and trailing slashes are trimmed, so
// "res/" becomes "/opt/game/bin/res". The folder must hold a readable layout subfolder; on failure
// the earlier pack stays in place.
DMCode DMApp::LoadResPack(const char16_t* packPath, int, const char16_t*)
{
    std::string path = ToUtf8(packPath);
    if (path.empty())
        return DM_ECODE_FAIL;
    if (path[0] != '/')
        path = ExecutableDir() + "/" + path;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (!IsReadableDir(path) || !IsReadableDir(path + "/layout"))
        return DM_ECODE_FAIL;
    p_->packDir = path;
    // The image cache is emptied so that images of the previous pack are not served for the new
    // one.
    p_->images.Clear();  // the images of an earlier pack
    return DM_ECODE_OK;
}

std::string DMApp::GetResPackDir() const { return p_->packDir; }

bool DMApp::GetLayoutText(const char16_t* name, std::string& text) const
{
    if (p_->packDir.empty() || !name || !IsSafeName(name))
        return false;
    return ReadFile(p_->packDir + "/layout/" + ToUtf8(name) + ".xml", text);
}

// Rejects a leading '/', any backslash and any ".." segment, so "img/../x.png" gives ""; empty and
// "." segments pass. The result must be a regular file.
std::string DMApp::ResolvePackFile(const std::u16string& relative) const
{
    // Pack files only: no absolute paths, no way out of the pack.
    if (p_->packDir.empty() || relative.empty() || relative[0] == u'/' || relative.find(u'\\') != std::u16string::npos)
        return {};
    std::string rel = ToUtf8(relative);
    std::stringstream parts(rel);
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part == "..")
            return {};
    }
    std::string path = p_->packDir + "/" + rel;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return path;
}

GdkPixbuf* DMApp::LoadPackImage(const std::u16string& relative)
{
    const std::string path = ResolvePackFile(relative);
    return path.empty() ? nullptr : p_->images.Load(path);
}

// Everything is first built in locals: a bad colour or an unreadable style sheet fails the whole
// call before anything is applied, leaving the earlier settings in force. Unknown elements are
// ignored, and a colour named twice keeps its last value.
DMCode DMApp::InitGlobal(const char16_t* name)
{
    std::u16string fileName = name ? name : u"global";
    std::string text;
    if (!IsSafeName(fileName) || p_->packDir.empty() || !ReadFile(p_->packDir + "/" + ToUtf8(fileName) + ".xml", text))
        return DM_ECODE_FAIL;
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size()))
        return DM_ECODE_FAIL;
    pugi::xml_node global = doc.child("global");
    if (!global)
        return DM_ECODE_FAIL;

    std::map<std::u16string, std::u16string> colors;
    std::string css;
    for (const pugi::xml_node& node : global.children()) {
        std::string kind = node.name();
        if (kind == "font") {
            // The default face and size of every widget's text.
            std::string face = node.attribute("face").value();
            int size = node.attribute("size").as_int(0);
            // face "Sans" with size 12 gives `* { font-family: "Sans"; font-size: 12px; }`; a face
            // holding ; { } or a quote is left out so it cannot end the rule early.
            std::string rule = "* {";
            if (!face.empty() && face.find_first_of(";{}\"") == std::string::npos)
                rule += " font-family: \"" + face + "\";";
            if (size > 0)
                rule += " font-size: " + std::to_string(size) + "px;";
            css += rule + " }\n";
        } else if (kind == "color") {
            std::u16string colorName = AsciiLower(ToWide(node.attribute("name").value()));
            std::u16string value = ToWide(node.attribute("value").value());
            double rgba[4];
            // A value starting with '@' is refused, as is any value DMParseColor cannot read.
            if (colorName.empty() || value.empty() || value[0] == u'@' || !DMParseColor(value, rgba))
                return DM_ECODE_FAIL;
            colors[colorName] = value;
        } else if (kind == "style") {
            std::string path = ResolvePackFile(ToWide(node.attribute("src").value()));
            std::string sheet;
            if (path.empty() || !ReadFile(path, sheet))
                return DM_ECODE_FAIL;
            css += sheet + "\n";
        }
    }
    GRef<GtkCssProvider> provider(gtk_css_provider_new());
    GError* error = nullptr;
    if (!gtk_css_provider_load_from_data(provider.get(), css.data(), gssize(css.size()), &error)) {
        g_clear_error(&error);
        return DM_ECODE_FAIL;
    }
    p_->colors = std::move(colors);
    // The old provider is removed before the new one is added, so only one set of the pack's rules
    // is active. Without a screen the provider is still kept but not installed.
    if (GdkScreen* screen = gdk_screen_get_default()) {
        if (p_->css)
            gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(p_->css.get()));
        gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider.get()),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    p_->css.reset(provider.get());
    g_object_ref(provider.get());
    return DM_ECODE_OK;
}

std::u16string DMApp::GetGlobalColor(const char16_t* name) const
{
    if (!name)
        return {};
    // Names are stored and looked up lower-cased, so "Title" and "title" find the same colour.
    auto it = p_->colors.find(AsciiLower(name));
    return it == p_->colors.end() ? std::u16string() : it->second;
}

void* DMPluginLibrary::Symbol(const char* name) const { return handle_ && name ? dlsym(handle_, name) : nullptr; }

DMCode DMApp::LoadPlugin(const char16_t* path)
{
    DMPluginLibrary library;
    return LoadPlugin(path, library);
}

// library is emptied first so that it stays empty on every failure path. RTLD_NODELETE keeps the
// code mapped after dlclose. A second dlopen of a loaded library returns the same handle, which is
// how a repeat is recognised. A library without the install symbol loads without one; on a
// non-zero install result the handle closes as it leaves scope.
DMCode DMApp::LoadPlugin(const char16_t* path, DMPluginLibrary& library)
{
    library = DMPluginLibrary();
    std::string file = ToUtf8(path);
    if (file.empty())
        return DM_ECODE_FAIL;
    DlHandle handle(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
    if (!handle)
        return DM_ECODE_FAIL;
    for (const DlHandle& loaded : p_->plugins) {
        if (loaded.get() == handle.get()) {
            // The same library: its classes are in already. The second reference from this
            // dlopen is dropped with handle; the first one is kept.
            library = DMPluginLibrary(loaded.get());
            return DM_ECODE_OK;
        }
    }
    if (auto install = reinterpret_cast<DMPluginInstallFn>(dlsym(handle.get(), DM_PLUGIN_INSTALL_SYMBOL))) {
        if (install(this) != 0)
            return DM_ECODE_FAIL;
    }
    library = DMPluginLibrary(handle.get());
    p_->plugins.push_back(std::move(handle));
    return DM_ECODE_OK;
}

DMCode DMApp::SetDataFolderName(const char16_t* name)
{
    if (!name || !IsPlainName(name))
        return DM_ECODE_FAIL;
    g_dataFolderName = ToUtf8(name);
    return DM_ECODE_OK;
}

// Without a set name, the executable's file name is used (rfind's npos + 1 wraps to 0, so a path
// without '/' is taken whole), and "DmMain" when that is empty. For "/opt/game/client" with
// XDG_DATA_HOME unset, this gives "~/.local/share/client/".
std::string DMApp::GetDataFolder()
{
    std::string name = g_dataFolderName;
    if (name.empty()) {
        const std::string exe = ExecutablePath();
        name = exe.substr(exe.rfind('/') + 1);
        if (name.empty())
            name = "DmMain";
    }
    web::GCharPtr folder(g_build_filename(g_get_user_data_dir(), name.c_str(), nullptr));
    return std::string(folder.get()) + "/";
}

// Blocks in the default main context, one dispatched event source per iteration, and returns once
// hWnd is no longer a window; the second argument is not read.
DMCode DMApp::Run(HWND hWnd, bool)
{
    if (!p_->initialized || !IsWindow(hWnd))
        return DM_ECODE_FAIL;
    while (IsWindow(hWnd))
        g_main_context_iteration(nullptr, TRUE);
    return DM_ECODE_OK;
}

// A filter that is already present is not added again, and the call still reports 1.
BOOL DMApp::AddMessageFilter(IDMMessageFilter* filter)
{
    if (!filter)
        return 0;
    if (std::find(p_->filters.begin(), p_->filters.end(), filter) == p_->filters.end())
        p_->filters.push_back(filter);
    return 1;
}

BOOL DMApp::RemoveMessageFilter(IDMMessageFilter* filter)
{
    auto it = std::find(p_->filters.begin(), p_->filters.end(), filter);
    if (it == p_->filters.end())
        return 0;
    p_->filters.erase(it);
    return 1;
}

// Filters are offered the message newest first: with A added before B, B sees it first, and A
// never does when B returns true.
bool DMApp::PreTranslateMessage(MSG* msg)
{
    // A filter may add or remove filters while it runs: walk a copy, and skip the ones
    // removed meanwhile.
    std::vector<IDMMessageFilter*> filters = p_->filters;
    for (auto it = filters.rbegin(); it != filters.rend(); ++it) {
        if (std::find(p_->filters.begin(), p_->filters.end(), *it) == p_->filters.end())
            continue;
        if ((*it)->PreTranslateMessage(msg))
            return true;
    }
    return false;
}

}  // namespace DM
