#include "util/ClientEvent.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <string>

namespace {

constexpr const char* kNames[] = {
        "login-page-requested", "login-page-loaded", "animation-pages-requested", "game-requested",
        "game-request-refused", "marker-navigation-left", "waiting-for-runtime", "retry-offered",
        "page-restored", "no-download-to-start", "download-started", "download-complete", "digest-verified",
        "runtime-unpacked",
        "plugin-loaded", "game-opens", "page-reloaded", "page-given-up", "game-page-loaded", "game-window-placed",
};
static_assert(std::size(kNames) == static_cast<size_t>(ClientEvent::GameWindowPlaced) + 1);

// Opened once, on the first event; -1 when no file is named or it cannot be opened. Kept open
// to the end of the process, so that an event from a late thread still has its file.
int EventFile()
{
    static const int fd = [] {
        const char* path = std::getenv("KELP_EVENT_FILE");
        if (path == nullptr || *path == '\0')
            return -1;
        return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }();
    return fd;
}

}  // namespace

const char* ClientEventName(ClientEvent event)
{
    const auto index = static_cast<size_t>(event);
    return index < std::size(kNames) ? kNames[index] : "?";
}

std::optional<ClientEvent> ClientEventFromName(std::string_view name)
{
    for (size_t i = 0; i < std::size(kNames); ++i)
        if (name == kNames[i])
            return static_cast<ClientEvent>(i);
    return std::nullopt;
}

bool ClientEventsOn() { return EventFile() >= 0; }

void EmitClientEvent(ClientEvent event, std::string_view detail)
{
    const int fd = EventFile();
    if (fd < 0)
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%lld ",
                  static_cast<long long>(now.tv_sec) * 1000000 + static_cast<long long>(now.tv_nsec / 1000));
    std::string line = std::string(stamp) + ClientEventName(event);
    if (!detail.empty()) {
        line += ' ';
        for (char c : detail)
            line += c == '\n' || c == '\r' ? ' ' : c;
    }
    line += '\n';
    // One write: an O_APPEND write of a line this short lands whole.
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
}
