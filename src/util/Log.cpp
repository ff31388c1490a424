/*
 * Formats each line and sends it either to the sink installed by SetLogSink or to standard error,
 * under g_sinkLock. The threshold is read from KELP_DEBUG on the first check and kept in an
 * atomic; SetLogThreshold may replace it at any time. The per-level functions test LogEnabled
 * before touching their arguments, and LogWriteV tests again so that direct LogWrite calls are
 * filtered too.
 */
#include "util/Log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "util/Text.h"

namespace {

// -1 until the environment has been read; then a LogLevel value.
std::atomic<int> g_threshold{-1};

// Guards g_sink and the write to standard error. Constant-initialised and never destroyed
// in a way that matters, so threads still running at exit may log.
std::mutex g_sinkLock;
LogSink* g_sink = nullptr;  // guarded by g_sinkLock; owned, see SetLogSink

int Threshold()
{
    int value = g_threshold.load(std::memory_order_relaxed);
    if (value >= 0)
        return value;
    const char* debug = std::getenv("KELP_DEBUG");
    // Only the exact text "1" turns debug lines on; "true" or "2" leave the threshold at Info.
    int fromEnv = (debug && std::strcmp(debug, "1") == 0) ? static_cast<int>(LogLevel::Debug)
                                                          : static_cast<int>(LogLevel::Info);
    // If another thread or SetLogThreshold stored a level first, the exchange fails and that level
    // stands; the reload returns whichever value won.
    int expected = -1;
    g_threshold.compare_exchange_strong(expected, fromEnv);
    return g_threshold.load(std::memory_order_relaxed);
}

const char* LevelPrefix(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return "";
    case LogLevel::Info:
        return "kelp: ";
    case LogLevel::Warning:
        return "kelp: warning: ";
    case LogLevel::Error:
        return "kelp: error: ";
    }
    return "";
}

}  // namespace

// With the default threshold Info (1), Debug (0) gives 0 >= 1, false; Warning (2) passes.
bool LogEnabled(LogLevel level) { return static_cast<int>(level) >= Threshold(); }

void SetLogThreshold(LogLevel level) { g_threshold.store(static_cast<int>(level), std::memory_order_relaxed); }

void SetLogSink(LogSink sink)
{
    // The old sink is destroyed outside the lock: its destructor may log.
    std::unique_ptr<LogSink> replaced;
    // Built before locking so the allocation is not made under the lock; an empty function becomes
    // null, which restores standard error.
    std::unique_ptr<LogSink> fresh = sink ? std::make_unique<LogSink>(std::move(sink)) : nullptr;
    {
        std::lock_guard<std::mutex> guard(g_sinkLock);
        replaced.reset(g_sink);
        g_sink = fresh.release();
    }
}

void LogWriteV(LogLevel level, const char* format, va_list args)
{
    if (!LogEnabled(level) || !format)
        return;
    // Debug lines carry their own fixed formats (such as "[H][...]"), so they get no prefix.
    std::string line = LevelPrefix(level);
    std::string body;
    VPrintfToString(body, format, args);
    line += body;
    // Adds a newline only when the formatted text lacks one; an empty Debug line (no prefix, empty
    // body) becomes "\n".
    if (line.empty() || line.back() != '\n')
        line += '\n';

    // The lock is held through the sink call or the write, so lines from different threads never
    // interleave.
    std::lock_guard<std::mutex> guard(g_sinkLock);
    if (g_sink) {
        (*g_sink)(level, line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void LogWrite(LogLevel level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogWriteV(level, format, args);
    va_end(args);
}

// The return leaves the calling level function, so a disabled level skips va_start and all
// formatting.
#define KELP_LOG_AT(level)                                                                                             \
    do {                                                                                                               \
        if (!LogEnabled(level))                                                                                        \
            return;                                                                                                    \
        va_list args;                                                                                                  \
        va_start(args, format);                                                                                        \
        LogWriteV(level, format, args);                                                                                \
        va_end(args);                                                                                                  \
    } while (false)

void LogDebug(const char* format, ...) { KELP_LOG_AT(LogLevel::Debug); }
void LogInfo(const char* format, ...) { KELP_LOG_AT(LogLevel::Info); }
void LogWarning(const char* format, ...) { KELP_LOG_AT(LogLevel::Warning); }
void LogError(const char* format, ...) { KELP_LOG_AT(LogLevel::Error); }
