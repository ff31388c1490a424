// The core component archive at "/core/<file name>", with byte ranges (the client resumes an
// interrupted download) and an optional rate limit, so that the demo's progress bar visibly
// moves. The file is opened at every request: a rebuild replaces it under a running portal.
//
// Every answer names the file's version by a strong ETag and Last-Modified, and If-Range is
// honoured, so a resumed download never splices two versions. On request the route also
// misbehaves the way real servers and networks do (PortalOptions: drops, a stall, ignored
// ranges, a changing ETag, a lying Content-Length), for the client's recovery.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>

#include "portal/PortalState.h"

namespace portal {

namespace {

constexpr size_t kChunkBytes = 16 * 1024;

// shared_ptr calls its deleter for a null pointer too (unlike unique_ptr).
struct FileCloser {
    void operator()(FILE* file) const
    {
        if (file)
            std::fclose(file);
    }
};

// Sleeps in short slices so that Stop never waits for a long pause; false when the server
// is stopping.
bool Pause(const PortalServer::State& state, std::chrono::microseconds duration)
{
    const auto until = std::chrono::steady_clock::now() + duration;
    while (!state.stopping) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return true;
        std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(50)));
    }
    return false;
}

// Written by hand rather than with strftime: the names of days and months must not follow
// the process's locale.
std::string HttpDate(time_t when)
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm utc {};
    gmtime_r(&when, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                  kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

// Size and modification time name the file's version; the generation lets the portal claim
// a new version of an unchanged file.
std::string StrongEtag(const struct stat& info, unsigned long generation)
{
    const unsigned long long mtimeNs =
            static_cast<unsigned long long>(info.st_mtim.tv_sec) * 1000000000ULL + info.st_mtim.tv_nsec;
    char text[80];
    std::snprintf(text, sizeof text, "\"%llx-%llx-%lu\"", static_cast<unsigned long long>(info.st_size), mtimeNs,
                  generation);
    return text;
}

enum class Step { Send, Close };

// Applies the drops and the stall to the next piece, from offset on: Close ends the transfer
// here, and step is shortened so that a piece never runs past a disturbance's offset.
Step Disturb(PortalServer::State& state, size_t offset, size_t& step)
{
    const PortalOptions& options = state.options;
    std::unique_lock guard(state.lock);
    for (size_t i = 0; i < options.coreDropAt.size(); ++i) {
        const size_t at = options.coreDropAt[i];
        if (state.coreDropsDone[i])
            continue;
        if (at == offset) {
            state.coreDropsDone[i] = true;
            return Step::Close;
        }
        if (at > offset && at - offset < step)
            step = at - offset;
    }
    if (!options.coreStallAt || state.coreStallDone)
        return Step::Send;
    const CoreStall stall = *options.coreStallAt;
    if (stall.offset == offset) {
        state.coreStallDone = true;
        guard.unlock();
        // Then on with the transfer; a client that went away makes the next write fail.
        return Pause(state, std::chrono::seconds(stall.seconds)) ? Step::Send : Step::Close;
    }
    if (stall.offset > offset && stall.offset - offset < step)
        step = stall.offset - offset;
    return Step::Send;
}

void ServeCore(PortalServer::State& state, const httplib::Request& req, httplib::Response& res)
{
    const PortalOptions& options = state.options;
    const CoreRequest seen{req.get_header_value("Range"), req.get_header_value("If-Range")};
    unsigned long generation = 0;
    bool busy = false;
    {
        std::lock_guard guard(state.lock);
        state.coreRequests.push_back(seen);
        generation = state.coreGeneration;
        if (options.coreChangeEtag)
            ++state.coreGeneration;
        busy = static_cast<int>(state.coreRequests.size()) <= options.coreBusyAnswers;
    }
    if (options.onCoreRequest)
        options.onCoreRequest(seen);
    if (busy) {
        SetVerdict("core_busy");
        res.status = options.coreBusyStatus;
        res.set_header("Retry-After", "1");
        res.set_content("busy", "text/plain");
        return;
    }

    // Size, dates and bytes all come from the one file opened here, even if a rebuild
    // replaces it meanwhile.
    std::shared_ptr<FILE> file(std::fopen(options.coreFile.c_str(), "rb"), FileCloser());
    struct stat info {};
    if (!file || fstat(fileno(file.get()), &info) != 0) {
        SetVerdict("core_missing");
        res.status = 404;
        return;
    }
    SetVerdict("core_served");
    const std::string etag = StrongEtag(info, generation);
    const std::string lastModified = HttpDate(info.st_mtim.tv_sec);
    res.set_header("ETag", etag);
    res.set_header("Last-Modified", lastModified);
    if (!options.coreIgnoreRange)
        res.set_header("Accept-Ranges", "bytes");
    // An If-Range that names another version asks for the whole file (a weak ETag never
    // matches a strong one).
    const bool stale = !seen.ifRange.empty() && seen.ifRange != etag && seen.ifRange != lastModified;
    if (options.coreIgnoreRange || stale) {
        // httplib cuts the ranges out of the reply after the handler, from the request, and
        // has no other way to answer a Range request whole; the request object is httplib's
        // own mutable one, handed to the handler as const.
        const_cast<httplib::Request&>(req).ranges.clear();
    }

    const size_t size = static_cast<size_t>(info.st_size);
    // httplib cuts the ranges a request asks for out of this provider's offsets.
    res.set_content_provider(
            size + options.coreLengthLie, "application/x-7z-compressed",
            [file, size, &state](size_t offset, size_t length, httplib::DataSink& sink) {
                if (offset >= size)
                    return false;  // past the real bytes of a lying length: the connection closes
                size_t step = std::min({length, kChunkBytes, size - offset});
                if (Disturb(state, offset, step) == Step::Close)
                    return false;
                char buffer[kChunkBytes];
                const ssize_t read = pread(fileno(file.get()), buffer, step, static_cast<off_t>(offset));
                if (read <= 0 || !sink.write(buffer, static_cast<size_t>(read)))
                    return false;
                if (const int rateKiB = state.options.coreRateKiB; rateKiB > 0) {
                    // One chunk per slice of a second keeps the transfer at about the rate asked.
                    return Pause(state, std::chrono::microseconds(size_t(read) * 1000000 / (size_t(rateKiB) * 1024)));
                }
                return true;
            });
}

}  // namespace

bool RegisterCoreRoutes(PortalServer::State& state, std::string& error)
{
    if (state.options.coreFile.empty())
        return true;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(state.options.coreFile, ec)) {
        error = "cannot serve " + state.options.coreFile + ": not a file";
        return false;
    }
    {
        std::lock_guard guard(state.lock);
        state.coreDropsDone.assign(state.options.coreDropAt.size(), false);
    }
    // A fixed route: no part of the request's path ever names a file.
    const std::string route = "/core/" + std::filesystem::path(state.options.coreFile).filename().string();
    state.server->Get(route,
                      [&state](const httplib::Request& req, httplib::Response& res) { ServeCore(state, req, res); });
    return true;
}

}  // namespace portal
