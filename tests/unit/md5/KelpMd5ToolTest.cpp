// The kelp-md5 tool: md5sum's output lines, one per file, and status 1 for unreadable files.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/Process.h"

namespace {

// exitStatus stays -1 when the tool could not be started, or when it was killed because it ran
// past its time limit.
struct ToolRun {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

// Runs the tool without a shell (names are passed as they are), bounded by a minute.
ToolRun RunTool(const std::vector<std::string>& arguments, const std::filesystem::path& scratch)
{
    ToolRun run;
    // Output is captured in files inside the test's scratch directory, so TearDown removes them
    // along with the test files.
    const std::string outPath = scratch / "stdout", errPath = scratch / "stderr";
    // argv[0] is the tool's path, followed by the arguments in the order given.
    std::vector<std::string> argv = {KELP_MD5_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    kelptest::ChildProcess tool;
    std::string error;
    // When the start fails, run is returned empty with status -1, so every expectation in the
    // caller fails.
    if (!tool.Start(argv, {}, outPath, errPath, error))
        return run;
    const std::optional<int> status = tool.Wait(std::chrono::seconds(60));
    // A hung tool is killed, and a killed one (128 + signal) has no status of its own.
    run.exitStatus = status && *status < 128 ? *status : -1;
    run.out = kelptest::ReadFile(outPath);
    run.err = kelptest::ReadFile(errPath);
    return run;
}

class KelpMd5Tool : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the X's in place, so pattern holds the created directory's path. A null
        // result stops the test before any file is written.
        char pattern[] = "/tmp/kelp-md5-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::filesystem::path path = dir_ / name;
        // Binary mode writes the bytes unchanged. The temporary stream is flushed and closed at
        // the end of this statement, before the tool reads the file.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::filesystem::path dir_;
};

TEST_F(KelpMd5Tool, PrintsOneMd5sumLinePerFile)
{
    const std::string empty = Write("empty", "");
    const std::string abc = Write("abc", "abc");
    // Larger than one read, so the digest spans several appends.
    const std::string big = Write("big", std::string(3 << 20, 'a'));
    const ToolRun run = RunTool({empty, abc, big}, dir_);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // Each line is the digest, two spaces, then the name exactly as passed, in argument order.
    EXPECT_EQ(run.out, "d41d8cd98f00b204e9800998ecf8427e  " + empty + "\n" + "900150983cd24fb0d6963f7d28e17f72  " +
                               abc + "\n" + "6a11a8872b36343799a15617bea78cef  " + big + "\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(KelpMd5Tool, EscapesNamesAsMd5sumDoes)
{
    const std::string odd = Write("back\\slash", "abc");
    const ToolRun run = RunTool({odd}, dir_);
    EXPECT_EQ(run.exitStatus, 0);
    // As in md5sum, a name containing a backslash puts a backslash before the digest and has each
    // of its backslashes doubled.
    EXPECT_EQ(run.out, "\\900150983cd24fb0d6963f7d28e17f72  " + (dir_ / "back\\\\slash").string() + "\n");
}

TEST_F(KelpMd5Tool, UnreadableFilesAreReportedAndTheRestStillDigested)
{
    const std::string abc = Write("abc", "abc");
    const std::string missing = (dir_ / "missing").string();
    // A missing file and a directory come on either side of a readable file: both failures go to
    // stderr, the readable file is still printed, and the status is 1.
    const ToolRun run = RunTool({missing, abc, dir_.string()}, dir_);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "900150983cd24fb0d6963f7d28e17f72  " + abc + "\n");
    EXPECT_NE(run.err.find("cannot read " + missing + ": No such file or directory"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("cannot read " + dir_.string() + ": Is a directory"), std::string::npos) << run.err;
}

TEST_F(KelpMd5Tool, NoFileIsAUsageError)
{
    const ToolRun run = RunTool({}, dir_);
    EXPECT_EQ(run.exitStatus, 1);
    // With no file at all, nothing is digested and the usage text goes to stderr.
    EXPECT_NE(run.err.find("usage: kelp-md5 FILE..."), std::string::npos);
}

}  // namespace
