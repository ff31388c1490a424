// The kelp-request tool: its command line becomes one request, the body its output.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "ScriptedServer.h"

namespace {

// exitStatus stays -1 when popen fails or the tool does not exit normally.
struct ToolRun {
    int exitStatus = -1;
    std::string output;
};

ToolRun RunTool(const std::string& arguments)
{
    ToolRun run;
    // The command runs through the shell, so tests single-quote URLs holding & and header values
    // holding spaces.
    std::string command = std::string(KELP_REQUEST_PATH) + " " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    size_t n;
    // Reads stdout to end of file before pclose waits for the tool, so the whole output is kept.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    int status = pclose(pipe);
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(KelpRequestTool, GetWithHeadersPrintsTheBody)
{
    ScriptedServer server(ScriptedServer::Canned(ScriptedServer::Response(404, "not found body")));
    ASSERT_TRUE(server.Ok());
    // The 404 still exits 0 and prints its body: an HTTP error status is not a tool failure.
    ToolRun run = RunTool("-H 'X-One: 1' -H 'X-Two: two words' '" + server.Base() + "/q?a=1&b=2'");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, "not found body");
    const std::string request = server.Requests().at(0);
    EXPECT_EQ(request.rfind("GET /q?a=1&b=2 HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(request.find("\r\nX-One: 1\r\nX-Two: two words\r\n"), std::string::npos) << request;
}

TEST(KelpRequestTool, DataMakesAPost)
{
    ScriptedServer server(ScriptedServer::Canned(ScriptedServer::Response(200, "posted")));
    ASSERT_TRUE(server.Ok());
    ToolRun run = RunTool("--data 'k=v&x=y' " + server.Base() + "/form");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, "posted");
    const std::string request = server.Requests().at(0);
    EXPECT_EQ(request.rfind("POST /form HTTP/1.1\r\n", 0), 0u);
    // The body is whatever follows the blank line ending the head, which ReadRequest reads by
    // Content-Length.
    EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), "k=v&x=y");
}

TEST(KelpRequestTool, FailureExitsNonZero)
{
    EXPECT_EQ(RunTool("not-a-url").exitStatus, 1);
    // Usage errors (no arguments, unknown option) give 2, while a request that fails gives 1.
    EXPECT_EQ(RunTool("").exitStatus, 2);
    EXPECT_EQ(RunTool("--bogus http://127.0.0.1/").exitStatus, 2);
    // Content-Length promises 10 bytes but only the 4 of "half" arrive before the close: exit 1,
    // yet the received part is still printed.
    ScriptedServer server(ScriptedServer::Canned("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf"));
    ASSERT_TRUE(server.Ok());
    ToolRun cut = RunTool(server.Base() + "/");
    EXPECT_EQ(cut.exitStatus, 1);
    EXPECT_EQ(cut.output, "half");
}

}  // namespace
