// One raw LZMA2 stream, as a 7z folder holds it, decoded through liblzma with its dictionary in
// transparent huge pages where the kernel gives them (THP "always" or "madvise"). A fresh
// dictionary of 4 KiB pages takes a page fault for every page the decoder first fills: on a
// virtual machine, where a fault is dear, that is most of the time a stored stream takes to
// unpack, and libarchive (the same decoder) cannot be asked for other memory.
// Results, never exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Receives the unpacked bytes in order, a piece at a time, one call after the other on a thread
// of the decoding's own (so that writing runs beside decoding); false stops the decoding.
using Lzma2Sink = std::function<bool(const uint8_t* bytes, size_t size)>;

// How a stream's decoding ended. A decoder that cannot run here is not the archive's fault: its
// caller hands the archive to another decoder and keeps it.
enum class Lzma2Result {
    kDecoded,  // every byte went to the sink, and the stream ended with its end marker
    kDamaged,  // the stream is not what the archive says of it: cut short, corrupt, more or fewer
               // bytes than stated, no end marker
    kStopped,  // the sink stopped it (a failed write, a cancel)
    kCannotDecode,  // liblzma could not decode here: it cannot be loaded, no memory for its dictionary,
                    // the file could not be read, or its filter kept back bytes of a whole stream
};

// Decodes the `packed` bytes at `start` of the file fd, an LZMA2 stream of `unpacked` bytes
// whose coder names a dictionary of `dictionary` bytes, through the x86 branch filter (7-Zip's
// BCJ) when x86 is set, and hands every byte to sink. Returns once the sink has had its last
// call.
Lzma2Result DecodeLzma2Stream(int fd, uint64_t start, uint64_t packed, uint64_t unpacked, uint64_t dictionary, bool x86,
                              const Lzma2Sink& sink);

// Tests: while set, every large block liblzma asks for fails to map, as on a machine out of
// address space or of mappings, so that a decoder that cannot run can be seen.
void FailLzma2MappingsForTesting(bool fail);

// The CRC-32 of 7z's items, continued from crc over the bytes.
uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t size);
