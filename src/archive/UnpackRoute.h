// Which decoder unpacks a 7z archive fastest, chosen from what the archive says about itself
// (its folders: the streams that are each decoded as one, their coders and sizes, and what
// their LZMA2 chunk headers say). Pure functions; nothing here opens a file.
// Nothing here can fail; ParseUnpackRoute and ReadLzma2Chunks answer an empty optional for what
// they cannot read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class UnpackRoute {
    kLibarchive,  // libarchive, one thread
    kSevenZipOneThread,  // 7-Zip's library, each stream decoded on one thread
    kSevenZipEveryCore,  // 7-Zip's library, an LZMA2 stream's blocks decoded on every core
};

// An LZMA2 stream's chunks by kind: the unpacked bytes of those stored as they are and of
// those LZMA-coded.
struct Lzma2Chunks {
    uint64_t stored = 0;
    uint64_t coded = 0;
};

struct ArchiveFolder {
    std::string methods;  // the coders as 7-Zip names them, outermost first: "LZMA2:24 BCJ"
    uint64_t packed = 0;
    uint64_t unpacked = 0;
    std::optional<Lzma2Chunks> chunks = std::nullopt;  // when its chunk headers were read (ReadLzma2Chunks)
};

// Reads `size` bytes at `offset` of a stream into `buffer`; false when they cannot be read.
using StreamReader = std::function<bool(uint64_t offset, uint8_t* buffer, size_t size)>;

// Walks the chunk headers of an LZMA2 stream of `packed` bytes, skipping the chunks' data;
// empty when the bytes are no whole LZMA2 stream of that size or cannot be read.
std::optional<Lzma2Chunks> ReadLzma2Chunks(const StreamReader& read, uint64_t packed);

// The route for an archive of these folders, decoded on a machine with that many cores.
UnpackRoute ChooseUnpackRoute(const std::vector<ArchiveFolder>& folders, unsigned cores);

// "libarchive", "7-zip one thread", "7-zip every core"; and back ("libarchive", "one-thread",
// "every-core" are read as well).
std::string_view UnpackRouteName(UnpackRoute route);
std::optional<UnpackRoute> ParseUnpackRoute(std::string_view name);
