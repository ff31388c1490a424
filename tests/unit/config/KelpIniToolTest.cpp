#include "TestFiles.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>

namespace {

struct ToolRun {
    int status;
    std::string out;
};

// Runs kelp-ini with the arguments, each quoted for the shell.
ToolRun RunTool(std::initializer_list<std::string> args)
{
    std::string command = KELP_INI_TOOL;
    for (const std::string& arg : args) {
        std::string quoted = "'";
        for (char c : arg)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += " " + quoted + "'";
    }
    command += " 2>/dev/null";
    ToolRun run{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[512];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.out.append(buffer, got);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(KelpIni, SetThenGet)
{
    TempDir dir;
    const std::string file = dir.File("config.ini");
    WriteBytes(file, "; deployed\n[game]\ncomp = Kelp\n");
    EXPECT_EQ(RunTool({"set", file, "user", "name", "\xE7\x8E\xA9\xE5\xAE\xB6"}).status, 0);
    EXPECT_EQ(RunTool({"get", file, "USER", "NAME", "none"}).out, "\xE7\x8E\xA9\xE5\xAE\xB6\n");
    EXPECT_EQ(RunTool({"get", file, "game", "comp", "x"}).out, "Kelp\n");
    EXPECT_EQ(RunTool({"get", file, "game", "url", "fallback"}).out, "fallback\n");
    EXPECT_EQ(ReadBytes(file), "; deployed\n[game]\ncomp = Kelp\n\n[user]\nname=\xE7\x8E\xA9\xE5\xAE\xB6\n");
}

TEST(KelpIni, FailuresAndMisuse)
{
    TempDir dir;
    EXPECT_EQ(RunTool({"set", dir.path(), "a", "k", "v"}).status, 1);  // a folder
    EXPECT_EQ(RunTool({"set", dir.File("x.ini"), "a", "k", "v\nw"}).status, 1);
    EXPECT_EQ(RunTool({"get", dir.File("x.ini"), "a", "k", "d"}).out, "d\n");
    EXPECT_EQ(RunTool({"get", dir.File("x.ini")}).status, 2);
    EXPECT_EQ(RunTool({"frob", dir.File("x.ini"), "a", "k", "v"}).status, 2);
}

}  // namespace
