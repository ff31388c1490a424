#include "http/CUrlHandles.h"

namespace {

class CurlGlobal {
public:
    CurlGlobal() : result_(curl_global_init(CURL_GLOBAL_ALL)) {}
    ~CurlGlobal()
    {
        if (result_ == CURLE_OK)
            curl_global_cleanup();
    }
    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;

    bool Ok() const { return result_ == CURLE_OK; }

private:
    const CURLcode result_;
};

}  // namespace

bool EnsureCurlGlobal()
{
    // Made on first use rather than during static initialisation: a stack may make its first
    // handle from another static's constructor, and the order of those is not ours to choose.
    // The compiler guards the construction, so concurrent first calls init libcurl once.
    static const CurlGlobal global;
    return global.Ok();
}

CurlEasyPtr NewCurlEasy()
{
    if (!EnsureCurlGlobal())
        return nullptr;
    return CurlEasyPtr(curl_easy_init());
}

CurlMultiPtr NewCurlMulti()
{
    if (!EnsureCurlGlobal())
        return nullptr;
    return CurlMultiPtr(curl_multi_init());
}

bool AppendCurlSlist(CurlSlistPtr& list, const char* line)
{
    curl_slist* grown = curl_slist_append(list.get(), line);
    if (!grown)
        return false;
    // On success libcurl returns the same list head (or a new one for an empty list).
    (void)list.release();
    list.reset(grown);
    return true;
}
