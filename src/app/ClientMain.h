// The process entry of the client: start-up, the session that runs its windows
// (ClientContext.h), and shutdown.
//
// Exit codes: 0 normal end (the user left, or the game window ended normally); 1 the IE
// host widget class could not be registered; 2 the resource pack "ui" could not be loaded;
// 3 the global UI settings failed, a window could not be created or run, or the login
// window closed without a game address and without the user leaving. A fatal signal ends
// the process with 255 (see CrashPolicy.h), and so does an exception that escapes start-up
// (after the downloads are stopped). When a download has not ended within the shutdown's
// bound, KelpClientMain does not return: it flushes standard output and error and ends the
// process with its exit code, before any static destructor can run under that download.
//
// Failures are results (the codes above); nothing throws out of KelpClientMain. The settings are
// read once, at start, and handed down from here to every window and part.
#pragma once

#include "app/ClientContext.h"

// The whole start-up and shutdown; argv as main receives it.
int KelpClientMain(int argc, char** argv);

// Runs the session's windows for the command line (may be null); kRunFailed on failure, else
// non-zero.
int RunClient(ClientContext& context, const char16_t* commandLine);
