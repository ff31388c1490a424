#include "archive/Archive.h"

#include "archive/ArchivePaths.h"
#include "archive/SevenZipExtract.h"
#include "util/Text.h"

#include <archive.h>
#include <archive_entry.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ReadDeleter>;
using ArchiveWriter = std::unique_ptr<archive, WriteDeleter>;

// Item names in a 7z archive are UTF-16; libarchive turns them into the thread locale's
// character set and drops a name it cannot convert. Paths are UTF-8 on this system, so the
// extraction runs in a UTF-8 locale whatever the process's locale is (C, say).
class ScopedUtf8Locale {
public:
    ScopedUtf8Locale() : utf8_(newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0)))
    {
        if (utf8_)
            previous_ = uselocale(utf8_);
    }
    ~ScopedUtf8Locale()
    {
        if (utf8_) {
            uselocale(previous_);
            freelocale(utf8_);
        }
    }
    ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
    ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;

private:
    locale_t utf8_;
    locale_t previous_ = locale_t(0);
};

constexpr size_t kReadBlockSize = 1 << 20;

// libarchive's own guards against writing outside the destination: no "..", no writing
// through a symbolic link. Absolute item paths are refused before the destination is
// prefixed, and that prefix is free of links (realpath), so the link guard sees only the
// archive's own links. Existing files are unlinked and replaced; no owner, no set-id bits.
constexpr int kDiskFlags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_UNLINK | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                           ARCHIVE_EXTRACT_SECURE_SYMLINKS;

const char* PathnameOf(archive_entry* entry)
{
    const char* name = archive_entry_pathname_utf8(entry);
    return name ? name : archive_entry_pathname(entry);
}

// Points the entry below the destination; false when it must be refused.
bool PlaceEntry(archive_entry* entry, const std::string& destination)
{
    const char* name = PathnameOf(entry);
    if (!name || !*name || name[0] == '/' || HasDotDot(name) || PathDepth(name) > kMaxItemDepth)
        return false;
    if (archive_entry_filetype(entry) == AE_IFLNK) {
        const char* target = archive_entry_symlink_utf8(entry);
        if (!target)
            target = archive_entry_symlink(entry);
        if (!target || !IsSafeLinkTarget(target))
            return false;
    }
    if (const char* link = archive_entry_hardlink_utf8(entry); link && *link) {
        if (link[0] == '/' || HasDotDot(link) || PathDepth(link) > kMaxItemDepth)
            return false;
        archive_entry_copy_hardlink(entry, (destination + '/' + link).c_str());
    }
    archive_entry_copy_pathname(entry, (destination + '/' + name).c_str());
    return true;
}

bool Cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// Writes the items below the destination and remembers the one being written, so that an
// unpacking that ends early (cancelled, a broken stream, a failed write) leaves no item cut
// short. Written on the decoding thread, as bsdtar does: a writer thread of its own gained
// nothing measurable on two cores and cost a copy of every block, which the client's install
// pays for while the web engine starts on the same cores.
class DiskWriter {
public:
    explicit DiskWriter(ArchiveWriter out) : out_(std::move(out)) {}
    ~DiskWriter()
    {
        out_.reset();  // finishes and closes the item being written, if any
        if (!currentPath_.empty())
            unlink(currentPath_.c_str());
    }
    DiskWriter(const DiskWriter&) = delete;
    DiskWriter& operator=(const DiskWriter&) = delete;

    // Each returns false once a write has failed: the unpacking ends there.
    bool Header(archive_entry* entry)
    {
        headerRefused_ = archive_write_header(out_.get(), entry) < ARCHIVE_WARN;
        if (headerRefused_)
            allWritten_ = false;
        // Only a file the writer made may be removed later: a refused path can lead through a
        // link to somebody else's file.
        currentPath_ = headerRefused_ ? std::string() : std::string(archive_entry_pathname(entry));
        return true;
    }
    bool Data(const void* block, size_t size, int64_t offset)
    {
        return headerRefused_ || archive_write_data_block(out_.get(), block, size, offset) >= ARCHIVE_OK;
    }
    bool FinishEntry()
    {
        if (!headerRefused_ && archive_write_finish_entry(out_.get()) < ARCHIVE_WARN)
            allWritten_ = false;
        headerRefused_ = false;
        currentPath_.clear();
        return true;
    }
    // Closes the writer: whether every item was written (refused headers count against it).
    bool Close()
    {
        if (archive_write_close(out_.get()) < ARCHIVE_WARN)
            allWritten_ = false;
        return allWritten_;
    }

private:
    ArchiveWriter out_;
    std::string currentPath_;  // the item being written; empty when none or refused
    bool headerRefused_ = false;  // the current item's data is dropped
    bool allWritten_ = true;
};

// Hands the item's data to the writer; false when the stream breaks, the unpacking is
// cancelled or a write failed.
bool CopyData(archive* in, DiskWriter& writer, const std::atomic<bool>* cancel)
{
    for (;;) {
        if (Cancelled(cancel))
            return false;
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF)
            return true;
        if (r < ARCHIVE_OK)
            return false;
        if (!writer.Data(block, size, offset))
            return false;
    }
}

bool ExtractWithLibarchive(const std::string& source, std::u16string_view destinationDirectory,
                           const std::atomic<bool>* cancel)
{
    const ScopedUtf8Locale utf8;
    ArchiveReader in(archive_read_new());
    ArchiveWriter out(archive_write_disk_new());
    if (!in || !out)
        return false;
    // Open and read the first header first: a missing, foreign or truncated file must not
    // leave a new destination behind (libarchive reads a 7z's headers only here).
    archive_read_support_format_7zip(in.get());
    if (archive_read_open_filename(in.get(), source.c_str(), kReadBlockSize) != ARCHIVE_OK)
        return false;
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(in.get(), &entry);
    if (r < ARCHIVE_WARN)
        return false;
    std::string destination;
    if (!ResolveDestination(destinationDirectory, destination))
        return false;
    archive_write_disk_set_options(out.get(), kDiskFlags);

    DiskWriter writer(std::move(out));
    bool allWritten = true;
    for (;; r = archive_read_next_header(in.get(), &entry)) {
        if (Cancelled(cancel))
            return false;
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN)
            return false;  // damaged, truncated or encrypted headers: nothing more to trust
        if (!PlaceEntry(entry, destination)) {
            allWritten = false;
            continue;
        }
        // A broken stream or a failed write cannot go on past this item, and the item cut
        // short must not pass for a whole one: the writer's end removes it. Its path was
        // checked and placed below the destination.
        if (!writer.Header(entry) || (archive_entry_size(entry) > 0 && !CopyData(in.get(), writer, cancel)) ||
            !writer.FinishEntry())
            return false;
    }
    // After a failed write the writer's end removes the item cut short.
    return writer.Close() && allWritten;
}

}  // namespace

bool Extract7zArchive(std::u16string_view archivePath, std::u16string_view destinationDirectory,
                      const std::atomic<bool>* cancel)
{
    if (archivePath.empty())
        return false;
    const std::string source = WideToUtf8(archivePath);
    // 7-Zip's own library reads every 7z that 7-Zip writes and decodes on every core, or hands
    // an archive of mostly stored LZMA2 data to liblzma; libarchive is the way when that
    // library is not there, and for other archives of mostly stored data, which it copies out
    // faster (archive/UnpackRoute.h).
    if (const std::optional<bool> written = ExtractWith7zLibrary(source, destinationDirectory, cancel))
        return *written;
    try {
        return ExtractWithLibarchive(source, destinationDirectory, cancel);
    } catch (...) {
        return false;  // no memory for a path: results, not exceptions
    }
}
