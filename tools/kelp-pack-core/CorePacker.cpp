/*
 * Builds the core component archive in three stages: CollectItems walks root/versionFolder without
 * following links and sorts the entries by archive name, WriteArchive streams each entry through
 * WriteItem into a libarchive 7z writer, and PackCoreComponent ties them together around a
 * temporary ".part" file. The archive is hashed under its temporary name, renamed into place, and
 * only then is the checksum file written, itself through a ".part" file and a rename. Each step
 * reports failure through the shared error string and returns false at the first problem.
 */
#include "CorePacker.h"

#include <archive.h>
#include <archive_entry.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

// These deleters release each libarchive writer, entry and stdio file on every early return below.
struct ArchiveWriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
using ArchiveWriter = std::unique_ptr<archive, ArchiveWriteDeleter>;

struct EntryDeleter {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using Entry = std::unique_ptr<archive_entry, EntryDeleter>;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// One item to pack: its name inside the archive and where it lies now.
struct Item {
    std::string name;
    fs::path source;
    // True for directories, for which WriteItem writes only a header and no data.
    bool folder = false;
};

// Fills items with the top folder and every entry below it, each named "<versionFolder>/<relative
// path>" with forward slashes. symlink_status is used for the top and for each entry, so links are
// never followed; a link, device or socket ends the run with an error instead of being skipped.
bool CollectItems(const fs::path& root, const std::string& versionFolder, std::vector<Item>& items, std::string& error)
{
    fs::path top = root / versionFolder;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(top, ec))) {
        error = "not a folder: " + top.string();
        return false;
    }
    items.push_back({versionFolder, top, true});
    // Iteration errors are carried in ec instead of exceptions; the loop stops at the first one
    // and the check after the loop turns it into a message.
    for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
        fs::file_status status = it->symlink_status(ec);
        if (ec) {
            break;
        }
        std::string name = versionFolder + "/" + fs::relative(it->path(), top).generic_string();
        if (fs::is_directory(status)) {
            items.push_back({name, it->path(), true});
        } else if (fs::is_regular_file(status)) {
            items.push_back({name, it->path(), false});
        } else {
            error = "neither a file nor a folder: " + it->path().string();
            return false;
        }
    }
    if (ec) {
        error = "cannot read " + top.string() + ": " + ec.message();
        return false;
    }
    // Sorting by name puts each folder before its contents, because a folder's name is a prefix of
    // theirs: "v1" < "v1/a" < "v1/a/b".
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
    return true;
}

bool WriteItem(archive* writer, const Item& item, std::string& error)
{
    struct stat info;
    // stat supplies the modification time, the size and the owner execute bit; the size is
    // declared in the header ahead of the data.
    if (::stat(item.source.c_str(), &info) != 0) {
        error = "cannot read " + item.source.string() + ": " + std::strerror(errno);
        return false;
    }
    Entry entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), item.name.c_str());
    archive_entry_set_mtime(entry.get(), info.st_mtime, 0);
    if (item.folder) {
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        archive_entry_set_perm(entry.get(), 0755);
    } else {
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // Only the library needs to be executable; nothing else in the component is run.
        archive_entry_set_perm(entry.get(), (info.st_mode & S_IXUSR) ? 0755 : 0644);
        archive_entry_set_size(entry.get(), info.st_size);
    }
    if (archive_write_header(writer, entry.get()) != ARCHIVE_OK) {
        error = "cannot add " + item.name + ": " + archive_error_string(writer);
        return false;
    }
    // Folders carry no data, so nothing is opened for them.
    if (item.folder) {
        return true;
    }
    File file(std::fopen(item.source.c_str(), "rb"));
    if (!file) {
        error = "cannot open " + item.source.string() + ": " + std::strerror(errno);
        return false;
    }
    char buffer[64 * 1024];
    size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        // archive_write_data returns the count it accepted; anything short of read fails the whole
        // run.
        if (archive_write_data(writer, buffer, read) != static_cast<la_ssize_t>(read)) {
            error = "cannot write " + item.name + ": " + archive_error_string(writer);
            return false;
        }
    }
    // fread returning 0 means either end of file or an error; ferror tells them apart.
    if (std::ferror(file.get())) {
        error = "cannot read " + item.source.string();
        return false;
    }
    return true;
}

bool WriteArchive(const std::string& path, const std::vector<Item>& items, std::string& error)
{
    ArchiveWriter writer(archive_write_new());
    // LZMA2 without extra filters: the client's unpacker (libarchive) reads it everywhere.
    if (archive_write_set_format_7zip(writer.get()) != ARCHIVE_OK ||
        archive_write_set_format_option(writer.get(), "7zip", "compression", "lzma2") != ARCHIVE_OK) {
        error = std::string("cannot set up a 7z writer: ") + archive_error_string(writer.get());
        return false;
    }
    if (archive_write_open_filename(writer.get(), path.c_str()) != ARCHIVE_OK) {
        error = "cannot create " + path + ": " + archive_error_string(writer.get());
        return false;
    }
    // Items are written in the sorted order from CollectItems, so the archive lists its entries by
    // name.
    for (const Item& item : items) {
        if (!WriteItem(writer.get(), item, error)) {
            return false;
        }
    }
    // The 7z header is written on close; a failure here means a broken archive.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        error = "cannot finish " + path + ": " + archive_error_string(writer.get());
        return false;
    }
    return true;
}

// Writes text under a ".part" name and renames it over path, so path holds either its old contents
// or the complete new text; the inner block closes the file before the rename.
bool WriteTextFile(const std::string& path, const std::string& text, std::string& error)
{
    std::string temporary = path + ".part";
    {
        File file(std::fopen(temporary.c_str(), "wb"));
        if (!file || std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()) {
            error = "cannot write " + temporary;
            return false;
        }
        if (std::fflush(file.get()) != 0) {
            error = "cannot write " + temporary;
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + temporary + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string FileSha256Hex(const std::string& path)
{
    // An unopenable or unreadable file yields an empty string, which callers treat as failure; a
    // readable empty file still yields the 64-digit hash of no data.
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return {};
    }
    std::unique_ptr<GChecksum, void (*)(GChecksum*)> checksum(g_checksum_new(G_CHECKSUM_SHA256), &g_checksum_free);
    unsigned char buffer[64 * 1024];
    size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        g_checksum_update(checksum.get(), buffer, static_cast<gssize>(read));
    }
    if (std::ferror(file.get())) {
        return {};
    }
    // The returned std::string is built from the checksum's own buffer before checksum is freed.
    return g_checksum_get_string(checksum.get());
}

bool PackCoreComponent(const std::string& archivePath, const std::string& root, const std::string& versionFolder,
                       std::string& error)
{
    // Only a single plain name is accepted, so the archive has exactly one top-level folder;
    // "1.0/extra", "." and ".." fail here.
    if (versionFolder.empty() || versionFolder.find('/') != std::string::npos || versionFolder == "." ||
        versionFolder == "..") {
        error = "the version must be one plain folder name: " + versionFolder;
        return false;
    }
    std::vector<Item> items;
    if (!CollectItems(root, versionFolder, items, error)) {
        return false;
    }
    std::error_code ec;
    fs::path target(archivePath);
    // An error from create_directories is not reported here; a missing folder then shows up when
    // the archive is opened for writing.
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
    }
    std::string temporary = archivePath + ".part";
    if (!WriteArchive(temporary, items, error)) {
        std::remove(temporary.c_str());
        return false;
    }
    // The digest is taken from the temporary file before the rename, so it describes exactly the
    // bytes moved into place.
    std::string digest = FileSha256Hex(temporary);
    if (digest.empty()) {
        error = "cannot read back " + temporary;
        std::remove(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), archivePath.c_str()) != 0) {
        error = "cannot rename " + temporary + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    // Only the file name follows the hash, e.g. "<hex>  core.7z\n", so sha256sum -c run in the
    // archive's folder finds the file.
    return WriteTextFile(archivePath + ".sha256", digest + "  " + target.filename().string() + "\n", error);
}
