/*
 * Checks the INI profile code at two levels. The byte functions are driven by tables that pin down
 * the parsing and editing rules: names ignore case, the first match wins, values are trimmed and
 * unquoted and cut at 259 units, and input may be UTF-8 or UTF-16. The file functions are checked
 * on real files in temporary folders. Those tests check that a write replaces the file rather than
 * writing into it, keeps its mode and symlinks, leaves a lock file beside it, and leaves the old
 * bytes untouched when it fails. They also check that child processes writing at the same time
 * lose no value.
 */
#include "config/ProfileFile.h"
#include "util/Text.h"

#include "TestFiles.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <vector>

namespace {

struct ReadCase {
    // Case name, printed when an expectation fails.
    const char* what;
    // Raw file bytes, which may be UTF-8, UTF-16 with a byte-order mark, or invalid text.
    std::string contents;
    std::u16string section, key, defaultValue;
    // What the read must return: the found value, or the default when nothing matches.
    std::u16string expected;
};

TEST(ProfileFile, ReadTable)
{
    // 300 units is longer than the 259-unit cut, so the value must come back shortened.
    const std::string longValue(300, 'v');
    // Each row below pins one rule. For example, "k=\"v'" keeps both quote characters because the
    // pair does not match, and "k='v\0w'" stops at the NUL, which leaves "'v" with an unmatched
    // quote. The default is cut as well: " d  " loses only its trailing blanks.
    const ReadCase cases[] = {
            {"plain", "[game]\ncomp=abc\n", u"game", u"comp", u"d", u"abc"},
            {"names ignore case", "[GaMe]\nCOMP=abc\n", u"game", u"comp", u"d", u"abc"},
            {"first key wins", "[a]\nk=1\nK=2\n", u"a", u"k", u"d", u"1"},
            {"first section wins", "[a]\nx=1\n[A]\nk=2\n", u"a", u"k", u"d", u"d"},
            {"later section", "[a]\nx=1\n[b]\nk=2\n", u"b", u"k", u"d", u"2"},
            {"trimmed", "  [a]  \r\n  k  =   v v \t \r\n", u"a", u"k", u"d", u"v v"},
            {"double quotes", "[a]\nk=\"v w\"\n", u"a", u"k", u"d", u"v w"},
            {"single quotes", "[a]\nk='v'\n", u"a", u"k", u"d", u"v"},
            {"quoted blanks kept", "[a]\nk=\" v \"\n", u"a", u"k", u"d", u" v "},
            {"empty quotes", "[a]\nk=\"\"\n", u"a", u"k", u"d", u""},
            {"unmatched quotes", "[a]\nk=\"v'\n", u"a", u"k", u"d", u"\"v'"},
            {"lone quote", "[a]\nk=\"\n", u"a", u"k", u"d", u"\""},
            {"no inline comments", "[a]\nk = v ; note\n", u"a", u"k", u"d", u"v ; note"},
            {"empty value", "[a]\nk=\n", u"a", u"k", u"d", u""},
            {"line without '='", "[a]\nk\n", u"a", u"k", u"d", u""},
            {"comment line", "[a]\n;k=1\nk=2\n", u"a", u"k", u"d", u"2"},
            {"key before any section", "k=1\n[a]\nk=2\n", u"a", u"k", u"d", u"2"},
            {"unterminated section", "[a\nk=1\n", u"a", u"k", u"d", u"d"},
            {"unterminated line in a section", "[a]\n[b\nk=1\n", u"a", u"k", u"d", u"1"},
            {"name to the last ']'", "[a]b]\nk=1\n", u"a]b", u"k", u"d", u"1"},
            {"missing section", "[a]\nk=1\n", u"b", u"k", u"d", u"d"},
            {"missing key", "[a]\nk=1\n", u"a", u"x", u"d", u"d"},
            {"empty key name", "[a]\n=1\n", u"a", u"", u"d", u"d"},
            {"empty file", "", u"a", u"k", u"dflt", u"dflt"},
            {"default loses trailing spaces", "", u"a", u"k", u" d  ", u" d"},
            {"value cut at 259", "[a]\nk=" + longValue + "\n", u"a", u"k", u"d", std::u16string(259, u'v')},
            {"default cut at 259", "", u"a", u"k", std::u16string(300, u'd'), std::u16string(259, u'd')},
            {"UTF-8", "[\xE7\x94\xA8]\n\xE5\x90\x8D=\xE4\xB8\xAD\xE6\x96\x87\n", u"\u7528", u"\u540D", u"",
             u"\u4E2D\u6587"},
            {"UTF-8 byte-order mark", "\xEF\xBB\xBF[a]\nk=v\n", u"a", u"k", u"d", u"v"},
            {"bytes that are not UTF-8", "[a]\nk=\xFF\xFE\n", u"a", u"k", u"d", u"\uFFFD\uFFFD"},
            {"value ends at a NUL", std::string("[a]\nk='v\0w'\n", 12), u"a", u"k", u"d", u"'v"},
            {"no final line break", "[a]\nk=v", u"a", u"k", u"d", u"v"},
            {"UTF-16LE", Utf16LeFile(u"[\u7528]\r\nk=\u4E2D\r\n"), u"\u7528", u"K", u"d", u"\u4E2D"},
            {"UTF-16BE", std::string("\xFE\xFF\0[\0a\0]\0\n\0k\0=\0v", 16), u"a", u"k", u"d", u"v"},
    };
    for (const ReadCase& c : cases) {
        // Every row uses the same call, so a failure is identified only by c.what.
        EXPECT_EQ(ReadProfileStringFromBytes(c.contents, c.section, c.key, c.defaultValue), c.expected) << c.what;
    }
}

TEST(ProfileFile, CutNeverSplitsASurrogatePair)
{
    // The 258 plain units are followed by one character that needs a surrogate pair, occupying
    // units 259 and 260.
    std::u16string value(258, u'x');
    value += u"\U0001F600";  // units 259 and 260
    const std::string contents = "[a]\nk=" + WideToUtf8(value) + "\n";
    // A cut at 259 would keep only the high surrogate, so the whole pair is dropped and 258 units
    // remain.
    EXPECT_EQ(ReadProfileStringFromBytes(contents, u"a", u"k", u""), std::u16string(258, u'x'));
}

struct EditCase {
    const char* what;
    std::string before;
    std::u16string section, key;
    std::optional<std::u16string> value;  // none: remove the key
    // The exact bytes the edit must produce, which compares layout as well as values.
    std::string after;
};

TEST(ProfileFile, EditTable)
{
    // The rows cover several rules. A replacement keeps the key's spelling and indentation, and
    // everything after '=' becomes " new", including the old "; x". A new key goes after the
    // section's last key, before comments and blank lines that lead into the next section. A new
    // section is preceded by one blank line, unless the file already ends in one. The line-break
    // style already in the file is reused. Bytes that are not UTF-8 survive as long as their lines
    // are not edited.
    const EditCase cases[] = {
            {"new file", "", u"user", u"name", u"bob", "[user]\nname=bob\n"},
            {"replace keeps everything else",
             "; deployed settings\n[game]\n  Comp = old  ; x\n# other\n[user]\nname=a\n", u"GAME", u"comp", u"new",
             "; deployed settings\n[game]\n  Comp = new\n# other\n[user]\nname=a\n"},
            {"add key after the section's last key", "[a]\nx=1\n; about b\n\n[b]\ny=2\n", u"a", u"z", u"3",
             "[a]\nx=1\nz=3\n; about b\n\n[b]\ny=2\n"},
            {"add key to an empty section", "[a]\n[b]\ny=2\n", u"a", u"z", u"3", "[a]\nz=3\n[b]\ny=2\n"},
            {"add key at an open end", "[a]\nx=1", u"a", u"z", u"3", "[a]\nx=1\nz=3\n"},
            {"add section", "; c\n[a]\nx=1\n", u"b", u"k", u"v", "; c\n[a]\nx=1\n\n[b]\nk=v\n"},
            {"add section after a blank line", "[a]\nx=1\n\n", u"b", u"k", u"v", "[a]\nx=1\n\n[b]\nk=v\n"},
            {"add section at an open end", "[a]\nx=1", u"b", u"k", u"v", "[a]\nx=1\n\n[b]\nk=v\n"},
            {"CRLF kept", "[a]\r\nx=1\r\n", u"a", u"y", u"2", "[a]\r\nx=1\r\ny=2\r\n"},
            {"key without '='", "[a]\nk\n", u"a", u"k", u"v", "[a]\nk=v\n"},
            {"only the first match", "[a]\nk=1\nk=2\n[a]\nk=3\n", u"a", u"k", u"9", "[a]\nk=9\nk=2\n[a]\nk=3\n"},
            {"foreign bytes kept", "; \xFF\xFE\n[a]\nk=1\n", u"a", u"k", u"2", "; \xFF\xFE\n[a]\nk=2\n"},
            {"UTF-8 text", "[a]\n", u"a", u"\u540D", u"\u4E2D", "[a]\n\xE5\x90\x8D=\xE4\xB8\xAD\n"},
            {"remove key", "[a]\nx=1\nk=2\ny=3\n", u"a", u"K", std::nullopt, "[a]\nx=1\ny=3\n"},
            {"remove missing key", "[a]\nx=1\n", u"a", u"k", std::nullopt, "[a]\nx=1\n"},
            {"remove last line", "[a]\nk=2", u"a", u"k", std::nullopt, "[a]\n"},
    };
    for (const EditCase& c : cases) {
        // EditProfileBytes takes an optional view. That view points into c.value, which lives
        // through the loop body.
        const std::optional<std::u16string_view> value =
                c.value ? std::optional<std::u16string_view>(*c.value) : std::nullopt;
        const std::optional<std::string> after = EditProfileBytes(c.before, c.section, c.key, value);
        // nullopt would mean the edit was refused, and none of these rows should be refused.
        ASSERT_TRUE(after.has_value()) << c.what;
        EXPECT_EQ(*after, c.after) << c.what;
        if (c.value) {
            // A round trip through the reader. The default "?" exposes an edit the reader cannot
            // find. Removal rows are skipped because they have no value to find.
            EXPECT_EQ(ReadProfileStringFromBytes(*after, c.section, c.key, u"?"), *c.value) << c.what;
        }
    }
}

TEST(ProfileFile, Utf16FilesStayUtf16)
{
    const std::string before = Utf16LeFile(u"; \u6CE8\r\n[a]\r\nx=1\r\n");
    // The file starts with a UTF-16LE byte-order mark, so the new line must be encoded the same
    // way and end with CRLF like its neighbours.
    const std::optional<std::string> after = EditProfileBytes(before, u"a", u"k", u"\u4E2D");
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, Utf16LeFile(u"; \u6CE8\r\n[a]\r\nx=1\r\nk=\u4E2D\r\n"));
}

TEST(ProfileFile, TextsThatWouldChangeTheFileStructureAreRefused)
{
    struct Case {
        std::u16string section, key, value;
    };
    const Case refused[] = {
            {u"a", u"k", u"v\n[cef]\nlogin=1"},
            {u"a", u"k", u"v\r"},
            {u"a", u"k", std::u16string(u"v\0w", 3)},
            {u"a\n", u"k", u"v"},
            {u"a", u"k=x", u"v"},
            {u"a", u"", u"v"},
            {u"a", u"[k", u"v"},
            {u"a", u";k", u"v"},
            {u"a", u" k", u"v"},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(IsStorableProfileEntry(c.section, c.key, c.value)) << WideToUtf8(c.key);
        // The editor applies the same check and refuses rather than writing part of the entry.
        EXPECT_FALSE(EditProfileBytes("[a]\nk=1\n", c.section, c.key, c.value).has_value());
    }
    TempDir dir;
    const std::string path = dir.File("config.ini");
    WriteBytes(path, "[user]\nname=a\n");
    std::string error;
    // The file-level write fails, fills in an error text, and leaves the file as it was.
    EXPECT_FALSE(WriteProfileString(path, u"user", u"name", u"x\n[cef]\nlogin=1", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadBytes(path), "[user]\nname=a\n");
}

// Garbage must give defaults or false, never a crash or a hang.
TEST(ProfileFile, BadInputIsHarmless)
{
    // A fixed seed makes every run draw the same 200 inputs, so a failure can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        // Lengths run from 0 to 399 bytes. Zero-length input is included.
        std::string garbage(random() % 400, '\0');
        for (char& byte : garbage)
            byte = static_cast<char>("[]=;\n\r \"'a\xFF\xFE\xE4"[random() % 14]);
        if (round % 2)
            garbage = "\xFF\xFE" + garbage;
        // Results are ignored: these calls only have to return.
        ReadProfileStringFromBytes(garbage, u"a", u"a", u"d");
        EditProfileBytes(garbage, u"a", u"a", u"v");
        EditProfileBytes(garbage, u"a", u"a", std::nullopt);
    }
    // 17 bytes: a 2-byte mark, seven 2-byte units, and one stray byte. The odd last byte forms no
    // unit, yet "v" before it is still found.
    const std::string odd("\xFF\xFE[\0a\0]\0\n\0k\0=\0v\0\x01", 17);
    EXPECT_EQ(ReadProfileStringFromBytes(odd, u"a", u"k", u"d"), u"v");
    // A mark followed by one lone byte decodes to no usable line, so the default comes back.
    EXPECT_EQ(ReadProfileStringFromBytes("\xFF\xFE\x01", u"a", u"k", u"d"), u"d");
    EXPECT_EQ(ReadProfileStringFromBytes("\xFF", u"a", u"k", u"d"), u"d");
    // Empty key names and unnamed or unterminated sections never match "k".
    EXPECT_EQ(ReadProfileStringFromBytes("[a]\n=\n==\n[\n]\n[]\n", u"a", u"k", u"d"), u"d");
    // An empty section name, "[]", is still a section that can be looked up.
    EXPECT_EQ(ReadProfileStringFromBytes("[]\nk=empty name\n", u"", u"k", u"d"), u"empty name");
}

TEST(ProfileFile, TenMegabyteLine)
{
    TempDir dir;
    const std::string path = dir.File("big.ini");
    // A 10 MiB line in section a, followed by a small section b, checks that one huge line neither
    // ends reading early nor breaks the lines after it.
    WriteBytes(path, "[a]\nk=" + std::string(10 * 1024 * 1024, 'x') + "\n[b]\nk=small\n");
    EXPECT_EQ(ReadProfileString(path, u"a", u"k", u"d"), std::u16string(259, u'x'));
    EXPECT_EQ(ReadProfileString(path, u"b", u"k", u"d"), u"small");
    // Editing section b must leave the huge line in place, and the next read finds its first 259
    // units again.
    EXPECT_TRUE(WriteProfileString(path, u"b", u"k", u"new"));
    EXPECT_EQ(ReadProfileString(path, u"b", u"k", u"d"), u"new");
    EXPECT_EQ(ReadProfileString(path, u"a", u"k", u"d"), std::u16string(259, u'x'));
}

TEST(ProfileFile, PathsThatAreNoFile)
{
    TempDir dir;
    std::string error;
    // Reading a folder gives the default. Writing to it fails with the system's error text and
    // leaves the folder in place.
    EXPECT_EQ(ReadProfileString(dir.path(), u"a", u"k", u"d"), u"d");
    EXPECT_FALSE(WriteProfileString(dir.path(), u"a", u"k", u"v", &error));
    EXPECT_NE(error.find("Is a directory"), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::is_directory(dir.path()));
    EXPECT_EQ(ReadProfileString(dir.File("missing.ini"), u"a", u"k", u"d"), u"d");
    // An empty path is read like a missing file.
    EXPECT_EQ(ReadProfileString("", u"a", u"k", u"d"), u"d");
    // The parent folder does not exist, so no file can be made there.
    EXPECT_FALSE(WriteProfileString(dir.File("no/such/folder.ini"), u"a", u"k", u"v"));
    // A FIFO would block a plain open; it is no profile file either.
    const std::string fifo = dir.File("fifo.ini");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Reading the FIFO must return the default, not block waiting for a writer.
    EXPECT_EQ(ReadProfileString(fifo, u"a", u"k", u"d"), u"d");
    EXPECT_FALSE(WriteProfileString(fifo, u"a", u"k", u"v"));
}

TEST(ProfileFile, WriteReplacesTheFileAndKeepsComments)
{
    TempDir dir;
    const std::string path = dir.File("config.ini");
    const std::string before = "; Kelp settings\n[cef]\nlogin=0 \n\n; the account\n[user]\nname=a\n";
    WriteBytes(path, before);
    // An unusual mode, so the check at the end shows the replacement copies it rather than taking
    // a default.
    chmod(path.c_str(), 0640);
    struct stat old;
    ASSERT_EQ(stat(path.c_str(), &old), 0);
    ASSERT_TRUE(WriteProfileString(path, u"user", u"name", u"b"));
    EXPECT_EQ(ReadBytes(path), "; Kelp settings\n[cef]\nlogin=0 \n\n; the account\n[user]\nname=b\n");
    struct stat now;
    ASSERT_EQ(stat(path.c_str(), &now), 0);
    // A new inode shows the file was replaced, by writing a new file and renaming it over the old
    // one.
    EXPECT_NE(now.st_ino, old.st_ino) << "written in place instead of replaced";
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    // Nothing is left beside it but the lock file.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // The sorted listing must be exactly the file and its lock. Any temporary file left behind
    // would show up here.
    EXPECT_EQ(names, (std::vector<std::string>{"config.ini", "config.ini.lock"}));
}

TEST(ProfileFile, WriteThroughSymlinkKeepsTheLink)
{
    TempDir dir;
    WriteBytes(dir.File("real.ini"), "[a]\nk=1\n");
    std::filesystem::create_symlink("real.ini", dir.File("link.ini"));
    // Writing through the link must change the target file and leave the link itself a link, not
    // turn it into a regular file.
    ASSERT_TRUE(WriteProfileString(dir.File("link.ini"), u"a", u"k", u"2"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.ini")));
    EXPECT_EQ(ReadBytes(dir.File("real.ini")), "[a]\nk=2\n");
}

// Runs body in a child process; true when it exits with status 0 within the limit.
bool RunInChild(const std::function<bool()>& body, std::chrono::seconds limit);

TEST(ProfileFile, FailedWriteLeavesTheOldFile)
{
    TempDir dir;
    const std::string path = dir.File("config.ini");
    const std::string before = "; comment\n[a]\nk=1\n";
    WriteBytes(path, before);
    // A file-size limit makes the write of the new file fail, even for root.
    EXPECT_TRUE(RunInChild(
            [&] {
                // Going over RLIMIT_FSIZE raises SIGXFSZ, which kills the process by default.
                // Ignoring it makes the write fail with EFBIG ("File too large") instead.
                signal(SIGXFSZ, SIG_IGN);
                // 8 bytes, soft and hard limit. The new contents are 18 bytes, so writing them
                // cannot succeed.
                const rlimit limit{8, 8};
                setrlimit(RLIMIT_FSIZE, &limit);
                std::string error;
                const bool written = WriteProfileString(path, u"a", u"k", u"2", &error);
                // The child passes only if the write failed for the size limit and not for some
                // other reason.
                return !written && error.find("File too large") != std::string::npos;
            },
            std::chrono::seconds(60)));
    // Checked in the parent, whose file size is not limited.
    EXPECT_EQ(ReadBytes(path), before);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    // Two entries are expected: the file and its lock file, as in the test above.
    EXPECT_EQ(entries, 2u) << "a temporary file was left behind";
}

// Runs body in a child process; true when it answered true within limit (a child that hangs
// is killed and counts as failed).
bool RunInChild(const std::function<bool()>& body, std::chrono::seconds limit)
{
    kelptest::ChildProcess child;
    std::string error;
    // The child's exit status is 0 when body returns true and 1 otherwise. Wait's result compares
    // unequal to 0 when the child timed out, so a hang counts as failure.
    return child.StartFunction([&] { return body() ? 0 : 1; }, "", "", error) && child.Wait(limit) == 0;
}

TEST(ProfileFile, ConcurrentWritersLoseNoValue)
{
    TempDir dir;
    const std::string path = dir.File("config.ini");
    WriteBytes(path, "; shared\n[user]\nname=a\n");
    // 4 writers times 40 keys makes 160 distinct keys. Even writers use the section "even" and odd
    // writers use "odd", so two processes contend for each section.
    constexpr int kWriters = 4;
    constexpr int kKeysEach = 40;
    std::vector<kelptest::ChildProcess> children(kWriters);
    for (int writer = 0; writer < kWriters; ++writer) {
        std::string error;
        ASSERT_TRUE(children[writer].StartFunction(
                [&] {
                    bool ok = true;
                    for (int i = 0; i < kKeysEach; ++i) {
                        const std::u16string key = Utf8ToWide("k" + std::to_string(writer) + "_" + std::to_string(i));
                        // The write comes before "&& ok", so every write is still attempted after
                        // an earlier one has failed.
                        ok = WriteProfileString(path, writer % 2 ? u"odd" : u"even", key, key + u"v") && ok;
                    }
                    return ok ? 0 : 1;
                },
                "", "", error))
                << error;
    }
    for (kelptest::ChildProcess& child : children)
        EXPECT_EQ(child.Wait(std::chrono::seconds(120)), 0);
    for (int writer = 0; writer < kWriters; ++writer) {
        for (int i = 0; i < kKeysEach; ++i) {
            const std::u16string key = Utf8ToWide("k" + std::to_string(writer) + "_" + std::to_string(i));
            // The default "lost" marks a key that some other writer's replacement overwrote.
            EXPECT_EQ(ReadProfileString(path, writer % 2 ? u"odd" : u"even", key, u"lost"), key + u"v");
        }
    }
    EXPECT_EQ(ReadProfileString(path, u"user", u"name", u""), u"a");
    // The original lines must still open the file, unchanged.
    EXPECT_EQ(ReadBytes(path).rfind("; shared\n[user]\nname=a\n", 0), 0u);
}

// What ListProfileEntries lists is exactly what reads find, and ProfileBytesOf writes it back
// so that reads find the same values again.
TEST(ProfileFile, EntriesAreWhatReadsFindAndSurviveRewriting)
{
    // A string holding one NUL, spliced into rows where a literal would end early.
    const std::string nul(1, '\0');
    struct Case {
        const char* what;
        std::string contents;
        std::vector<std::string> expected;  // "section/key=value" in file order
    };
    const Case cases[] = {
            {"plain", "; c\n[a]\nk=1\n[b]\nk=2\n", {"a/k=1", "b/k=2"}},
            {"first key and first section win", "[a]\nk=1\nK=2\n[A]\nx=3\n", {"a/k=1"}},
            {"keys outside a section and comments", "k=0\n[a]\n;k=1\nk=2\n", {"a/k=2"}},
            {"no '='", "[a]\nk\n", {"a/k="}},
            {"empty key name", "[a]\n=1\nk=2\n", {"a/k=2"}},
            {"quotes and blanks", "[a]\nq=\" v \"\nw=\"\"x\"\"\nb=  y  \n", {"a/q= v ", "a/w=\"x\"", "a/b=y"}},
            {"NUL in a value", "[a]\nk=v" + nul + "w\nx=1\n", {"a/k=v", "a/x=1"}},
            {"NUL in a key name", "[a]\nk" + nul + "=1\nx=2\n", {"a/x=2"}},
            {"NUL in a section name", "[a" + nul + "]\nk=1\n[b]\nk=2\n", {"b/k=2"}},
            {"line without ']' stays in its section", "[a]\n[b\nk=1\n", {"a/[b=", "a/k=1"}},
            {"names that are not UTF-8", "[\xF2\xD2]\nk=1\n[a]\n\xFF=2\nk=3\n", {"a/k=3"}},
            {"inner line break in a value", "[a]\nk=x\ry\n", {"a/k=x\ry"}},
            {"UTF-16", Utf16LeFile(u"[\u7528]\r\nk=\u4E2D\r\n"), {"\xE7\x94\xA8/k=\xE4\xB8\xAD"}},
    };
    for (const Case& c : cases) {
        const std::vector<ProfileEntry> entries = ListProfileEntries(c.contents);
        std::vector<std::string> listed;
        for (const ProfileEntry& e : entries) {
            listed.push_back(WideToUtf8(e.section) + "/" + WideToUtf8(e.key) + "=" + WideToUtf8(e.value));
            // Each listed entry is read back from the original bytes, so the list can hold nothing
            // a read would not find.
            EXPECT_EQ(ReadProfileStringFromBytes(c.contents, e.section, e.key, u"none"), e.value) << c.what;
        }
        EXPECT_EQ(listed, c.expected) << c.what;
        // The header passed in must be the first thing in the output.
        const std::string rewritten = ProfileBytesOf("; header\n", entries);
        EXPECT_EQ(rewritten.rfind("; header\n", 0), 0u) << c.what;
        for (const ProfileEntry& e : entries) {
            // Entries that could not be stored are skipped. For example, the key "[b" starts with
            // '[', and the value "x\ry" holds a line break.
            if (IsStorableProfileEntry(e.section, e.key, e.value)) {
                EXPECT_EQ(ReadProfileStringFromBytes(rewritten, e.section, e.key, u"none"), e.value) << c.what;
            }
        }
    }
}

TEST(ProfileFile, FindTellsAMissingKeyFromAnEmptyValue)
{
    TempDir dir;
    const std::string path = dir.File("a.ini");
    WriteBytes(path, "[a]\nempty=\n");
    // A found empty value comes back as an empty string rather than nullopt, which a
    // default-taking read cannot tell apart from a missing key.
    EXPECT_EQ(FindProfileString(path, u"a", u"empty"), std::optional<std::u16string>(u""));
    EXPECT_EQ(FindProfileString(path, u"a", u"missing"), std::nullopt);
    EXPECT_EQ(FindProfileString(path, u"b", u"empty"), std::nullopt);
    EXPECT_EQ(FindProfileString(dir.File("missing.ini"), u"a", u"empty"), std::nullopt);
}

// A file without write permission is never replaced, not even by root, whose rename would
// otherwise succeed in a writable folder.
TEST(ProfileFile, ReadOnlyFileIsNotReplaced)
{
    // Every mode here lacks the owner's write bit. Some also allow running, to show that only the
    // write bit matters.
    for (const mode_t mode : {0444, 0400, 0500, 0555}) {
        TempDir dir;
        const std::string path = dir.File("config.ini");
        const std::string before = "[a]\nk=1\n";
        WriteBytes(path, before);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        std::string error;
        EXPECT_FALSE(WriteProfileString(path, u"a", u"k", u"2", &error)) << std::oct << mode;
        // The exact text: "cannot write", the path, then the system's reason.
        EXPECT_EQ(error, "cannot write " + path + ": Permission denied");
        EXPECT_FALSE(DeleteProfileKey(path, u"a", u"k"));
        EXPECT_EQ(ReadBytes(path), before);
        // The lock file must not exist either, so the refusal happens before anything is created
        // beside the file.
        EXPECT_FALSE(std::filesystem::exists(path + ".lock")) << "nothing is made beside it";
    }
}

}  // namespace
