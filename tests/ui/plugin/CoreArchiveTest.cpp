// The core component archive as the build leaves it in build/core, and the packer that
// writes it: the version folder at the top level with the plug-in, the runtime placeholder
// and the Core folder; LZMA2 that the client's own unpacker reads; a sha256sum-style digest.
#include <archive.h>
#include <archive_entry.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "CorePacker.h"
#include "archive/Archive.h"

namespace fs = std::filesystem;

namespace {

// Lets the reader be freed by unique_ptr on every return path, including the early failures below.
struct ArchiveReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

// Entry name (without a trailing '/') -> whether it is a folder; false when unreadable.
bool ListArchive(const std::string& path, std::map<std::string, bool>& entries, std::string& methods)
{
    std::unique_ptr<archive, ArchiveReadDeleter> reader(archive_read_new());
    // Only 7-Zip is enabled, so an archive in any other format fails to open and the listing
    // reports false.
    archive_read_support_format_7zip(reader.get());
    if (archive_read_open_filename(reader.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) {
        return false;
    }
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        std::string name = archive_entry_pathname(entry);
        // Folder entries may be stored with a trailing slash; stripping it lets "7/" and "7"
        // compare as the same key.
        while (!name.empty() && name.back() == '/') {
            name.pop_back();
        }
        // A duplicate name overwrites its earlier entry, so the last header read decides whether
        // it counts as a folder.
        entries[name] = archive_entry_filetype(entry) == AE_IFDIR;
        // Reading the data proves the compression is one this library can undo.
        if (archive_read_data_skip(reader.get()) != ARCHIVE_OK) {
            return false;
        }
    }
    methods = archive_format_name(reader.get());
    // The loop stops on any status other than ARCHIVE_OK, so a warning or error ends the listing
    // as a failure; only reaching EOF counts as a complete read.
    return status == ARCHIVE_EOF;
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Hashes the whole file in memory; GLib returns the digest as lowercase hex, the form sha256sum
// prints.
std::string Sha256Of(const std::string& path)
{
    std::string data = ReadText(path);
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(data.data()), static_cast<gssize>(data.size()));
    std::string hex = g_checksum_get_string(checksum);
    g_checksum_free(checksum);
    return hex;
}

// g_mkdtemp fills in the X's in place and creates the folder; the trailing slash lets callers
// append names directly.
std::string TempFolder()
{
    char pattern[] = "/tmp/core-archive-XXXXXX";
    return std::string(g_mkdtemp(pattern)) + "/";
}

// Widens byte by byte, which is correct only for ASCII input such as the build's paths.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

class TempDir {
public:
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    const std::string path = TempFolder();
};

TEST(CoreArchive, HoldsTheVersionFolderAtItsTopLevel)
{
    const std::string version = KELP_CORE_VERSION;
    std::map<std::string, bool> entries;
    std::string format;
    ASSERT_TRUE(ListArchive(KELP_CORE_ARCHIVE, entries, format)) << KELP_CORE_ARCHIVE;
    const std::map<std::string, bool> expected = {
            {version, true},           {version + "/PluginWeb.so", false}, {version + "/cef_render", false},
            {version + "/Core", true}, {version + "/Core/README", false},
    };
    EXPECT_EQ(entries, expected);
}

TEST(CoreArchive, DigestFileMatchesInSha256sumFormat)
{
    const std::string archivePath = KELP_CORE_ARCHIVE;
    // The digest line is the hex, two spaces, the bare file name and a newline, for example "<hex>
    // core-49.7z\n".
    const std::string expected = Sha256Of(archivePath) + "  " + fs::path(archivePath).filename().string() + "\n";
    EXPECT_EQ(ReadText(archivePath + ".sha256"), expected);
    EXPECT_EQ(fs::path(archivePath).filename().string(), "core-" + std::string(KELP_CORE_VERSION) + ".7z");
}

TEST(CoreArchive, TheClientsUnpackerRestoresTheRuntime)
{
    TempDir target;
    ASSERT_TRUE(Extract7zArchive(Wide(KELP_CORE_ARCHIVE), Wide(target.path)));
    // The unpacker recreates the version folder inside the target, so the runtime sits one level
    // below it.
    const std::string folder = target.path + KELP_CORE_VERSION + "/";
    std::string library = ReadText(folder + "PluginWeb.so");
    ASSERT_GT(library.size(), 4u);
    // The literal is split because "\x7fELF" would let the hex escape swallow the E; the four
    // bytes are the ELF magic.
    EXPECT_EQ(library.substr(0, 4), "\x7f"
                                    "ELF");
    EXPECT_TRUE(fs::is_regular_file(folder + "cef_render"));
    EXPECT_TRUE(fs::is_directory(folder + "Core"));
}

TEST(CorePacker, RefusesVersionNamesThatAreNotOneFolder)
{
    TempDir work;
    fs::create_directories(work.path + "stage/7");
    // Only "7" exists under stage: "missing" names no folder, and the other four are not a single
    // folder name.
    for (const char* version : {"", "a/b", "..", ".", "missing"}) {
        std::string error;
        EXPECT_FALSE(PackCoreComponent(work.path + "out.7z", work.path + "stage", version, error)) << version;
        EXPECT_FALSE(error.empty()) << version;
        // A refused version must leave no archive behind.
        EXPECT_FALSE(fs::exists(work.path + "out.7z")) << version;
    }
}

TEST(CorePacker, RefusesLinksAndLeavesNoArchive)
{
    TempDir work;
    fs::create_directories(work.path + "stage/7");
    // A link to a file outside the stage must be refused rather than followed into the archive.
    fs::create_symlink("/etc/passwd", work.path + "stage/7/link");
    std::string error;
    EXPECT_FALSE(PackCoreComponent(work.path + "out.7z", work.path + "stage", "7", error));
    EXPECT_NE(error.find("link"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(work.path + "out.7z"));
    // No partly written file may remain under the .part name either, nor a digest.
    EXPECT_FALSE(fs::exists(work.path + "out.7z.part"));
    EXPECT_FALSE(fs::exists(work.path + "out.7z.sha256"));
}

TEST(CorePacker, PacksNestedFoldersAndEmptyOnes)
{
    TempDir work;
    fs::create_directories(work.path + "stage/50/Core/sub");
    // An empty folder must still get its own entry.
    fs::create_directories(work.path + "stage/50/empty");
    // 100000 bytes of one letter; skipping them during listing makes the reader decompress them.
    std::ofstream(work.path + "stage/50/Core/sub/data.bin") << std::string(100000, 'x');
    std::string error;
    // The out folder does not exist yet; the packer has to create it.
    ASSERT_TRUE(PackCoreComponent(work.path + "out/core-50.7z", work.path + "stage", "50", error)) << error;
    std::map<std::string, bool> entries;
    std::string format;
    ASSERT_TRUE(ListArchive(work.path + "out/core-50.7z", entries, format));
    const std::map<std::string, bool> expected = {
            {"50", true}, {"50/Core", true}, {"50/Core/sub", true}, {"50/Core/sub/data.bin", false}, {"50/empty", true},
    };
    EXPECT_EQ(entries, expected);
    // The digest line names only the file, not the out/ path.
    EXPECT_EQ(ReadText(work.path + "out/core-50.7z.sha256"), Sha256Of(work.path + "out/core-50.7z") + "  core-50.7z\n");
}

}  // namespace
