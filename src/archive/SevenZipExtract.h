// Unpacking through 7-Zip's library (archive/SevenZipLibrary.h) with our own streams: the
// library reads the archive and decodes, every path and link decision is ours
// (archive/ArchivePaths.h). LZMA2 streams of mostly stored data are decoded here instead, through
// liblzma (archive/Lzma2Stream.h), and handed to the same item writer; where liblzma cannot run,
// 7-Zip's library decodes them after all. Results, never exceptions.
#pragma once

#include "archive/UnpackRoute.h"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Same contract as Extract7zArchive (archive/Archive.h). Empty when no usable library is there or
// when the archive unpacks faster through libarchive (archive/UnpackRoute.h), so that the caller
// unpacks that way; otherwise whether every item was written.
std::optional<bool> ExtractWith7zLibrary(const std::string& archivePath, std::u16string_view destinationDirectory,
                                         const std::atomic<bool>* cancel);

// The archive's folders as 7-Zip's library reads them; empty when no usable library is there
// or the file is no 7z it reads.
std::optional<std::vector<ArchiveFolder>> Describe7zArchive(const std::string& archivePath);
