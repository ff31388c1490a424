// Unpacking of 7z archives. Results, not exceptions: false on any failure, with the items
// written before it left on disk.
#pragma once

#include <atomic>
#include <string_view>

// Unpacks every item of the 7z archive at archivePath below destinationDirectory (created
// when missing), keeping the archive's folders and replacing existing files. True only when
// every item was written. Items that would land outside the destination (absolute paths,
// paths that climb out with "..", symbolic links that lead outside or writes through a link)
// are refused and make the result false, and so are items nested deeper than kMaxItemDepth
// (archive/ArchivePaths.h). Only the 7z format is read; a damaged, truncated or
// encrypted archive gives false.
// When cancel is given and becomes true, the work stops within one block of data and the
// result is false.
// 7-Zip's own library (archive/SevenZipLibrary.h) reads the archive when it can be loaded, with
// every path and link decision taken here (archive/SevenZipExtract.h); libarchive otherwise.
// Which decoder runs, and on how many threads, follows what the archive says about itself
// (archive/UnpackRoute.h): 7-Zip's, libarchive's, or liblzma's driven here for LZMA2 streams of
// mostly stored data (archive/Lzma2Stream.h); KELP_UNPACK_ROUTE ("libarchive", "liblzma",
// "one-thread", "every-core") names one route for every archive, and KELP_DEBUG=1 logs the
// route taken.
bool Extract7zArchive(std::u16string_view archivePath, std::u16string_view destinationDirectory,
                      const std::atomic<bool>* cancel = nullptr);
