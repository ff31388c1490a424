// A small process-wide log for diagnostics that the user never sees.
//
// Lines go to standard error, one write per line so that threads do not interleave. Debug
// lines are off unless the environment variable KELP_DEBUG is "1" when the first line is
// logged; the threshold can also be set in code. A test may route lines to a sink of its own.
// Logging never fails visibly and never throws.
#pragma once

#include <cstdarg>
#include <functional>
#include <string_view>

enum class LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3 };

// Lines below the threshold are dropped before they are formatted.
bool LogEnabled(LogLevel level);
void SetLogThreshold(LogLevel level);

// The sink receives each line as formatted (with its trailing newline) in place of standard
// error; an empty function restores standard error. It is called from any thread, under the
// log's own lock, so it must not log itself.
using LogSink = std::function<void(LogLevel, std::string_view)>;
void SetLogSink(LogSink sink);

void LogWrite(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogWriteV(LogLevel level, const char* format, va_list args);

// One function per level; the arguments are formatted only when the level is enabled.
void LogDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
