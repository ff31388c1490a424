/*
 * Checks the path helpers against a fresh temporary folder and a controlled environment: directory
 * and existence tests, recursive folder creation, the home folder chosen from HOME or the user
 * database, the data folder chosen from XDG_DATA_HOME or HOME, and the running program's folder.
 * TempDir gives each test its own folder and removes it, and ScopedEnv sets or unsets one variable
 * for a table case and restores it, so cases never see each other's environment.
 */
#include "util/Path.h"
#include "util/Text.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace fs = std::filesystem;

namespace {

// A fresh folder for one test, removed afterwards.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the XXXXXX in place, which is why it gets the writable buffer of
        // pattern.
        std::string pattern = (fs::temp_directory_path() / "kelp-path-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    // sub is appended as is, so callers start it with "/".
    std::u16string Wide(const std::string& sub = "") const { return Utf8ToWide(path_ + sub); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Sets or unsets one environment variable for the scope of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        // Copied into a string because the pointer getenv returns may not survive the setenv or
        // unsetenv that follows.
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Keeps the caller's pointer, so name must outlive the object; the tests pass string literals.
    const char* name_;
    std::optional<std::string> old_;
};

// The temporary ofstream writes one byte and closes at the end of the statement, before the test
// looks at the file.
void WriteFile(const std::string& path) { std::ofstream(path) << "x"; }

TEST(Path, IsDirectoryTable)
{
    TempDir dir;
    WriteFile(dir.path() + "/file");
    fs::create_directory(dir.path() + "/folder");
    struct Case {
        std::u16string path;
        bool expected;
    };
    const Case cases[] = {
            {dir.Wide("/folder"), true},
            {dir.Wide("/folder/"), true},
            {dir.Wide("/file"), false},
            {dir.Wide("/missing"), false},
            {u"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsDirectory(c.path), c.expected) << WideToUtf8(c.path);
    // The null pointer overload is expected to answer false rather than fail.
    EXPECT_FALSE(IsDirectory(static_cast<const char16_t*>(nullptr)));
}

TEST(Path, CreateDirectoryRecursiveMakesEveryParent)
{
    TempDir dir;
    const std::u16string deep = dir.Wide("/a/b/c");
    EXPECT_TRUE(CreateDirectoryRecursive(deep));
    EXPECT_TRUE(IsDirectory(deep));
    // A second call on an existing folder still succeeds.
    EXPECT_TRUE(CreateDirectoryRecursive(deep));  // again: already there
    EXPECT_TRUE(CreateDirectoryRecursive(dir.Wide("/x/y/")));
    EXPECT_TRUE(IsDirectory(dir.Wide("/x/y")));
    // A doubled slash inside the path must not stop the creation.
    EXPECT_TRUE(CreateDirectoryRecursive(dir.Wide("/x//z")));
}

TEST(Path, CreateDirectoryRecursiveRefusesFilesInTheWay)
{
    TempDir dir;
    WriteFile(dir.path() + "/file");
    EXPECT_FALSE(CreateDirectoryRecursive(dir.Wide("/file/below")));
    // An existing file where the folder should be is a failure, not success.
    EXPECT_FALSE(CreateDirectoryRecursive(dir.Wide("/file")));  // a file is not the folder
    EXPECT_FALSE(CreateDirectoryRecursive(u""));
}

TEST(Path, PathFileExists)
{
    TempDir dir;
    WriteFile(dir.path() + "/file");
    EXPECT_TRUE(PathFileExists(dir.Wide("/file")));
    EXPECT_TRUE(PathFileExists(dir.Wide()));
    EXPECT_FALSE(PathFileExists(dir.Wide("/none")));
    EXPECT_FALSE(PathFileExists(u""));
}

// The home folder the user database names for this user.
std::string DatabaseHome()
{
    const passwd* entry = getpwuid(getuid());
    // Empty when the user has no database entry or no home folder in it.
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

TEST(Path, HomeDirIsAnAbsolutePathOrNone)
{
    // Cases that fall back to the database home would compare against "" without an absolute
    // entry, so the test stops early.
    ASSERT_EQ(DatabaseHome().substr(0, 1), "/") << "the test needs a user database entry with a home folder";
    const struct {
        const char* home;  // null: unset
        std::string expected;
    } cases[] = {
            {"/home/u", "/home/u"}, {nullptr, DatabaseHome()}, {"", DatabaseHome()}, {"relative/home", DatabaseHome()},
            {".", DatabaseHome()},  {"~", DatabaseHome()},
    };
    for (const auto& c : cases) {
        // HOME is set, or unset for null, only for this iteration and restored before the next.
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(HomeDir(), c.expected) << (c.home ? c.home : "(unset)");
    }
}

TEST(Path, RoamingAppDataPathTable)
{
    struct Case {
        const char* xdgDataHome;  // null: unset
        const char* home;
        std::u16string subPath;
        std::u16string expected;
    };
    // 241 characters; with "/.local/share/" (14) and "Game/Common/cef/" (16) the result would be
    // 271 characters, past the 259 limit, so the expected answer is empty.
    const std::string longHome = "/" + std::string(240, 'h');
    const Case cases[] = {
            {"/data", "/home/u", u"Game/Common/cef/", u"/data/Game/Common/cef/"},
            {"/data/", "/home/u", u"Game/Common/cef/", u"/data/Game/Common/cef/"},
            {"/data", "/home/u", u"/leading", u"/data/leading"},
            {"/data", "/home/u", u"", u"/data"},
            {nullptr, "/home/u", u"Game/Common/cef/", u"/home/u/.local/share/Game/Common/cef/"},
            {"", "/home/u", u"x", u"/home/u/.local/share/x"},
            {"relative/dir", "/home/u", u"x", u"/home/u/.local/share/x"},  // relative: ignored
            {nullptr, longHome.c_str(), u"Game/Common/cef/", u""},  // over 259 characters
            // A relative HOME counts as none: the user database's home folder holds the data.
            {nullptr, "relative/home", u"x", Utf8ToWide(DatabaseHome() + "/.local/share/x")},
            {nullptr, ".", u"x", Utf8ToWide(DatabaseHome() + "/.local/share/x")},
            {"/data", "relative/home", u"x", u"/data/x"},
    };
    for (const Case& c : cases) {
        // Both variables are restored in reverse order at the end of each iteration, so every case
        // starts from the original environment.
        ScopedEnv xdg("XDG_DATA_HOME", c.xdgDataHome);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(GetRoamingAppDataPath(c.subPath), c.expected)
                << (c.xdgDataHome ? c.xdgDataHome : "(unset)") << " " << WideToUtf8(c.subPath);
    }
}

TEST(Path, ExecutableDirIsTheFolderOfTheRunningProgram)
{
    const std::string dir = ExecutableDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_NE(dir.back(), '/');
    // canonical resolves the /proc/self/exe link, so the two must match exactly, with no trailing
    // slash.
    EXPECT_EQ(fs::canonical("/proc/self/exe").parent_path().string(), dir);
}

}  // namespace
