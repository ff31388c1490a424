// libarchive, opened by the first unpacking (util/LazyLibrary.h): the functions the client calls.
#include <archive.h>
#include <archive_entry.h>

#include "util/LazyLibrary.h"

namespace {

// The one handle to libarchive that every definition below goes through, named by
// KELP_ARCHIVE_SONAME; the anonymous namespace keeps the handle itself out of reach of other
// files, so libarchive is reached only through the functions listed here.
LazyLibrary libarchive(KELP_ARCHIVE_SONAME);

}  // namespace

// Each line gives one libarchive function as the library, the return type, the name, the parameter
// list and the arguments passed on in that order; the last value of a KELP_LAZY_FUNCTION is what
// its callers get when libarchive cannot answer, chosen so that they read it as failure: nullptr
// where a handle is made, ARCHIVE_FATAL for status codes, 0 or nullptr for an entry's fields.
// KELP_LAZY_PROCEDURE needs no such value, since its functions return nothing.
KELP_LAZY_FUNCTION(libarchive, struct archive*, archive_read_new, (), (), nullptr)
KELP_LAZY_FUNCTION(libarchive, int, archive_read_free, (struct archive * a), (a), ARCHIVE_FATAL)
KELP_LAZY_FUNCTION(libarchive, int, archive_read_support_format_7zip, (struct archive * a), (a), ARCHIVE_FATAL)
KELP_LAZY_FUNCTION(libarchive, int, archive_read_open_filename, (struct archive * a, const char* name, size_t block),
                   (a, name, block), ARCHIVE_FATAL)
KELP_LAZY_FUNCTION(libarchive, int, archive_read_next_header, (struct archive * a, struct archive_entry** entry),
                   (a, entry), ARCHIVE_FATAL)
KELP_LAZY_FUNCTION(libarchive, int, archive_read_data_block,
                   (struct archive * a, const void** block, size_t* size, la_int64_t* offset), (a, block, size, offset),
                   ARCHIVE_FATAL)
KELP_LAZY_FUNCTION(libarchive, struct archive*, archive_write_disk_new, (), (), nullptr)
KELP_LAZY_FUNCTION(libarchive, int, archive_write_disk_set_options, (struct archive * a, int flags), (a, flags),
                   ARCHIVE_FATAL)
KELP_LAZY_FUNCTION(libarchive, int, archive_write_header, (struct archive * a, struct archive_entry* entry), (a, entry),
                   ARCHIVE_FATAL)
KELP_LAZY_FUNCTION(libarchive, la_ssize_t, archive_write_data_block,
                   (struct archive * a, const void* block, size_t size, la_int64_t offset), (a, block, size, offset),
                   ARCHIVE_FATAL)
KELP_LAZY_FUNCTION(libarchive, int, archive_write_finish_entry, (struct archive * a), (a), ARCHIVE_FATAL)
KELP_LAZY_FUNCTION(libarchive, int, archive_write_close, (struct archive * a), (a), ARCHIVE_FATAL)
KELP_LAZY_FUNCTION(libarchive, int, archive_write_free, (struct archive * a), (a), ARCHIVE_FATAL)
KELP_LAZY_PROCEDURE(libarchive, archive_entry_copy_hardlink, (struct archive_entry * e, const char* text), (e, text))
KELP_LAZY_PROCEDURE(libarchive, archive_entry_copy_pathname, (struct archive_entry * e, const char* text), (e, text))
KELP_LAZY_FUNCTION(libarchive, __LA_MODE_T, archive_entry_filetype, (struct archive_entry * e), (e), 0)
KELP_LAZY_FUNCTION(libarchive, la_int64_t, archive_entry_size, (struct archive_entry * e), (e), 0)
KELP_LAZY_FUNCTION(libarchive, const char*, archive_entry_pathname, (struct archive_entry * e), (e), nullptr)
KELP_LAZY_FUNCTION(libarchive, const char*, archive_entry_pathname_utf8, (struct archive_entry * e), (e), nullptr)
KELP_LAZY_FUNCTION(libarchive, const char*, archive_entry_hardlink_utf8, (struct archive_entry * e), (e), nullptr)
KELP_LAZY_FUNCTION(libarchive, const char*, archive_entry_symlink, (struct archive_entry * e), (e), nullptr)
KELP_LAZY_FUNCTION(libarchive, const char*, archive_entry_symlink_utf8, (struct archive_entry * e), (e), nullptr)
