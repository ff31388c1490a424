// Where a 7z archive's packed streams lie, read from the archive's own headers as 7-Zip reads
// them: the data start after the 32-byte start header, at the main streams' PackPos. 7-Zip's
// library does not say where a folder's stream begins, and the liblzma route reads the streams
// itself (archive/Lzma2Stream.h): it must read them where 7-Zip would. Results, never exceptions.
#pragma once

#include <cstdint>
#include <optional>

struct PackedStreams {
    uint64_t start = 0;  // the first packed stream's offset in the file: 32 + PackPos
    uint64_t size = 0;  // the packed streams' sizes together
    uint64_t end = 0;  // where the next header (or its packed stream) begins: the streams lie before it
};

// From the start header (its NextHeaderOffset, checked by its CRC) and the header it points to,
// decoded through liblzma when it is compressed (LZMA or LZMA2, as 7-Zip writes it). Empty for
// a file that is no 7z, a damaged or unusual header (additional streams, another coder for the
// header), or when liblzma cannot be had: the caller then leaves the streams to a decoder that
// finds them itself.
std::optional<PackedStreams> ReadPackedStreams(int fd);
