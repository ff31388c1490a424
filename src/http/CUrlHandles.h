// libcurl's process-wide state and one owner type per libcurl handle, shared by every stack
// of the client (the blocking request, the asynchronous requests and the download tasks).
//
// Error policy: results, never exceptions. A handle that libcurl cannot make is a null owner.
#pragma once

#include <curl/curl.h>

#include <memory>

// Sets libcurl's global state up once per process, from whichever thread comes first, and
// tears it down at exit only when the set-up worked. True when libcurl is usable. Every
// stack calls it (through the New* functions below) before it makes its first handle;
// a static object that calls it in its constructor is destroyed before the tear-down.
bool EnsureCurlGlobal();

struct CurlEasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMultiPtr = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// Null when libcurl's global state or the handle cannot be had.
CurlEasyPtr NewCurlEasy();
CurlMultiPtr NewCurlMulti();

// Appends one line to a list; false (and the list unchanged) when libcurl cannot grow it.
bool AppendCurlSlist(CurlSlistPtr& list, const char* line);
