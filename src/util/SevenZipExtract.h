// Unpacking through 7-Zip's library (util/SevenZipLibrary.h) with our own streams: the
// library decodes, every path and link decision is ours (util/ArchivePaths.h). Results, not
// exceptions.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

// Same contract as Extract7zArchive (util/Archive.h). Empty when no usable library is there,
// so that the caller unpacks another way; otherwise whether every item was written.
std::optional<bool> ExtractWith7zLibrary(const std::string& archivePath, std::u16string_view destinationDirectory,
                                         const std::atomic<bool>* cancel);
