/*
 * Tests the thin wrapper over libcurl: how CUrlEasy rewrites URLs and refuses long ones, which
 * callbacks a flag set installs, how CUrlMulti runs attached handles and hands back finished ones,
 * and that libcurl is loaded only with the first handle. Transfers go to a local TestServer, and
 * each handle gets its callbacks and URL before it is performed or attached. PerformUntilDone
 * drives a group by calling Perform and then Poll until every listed handle is done. A finished
 * handle stays a group member until Remove or Cleanup takes it out.
 */
#include "http/CUrlEasy.h"
#include "http/CUrlHandles.h"
#include "http/CUrlMulti.h"

#include "TestServer.h"

#include <gtest/gtest.h>

#include <link.h>

#include <chrono>
#include <cstring>

namespace {

TEST(CUrlEasy, NormalizeUrlTable)
{
    struct Case {
        const char* url;
        const char* expected;
    };
    // The expectations show the rules. "." and ".." segments collapse, so a/./b/../c becomes a/c.
    // In the path, "+" becomes %2B and "%" is escaped again as %25, while the query and fragment
    // are left alone. Empty segments and a trailing slash go away. A ".." above the path's first
    // segment consumes the host.
    const Case cases[] = {
            {"http://host/a/./b/../c+d?x=1+2", "http://host/a/c%2Bd?x=1+2"},
            {"http://host//a/", "http://host/a"},
            {"http://host/../x", "http://x"},
            {"http://host/%41", "http://host/%2541"},
            {"http://host:8080/dir/file.7z", "http://host:8080/dir/file.7z"},
            {"http://host/a b/c", "http://host/a%20b/c"},
            {"http://host/a/b#frag/../x", "http://host/a/b#frag/../x"},
            {"http://host/p?q=/../", "http://host/p?q=/../"},
            {"http://host", "http://host"},
            {"single", "single/"},
            {"http://host/a/../..", "http:/"},
            {"", ""},
    };
    CUrlEasy easy;
    for (const Case& c : cases)
        EXPECT_EQ(easy.NormalizeUrl(c.url), c.expected) << c.url;
}

TEST(CUrlEasy, LongUrlIsRefused)
{
    CUrlEasy easy;
    const std::string prefix = "http://host/";
    // prefix has 12 characters, so fits is exactly kMaxUrlLength long and is returned unchanged;
    // one character more gives an empty string, meaning refusal.
    const std::string fits = prefix + std::string(CUrlEasy::kMaxUrlLength - prefix.size(), 'a');
    EXPECT_EQ(easy.NormalizeUrl(fits), fits);
    EXPECT_EQ(easy.NormalizeUrl(fits + "a"), "");
}

// Counts which of its operations libcurl calls.
class CountingCallbacks : public CUrlEasyCallback {
public:
    // The flags given to the base decide which callback slots SetCallbacks installs on the handle.
    explicit CountingCallbacks(uint32_t flags) : CUrlEasyCallback(flags) {}
    size_t OnWrite(char* data, size_t size, size_t count) override
    {
        // With the header slot on, header lines are counted here too.
        bytes += size * count;
        // Returning the full size tells libcurl everything was taken; a smaller value would end
        // the transfer with an error.
        return size * count;
    }
    int OnXferInfo(curl_off_t, curl_off_t, curl_off_t, curl_off_t) override
    {
        ++xferInfo;
        // Zero lets the transfer go on; a nonzero value would abort it.
        return 0;
    }
    size_t OnHeader(char* data, size_t size, size_t count) override
    {
        ++headers;
        return size * count;
    }
    size_t bytes = 0;
    int xferInfo = 0;
    int headers = 0;
};

TEST(CUrlEasy, FlagsInstallOnlyTheirCallbacks)
{
    TestServer server(5000);
    struct Case {
        uint32_t flags;
        bool write, xferInfo, header;
    };
    const Case cases[] = {
            {kCUrlWrite, true, false, false},
            {kCUrlWrite | kCUrlXferInfo, true, true, false},
            {kCUrlWrite | kCUrlHeader, true, false, true},
    };
    for (const Case& c : cases) {
        CountingCallbacks callbacks(c.flags);
        CUrlEasy easy;
        easy.SetCallbacks(&callbacks);
        ASSERT_TRUE(easy.SetUrl(server.Url("/file")));
        const CURLcode code = curl_easy_perform(easy.Handle());
        EXPECT_EQ(code, CURLE_OK);
        EXPECT_EQ(callbacks.bytes != 0, c.write) << c.flags;
        EXPECT_EQ(callbacks.xferInfo != 0, c.xferInfo) << c.flags;
        EXPECT_EQ(callbacks.headers != 0, c.header) << c.flags;
        // With the header slot on, libcurl also passes the headers to the write callback.
        EXPECT_EQ(callbacks.bytes > server.Content().size(), c.header) << c.flags;
    }
}

TEST(CUrlEasy, SshKeySlotNeedsKnownHosts)
{
    CUrlEasyCallback callbacks(kCUrlWrite | kCUrlSshKey);
    CUrlEasy easy;
    easy.SetCallbacks(&callbacks);
    // After SetCallbacks, the callback's flags keep only kCUrlWrite: the SSH key bit has been
    // cleared.
    EXPECT_EQ(callbacks.flags, uint32_t{kCUrlWrite});
}

// Drives the group until `count` transfers are done, for at most ten seconds.
bool PerformUntilDone(CUrlMulti& group, std::initializer_list<CUrlEasy*> easies)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // Done is checked after each Perform, so the loop returns without a needless Poll once
        // every transfer has ended.
        group.Perform();
        bool all = true;
        for (CUrlEasy* easy : easies)
            all = all && easy->IsDone();
        if (all)
            return true;
        group.Poll(10);
    }
    return false;
}

TEST(CUrlMulti, NextFinishedHandsOutEachTransferOnce)
{
    TestServer server(5000);
    CUrlMulti group;
    CUrlEasyCallback discard(kCUrlWrite);
    CUrlEasy first, second;
    for (CUrlEasy* easy : {&first, &second}) {
        easy->SetCallbacks(&discard);
        ASSERT_TRUE(easy->SetUrl(server.Url("/file")));
        easy->AttachTo(&group);
        ASSERT_EQ(easy->Group(), &group);
    }
    ASSERT_TRUE(PerformUntilDone(group, {&first, &second}));
    // Each finished transfer is handed out once: a third call finds none, even though both handles
    // are still members.
    CUrlEasy* a = group.NextFinished(false);
    CUrlEasy* b = group.NextFinished(false);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(group.NextFinished(false), nullptr);
    // Both stay members until removed.
    EXPECT_EQ(first.Group(), &group);
    EXPECT_EQ(second.Group(), &group);
    EXPECT_EQ(first.LastCode(), CURLE_OK);
    group.Remove(&first);
    EXPECT_EQ(first.Group(), nullptr);
}

TEST(CUrlMulti, CleanupAbandonsRunningTransfersSilently)
{
    TestServer server;
    CUrlMulti group;
    CountingCallbacks callbacks(kCUrlWrite);
    CUrlEasy easy;
    easy.SetCallbacks(&callbacks);
    ASSERT_TRUE(easy.SetUrl(server.Url("/slow")));
    easy.AttachTo(&group);
    // Up to 20 rounds, stopping once the first bytes of /slow arrive, so Cleanup meets a transfer
    // that is still running.
    for (int i = 0; i < 20 && callbacks.bytes == 0; ++i) {
        group.Perform();
        group.Poll(20);
    }
    // Snapshot taken before Cleanup, so any write delivered after it would change the count.
    const size_t bytes = callbacks.bytes;
    group.Cleanup();
    EXPECT_EQ(easy.Group(), nullptr);
    EXPECT_TRUE(easy.IsDone());
    // The abandoned handle is detached and marked done with this code, and no further data reaches
    // its callbacks.
    EXPECT_EQ(easy.LastCode(), CURLE_NO_CONNECTION_AVAILABLE);
    EXPECT_EQ(callbacks.bytes, bytes);
    // Perform on the emptied group still returns true.
    EXPECT_FALSE(group.Perform() == false);
}

TEST(CUrlEasy, WithoutHandleEverythingFails)
{
    CUrlEasy easy;
    // Once the handle is freed, every later call fails: setters return false, NormalizeUrl returns
    // an empty string, and a group refuses to add it.
    easy.Cleanup();
    EXPECT_FALSE(easy.SetUrl("http://host/"));
    EXPECT_FALSE(easy.SetOptLong(CURLOPT_VERBOSE, 0));
    EXPECT_EQ(easy.NormalizeUrl("http://host/"), "");
    CUrlMulti group;
    EXPECT_FALSE(group.Add(&easy));
}

}  // namespace

namespace {

bool LibcurlIsLoaded()
{
    bool found = false;
    dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* data) {
                // dl_iterate_phdr visits every loaded object; a name may be null, hence the check.
                // Returning 0 keeps the walk going over all of them.
                if (info->dlpi_name && std::strstr(info->dlpi_name, "libcurl"))
                    *static_cast<bool*>(data) = true;
                return 0;
            },
            &found);
    return found;
}

// The transfer stack opens libcurl with its first handle, not before main (util/LazyLibrary.h);
// each test runs in a process of its own, so nothing has made one yet.
TEST(CUrlLibrary, OpenedByTheFirstHandle)
{
    EXPECT_FALSE(LibcurlIsLoaded());
    CurlEasyPtr handle = NewCurlEasy();
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(LibcurlIsLoaded());
    // The variadic option setter passes each kind of value through: a long, a string, an
    // offset and a function.
    EXPECT_EQ(curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT, 5L), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(handle.get(), CURLOPT_URL, "http://127.0.0.1:1/"), CURLE_OK);
    // The curl_off_t type makes this a 64-bit argument, which is what the large-offset option
    // reads from the variadic call.
    EXPECT_EQ(curl_easy_setopt(handle.get(), CURLOPT_MAX_RECV_SPEED_LARGE, curl_off_t{1} << 40), CURLE_OK);
    // A lambda without captures converts to the plain function pointer type that libcurl expects.
    const curl_write_callback discard = [](char*, size_t size, size_t count, void*) { return size * count; };
    EXPECT_EQ(curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, discard), CURLE_OK);
    char* url = nullptr;
    // Reading the effective URL back shows that the string set above arrived intact; nothing is
    // performed, so no connection is made.
    EXPECT_EQ(curl_easy_getinfo(handle.get(), CURLINFO_EFFECTIVE_URL, &url), CURLE_OK);
    ASSERT_NE(url, nullptr);
    EXPECT_STREQ(url, "http://127.0.0.1:1/");
}

}  // namespace
