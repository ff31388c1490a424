// Owning wrappers around libcurl's easy interface. Failures are results: a wrapper without a
// handle does nothing and answers false (or an empty text); libcurl's codes are kept as the
// last result code for the caller to read. The wrappers take no locks: one thread at a time.
#pragma once

#include <curl/curl.h>

#include "http/CUrlHandles.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class CUrlMulti;

// Which virtual operations of a CUrlEasyCallback are bound to libcurl (one bit per slot).
enum CUrlCallbackFlag : uint32_t {
    kCUrlWrite = 0x0001,
    kCUrlRead = 0x0002,
    kCUrlSeek = 0x0004,
    kCUrlSockOpt = 0x0008,
    kCUrlOpenSocket = 0x0010,
    kCUrlCloseSocket = 0x0020,
    kCUrlProgress = 0x0040,
    kCUrlXferInfo = 0x0080,
    kCUrlHeader = 0x0100,
    kCUrlDebug = 0x0200,
    kCUrlSslCtx = 0x0400,
    kCUrlInterleave = 0x0800,
    kCUrlChunkBegin = 0x1000,
    kCUrlChunkEnd = 0x2000,
    kCUrlFnMatch = 0x4000,
    kCUrlSshKey = 0x8000,
};

// A set of libcurl callbacks as virtual operations. Only the slots whose bit is in `flags`
// are installed; the base results are what libcurl treats as "nothing done".
class CUrlEasyCallback {
public:
    explicit CUrlEasyCallback(uint32_t flags = 0, const char* knownHosts = nullptr)
            : flags(flags), knownHosts(knownHosts)
    {
    }
    virtual ~CUrlEasyCallback() = default;

    virtual size_t OnWrite(char* data, size_t size, size_t count) { return size * count; }
    virtual size_t OnRead(char* buffer, size_t size, size_t count) { return 0; }
    virtual int OnSeek(curl_off_t offset, int origin) { return 0; }
    virtual int OnSockOpt(curl_socket_t socket, curlsocktype purpose) { return 0; }
    virtual curl_socket_t OnOpenSocket(curlsocktype purpose, curl_sockaddr* address) { return CURL_SOCKET_BAD; }
    virtual int OnCloseSocket(curl_socket_t socket) { return 0; }
    virtual int OnProgress(double dltotal, double dlnow, double ultotal, double ulnow) { return 0; }
    virtual int OnXferInfo(curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) { return 0; }
    virtual size_t OnHeader(char* data, size_t size, size_t count) { return size * count; }
    virtual int OnDebug(curl_infotype type, char* data, size_t size) { return 0; }
    virtual CURLcode OnSslCtx(void* tlsContext) { return CURLE_OK; }
    virtual size_t OnInterleave(void* data, size_t size, size_t count) { return size * count; }
    virtual long OnChunkBegin(const void* transferInfo, int remains) { return CURL_CHUNK_BGN_FUNC_OK; }
    virtual long OnChunkEnd() { return CURL_CHUNK_END_FUNC_OK; }
    virtual int OnFnMatch(const char* pattern, const char* string) { return CURL_FNMATCHFUNC_MATCH; }
    virtual int OnSshKey(const curl_khkey* knownKey, const curl_khkey* foundKey, curl_khmatch match)
    {
        return CURLKHSTAT_REJECT;
    }

    uint32_t flags;
    // File for CURLOPT_SSH_KNOWNHOSTS; without one the SSH key slot is switched off.
    const char* knownHosts;
};

// One transfer. Owns its easy handle; may belong to one CUrlMulti at a time.
class CUrlEasy {
public:
    // Longest URL that NormalizeUrl accepts, in bytes.
    static constexpr size_t kMaxUrlLength = 2099;

    CUrlEasy();
    ~CUrlEasy();
    CUrlEasy(const CUrlEasy&) = delete;
    CUrlEasy& operator=(const CUrlEasy&) = delete;

    // Detaches from the group and frees the handle; the wrapper is unusable afterwards.
    void Cleanup();
    void SetCallbacks(CUrlEasyCallback* callbacks);
    bool SetUrl(std::string_view url);
    bool SetOptLong(CURLoption option, long value);
    bool SetOptPointer(CURLoption option, const void* value);
    bool SetOptOffset(CURLoption option, curl_off_t value);
    // curl_easy_reset, then the callbacks again; group membership stays.
    void Reset();
    void AttachTo(CUrlMulti* group);

    // Dot segments resolved, runs of '/' folded, path pieces after the host percent-escaped;
    // the query and fragment are kept as they are. Empty without a handle, for an empty URL,
    // or for one longer than kMaxUrlLength.
    std::string NormalizeUrl(std::string_view url) const;

    CURL* Handle() const { return handle_.get(); }
    CUrlMulti* Group() const { return group_; }
    int LastCode() const { return lastCode_; }
    const char* LastCodeText() const { return curl_easy_strerror(static_cast<CURLcode>(lastCode_)); }
    bool IsDone() const { return done_; }
    const std::string& Url() const { return url_; }
    void SetUserPointer(void* user) { user_ = user; }
    void* UserPointer() const { return user_; }

private:
    friend class CUrlMulti;
    void ApplyCallbacks();
    bool Store(CURLcode code)
    {
        lastCode_ = code;
        return code == CURLE_OK;
    }

    CurlEasyPtr handle_;
    CUrlMulti* group_ = nullptr;
    int lastCode_ = 0;
    bool connectOnly_ = false;
    bool done_ = false;
    CUrlEasyCallback* callbacks_ = nullptr;  // not owned
    std::string url_;
    void* user_ = nullptr;
};
