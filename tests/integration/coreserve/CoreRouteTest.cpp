// The demo portal serves the core component archive the way the client downloads it: the
// whole file, the rest of it from a byte offset (resumption), and slowly when asked to.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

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
        options.coreFile = archive;
        options.coreRateKiB = rateKiB;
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
