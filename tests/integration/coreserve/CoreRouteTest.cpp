// The demo portal serves the core component archive the way the client downloads it: the
// whole file, the rest of it from a byte offset (resumption), and slowly when asked to; and
// it misbehaves on request the way real servers do, for the client's recovery.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "portal/PortalServer.h"

namespace fs = std::filesystem;

namespace {

// A file of size bytes whose every byte depends on its offset, so a shifted range shows.
std::string Pattern(size_t size)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    }
    return data;
}

class CoreRouteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/core-route-XXXXXX";
        folder = mkdtemp(pattern);
        archive = folder + "/core-49.7z";
        std::ofstream(archive, std::ios::binary) << content;
    }
    void TearDown() override { fs::remove_all(folder); }

    std::unique_ptr<portal::PortalServer> Start(int rateKiB = 0)
    {
        portal::PortalOptions options;
        options.coreRateKiB = rateKiB;
        return Start(options);
    }

    std::unique_ptr<portal::PortalServer> Start(portal::PortalOptions options)
    {
        options.coreFile = archive;
        auto server = std::make_unique<portal::PortalServer>(options);
        std::string error;
        EXPECT_TRUE(server->Start(error)) << error;
        return server;
    }

    std::string folder;
    std::string archive;
    const std::string content = Pattern(200 * 1024 + 17);
};

TEST_F(CoreRouteTest, ServesTheWholeArchiveUnderItsFileName)
{
    auto server = Start();
    httplib::Client client("127.0.0.1", server->Port());
    client.set_read_timeout(30, 0);
    auto res = client.Get("/core/core-49.7z");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_TRUE(res->body == content) << "body of " << res->body.size() << " bytes";
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/x-7z-compressed");
    EXPECT_EQ(server->Requests().back().verdict, "core_served");
    // Nothing else of the folder is reachable through the route.
    auto other = client.Get("/core/../core-49.7z.sha256");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404);
}

TEST_F(CoreRouteTest, RangesServeTheRestFromAnOffset)
{
    auto server = Start();
    httplib::Client client("127.0.0.1", server->Port());
    client.set_read_timeout(30, 0);
    const struct {
        size_t from;
    } cases[] = {{0}, {1}, {16 * 1024}, {100000}, {content.size() - 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        auto res = client.Get("/core/core-49.7z", {{"Range", "bytes=" + std::to_string(c.from) + "-"}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 206);
        EXPECT_TRUE(res->body == content.substr(c.from)) << "body of " << res->body.size() << " bytes";
        EXPECT_EQ(res->get_header_value("Content-Range"), "bytes " + std::to_string(c.from) + "-" +
                                                                  std::to_string(content.size() - 1) + "/" +
                                                                  std::to_string(content.size()));
    }
}

TEST_F(CoreRouteTest, TheRateLimitSlowsTheTransferDown)
{
    // 200 KiB at 100 KiB/s cannot arrive in less than about two seconds; a lower bound only,
    // so a slow machine cannot fail it.
    auto server = Start(100);
    httplib::Client client("127.0.0.1", server->Port());
    client.set_read_timeout(60, 0);
    auto started = std::chrono::steady_clock::now();
    auto res = client.Get("/core/core-49.7z");
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(res);
    EXPECT_TRUE(res->body == content) << "body of " << res->body.size() << " bytes";
    EXPECT_GE(took, std::chrono::milliseconds(1500));
}

// What a client saw of one core request, kept as it arrived, so that a transfer the server
// cuts short still shows its headers and the bytes that came before the cut.
struct Fetched {
    int status = 0;
    httplib::Headers headers;
    std::string body;
    bool complete = false;

    std::string Header(const char* name) const
    {
        auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

Fetched Fetch(int port, const httplib::Headers& headers, std::function<void(size_t)> onBytes = nullptr)
{
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    Fetched fetched;
    auto res = client.Get(
            "/core/core-49.7z", headers,
            [&](const httplib::Response& r) {
                fetched.status = r.status;
                fetched.headers = r.headers;
                return true;
            },
            [&](const char* data, size_t length) {
                fetched.body.append(data, length);
                if (onBytes)
                    onBytes(fetched.body.size());
                return true;
            });
    fetched.complete = res.error() == httplib::Error::Success;
    return fetched;
}

// One request after a HEAD that learns the version's validators, per disturbance.
TEST_F(CoreRouteTest, RangesAndDisturbances)
{
    enum class IfRange { None, Etag, Date, Stale };
    const size_t size = content.size();
    const struct {
        const char* name;
        std::function<void(portal::PortalOptions&)> disturb;
        const char* range;
        IfRange ifRange;
        int status;
        size_t from;  // the body is the file from here on ...
        size_t received;  // ... for so many bytes
        bool complete;
        size_t announced;  // Content-Length
        bool newEtag = false;
    } cases[] = {
            {"etag matches", nullptr, "bytes=1000-", IfRange::Etag, 206, 1000, size - 1000, true, size - 1000},
            {"date matches", nullptr, "bytes=1000-", IfRange::Date, 206, 1000, size - 1000, true, size - 1000},
            {"stale validator", nullptr, "bytes=1000-", IfRange::Stale, 200, 0, size, true, size},
            {"ignores ranges", [](auto& o) { o.coreIgnoreRange = true; }, "bytes=1000-", IfRange::None, 200, 0, size,
             true, size},
            {"etag changes", [](auto& o) { o.coreChangeEtag = true; }, "bytes=1000-", IfRange::Etag, 200, 0, size, true,
             size, true},
            {"drop", [](auto& o) { o.coreDropAt = {50000}; }, "", IfRange::None, 200, 0, 50000, false, size},
            {"drop in a range", [](auto& o) { o.coreDropAt = {50000}; }, "bytes=1000-", IfRange::Etag, 206, 1000, 49000,
             false, size - 1000},
            {"stall, then on",
             [](auto& o) {
                 o.coreStallAt = portal::CoreStall{30000, 1};
             },
             "", IfRange::None, 200, 0, size, true, size},
            {"length lie", [](auto& o) { o.coreLengthLie = 5000; }, "", IfRange::None, 200, 0, size, false,
             size + 5000},
            {"drop at a rate",
             [](auto& o) {
                 o.coreDropAt = {40000};
                 o.coreRateKiB = 400;
             },
             "", IfRange::None, 200, 0, 40000, false, size},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        portal::PortalOptions options;
        if (c.disturb)
            c.disturb(options);
        auto server = Start(options);
        httplib::Client client("127.0.0.1", server->Port());
        auto head = client.Head("/core/core-49.7z");
        ASSERT_TRUE(head);
        const std::string etag = head->get_header_value("ETag");
        const std::string date = head->get_header_value("Last-Modified");
        ASSERT_EQ(etag.front(), '"') << "a strong ETag: " << etag;
        ASSERT_FALSE(date.empty());

        httplib::Headers headers;
        if (*c.range)
            headers.emplace("Range", c.range);
        const std::string ifRange = c.ifRange == IfRange::Etag    ? etag
                                    : c.ifRange == IfRange::Date  ? date
                                    : c.ifRange == IfRange::Stale ? "\"another-version\""
                                                                  : "";
        if (!ifRange.empty())
            headers.emplace("If-Range", ifRange);
        const Fetched got = Fetch(server->Port(), headers);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.complete, c.complete);
        EXPECT_EQ(got.Header("Content-Length"), std::to_string(c.announced));
        EXPECT_TRUE(got.body == content.substr(c.from, c.received)) << "body of " << got.body.size() << " bytes";
        EXPECT_EQ(got.Header("ETag") != etag, c.newEtag) << got.Header("ETag");
        EXPECT_EQ(got.Header("Last-Modified"), date);

        const auto seen = server->CoreRequests();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].range, c.range);
        EXPECT_EQ(seen[1].ifRange, ifRange);
    }
}

// A client that resumes after every drop with the ETag it first got assembles the file: each
// offset drops once, and only once, over the server's lifetime.
TEST_F(CoreRouteTest, EachDropHappensOnceAndResumptionAssemblesTheFile)
{
    portal::PortalOptions options;
    options.coreDropAt = {120000, 30000};
    auto server = Start(options);
    std::string assembled;
    std::string etag;
    std::vector<size_t> pieces;
    for (int attempt = 0; attempt < 5 && assembled.size() < content.size(); ++attempt) {
        httplib::Headers headers;
        if (!assembled.empty())
            headers = {{"Range", "bytes=" + std::to_string(assembled.size()) + "-"}, {"If-Range", etag}};
        const Fetched got = Fetch(server->Port(), headers);
        EXPECT_EQ(got.status, assembled.empty() ? 200 : 206);
        if (etag.empty())
            etag = got.Header("ETag");
        assembled += got.body;
        pieces.push_back(got.body.size());
    }
    EXPECT_TRUE(assembled == content) << "assembled " << assembled.size() << " bytes";
    EXPECT_EQ(pieces, (std::vector<size_t>{30000, 90000, content.size() - 120000}));
    const auto seen = server->CoreRequests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].range, "bytes=120000-");
    EXPECT_EQ(seen[2].ifRange, etag);
}

// The stall holds the connection open with nothing more sent: stopping the server while the
// client waits in it ends the transfer exactly at the stall's offset (and the stop does not
// wait out the stall's two minutes).
TEST_F(CoreRouteTest, AStallHoldsTheTransferAtItsOffsetUntilTheServerStops)
{
    portal::PortalOptions options;
    options.coreStallAt = portal::CoreStall{70000, 120};
    auto server = Start(options);
    std::thread stopper;
    const Fetched got = Fetch(server->Port(), {}, [&](size_t received) {
        if (received == 70000 && !stopper.joinable())
            stopper = std::thread([&server] { server->Stop(); });
    });
    if (stopper.joinable())
        stopper.join();
    EXPECT_EQ(got.status, 200);
    EXPECT_FALSE(got.complete);
    EXPECT_TRUE(got.body == content.substr(0, 70000)) << "body of " << got.body.size() << " bytes";
}

TEST_F(CoreRouteTest, AMissingArchiveStopsTheStartAndLaterGives404)
{
    portal::PortalOptions options;
    options.coreFile = folder + "/nothing.7z";
    portal::PortalServer missing(options);
    std::string error;
    EXPECT_FALSE(missing.Start(error));
    EXPECT_NE(error.find("nothing.7z"), std::string::npos) << error;

    auto server = Start();
    fs::remove(archive);
    httplib::Client client("127.0.0.1", server->Port());
    auto res = client.Get("/core/core-49.7z");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(server->Requests().back().verdict, "core_missing");
}

}  // namespace
