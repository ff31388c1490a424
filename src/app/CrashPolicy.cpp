#include "app/CrashPolicy.h"

#include <csignal>
#include <initializer_list>
#include <unistd.h>

namespace {

[[noreturn]] void EndProcess(int)
{
    // _exit is async-signal-safe and runs no destructors or atexit handlers: a faulting
    // process must not try to flush or clean up state that may be corrupt.
    _exit(255);
}

}  // namespace

void InstallCrashPolicy()
{
    struct sigaction action {};
    action.sa_handler = EndProcess;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS})
        sigaction(signal, &action, nullptr);
}
