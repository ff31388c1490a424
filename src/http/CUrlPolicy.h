// The transfer policy that every libcurl transfer of the client is given: which protocols it
// may speak, where redirects may lead, how TLS is checked, which proxy it uses and how long it
// may take. One place sets these options, so the three stacks cannot drift apart on them.
//
// Error policy: results, never exceptions; the first option libcurl refuses is the answer.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

struct CUrlPolicy {
    bool followRedirects = true;
    long maxRedirects = 5;
    // Certificate authorities instead of the system's bundle; empty for the system's. Peer and
    // host are always verified.
    std::string caFile;
    // The proxy as the caller decided it (the configuration or the desktop's answer); empty is
    // a direct connection. libcurl never consults the environment behind this answer.
    std::string proxy;
    // Seconds; 0 leaves libcurl's default (connect) or sets no limit (the others).
    long connectTimeoutSeconds = 0;
    long totalTimeoutSeconds = 0;
    // A transfer slower than lowSpeedBytes a second for lowSpeedSeconds ends with a time-out;
    // 0 in either switches the check off.
    long lowSpeedBytes = 0;
    long lowSpeedSeconds = 0;
};

// The protocols a redirect may lead to: never from https down to plain http.
const char* RedirectProtocolsFor(std::string_view url);

// Sets the policy's options on an easy handle for a transfer of url (which decides where a
// redirect may go). CURLE_OK, or the code of the first option libcurl refused.
CURLcode ApplyCUrlPolicy(CURL* easy, std::string_view url, const CUrlPolicy& policy);
