// libcurl, opened by the first transfer (util/LazyLibrary.h): the functions the client calls.
// Without the type checks of curl.h, whose macros would rename the two variadic functions.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

#include "util/LazyLibrary.h"

namespace {

// The one library object that every wrapper below draws on; KELP_CURL_SONAME names the shared
// object it opens.
LazyLibrary libcurl(KELP_CURL_SONAME);

}  // namespace

// Each line gives a function's library, return type, name, parameter list and forwarded arguments.
// The last value, of that return type, reads as a failure to the caller: CURLE_FAILED_INIT,
// nullptr, CURLM_INTERNAL_ERROR, CURLHE_NOT_BUILT_IN or a fixed text. The two variadic functions
// are written out by hand below, following the same pattern.
KELP_LAZY_FUNCTION(libcurl, CURLcode, curl_global_init, (long flags), (flags), CURLE_FAILED_INIT)
KELP_LAZY_PROCEDURE(libcurl, curl_global_cleanup, (), ())
KELP_LAZY_FUNCTION(libcurl, CURL*, curl_easy_init, (), (), nullptr)
KELP_LAZY_PROCEDURE(libcurl, curl_easy_cleanup, (CURL * handle), (handle))
KELP_LAZY_PROCEDURE(libcurl, curl_easy_reset, (CURL * handle), (handle))
KELP_LAZY_FUNCTION(libcurl, CURLcode, curl_easy_perform, (CURL * handle), (handle), CURLE_FAILED_INIT)
KELP_LAZY_FUNCTION(libcurl, const char*, curl_easy_strerror, (CURLcode code), (code), "libcurl is not available")
KELP_LAZY_FUNCTION(libcurl, char*, curl_easy_escape, (CURL * handle, const char* text, int length),
                   (handle, text, length), nullptr)
KELP_LAZY_PROCEDURE(libcurl, curl_free, (void* pointer), (pointer))
KELP_LAZY_FUNCTION(libcurl, CURLHcode, curl_easy_header,
                   (CURL * handle, const char* name, size_t index, unsigned int origin, int request,
                    curl_header** header),
                   (handle, name, index, origin, request, header), CURLHE_NOT_BUILT_IN)
KELP_LAZY_FUNCTION(libcurl, curl_slist*, curl_slist_append, (curl_slist * list, const char* line), (list, line),
                   nullptr)
KELP_LAZY_PROCEDURE(libcurl, curl_slist_free_all, (curl_slist * list), (list))
KELP_LAZY_FUNCTION(libcurl, CURLM*, curl_multi_init, (), (), nullptr)
KELP_LAZY_FUNCTION(libcurl, CURLMcode, curl_multi_cleanup, (CURLM * multi), (multi), CURLM_INTERNAL_ERROR)
KELP_LAZY_FUNCTION(libcurl, CURLMcode, curl_multi_add_handle, (CURLM * multi, CURL* handle), (multi, handle),
                   CURLM_INTERNAL_ERROR)
KELP_LAZY_FUNCTION(libcurl, CURLMcode, curl_multi_remove_handle, (CURLM * multi, CURL* handle), (multi, handle),
                   CURLM_INTERNAL_ERROR)
KELP_LAZY_FUNCTION(libcurl, CURLMcode, curl_multi_perform, (CURLM * multi, int* running), (multi, running),
                   CURLM_INTERNAL_ERROR)
KELP_LAZY_FUNCTION(libcurl, CURLMcode, curl_multi_poll,
                   (CURLM * multi, curl_waitfd* extra, unsigned int extraCount, int timeoutMs, int* ready),
                   (multi, extra, extraCount, timeoutMs, ready), CURLM_INTERNAL_ERROR)
KELP_LAZY_FUNCTION(libcurl, CURLMcode, curl_multi_wakeup, (CURLM * multi), (multi), CURLM_INTERNAL_ERROR)
KELP_LAZY_FUNCTION(libcurl, CURLMcode, curl_multi_timeout, (CURLM * multi, long* milliseconds), (multi, milliseconds),
                   CURLM_INTERNAL_ERROR)
KELP_LAZY_FUNCTION(libcurl, CURLMsg*, curl_multi_info_read, (CURLM * multi, int* left), (multi, left), nullptr)
KELP_LAZY_FUNCTION(libcurl, const char*, curl_multi_strerror, (CURLMcode code), (code), "libcurl is not available")

// The variadic two take one argument after the option, whose type the option's number range
// tells (as libcurl itself reads it): a long, an object or function pointer, or a curl_off_t.
extern "C" CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...)
{
    using Setopt = CURLcode (*)(CURL*, CURLoption, ...);
    // A static local, so the symbol is looked up once and its initialisation is thread-safe. A
    // null result is kept as well: if the symbol cannot be found at the first call, every later
    // call returns CURLE_FAILED_INIT.
    static const auto real = reinterpret_cast<Setopt>(libcurl.Symbol("curl_easy_setopt"));
    if (real == nullptr)
        return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode result = CURLE_OK;
    // curl.h numbers each option from its type's base: CURLOPTTYPE_LONG 0, OBJECTPOINT 10000,
    // FUNCTIONPOINT 20000, OFF_T 30000 and BLOB 40000. CURLOPT_FOLLOWLOCATION is therefore read as
    // a long, CURLOPT_MAXFILESIZE_LARGE as a curl_off_t and CURLOPT_URL as a pointer. Callers must
    // pass exactly that type, which is why ApplyCUrlPolicy writes 1L rather than 1.
    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = real(handle, option, va_arg(args, long));
    else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
        result = real(handle, option, va_arg(args, curl_off_t));
    else
        result = real(handle, option, va_arg(args, void*));  // object, function and blob pointers
    va_end(args);
    return result;
}

extern "C" CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...)
{
    using Getinfo = CURLcode (*)(CURL*, CURLINFO, ...);
    static const auto real = reinterpret_cast<Getinfo>(libcurl.Symbol("curl_easy_getinfo"));
    if (real == nullptr)
        return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    // Every CURLINFO takes a pointer to the place where the answer is written (a long*, a
    // curl_off_t*, a char**). One void* therefore covers them all; for example, EndTransfer passes
    // &httpStatus_.
    const CURLcode result = real(handle, info, va_arg(args, void*));  // always a place to write to
    va_end(args);
    return result;
}
