#include "archive/Archive.h"
#include "archive/ArchivePaths.h"
#include "util/Text.h"

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <map>
#include <thread>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Item {
    enum Kind { kFile, kDir, kLink } kind;
    std::string path;
    std::string data;  // file content or link target
};

// Writes items into a new archive with libarchive: 7z (LZMA2) unless told otherwise.
void WriteArchive(const fs::path& file, const std::vector<Item>& items, bool zip = false)
{
    // libarchive's writer converts names through the locale's character set; the reader under
    // test must cope with whatever locale the process has, so only the writer gets UTF-8.
    static const locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", locale_t(0));
    const locale_t previous = uselocale(utf8);
    struct Restore {
        locale_t previous;
        ~Restore() { uselocale(previous); }
    } restore{previous};
    archive* a = archive_write_new();
    if (zip) {
        archive_write_set_format_zip(a);
    } else {
        archive_write_set_format_7zip(a);
        archive_write_set_format_option(a, "7zip", "compression", "lzma2");
    }
    ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK);
    for (const Item& item : items) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, item.path.c_str());
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (item.kind) {
        case Item::kFile:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
            break;
        case Item::kDir:
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
            break;
        case Item::kLink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
            archive_entry_set_symlink_utf8(entry, item.data.c_str());
            break;
        }
        ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << item.path;
        if (item.kind == Item::kFile)
            archive_write_data(a, item.data.data(), item.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& file, std::string_view bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool Extract(const fs::path& archivePath, const fs::path& destination)
{
    return Extract7zArchive(Utf8ToWide(archivePath.string()), Utf8ToWide(destination.string()));
}

bool Shell(const std::string& command) { return system(command.c_str()) == 0; }

// Every way an archive can be unpacked (KELP_UNPACK_ROUTE): each keeps the same rules. Small
// test archives would otherwise all take the route their sizes pick.
constexpr const char* kEveryRoute[] = {"libarchive", "liblzma", "one-thread", "every-core"};
// The routes through 7-Zip's library, which read every method of the 7z tool.
constexpr const char* kSevenZipRoutes[] = {"one-thread", "every-core"};

// Names the route for the scope.
class ScopedRoute {
public:
    explicit ScopedRoute(const char* route) { setenv("KELP_UNPACK_ROUTE", route, 1); }
    ~ScopedRoute() { unsetenv("KELP_UNPACK_ROUTE"); }
    ScopedRoute(const ScopedRoute&) = delete;
    ScopedRoute& operator=(const ScopedRoute&) = delete;
};
bool Have7zTool() { return Shell("command -v 7z >/dev/null 2>&1"); }

// What a tree holds, entry by entry: kind, link target or file content (its size and hash,
// to keep failure messages short), whether the owner may run it.
std::map<std::string, std::string> Tree(const fs::path& top)
{
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top)) {
        const std::string name = entry.path().lexically_relative(top).string();
        const fs::file_status status = entry.symlink_status();
        if (fs::is_symlink(status))
            entries[name] = "link " + fs::read_symlink(entry.path()).string();
        else if (fs::is_directory(status))
            entries[name] = "dir";
        else {
            const std::string data = ReadFile(entry.path());
            entries[name] =
                    std::string((status.permissions() & fs::perms::owner_exec) != fs::perms::none ? "exe " : "file ") +
                    std::to_string(data.size()) + " " + std::to_string(std::hash<std::string>()(data));
        }
    }
    return entries;
}

class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = fs::temp_directory_path() / ("kelp-archive-" + std::to_string(getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
};

TEST_F(ArchiveTest, NestedFoldersIntoANewDestination)
{
    const std::string big(200000, 'z');
    WriteArchive(root_ / "a.7z", {{Item::kDir, "a", ""},
                                  {Item::kDir, "a/b", ""},
                                  {Item::kFile, "a/b/c.txt", "deep"},
                                  {Item::kFile, "a/d.bin", big},
                                  {Item::kFile, "top.txt", "top"},
                                  {Item::kDir, "empty", ""},
                                  {Item::kFile, "数据/文件.txt", "wide"},
                                  {Item::kFile, "lib/libx.so.1", "elf"},
                                  {Item::kLink, "lib/libx.so", "libx.so.1"}});
    const fs::path destination = root_ / "new" / "dest";
    ASSERT_TRUE(Extract(root_ / "a.7z", destination));
    EXPECT_EQ(ReadFile(destination / "a/b/c.txt"), "deep");
    EXPECT_EQ(ReadFile(destination / "a/d.bin"), big);
    EXPECT_EQ(ReadFile(destination / "top.txt"), "top");
    EXPECT_TRUE(fs::is_directory(destination / "empty"));
    EXPECT_EQ(ReadFile(destination / "数据/文件.txt"), "wide");
    EXPECT_EQ(fs::read_symlink(destination / "lib/libx.so"), "libx.so.1");
    EXPECT_EQ(ReadFile(destination / "lib/libx.so"), "elf");
}

TEST_F(ArchiveTest, ACancelledUnpackingStopsWithFalse)
{
    WriteArchive(root_ / "a.7z", {{Item::kFile, "a.txt", "one"}, {Item::kFile, "b.txt", "two"}});
    const std::atomic<bool> cancel{true};
    EXPECT_FALSE(
            Extract7zArchive(Utf8ToWide((root_ / "a.7z").string()), Utf8ToWide((root_ / "dest").string()), &cancel));
    EXPECT_FALSE(fs::exists(root_ / "dest" / "a.txt"));
}

TEST_F(ArchiveTest, ExtractingAgainReplacesFiles)
{
    WriteArchive(root_ / "a.7z", {{Item::kFile, "dir/x.txt", "original"}, {Item::kLink, "dir/l", "x.txt"}});
    const fs::path destination = root_ / "dest";
    ASSERT_TRUE(Extract(root_ / "a.7z", destination));
    WriteFile(destination / "dir/x.txt", "changed and longer than before");
    fs::remove(destination / "dir/l");
    fs::create_symlink("/etc/hostname", destination / "dir/l");
    ASSERT_TRUE(Extract(root_ / "a.7z", destination));
    EXPECT_EQ(ReadFile(destination / "dir/x.txt"), "original");
    EXPECT_EQ(fs::read_symlink(destination / "dir/l"), "x.txt");
}

TEST_F(ArchiveTest, ItemsLeavingTheDestinationAreRefused)
{
    const std::string outside = (root_ / "outside").string();
    struct Case {
        const char* name;
        std::vector<Item> bad;
    };
    const std::vector<Case> cases = {
            {"absolute", {{Item::kFile, outside + "/abs.txt", "x"}}},
            {"dotdot", {{Item::kFile, "../outside/up.txt", "x"}}},
            {"inner dotdot", {{Item::kFile, "a/../../outside/up.txt", "x"}}},
            {"absolute link", {{Item::kLink, "l", outside}}},
            {"climbing link", {{Item::kLink, "a/l", "../../outside"}}},
            {"write through outer link", {{Item::kLink, "l", "../outside"}, {Item::kFile, "l/evil.txt", "x"}}},
            // Each link looks inside on its own; together b is the destination's parent.
            {"chained links",
             {{Item::kLink, "a", "."}, {Item::kLink, "b", "a/.."}, {Item::kFile, "b/outside/evil.txt", "x"}}},
            {"dotdot that stays inside", {{Item::kLink, "d/l", "../good.txt"}}},
    };
    for (const char* route : kEveryRoute)
        for (const Case& c : cases) {
            SCOPED_TRACE(route);
            const ScopedRoute scoped(route);
            fs::remove_all(root_ / "dest");
            fs::remove_all(root_ / "outside");
            fs::create_directories(root_ / "outside");
            std::vector<Item> items = {{Item::kFile, "good.txt", "good"}};
            items.insert(items.end(), c.bad.begin(), c.bad.end());
            WriteArchive(root_ / "bad.7z", items);
            EXPECT_FALSE(Extract(root_ / "bad.7z", root_ / "dest")) << c.name;
            EXPECT_EQ(ReadFile(root_ / "dest/good.txt"), "good") << c.name;
            EXPECT_TRUE(fs::is_empty(root_ / "outside")) << c.name;
        }
}

TEST_F(ArchiveTest, LinksOnDiskAreNotWrittenThrough)
{
    // A link already in the destination (or one the archive made earlier) is replaced by a
    // real folder rather than followed.
    WriteArchive(root_ / "a.7z", {{Item::kFile, "l/x.txt", "x"},
                                  {Item::kDir, "real", ""},
                                  {Item::kLink, "m", "real"},
                                  {Item::kFile, "m/y.txt", "y"}});
    for (const char* route : kEveryRoute) {
        SCOPED_TRACE(route);
        const ScopedRoute scoped(route);
        fs::remove_all(root_ / "outside");
        fs::remove_all(root_ / "dest");
        fs::create_directories(root_ / "outside");
        fs::create_directories(root_ / "dest");
        fs::create_directory_symlink(root_ / "outside", root_ / "dest/l");
        EXPECT_TRUE(Extract(root_ / "a.7z", root_ / "dest"));
        EXPECT_TRUE(fs::is_empty(root_ / "outside"));
        EXPECT_EQ(ReadFile(root_ / "dest/l/x.txt"), "x");
        EXPECT_FALSE(fs::is_symlink(root_ / "dest/l"));
        EXPECT_EQ(ReadFile(root_ / "dest/m/y.txt"), "y");
        EXPECT_TRUE(fs::is_empty(root_ / "dest/real"));
    }
}

TEST_F(ArchiveTest, BadInputsGiveFalse)
{
    WriteArchive(root_ / "good.7z", {{Item::kFile, "f.bin", std::string(300000, 'q')}, {Item::kFile, "g", "g"}});
    const std::string good = ReadFile(root_ / "good.7z");
    WriteFile(root_ / "truncated.7z", std::string_view(good).substr(0, good.size() / 2));
    std::string damaged = good;
    damaged[40] = static_cast<char>(damaged[40] ^ 0x55);  // inside the packed data, after the 32-byte start header
    WriteFile(root_ / "damaged.7z", damaged);
    WriteFile(root_ / "page.7z", "<html><body>404 Not Found</body></html>\n");
    WriteFile(root_ / "empty.7z", "");
    WriteArchive(root_ / "zip.7z", {{Item::kFile, "f.txt", "zip"}}, true);
    const char* cases[] = {"truncated.7z", "damaged.7z", "page.7z", "empty.7z", "zip.7z", "missing.7z"};
    for (const char* name : cases) {
        const fs::path destination = root_ / (std::string("dest-") + name);
        EXPECT_FALSE(Extract(root_ / name, destination)) << name;
    }
    // A file that is no archive at all leaves the destination untouched; damaged data leaves
    // no file that passes for a whole one.
    for (const char* name : {"dest-truncated.7z", "dest-page.7z", "dest-empty.7z", "dest-zip.7z", "dest-missing.7z"})
        EXPECT_FALSE(fs::exists(root_ / name)) << name;
    EXPECT_FALSE(fs::exists(root_ / "dest-damaged.7z/f.bin") &&
                 ReadFile(root_ / "dest-damaged.7z/f.bin") != std::string(300000, 'q'));
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 7)
            << "nothing beside the archives";
}

// Bytes that did not compress are stored in the LZMA2 stream as they are, so a damaged one
// decodes without complaint: only the item's CRC shows it. Every route refuses the item.
TEST_F(ArchiveTest, DamagedStoredBytesAreCaughtByTheirChecksum)
{
    std::string noise;
    for (uint32_t x = 3, i = 0; i < 300000; ++i) {
        x = x * 1103515245 + 12345;
        noise += static_cast<char>(x >> 24);
    }
    WriteArchive(root_ / "a.7z", {{Item::kFile, "noise.bin", noise}});
    std::string damaged = ReadFile(root_ / "a.7z");
    // The signature header (32 bytes), the first chunk's header (3), then its stored bytes.
    ASSERT_EQ(damaged[32], '\x01') << "the stream starts with a stored chunk";
    damaged[32 + 3 + 1000] = static_cast<char>(damaged[32 + 3 + 1000] ^ 0x20);
    WriteFile(root_ / "a.7z", damaged);
    for (const char* route : kEveryRoute) {
        SCOPED_TRACE(route);
        const ScopedRoute scoped(route);
        fs::remove_all(root_ / "dest");
        EXPECT_FALSE(Extract(root_ / "a.7z", root_ / "dest"));
        EXPECT_FALSE(fs::exists(root_ / "dest/noise.bin") && ReadFile(root_ / "dest/noise.bin") != noise);
    }
}

TEST_F(ArchiveTest, EncryptedArchiveGivesFalse)
{
    if (system("command -v 7z >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "the 7z tool makes the encrypted archive";
    WriteFile(root_ / "secret.txt", "secret");
    for (const char* headers : {"-mhe=off", "-mhe=on"}) {
        fs::remove(root_ / "enc.7z");
        const std::string command =
                "cd '" + root_.string() + "' && 7z a -bd -pPassword " + headers + " enc.7z secret.txt >/dev/null 2>&1";
        ASSERT_EQ(system(command.c_str()), 0);
        EXPECT_FALSE(Extract(root_ / "enc.7z", root_ / "dest")) << headers;
        EXPECT_FALSE(fs::exists(root_ / "dest/secret.txt") && ReadFile(root_ / "dest/secret.txt") == "secret");
    }
}

TEST_F(ArchiveTest, EmptyArgumentsGiveFalse)
{
    EXPECT_FALSE(Extract7zArchive(u"", Utf8ToWide(root_.string())));
    WriteArchive(root_ / "a.7z", {{Item::kFile, "f", "f"}});
    EXPECT_FALSE(Extract7zArchive(Utf8ToWide((root_ / "a.7z").string()), u""));
}

}  // namespace

namespace {

// Every kind of 7z that the 7z tool writes without a password unpacks to what 7z x gives.
TEST_F(ArchiveTest, EveryMethodOf7zUnpacksLike7zItself)
{
    if (!Have7zTool())
        GTEST_SKIP() << "the 7z tool makes the archives";
    // Text that compresses, bytes that do not, a real program for the branch filters, empty
    // files and folders, a link, a wide name, an executable bit.
    const fs::path source = root_ / "source";
    fs::create_directories(source / "bin");
    fs::create_directories(source / "empty/inner");
    fs::create_directories(source / "数据");
    std::string text, noise;
    for (int i = 0; i < 20000; ++i)
        text += "line " + std::to_string(i * 7919 % 100003) + " of the text\n";
    for (uint32_t x = 1, i = 0; i < 200000; ++i) {
        x = x * 1103515245 + 12345;
        noise += static_cast<char>(x >> 24);
    }
    WriteFile(source / "text.txt", text);
    WriteFile(source / "noise.bin", noise);
    WriteFile(source / "bin/empty.dat", "");
    WriteFile(source / "数据/文件.txt", "wide");
    WriteFile(source / "bin/run.sh", "#!/bin/sh\necho run\n");
    fs::permissions(source / "bin/run.sh", fs::perms(0755));
    fs::copy_file("/bin/true", source / "bin/true");
    fs::create_symlink("run.sh", source / "bin/run");

    const char* cases[] = {
            "-m0=LZMA",
            "-m0=LZMA2 -mmt=1",
            "-m0=LZMA2:d=64k:c=64k -mmt=2",  // many blocks, decoded side by side
            "-m0=PPMd",
            "-m0=PPMd -mf=BCJ",
            "-m0=LZMA -mf=BCJ2",
            "-m0=LZMA2 -mf=ARM64",
            "-m0=LZMA2 -mf=Delta:4",
            "-m0=BZip2",
            "-m0=Deflate",
            "-m0=Copy",
            "-m0=LZMA2 -ms=off",
            "-m0=LZMA2 -ms=2f",
            "-m0=LZMA2 -mhc=off",
            "-mx=9",
    };
    for (const char* options : cases) {
        SCOPED_TRACE(options);
        fs::remove_all(root_ / "a.7z");
        fs::remove_all(root_ / "theirs");
        ASSERT_TRUE(Shell("cd '" + source.string() + "' && 7z a -t7z -bd -snl " + options + " ../a.7z . >/dev/null"));
        ASSERT_TRUE(Shell("7z x -bd -y -snld '-o" + (root_ / "theirs").string() + "' '" + (root_ / "a.7z").string() +
                          "' >/dev/null"));
        const auto theirs = Tree(root_ / "theirs");
        EXPECT_EQ(theirs.size(), 11u);
        // The route the archive picks, each of 7-Zip's, and decoding here (which hands what is
        // not LZMA2 to 7-Zip's library).
        for (const char* route : {"", "one-thread", "every-core", "liblzma"}) {
            SCOPED_TRACE(route);
            const ScopedRoute scoped(route);
            fs::remove_all(root_ / "ours");
            ASSERT_TRUE(Extract(root_ / "a.7z", root_ / "ours"));
            EXPECT_EQ(Tree(root_ / "ours"), theirs);
        }
    }
}

// Without a usable 7-Zip library (none there, or one of another interface layout whose every
// entry point but GetModuleProp aborts) the unpacking goes on through libarchive, which reads
// LZMA2.
TEST_F(ArchiveTest, WithoutAUsableLibraryTheUnpackingFallsBack)
{
    WriteArchive(root_ / "a.7z", {{Item::kFile, "d/f.txt", "fallback"}, {Item::kLink, "d/l", "f.txt"}});
    const std::string missing = (root_ / "no/7z.so").string();
    for (const std::string& library :
         {missing, std::string(KELP_TEST_7Z_WITHOUT_MODULE_PROP), std::string(KELP_TEST_7Z_VIRTUAL_DESTRUCTOR)}) {
        SCOPED_TRACE(library);
        fs::remove_all(root_ / "dest");
        setenv("KELP_7Z_LIBRARY", library.c_str(), 1);
        const bool written = Extract(root_ / "a.7z", root_ / "dest");
        unsetenv("KELP_7Z_LIBRARY");
        ASSERT_TRUE(written);
        EXPECT_EQ(ReadFile(root_ / "dest/d/f.txt"), "fallback");
        EXPECT_EQ(fs::read_symlink(root_ / "dest/d/l"), "f.txt");
    }
}

// The descriptors this process has open now.
size_t OpenDescriptors()
{
    size_t count = 0;
    for ([[maybe_unused]] const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Lowers the soft limit of open descriptors for the scope.
class ScopedDescriptorLimit {
public:
    explicit ScopedDescriptorLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_NOFILE, &before_);
        rlimit lowered = before_;
        lowered.rlim_cur = limit;
        ok_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~ScopedDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &before_); }
    ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
    ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;
    bool Ok() const { return ok_; }

private:
    rlimit before_{};
    bool ok_ = false;
};

// Folders nest at most kMaxItemDepth deep: the deepest allowed unpack with descriptors to
// spare, and an item nested hundreds deep is refused whole, without a folder of it made,
// while the items after it are still written. Both ways of unpacking follow the rule.
TEST_F(ArchiveTest, NestingIsBoundedAndTheDeepestAllowedUseFewDescriptors)
{
    const auto nested = [](const std::string& folder, size_t levels) {
        std::string path;
        for (size_t i = 0; i < levels; ++i)
            path += folder + "/";
        return path;
    };
    const std::string deepest = nested("d", kMaxItemDepth - 1);
    const std::string tooDeep = nested("e", 400);
    WriteArchive(root_ / "a.7z", {{Item::kFile, "top.txt", "top"},
                                  {Item::kFile, deepest + "deepest.txt", "bottom"},
                                  {Item::kLink, deepest + "link", "deepest.txt"},
                                  {Item::kFile, tooDeep + "too-deep.txt", "refused"},
                                  {Item::kFile, nested("d", kMaxItemDepth) + "too-deep.txt", "refused"},
                                  {Item::kFile, "z-last.txt", "last"}});
    struct Route {
        const char* name;  // KELP_UNPACK_ROUTE
        const char* library;  // KELP_7Z_LIBRARY; null: the system's own, when usable
    };
    const std::string missing = (root_ / "no/7z.so").string();
    const Route routes[] = {
            {"one-thread", nullptr}, {"every-core", nullptr}, {"liblzma", nullptr}, {"libarchive", nullptr},
            {"libarchive", missing.c_str()}};
    for (const Route& route : routes) {
        SCOPED_TRACE(std::string(route.name) + (route.library ? " without a library" : ""));
        const ScopedRoute scoped(route.name);
        fs::remove_all(root_ / "dest");
        if (route.library)
            setenv("KELP_7Z_LIBRARY", route.library, 1);
        bool written = true;
        {
            ScopedDescriptorLimit limit(OpenDescriptors() + kMaxItemDepth + 64);
            ASSERT_TRUE(limit.Ok());
            written = Extract(root_ / "a.7z", root_ / "dest");
        }
        unsetenv("KELP_7Z_LIBRARY");
        EXPECT_FALSE(written) << "an item was refused";
        EXPECT_EQ(ReadFile(root_ / "dest/top.txt"), "top");
        EXPECT_EQ(ReadFile(root_ / "dest" / (deepest + "deepest.txt")), "bottom");
        std::error_code error;
        EXPECT_EQ(fs::read_symlink(root_ / "dest" / (deepest + "link"), error), "deepest.txt");
        EXPECT_FALSE(fs::exists(root_ / "dest/e")) << "a folder of the refused item was made";
        EXPECT_FALSE(fs::exists(root_ / "dest" / nested("d", kMaxItemDepth)));
        EXPECT_EQ(ReadFile(root_ / "dest/z-last.txt"), "last");
    }
}

// A cancel while the data streams in stops the unpacking before the rest is written.
TEST_F(ArchiveTest, ACancelDuringTheDataStops)
{
    if (!Have7zTool())
        GTEST_SKIP() << "the 7z tool makes the archive";
    fs::create_directories(root_ / "source");
    WriteFile(root_ / "source/a-first.txt", "first");
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += std::to_string(i * 2654435761u) + " words of a slow text\n";
    for (const char* name : {"b.txt", "c.txt", "z-last.txt"})
        WriteFile(root_ / "source" / name, text + name);
    // PPMd decodes slowly, so the rest takes long after the first file.
    ASSERT_TRUE(Shell("cd '" + (root_ / "source").string() + "' && 7z a -bd -m0=PPMd:o=32 ../a.7z . >/dev/null"));
    for (const char* route : kSevenZipRoutes) {
        SCOPED_TRACE(route);
        const ScopedRoute scoped(route);
        fs::remove_all(root_ / "dest");
        std::atomic<bool> cancel{false};
        std::atomic<bool> done{false};
        std::thread watcher([&] {
            while (!done && !fs::exists(root_ / "dest/a-first.txt"))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            cancel = true;
        });
        const bool written =
                Extract7zArchive(Utf8ToWide((root_ / "a.7z").string()), Utf8ToWide((root_ / "dest").string()), &cancel);
        done = true;
        watcher.join();
        EXPECT_FALSE(written);
        EXPECT_FALSE(fs::exists(root_ / "dest/z-last.txt"));
    }
}

// A write that fails (the file size limit stands in for a full disk) ends the unpacking with
// false on every route, and the item it cut short is not left to pass for a whole one.
TEST_F(ArchiveTest, AFailedWriteLeavesNoItemCutShort)
{
    std::string noise;
    for (uint32_t x = 7, i = 0; i < 3000000; ++i) {
        x = x * 1103515245 + 12345;
        noise += static_cast<char>(x >> 24);
    }
    WriteArchive(root_ / "a.7z", {{Item::kFile, "a-small.txt", "small"}, {Item::kFile, "b-big.bin", noise}});
    // The kernel refuses the write past the limit instead of ending the process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    for (const char* route : kEveryRoute) {
        SCOPED_TRACE(route);
        const ScopedRoute scoped(route);
        fs::remove_all(root_ / "dest");
        rlimit before{};
        getrlimit(RLIMIT_FSIZE, &before);
        rlimit limited = before;
        limited.rlim_cur = 1 << 20;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        const bool written = Extract(root_ / "a.7z", root_ / "dest");
        setrlimit(RLIMIT_FSIZE, &before);
        EXPECT_FALSE(written);
        EXPECT_EQ(ReadFile(root_ / "dest/a-small.txt"), "small");
        std::error_code error;
        EXPECT_FALSE(fs::exists(root_ / "dest/b-big.bin"))
                << fs::file_size(root_ / "dest/b-big.bin", error) << " bytes";
    }
    std::signal(SIGXFSZ, previousHandler);
}

}  // namespace
