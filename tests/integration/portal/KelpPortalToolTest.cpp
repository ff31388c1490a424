// The kelp-portal executable: prints its port, serves the API, logs requests as JSON lines
// and stops on SIGTERM.
#include <unistd.h>

#include <json/json.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "portal/PortalServer.h"
#include "support/Process.h"
#include "util/Text.h"
#include "http/HttpSyncRequest.h"

namespace {

using namespace std::chrono_literals;

// One kelp-portal process, ended with SIGTERM (SIGKILL if it does not stop in time); its
// standard output kept in a file of its own.
class PortalProcess {
public:
    // A failed start is only an EXPECT failure, because a constructor cannot ASSERT; the test goes
    // on, and FirstLine then finds no line.
    explicit PortalProcess(const std::vector<std::string>& arguments)
            : stdoutPath_(kelptest::MakeWorkDir("kelp-portal-tool") + "/stdout.txt")
    {
        std::vector<std::string> argv{KELP_PORTAL_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::string error;
        EXPECT_TRUE(process_.Start(argv, {}, stdoutPath_, "", error)) << error;
    }

    // The first line the portal prints; empty when it ended without one, or printed none
    // within 10 s.
    std::string FirstLine()
    {
        // Polls until a newline has appeared or the process has ended, for at most 10 s; the file
        // is then read again and cut at its first newline, so an unfinished line counts as none.
        auto hasLine = [&] { return kelptest::ReadFile(stdoutPath_).find('\n') != std::string::npos; };
        kelptest::WaitUntil([&] { return hasLine() || !process_.Running(); }, 10s);
        const std::string text = kelptest::ReadFile(stdoutPath_);
        const size_t end = text.find('\n');
        return end == std::string::npos ? "" : text.substr(0, end);
    }

    // Sends SIGTERM and waits up to 10 s; the exit status (128 + the signal that ended it).
    int Stop() { return process_.Stop(10s); }

private:
    std::string stdoutPath_;
    kelptest::ChildProcess process_;
};

// Parses each line of the log as a JSON document of its own; a line that does not parse is
// dropped, and the callers' count of lines would then show it.
std::vector<Json::Value> ReadLog(const std::string& path)
{
    std::vector<Json::Value> lines;
    std::ifstream file(path);
    std::string text;
    while (std::getline(file, text)) {
        Json::Value line;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (reader->parse(text.data(), text.data() + text.size(), &line, &errors))
            lines.push_back(line);
    }
    return lines;
}

std::string Get(const std::string& url)
{
    std::string body;
    // The request's own result is not checked; callers judge by the body or by the log.
    HttpSyncRequest(Utf8ToWide(url).c_str(), nullptr, nullptr, 0, body);
    return body;
}

TEST(KelpPortal, ServesTheApiAndLogsEveryRequest)
{
    auto dir = std::filesystem::temp_directory_path() / ("kelp-portal-tool-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string log = (dir / "requests.jsonl").string();
    std::ofstream(dir / "page.html") << "<p>static</p>";
    {
        // Port 0 lets the system choose one, and the portal prints it as its first line; the same
        // sign key is used below to sign the flash record.
        PortalProcess process({"--port", "0", "--account", "demo \xe7\x8e\xa9", "--password", "pw", "--sign-key",
                               "0123456789abcdefghijkl", "--log", log, "--static", dir.string()});
        const std::string portText = process.FirstLine();
        ASSERT_FALSE(portText.empty());
        const int port = std::stoi(portText);
        ASSERT_GT(port, 0);
        const std::string base = "http://127.0.0.1:" + portText;

        Json::Value answer;
        // The account answer echoes the --account and --password given above.
        std::istringstream(Get(base + "/api/user_info_box.php?do=get_account_info&game_id=4667")) >> answer;
        EXPECT_EQ(answer["status"].asInt(), 0);
        EXPECT_EQ(answer["login_account"].asString(), "demo \xe7\x8e\xa9");
        EXPECT_EQ(answer["password"].asString(), "pw");

        const std::string sign = portal::FlashRecordSign("0123456789abcdefghijkl", "4667", "17", "a b");
        Get(base +
            "/api/tj_flash.php?do=record_flash_wd_exception&login_account=a%20b&gid=4667&sid=1&type=3"
            "&request_time=17&sign=" +
            sign);
        // Reuses the sign made for request_time 17 with request_time 18, so the portal rejects
        // this one; the first, matching one is accepted.
        Get(base +
            "/api/tj_flash.php?do=record_flash_wd_exception&login_account=a%20b&gid=4667&sid=1&type=3"
            "&request_time=18&sign=" +
            sign);
        EXPECT_EQ(Get(base + "/page.html"), "<p>static</p>");
        Get(base + "/missing");
        // 0 is a normal exit on SIGTERM; a process that the signal killed would give 143 (128 +
        // 15).
        EXPECT_EQ(process.Stop(), 0);
    }
    // Read once the process has stopped. There is one line per request, in order: the account
    // answer, the accepted and the rejected record, the static page (200) and the missing path
    // (404).
    auto lines = ReadLog(log);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0]["path"].asString(), "/api/user_info_box.php");
    EXPECT_EQ(lines[0]["query"]["game_id"].asString(), "4667");
    EXPECT_EQ(lines[0]["verdict"].asString(), "answered");
    EXPECT_EQ(lines[1]["verdict"].asString(), "accepted");
    EXPECT_EQ(lines[1]["query"]["login_account"].asString(), "a b");
    EXPECT_EQ(lines[2]["verdict"].asString(), "rejected");
    EXPECT_EQ(lines[3]["status"].asInt(), 200);
    EXPECT_EQ(lines[4]["status"].asInt(), 404);
    EXPECT_EQ(lines[4]["verdict"].asString(), "not_found");
    for (const Json::Value& line : lines)
        EXPECT_EQ(line["method"].asString(), "GET");
    std::filesystem::remove_all(dir);
}

TEST(KelpPortal, RefusesABadCommandLine)
{
    PortalProcess process({"--port", "not-a-number"});
    // A port that is not a number gives no first line, whether the portal ends at once or prints
    // nothing within 10 s.
    EXPECT_EQ(process.FirstLine(), "");
}

}  // namespace
