#include "archive/UnpackRoute.h"

#include <algorithm>
#include <cctype>

namespace {

// The coders of a folder, without their parameters: "LZMA2:24 BCJ" gives LZMA2 and BCJ.
std::vector<std::string_view> Coders(std::string_view methods)
{
    std::vector<std::string_view> coders;
    while (!methods.empty()) {
        const size_t space = methods.find(' ');
        const std::string_view coder = methods.substr(0, space);
        if (!coder.empty())
            coders.push_back(coder.substr(0, coder.find(':')));
        methods = space == std::string_view::npos ? std::string_view() : methods.substr(space + 1);
    }
    return coders;
}

// How 7-Zip's encoder cuts an LZMA2 stream into blocks that decode apart: four dictionaries,
// at least 1 MiB and at most 256 MiB, never less than the dictionary, in whole MiB. (An encoder
// given one thread may also write a whole stream as one block; that stream is decoded on one
// thread all the same, only its reading ahead is wasted.)
uint64_t Lzma2BlockSize(uint64_t dictionary)
{
    constexpr uint64_t kMiB = 1 << 20;
    uint64_t block = std::clamp<uint64_t>(dictionary * 4, kMiB, 256 * kMiB);
    block = std::max(block, dictionary);
    return (block + kMiB - 1) / kMiB * kMiB;
}

// A BZip2 stream is cut into blocks of at most 900 kB, which 7-Zip decodes side by side.
constexpr uint64_t kBzip2Block = 900 * 1000;

// The coders libarchive decodes as fast as it reads; the others (PPMd with a filter, ARM64,
// BCJ2) it reads slowly or not at all.
bool LibarchiveReadsWell(const std::vector<std::string_view>& coders)
{
    return std::all_of(coders.begin(), coders.end(), [](std::string_view coder) {
        return coder == "LZMA2" || coder == "LZMA" || coder == "Copy" || coder == "BCJ";
    });
}

// A folder whose packed size is nearly its unpacked size holds data that did not compress:
// its LZMA2 stream is mostly stored chunks, which are copied, not decoded.
bool Incompressible(const ArchiveFolder& folder) { return folder.packed * 100 >= folder.unpacked * 97; }

// The chunk headers an LZMA2 stream may hold: 6 bytes at most, and a stream of a few hundred
// megabytes has some thousands of them. Past this many the walk stops and tells nothing.
constexpr uint64_t kMostChunks = 1 << 20;

}  // namespace

// 7-Zip writes the dictionary as a power of two ("LZMA2:24") or with a unit ("LZMA2:1536k",
// "LZMA2:24m").
uint64_t Lzma2Dictionary(std::string_view methods)
{
    size_t at = 0;
    while ((at = methods.find("LZMA2:", at)) != std::string_view::npos) {
        if (at == 0 || methods[at - 1] == ' ')
            break;
        ++at;
    }
    if (at == std::string_view::npos)
        return 0;
    std::string_view rest = methods.substr(at + 6);
    uint64_t value = 0;
    size_t digits = 0;
    while (digits < rest.size() && digits < 12 && std::isdigit(static_cast<unsigned char>(rest[digits])))
        value = value * 10 + static_cast<uint64_t>(rest[digits++] - '0');
    if (digits == 0)
        return 0;
    const char unit =
            digits < rest.size() ? static_cast<char>(std::tolower(static_cast<unsigned char>(rest[digits]))) : ' ';
    switch (unit) {
    case 'k':
        return value << 10;
    case 'm':
        return value << 20;
    case 'g':
        return value << 30;
    case 'b':
        return value;
    default:
        return value < 40 ? uint64_t(1) << value : value;
    }
}

bool IsLzma2Folder(std::string_view methods)
{
    // 7-Zip's library names the filter first ("BCJ LZMA2:24"); either order is the same folder.
    const std::vector<std::string_view> coders = Coders(methods);
    if (coders.size() == 1)
        return coders[0] == "LZMA2";
    return coders.size() == 2 && ((coders[0] == "BCJ" && coders[1] == "LZMA2") ||
                                  (coders[0] == "LZMA2" && coders[1] == "BCJ"));
}

bool HasX86Filter(std::string_view methods)
{
    const std::vector<std::string_view> coders = Coders(methods);
    return std::find(coders.begin(), coders.end(), "BCJ") != coders.end();
}

bool AllLzma2Folders(const std::vector<ArchiveFolder>& folders)
{
    return std::all_of(folders.begin(), folders.end(), [](const ArchiveFolder& folder) {
        return folder.unpacked == 0 || (IsLzma2Folder(folder.methods) && Lzma2Dictionary(folder.methods) &&
                                        folder.chunks && folder.chunks->endMarker);
    });
}

std::optional<Lzma2Chunks> ReadLzma2Chunks(const StreamReader& read, uint64_t packed)
{
    Lzma2Chunks chunks;
    uint64_t position = 0;
    for (uint64_t count = 0; position < packed; ++count) {
        if (count == kMostChunks)
            return std::nullopt;
        uint8_t header[6] = {};
        const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof header, packed - position));
        if (!read(position, header, want))
            return std::nullopt;
        const uint8_t control = header[0];
        // The first chunk resets the dictionary (1, or LZMA with a reset: 0xE0 and up).
        if (count == 0 && control != 0x01 && control < 0xE0)
            return std::nullopt;
        if (control == 0x00)  // the end marker: the last byte of the stream
            return position + 1 == packed ? std::optional(chunks) : std::nullopt;
        if (control == 0x01 || control == 0x02) {
            if (want < 3)
                return std::nullopt;
            const uint64_t size = ((uint64_t{header[1]} << 8) | header[2]) + 1;
            chunks.stored += size;
            position += 3 + size;
        } else if (control >= 0x80) {
            const size_t headerSize = control >= 0xC0 ? 6 : 5;  // with new properties: one byte more
            if (want < headerSize)
                return std::nullopt;
            chunks.coded += ((uint64_t{control & 0x1Fu} << 16) | (uint64_t{header[1]} << 8) | header[2]) + 1;
            position += headerSize + (((uint64_t{header[3]} << 8) | header[4]) + 1);
        } else {
            return std::nullopt;  // 3 to 0x7F name no chunk
        }
    }
    // A stream whose size the folder states may stop without the end marker: 7-Zip reads it.
    chunks.endMarker = false;
    return position == packed ? std::optional(chunks) : std::nullopt;
}

// Measured on 48 MB of random bytes in one LZMA2 stream (2 cores): libarchive 0.16-0.20 s,
// 7-Zip on one thread 0.23-0.27 s, on every core 0.57-0.95 s, nearly all of the difference
// system time: the multi-threaded decoder reads a whole stream ahead into memory to look for
// the next block, and a stored stream gives it nothing to decode side by side. On compressed
// data both single-threaded decoders take the same CPU time; a stream of many blocks decodes
// about twice as fast on two cores.
UnpackRoute ChooseUnpackRoute(const std::vector<ArchiveFolder>& folders, unsigned cores)
{
    uint64_t total = 0, stored = 0, coded = 0, severalBlocks = 0;
    bool libarchiveReads = true;
    for (const ArchiveFolder& folder : folders) {
        const std::vector<std::string_view> coders = Coders(folder.methods);
        total += folder.unpacked;
        libarchiveReads = libarchiveReads && LibarchiveReadsWell(coders);
        if (Incompressible(folder)) {
            stored += folder.unpacked;
            if (folder.chunks)
                coded += folder.chunks->coded;
            continue;
        }
        const uint64_t dictionary = Lzma2Dictionary(folder.methods);
        const bool bzip2 = std::find(coders.begin(), coders.end(), "BZip2") != coders.end();
        if ((dictionary && folder.unpacked > Lzma2BlockSize(dictionary)) || (bzip2 && folder.unpacked > kBzip2Block))
            severalBlocks += folder.unpacked;
    }
    // libarchive copies stored chunks out as fast as 7-Zip or faster, but 7-Zip decodes LZMA
    // faster: where the chunk headers show more than a fiftieth of the stored streams coded
    // (already-compressed files that LZMA shrank by a few bytes), 7-Zip on one thread wins.
    // Measured on 150 MB of random data, gzip copies and media files, a twelfth of it coded,
    // 2 cores: libarchive 0.79-0.85 s, 7-Zip on one thread 0.72-0.76 s; on the install's
    // archive of random filler, all of it stored: 0.084 s both.
    // liblzma is libarchive's own LZMA2 decoder. Driven here, its dictionary lies in huge pages,
    // which libarchive cannot ask for, and the items are written on a thread of their own
    // beside the decoding: on the install's archive (50 MB of random filler, 2 cores, a virtual
    // machine) 0.10-0.12 s against libarchive's 0.20-0.26 s, most of the difference the page
    // faults of a fresh 32 MiB dictionary; on the 150 MB of media files with a twelfth coded
    // 0.85-0.91 s against 7-Zip's 0.88-0.99 s on one thread. Where more is coded, 7-Zip's
    // faster LZMA decoder is left the choice.
    if (libarchiveReads && total > 0 && stored * 2 >= total && coded * 4 <= stored && AllLzma2Folders(folders))
        return UnpackRoute::kLiblzma;
    if (libarchiveReads && total > 0 && stored * 2 >= total && coded * 50 <= stored)
        return UnpackRoute::kLibarchive;
    // The stored streams pay for the reading ahead too: more than the other streams gain.
    if (cores > 1 && severalBlocks > stored)
        return UnpackRoute::kSevenZipEveryCore;
    return UnpackRoute::kSevenZipOneThread;
}

std::string_view UnpackRouteName(UnpackRoute route)
{
    switch (route) {
    case UnpackRoute::kLibarchive:
        return "libarchive";
    case UnpackRoute::kLiblzma:
        return "liblzma";
    case UnpackRoute::kSevenZipOneThread:
        return "7-zip one thread";
    case UnpackRoute::kSevenZipEveryCore:
        return "7-zip every core";
    }
    return "";
}

std::optional<UnpackRoute> ParseUnpackRoute(std::string_view name)
{
    for (UnpackRoute route : {UnpackRoute::kLibarchive, UnpackRoute::kLiblzma, UnpackRoute::kSevenZipOneThread,
                              UnpackRoute::kSevenZipEveryCore})
        if (name == UnpackRouteName(route))
            return route;
    if (name == "one-thread")
        return UnpackRoute::kSevenZipOneThread;
    if (name == "every-core")
        return UnpackRoute::kSevenZipEveryCore;
    return std::nullopt;
}
