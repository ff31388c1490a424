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
    kLiblzma,  // LZMA2 streams decoded here through liblzma, one thread (archive/Lzma2Stream.h)
    kSevenZipOneThread,  // 7-Zip's library, each stream decoded on one thread
    kSevenZipEveryCore,  // 7-Zip's library, an LZMA2 stream's blocks decoded on every core
};

// An LZMA2 stream's chunks by kind: the unpacked bytes of those stored as they are and of
// those LZMA-coded.
struct Lzma2Chunks {
    uint64_t stored = 0;
    uint64_t coded = 0;
    // The stream ends with its end marker (a 0x00 control byte). 7-Zip's decoder also takes a
    // stream that stops after its last chunk, liblzma's route does not (kLiblzma needs it).
    bool endMarker = true;
};

struct ArchiveFolder {
    std::string methods;  // the coders as 7-Zip's library names them: "BCJ LZMA2:24"
    uint64_t packed = 0;
    uint64_t unpacked = 0;
    std::optional<Lzma2Chunks> chunks = std::nullopt;  // when its chunk headers were read (ReadLzma2Chunks)
    uint64_t start = 0;  // where its packed stream begins in the file (its header says); known when chunks are
};

// Reads `size` bytes at `offset` of a stream into `buffer`; false when they cannot be read.
using StreamReader = std::function<bool(uint64_t offset, uint8_t* buffer, size_t size)>;

// Walks the chunk headers of an LZMA2 stream of `packed` bytes, skipping the chunks' data;
// empty when the bytes are no whole LZMA2 stream of that size or cannot be read.
std::optional<Lzma2Chunks> ReadLzma2Chunks(const StreamReader& read, uint64_t packed);

// The dictionary of a folder's LZMA2 coder in bytes as its methods state it ("LZMA2:24",
// "LZMA2:1536k"), or 0 when it has none or does not say.
uint64_t Lzma2Dictionary(std::string_view methods);

// Whether a folder's coders are LZMA2 alone or LZMA2 behind the x86 branch filter ("LZMA2:24",
// "BCJ LZMA2:24"): one LZMA2 stream, which liblzma decodes as 7-Zip does.
bool IsLzma2Folder(std::string_view methods);
bool HasX86Filter(std::string_view methods);

// Whether every folder that holds data is such a folder, with a dictionary it states, whose
// chunk headers were read where the archive's header puts its stream and end with the end
// marker (kLiblzma decodes only these).
bool AllLzma2Folders(const std::vector<ArchiveFolder>& folders);

// The route for an archive of these folders, decoded on a machine with that many cores.
UnpackRoute ChooseUnpackRoute(const std::vector<ArchiveFolder>& folders, unsigned cores);

// "libarchive", "liblzma", "7-zip one thread", "7-zip every core"; and back ("libarchive", "one-thread",
// "every-core" are read as well).
std::string_view UnpackRouteName(UnpackRoute route);
std::optional<UnpackRoute> ParseUnpackRoute(std::string_view name);
