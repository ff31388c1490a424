// The kelp-md5 tool: md5sum's output lines, one per file, and status 1 for unreadable files.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct ToolRun {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

// Runs the tool without a shell (names are passed as they are), bounded by timeout(1).
ToolRun RunTool(const std::vector<std::string>& arguments, const std::filesystem::path& scratch)
{
    ToolRun run;
    const std::string outPath = scratch / "stdout", errPath = scratch / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::vector<std::string> words = {"timeout", "60", KELP_MD5_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t pid;
    const int spawned = posix_spawnp(&pid, "timeout", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const int out = open(outPath.c_str(), O_RDONLY), err = open(errPath.c_str(), O_RDONLY);
    run.out = ReadAll(out);
    run.err = ReadAll(err);
    close(out);
    close(err);
    return run;
}

class KelpMd5Tool : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kelp-md5-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::filesystem::path path = dir_ / name;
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
    EXPECT_EQ(run.out, "d41d8cd98f00b204e9800998ecf8427e  " + empty + "\n" + "900150983cd24fb0d6963f7d28e17f72  " +
                               abc + "\n" + "6a11a8872b36343799a15617bea78cef  " + big + "\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(KelpMd5Tool, EscapesNamesAsMd5sumDoes)
{
    const std::string odd = Write("back\\slash", "abc");
    const ToolRun run = RunTool({odd}, dir_);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "\\900150983cd24fb0d6963f7d28e17f72  " + (dir_ / "back\\\\slash").string() + "\n");
}

TEST_F(KelpMd5Tool, UnreadableFilesAreReportedAndTheRestStillDigested)
{
    const std::string abc = Write("abc", "abc");
    const std::string missing = (dir_ / "missing").string();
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
    EXPECT_NE(run.err.find("usage: kelp-md5 FILE..."), std::string::npos);
}

}  // namespace
