#include "http/CUrlPolicy.h"

#include <strings.h>

const char* RedirectProtocolsFor(std::string_view url)
{
    const bool secure = url.size() >= 6 && strncasecmp(url.data(), "https:", 6) == 0;
    return secure ? "https" : "http,https";
}

CURLcode ApplyCUrlPolicy(CURL* easy, std::string_view url, const CUrlPolicy& policy)
{
    if (!easy)
        return CURLE_FAILED_INIT;
    CURLcode code = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK)
            code = curl_easy_setopt(easy, option, value);
    };
    // Only HTTP(S), whatever a URL or a redirect names: file://, ftp:// and the like could read
    // local files or reach services that no page of the portal has any business with.
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // Once on TLS, a redirect must not carry the request (its query, its headers) into clear
    // text; the other way round only gains.
    set(CURLOPT_REDIR_PROTOCOLS_STR, RedirectProtocolsFor(url));
    set(CURLOPT_FOLLOWLOCATION, policy.followRedirects ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, policy.maxRedirects);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!policy.caFile.empty())
        set(CURLOPT_CAINFO, policy.caFile.c_str());
    // An empty proxy string is libcurl's "no proxy at all", and an empty exception list stops
    // it from reading no_proxy: the environment must not overrule the caller's decision.
    set(CURLOPT_PROXY, policy.proxy.c_str());
    set(CURLOPT_NOPROXY, "");
    // Time-outs without SIGALRM: transfers run on worker threads of a GTK program.
    set(CURLOPT_NOSIGNAL, 1L);
    // A transfer removed while its name lookup still runs leaves the lookup thread behind
    // instead of waiting for it: a name server that never answers would otherwise hold a Stop,
    // and the client's end, for as long as the resolver's own time-outs (tens of seconds).
    set(CURLOPT_QUICK_EXIT, 1L);
    if (policy.connectTimeoutSeconds > 0)
        set(CURLOPT_CONNECTTIMEOUT, policy.connectTimeoutSeconds);
    set(CURLOPT_TIMEOUT, policy.totalTimeoutSeconds > 0 ? policy.totalTimeoutSeconds : 0L);
    const bool lowSpeed = policy.lowSpeedBytes > 0 && policy.lowSpeedSeconds > 0;
    set(CURLOPT_LOW_SPEED_LIMIT, lowSpeed ? policy.lowSpeedBytes : 0L);
    set(CURLOPT_LOW_SPEED_TIME, lowSpeed ? policy.lowSpeedSeconds : 0L);
    return code;
}
