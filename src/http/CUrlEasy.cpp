/*
 * Binds a caller's CUrlEasyCallback to libcurl through fixed entry functions and a table of
 * sixteen slot rows, and keeps the easy handle's URL and option results. The constructor makes the
 * handle and installs callbacks; SetCallbacks, and Reset after curl_easy_reset, must reinstall
 * them, because libcurl holds the entry functions and the data pointer between transfers. The
 * callback set is shared state: libcurl calls into it during transfers, and ApplyCallbacks may
 * clear its SSH key bit. SetUrl hands libcurl a normalised form of the URL while Url() keeps the
 * caller's text.
 */
#define CURL_DISABLE_DEPRECATION  // CURLOPT_PROGRESSFUNCTION is one of the sixteen slots
#include "http/CUrlEasy.h"

#include "http/CUrlMulti.h"

#include <cstdio>
#include <vector>

namespace {

// The fixed entry points libcurl calls; each finds its callback set in the user-data argument.
size_t WriteEntry(char* data, size_t size, size_t count, void* user)
{
    // The cast holds because bind sets a slot's data option to the callback set only while that
    // slot's bit is on.
    return static_cast<CUrlEasyCallback*>(user)->OnWrite(data, size, count);
}
size_t ReadEntry(char* buffer, size_t size, size_t count, void* user)
{
    return static_cast<CUrlEasyCallback*>(user)->OnRead(buffer, size, count);
}
int SeekEntry(void* user, curl_off_t offset, int origin)
{
    return static_cast<CUrlEasyCallback*>(user)->OnSeek(offset, origin);
}
int SockOptEntry(void* user, curl_socket_t socket, curlsocktype purpose)
{
    return static_cast<CUrlEasyCallback*>(user)->OnSockOpt(socket, purpose);
}
curl_socket_t OpenSocketEntry(void* user, curlsocktype purpose, curl_sockaddr* address)
{
    return static_cast<CUrlEasyCallback*>(user)->OnOpenSocket(purpose, address);
}
int CloseSocketEntry(void* user, curl_socket_t socket)
{
    return static_cast<CUrlEasyCallback*>(user)->OnCloseSocket(socket);
}
int ProgressEntry(void* user, double dltotal, double dlnow, double ultotal, double ulnow)
{
    return static_cast<CUrlEasyCallback*>(user)->OnProgress(dltotal, dlnow, ultotal, ulnow);
}
int XferInfoEntry(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow)
{
    return static_cast<CUrlEasyCallback*>(user)->OnXferInfo(dltotal, dlnow, ultotal, ulnow);
}
size_t HeaderEntry(char* data, size_t size, size_t count, void* user)
{
    return static_cast<CUrlEasyCallback*>(user)->OnHeader(data, size, count);
}
int DebugEntry(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    return static_cast<CUrlEasyCallback*>(user)->OnDebug(type, data, size);
}
CURLcode SslCtxEntry(CURL*, void* tlsContext, void* user)
{
    return static_cast<CUrlEasyCallback*>(user)->OnSslCtx(tlsContext);
}
size_t InterleaveEntry(void* data, size_t size, size_t count, void* user)
{
    return static_cast<CUrlEasyCallback*>(user)->OnInterleave(data, size, count);
}
long ChunkBeginEntry(const void* transferInfo, void* user, int remains)
{
    return static_cast<CUrlEasyCallback*>(user)->OnChunkBegin(transferInfo, remains);
}
long ChunkEndEntry(void* user) { return static_cast<CUrlEasyCallback*>(user)->OnChunkEnd(); }
int FnMatchEntry(void* user, const char* pattern, const char* string)
{
    return static_cast<CUrlEasyCallback*>(user)->OnFnMatch(pattern, string);
}
int SshKeyEntry(CURL*, const curl_khkey* knownKey, const curl_khkey* foundKey, curl_khmatch match, void* user)
{
    return static_cast<CUrlEasyCallback*>(user)->OnSshKey(knownKey, foundKey, match);
}

// The entry is kept as void* because curl_easy_setopt is variadic and each slot's function has a
// different signature.
struct CallbackRow {
    uint32_t flag;
    CURLoption functionOption;
    CURLoption dataOption;
    void* entry;
};

// Rows in slot order.
const CallbackRow kRows[16] = {
        {kCUrlWrite, CURLOPT_WRITEFUNCTION, CURLOPT_WRITEDATA, reinterpret_cast<void*>(&WriteEntry)},
        {kCUrlRead, CURLOPT_READFUNCTION, CURLOPT_READDATA, reinterpret_cast<void*>(&ReadEntry)},
        {kCUrlSeek, CURLOPT_SEEKFUNCTION, CURLOPT_SEEKDATA, reinterpret_cast<void*>(&SeekEntry)},
        {kCUrlSockOpt, CURLOPT_SOCKOPTFUNCTION, CURLOPT_SOCKOPTDATA, reinterpret_cast<void*>(&SockOptEntry)},
        {kCUrlOpenSocket, CURLOPT_OPENSOCKETFUNCTION, CURLOPT_OPENSOCKETDATA,
         reinterpret_cast<void*>(&OpenSocketEntry)},
        {kCUrlCloseSocket, CURLOPT_CLOSESOCKETFUNCTION, CURLOPT_CLOSESOCKETDATA,
         reinterpret_cast<void*>(&CloseSocketEntry)},
        {kCUrlProgress, CURLOPT_PROGRESSFUNCTION, CURLOPT_PROGRESSDATA, reinterpret_cast<void*>(&ProgressEntry)},
        {kCUrlXferInfo, CURLOPT_XFERINFOFUNCTION, CURLOPT_XFERINFODATA, reinterpret_cast<void*>(&XferInfoEntry)},
        {kCUrlHeader, CURLOPT_HEADERFUNCTION, CURLOPT_HEADERDATA, reinterpret_cast<void*>(&HeaderEntry)},
        {kCUrlDebug, CURLOPT_DEBUGFUNCTION, CURLOPT_DEBUGDATA, reinterpret_cast<void*>(&DebugEntry)},
        {kCUrlSslCtx, CURLOPT_SSL_CTX_FUNCTION, CURLOPT_SSL_CTX_DATA, reinterpret_cast<void*>(&SslCtxEntry)},
        {kCUrlInterleave, CURLOPT_INTERLEAVEFUNCTION, CURLOPT_INTERLEAVEDATA,
         reinterpret_cast<void*>(&InterleaveEntry)},
        {kCUrlChunkBegin, CURLOPT_CHUNK_BGN_FUNCTION, CURLOPT_CHUNK_DATA, reinterpret_cast<void*>(&ChunkBeginEntry)},
        {kCUrlChunkEnd, CURLOPT_CHUNK_END_FUNCTION, CURLOPT_CHUNK_DATA, reinterpret_cast<void*>(&ChunkEndEntry)},
        {kCUrlFnMatch, CURLOPT_FNMATCH_FUNCTION, CURLOPT_FNMATCH_DATA, reinterpret_cast<void*>(&FnMatchEntry)},
        {kCUrlSshKey, CURLOPT_SSH_KEYFUNCTION, CURLOPT_SSH_KEYDATA, reinterpret_cast<void*>(&SshKeyEntry)},
};

}  // namespace

// Without a handle no callbacks are installed, and every setter then answers false.
CUrlEasy::CUrlEasy() : handle_(NewCurlEasy())
{
    if (handle_)
        ApplyCallbacks();
}

CUrlEasy::~CUrlEasy() { Cleanup(); }

// The group's Remove runs while the handle still exists, before handle_.reset frees it.
void CUrlEasy::Cleanup()
{
    if (group_)
        group_->Remove(this);
    handle_.reset();
    lastCode_ = 0;
    done_ = false;
    url_.clear();
}

// The set is not owned and must outlive the transfers that use it; null installs libcurl's
// defaults in every slot.
void CUrlEasy::SetCallbacks(CUrlEasyCallback* callbacks)
{
    callbacks_ = callbacks;
    ApplyCallbacks();
}

// Url() keeps the raw text even when libcurl rejects the normalised one, and NormalizeUrl's empty
// answer is passed on as it is.
bool CUrlEasy::SetUrl(std::string_view url)
{
    if (!handle_)
        return false;
    url_.assign(url);
    const std::string normalized = NormalizeUrl(url);
    return Store(curl_easy_setopt(handle_.get(), CURLOPT_URL, normalized.c_str()));
}

// There is one setter per argument type libcurl reads (long, pointer, curl_off_t), since the
// variadic call takes the value as the type the option expects.
bool CUrlEasy::SetOptLong(CURLoption option, long value)
{
    return handle_ && Store(curl_easy_setopt(handle_.get(), option, value));
}

bool CUrlEasy::SetOptPointer(CURLoption option, const void* value)
{
    return handle_ && Store(curl_easy_setopt(handle_.get(), option, value));
}

bool CUrlEasy::SetOptOffset(CURLoption option, curl_off_t value)
{
    return handle_ && Store(curl_easy_setopt(handle_.get(), option, value));
}

// curl_easy_reset drops every option, CURLOPT_PRIVATE and the callback bindings included, so
// ApplyCallbacks must follow it; url_ and lastCode_ are left as they were.
void CUrlEasy::Reset()
{
    if (handle_) {
        curl_easy_reset(handle_.get());
        ApplyCallbacks();
    }
    done_ = false;
}

// While group_ is set, a second group is ignored.
void CUrlEasy::AttachTo(CUrlMulti* group)
{
    if (!group_ && group)
        group->Add(this);
}

void CUrlEasy::ApplyCallbacks()
{
    CURL* h = handle_.get();
    if (!h)
        return;
    CUrlEasyCallback* set = callbacks_;
    auto on = [set](uint32_t flag) { return set && (set->flags & flag) != 0; };
    auto bind = [&](const CallbackRow& row) {
        const bool enabled = on(row.flag);
        curl_easy_setopt(h, row.functionOption, enabled ? row.entry : nullptr);
        void* data = enabled ? static_cast<void*>(set) : nullptr;
        // libcurl's own write and read functions use their data as a FILE*: with the slot off
        // they get libcurl's defaults back, as a null stream would crash the first transfer.
        if (!enabled && row.flag == kCUrlWrite)
            data = stdout;
        if (!enabled && row.flag == kCUrlRead)
            data = stdin;
        curl_easy_setopt(h, row.dataOption, data);
    };

    // Code that holds only the CURL* can get the wrapper back through CURLINFO_PRIVATE.
    curl_easy_setopt(h, CURLOPT_PRIVATE, this);
    curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, connectOnly_ ? 1L : 0L);
    // Slots 0 to 5 map one-to-one; the others are set apart because they pair with a switch option
    // or share a data option with another slot.
    for (int slot = 0; slot <= 5; ++slot)
        bind(kRows[slot]);
    bind(kRows[10]);
    bind(kRows[11]);
    bind(kRows[9]);
    curl_easy_setopt(h, CURLOPT_VERBOSE, on(kCUrlDebug) ? 1L : 0L);
    bind(kRows[8]);
    curl_easy_setopt(h, CURLOPT_HEADER, on(kCUrlHeader) ? 1L : 0L);

    // The progress and transfer-info callbacks share one data option.
    const bool progress = on(kCUrlProgress), xferInfo = on(kCUrlXferInfo);
    curl_easy_setopt(h, CURLOPT_PROGRESSFUNCTION, progress ? kRows[6].entry : nullptr);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, xferInfo ? kRows[7].entry : nullptr);
    // Both slots are set directly rather than through bind: binding row 7 with only progress on
    // would write a null data pointer over the one row 6 had just set.
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, (progress || xferInfo) ? static_cast<void*>(set) : nullptr);
    // Progress reporting stays off unless either slot is on; for flags 0x0040, the progress
    // function is bound, the xferinfo function is null and NOPROGRESS ends at 0.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
    if (progress)
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    if (xferInfo)
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    bind(kRows[14]);
    // Wildcard transfers are switched on together with the fnmatch slot.
    curl_easy_setopt(h, CURLOPT_WILDCARDMATCH, on(kCUrlFnMatch) ? 1L : 0L);

    const bool chunkBegin = on(kCUrlChunkBegin), chunkEnd = on(kCUrlChunkEnd);
    curl_easy_setopt(h, CURLOPT_CHUNK_BGN_FUNCTION, chunkBegin ? kRows[12].entry : nullptr);
    curl_easy_setopt(h, CURLOPT_CHUNK_END_FUNCTION, chunkEnd ? kRows[13].entry : nullptr);
    // Both chunk rows name CURLOPT_CHUNK_DATA, so for the same reason as progress the pointer is
    // set once for either slot.
    curl_easy_setopt(h, CURLOPT_CHUNK_DATA, (chunkBegin || chunkEnd) ? static_cast<void*>(set) : nullptr);

    // Without a known-hosts file a key callback could only ever reject; leave it off.
    if (set && (!set->knownHosts || !*set->knownHosts))
        set->flags &= ~static_cast<uint32_t>(kCUrlSshKey);
    const bool hasKnownHosts = set && set->knownHosts && *set->knownHosts;
    curl_easy_setopt(h, CURLOPT_SSH_KNOWNHOSTS, hasKnownHosts ? set->knownHosts : nullptr);
    // This is bound last so that it sees the flag as cleared above.
    bind(kRows[15]);
}

std::string CUrlEasy::NormalizeUrl(std::string_view url) const
{
    if (!handle_ || url.empty() || url.size() > kMaxUrlLength)
        return {};
    // The query and fragment are split off at the first '?' or '#' and appended unchanged after
    // the path is rebuilt.
    const size_t tailAt = url.find_first_of("?#");
    const std::string_view head = url.substr(0, tailAt);

    std::vector<std::string> kept;
    int counter = 0;  // pieces ever kept; below 2 means scheme and host, left as they are
    size_t begin = 0;
    // The "<=" makes the loop handle the last piece even when head does not end in '/', and the
    // next begin (size + 1) ends it.
    while (begin <= head.size()) {
        size_t end = head.find('/', begin);
        if (end == std::string_view::npos)
            end = head.size();
        const std::string_view piece = head.substr(begin, end - begin);
        begin = end + 1;
        if (piece.empty() || piece == ".")
            continue;
        if (piece == "..") {
            // ".." drops the last kept piece but leaves counter alone.
            if (!kept.empty())
                kept.pop_back();
            continue;
        }
        if (counter < 2) {
            kept.emplace_back(piece);
        } else {
            // curl_easy_escape percent-encodes every byte except letters, digits and "-._~", so an
            // already escaped "%20" becomes "%2520". A null result empties the whole answer.
            char* escaped = curl_easy_escape(handle_.get(), piece.data(), static_cast<int>(piece.size()));
            if (!escaped)
                return {};
            kept.emplace_back(escaped);
            curl_free(escaped);
        }
        ++counter;
    }

    std::string result;
    result.reserve(url.size() + 16);
    for (size_t i = 0; i < kept.size(); ++i) {
        result += kept[i];
        if (i == 0)
            result += '/';
        if (i + 1 != kept.size())
            result += '/';
    }
    if (tailAt != std::string_view::npos)
        result.append(url.substr(tailAt));
    return result;
}
