// A system library opened on its first use instead of by the dynamic loader before main.
//
// The client links libcurl, libarchive and libcrypto for work that comes after its first
// window: transfers, the core component's digest and unpacking. Linked the usual way, they and
// their dependencies (LDAP, SASL, SSH, RTMP with GnuTLS, ...) are mapped and relocated before
// main, some 15 to 25 ms of every start on a small machine. Instead, a source file per library
// defines the library's functions that the client calls, under their own names, each
// forwarding to the real one (KELP_LAZY_FUNCTION): callers include the library's header and
// call it as ever, and the library is opened by the first call, on whichever thread makes it.
//
// The forwarding definitions are not exported from the program (see their CMake targets): the
// library's calls to its own functions must reach the library, not us.
#pragma once

#include <mutex>

class LazyLibrary {
public:
    // soname: the name the library is opened by ("libcurl.so.4"), the one the build linked against.
    constexpr explicit LazyLibrary(const char* soname) : soname_(soname) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // The address of the function name, opening the library on the first call. Null when the
    // library cannot be opened or lacks the function; the log says so once. Any thread.
    void* Symbol(const char* name);

private:
    void* Handle();

    const char* soname_;
    std::once_flag opened_;
    // Written once under opened_ and read only after it. Never closed: the library's threads
    // and static destructors may run until the process ends (opened with RTLD_NODELETE).
    void* handle_ = nullptr;
};

// Defines the function name of library, which forwards to the library's own (looked up once).
// failure: what the function answers when the library cannot be had, one of its own failure
// values, so that callers see a failed call and not a crash.
#define KELP_LAZY_FUNCTION(library, result, name, params, args, failure)                                               \
    extern "C" result name params                                                                                      \
    {                                                                                                                  \
        static const auto real = reinterpret_cast<decltype(&name)>((library).Symbol(#name));                           \
        return real != nullptr ? real args : failure;                                                                  \
    }

// The same for a function that answers nothing.
#define KELP_LAZY_PROCEDURE(library, name, params, args)                                                               \
    extern "C" void name params                                                                                        \
    {                                                                                                                  \
        static const auto real = reinterpret_cast<decltype(&name)>((library).Symbol(#name));                           \
        if (real != nullptr)                                                                                           \
            real args;                                                                                                 \
    }
