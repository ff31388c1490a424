/*
 * Checks the INI command-line tool (KELP_INI_TOOL) by running it as a child process against INI
 * files in temporary folders. RunTool hands the arguments over unchanged and sends standard output
 * to a file. It returns the exit status together with that output, so each test compares either
 * the printed text or the status.
 */
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/Process.h"

namespace {

struct ToolRun {
    // Exit status of the tool. It is -1 when the tool could not be started, did not finish within
    // the limit, or died from a signal.
    int status;
    // Everything the tool wrote to standard output, read back once it has exited.
    std::string out;
};

// Runs kelp-ini with the arguments as they are (no shell), bounded by a minute; its standard
// error is not looked at.
ToolRun RunTool(std::initializer_list<std::string> args)
{
    TempDir scratch;
    const std::string out = scratch.File("stdout");
    std::vector<std::string> argv{KELP_INI_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    // Starts as -1 so that a tool that never started reports the same status as a killed one.
    ToolRun run{-1, {}};
    kelptest::ChildProcess tool;
    std::string error;
    if (!tool.Start(argv, {}, out, "/dev/null", error))
        return run;
    const std::optional<int> status = tool.Wait(std::chrono::seconds(60));
    // A killed tool (128 + signal) has no status of its own.
    run.status = status && *status < 128 ? *status : -1;
    run.out = ReadBytes(out);
    return run;
}

TEST(KelpIni, SetThenGet)
{
    TempDir dir;
    const std::string file = dir.File("config.ini");
    WriteBytes(file, "; deployed\n[game]\ncomp = Kelp\n");
    // Setting a key in a section that does not exist adds the section. The following get finds the
    // key although it is written in another case, because names ignore case.
    EXPECT_EQ(RunTool({"set", file, "user", "name", "\xE7\x8E\xA9\xE5\xAE\xB6"}).status, 0);
    EXPECT_EQ(RunTool({"get", file, "USER", "NAME", "none"}).out, "\xE7\x8E\xA9\xE5\xAE\xB6\n");
    EXPECT_EQ(RunTool({"get", file, "game", "comp", "x"}).out, "Kelp\n");
    // A missing key prints the default, ending in the same line break as a found value.
    EXPECT_EQ(RunTool({"get", file, "game", "url", "fallback"}).out, "fallback\n");
    // The comment and the untouched line survive byte for byte, and the new section is placed
    // after a blank line.
    EXPECT_EQ(ReadBytes(file), "; deployed\n[game]\ncomp = Kelp\n\n[user]\nname=\xE7\x8E\xA9\xE5\xAE\xB6\n");
}

TEST(KelpIni, FailuresAndMisuse)
{
    TempDir dir;
    // Status 1 marks a set that failed: here the path is a folder, and on the next line the value
    // holds a line break.
    EXPECT_EQ(RunTool({"set", dir.path(), "a", "k", "v"}).status, 1);  // a folder
    EXPECT_EQ(RunTool({"set", dir.File("x.ini"), "a", "k", "v\nw"}).status, 1);
    EXPECT_EQ(RunTool({"get", dir.File("x.ini"), "a", "k", "d"}).out, "d\n");
    // Status 2 marks misuse: too few arguments here, an unknown command on the next line.
    EXPECT_EQ(RunTool({"get", dir.File("x.ini")}).status, 2);
    EXPECT_EQ(RunTool({"frob", dir.File("x.ini"), "a", "k", "v"}).status, 2);
}

}  // namespace
