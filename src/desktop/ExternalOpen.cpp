#include "desktop/ExternalOpen.h"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dm/DMHWnd.h"
#include "dm/DMMessageBox.h"
#include "dm/web/DMWebAddress.h"

#include "util/Log.h"
#include "util/Text.h"

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GStrvFree {
    void operator()(gchar** strv) const { g_strfreev(strv); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using StrvPtr = std::unique_ptr<gchar*, GStrvFree>;

bool IsBrowserFallbackName(std::u16string_view file) { return EqualsNoCase(file, u"iexplore.exe"); }

// The desktop's default handler for the address's scheme.
bool OpenWithDesktopHandler(const std::string& url)
{
    std::unique_ptr<GAppLaunchContext, GObjectUnref> context;
    if (GdkDisplay* display = gdk_display_get_default())
        context.reset(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
    GError* rawError = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), context.get(), &rawError))
        return true;
    ErrorPtr error(rawError);
    LogInfo("open outside: no desktop handler took the address (%s)", error ? error->message : "unknown error");
    return false;
}

// Runs one browser command (the user's own text from $BROWSER, split like a shell would but
// never run by one) with url as its argument: in place of a "%s" when the command has one,
// else appended.
bool RunBrowserCommand(const std::string& command, const std::string& url)
{
    gchar** rawArgv = nullptr;
    if (!g_shell_parse_argv(command.c_str(), nullptr, &rawArgv, nullptr))
        return false;
    StrvPtr parsed(rawArgv);
    std::vector<std::string> args;
    bool placed = false;
    for (gchar** arg = rawArgv; *arg; ++arg) {
        std::string value = *arg;
        if (auto at = value.find("%s"); at != std::string::npos) {
            value.replace(at, 2, url);
            placed = true;
        }
        args.push_back(std::move(value));
    }
    if (args.empty())
        return false;
    if (!placed)
        args.push_back(url);
    std::vector<gchar*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    GError* rawError = nullptr;
    const bool started =
            g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &rawError);
    ErrorPtr error(rawError);
    if (!started)
        LogInfo("open outside: cannot start %s (%s)", args[0].c_str(), error ? error->message : "unknown error");
    return started;
}

// $BROWSER (commands separated by ':'), then x-www-browser.
bool OpenWithBrowserFallback(const std::string& url)
{
    if (const char* browsers = std::getenv("BROWSER"); browsers && *browsers) {
        std::string list = browsers;
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos)
                end = list.size();
            std::string command = list.substr(start, end - start);
            if (!command.empty() && RunBrowserCommand(command, url))
                return true;
            start = end + 1;
        }
    }
    return RunBrowserCommand("x-www-browser", url);
}

constexpr char16_t kNoBrowserTitle[] = u"提示";
constexpr char16_t kNoBrowserText[] = u"无法打开浏览器，请复制以下地址到浏览器中打开：";

// Addresses that no browser took, waiting to be told; main thread only.
struct UntoldAddress {
    DM::HWND owner;
    std::u16string url;
};
std::deque<UntoldAddress>& UntoldAddresses()
{
    static std::deque<UntoldAddress> queue;
    return queue;
}

// Whether a box is on the screen: the next address waits for its answer, so that the boxes
// come one after another.
bool g_telling = false;  // main thread only

void TellNextAddress()
{
    if (UntoldAddresses().empty()) {
        g_telling = false;
        return;
    }
    UntoldAddress next = std::move(UntoldAddresses().front());
    UntoldAddresses().pop_front();
    g_telling = true;
    // The text of the box can be selected, so the address can be copied from it. An owner
    // that closed meanwhile is no owner any more. The box has no loop of its own: its answer
    // comes from the main loop and brings the next one.
    const std::u16string text = std::u16string(kNoBrowserText) + u"\n" + next.url;
    if (!DM::ShowMessageBox(DM::DMHWnd::FromHandle(next.owner) ? next.owner : nullptr, text.c_str(), kNoBrowserTitle,
                            DM::MB_OK | DM::MB_ICONWARNING, [](int) { TellNextAddress(); }))
        TellNextAddress();  // no display: nobody to tell
}

// Why later, from the main loop: the request arrives inside the web engine's signal, and a
// box shown there would come up in the middle of the engine's own call.
gboolean TellUntoldAddresses(gpointer)
{
    if (!g_telling)
        TellNextAddress();
    return G_SOURCE_REMOVE;
}

// One message for an address that the page wanted outside and no browser took: without it
// the player's click would simply do nothing.
void TellNoBrowserTook(const char16_t* url, DM::HWND owner)
{
    std::optional<std::string> normal =
            url && IsOutsideAddress(url) ? DM::NormalizeWebAddress(WideToUtf8(url)) : std::nullopt;
    if (!normal)
        return;  // refused, not failed: already logged, and nothing worth copying
    LogWarning("open outside: no browser could be started; the player is shown the address");
    if (UntoldAddresses().empty())
        g_idle_add(TellUntoldAddresses, nullptr);
    UntoldAddresses().push_back({owner, Utf8ToWide(*normal)});
}

}  // namespace

bool IsOutsideAddress(std::u16string_view url)
{
    const std::u16string lower = AsciiLower(url.substr(0, 8));
    if (lower.starts_with(u"http://"))
        return url.size() > 7;
    if (lower.starts_with(u"https://"))
        return url.size() > 8;
    return false;
}

bool ShellOpen(const char16_t* file, const char16_t* parameters, DM::HWND window, void* monitor)
{
    if (!file)
        return false;
    const bool browserFallback = IsBrowserFallbackName(file);
    const std::u16string address = browserFallback ? std::u16string(parameters ? parameters : u"") : file;
    // The browser gets the address as a browser reads it, so a page cannot show the player one
    // host and send the browser to another; addresses with user information are refused.
    std::optional<std::string> normal =
            IsOutsideAddress(address) ? DM::NormalizeWebAddress(WideToUtf8(address)) : std::nullopt;
    if (!normal) {
        LogWarning("open outside: refused an address that is not http or https (or has no host, or user information)");
        return false;
    }
    const std::string& url = *normal;
    if (!browserFallback && OpenWithDesktopHandler(url))
        return true;
    return OpenWithBrowserFallback(url);
}

void OpenOutsideFromLogin(const char16_t* url, DM::HWND owner, DM::VARIANT_BOOL* cancel)
{
    if (!ShellOpen(url, nullptr, owner, nullptr) && !ShellOpen(u"iexplore.exe", url, owner, nullptr))
        TellNoBrowserTook(url, owner);
    if (cancel)
        *cancel = DM::VARIANT_TRUE;
}

void OpenOutsideFromGame(const char16_t* url, DM::HWND owner, DM::VARIANT_BOOL* cancel)
{
    // No third way here: the browser fallback already ends with x-www-browser, which is
    // what launching the system's own browser directly comes to on this desktop.
    const bool opened = ShellOpen(url, nullptr, owner, nullptr) || ShellOpen(u"iexplore.exe", url, owner, nullptr);
    if (!opened)
        TellNoBrowserTook(url, owner);
    if (opened && cancel)
        *cancel = DM::VARIANT_TRUE;
}
