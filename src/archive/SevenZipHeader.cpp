#include "archive/SevenZipHeader.h"

#include "archive/Lzma2Stream.h"

#include <lzma.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint64_t kStartHeaderSize = 32;
// Far more than the headers of an archive of a million items; a larger one is not read into
// memory for a choice of decoder.
constexpr uint64_t kMostHeaderBytes = uint64_t{64} << 20;

// The property ids of 7zFormat.txt that the reading meets.
enum : uint8_t {
    kEnd = 0x00,
    kHeader = 0x01,
    kArchiveProperties = 0x02,
    kAdditionalStreamsInfo = 0x03,
    kMainStreamsInfo = 0x04,
    kPackInfo = 0x06,
    kUnpackInfo = 0x07,
    kSize = 0x09,
    kCrc = 0x0A,
    kFolder = 0x0B,
    kCodersUnpackSize = 0x0C,
    kEncodedHeader = 0x17,
};

bool ReadAll(int fd, uint8_t* buffer, size_t size, uint64_t offset)
{
    while (size > 0) {
        const ssize_t n = pread(fd, buffer, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

uint32_t Le32(const uint8_t* bytes)
{
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

uint64_t Le64(const uint8_t* bytes) { return uint64_t{Le32(bytes)} | uint64_t{Le32(bytes + 4)} << 32; }

// The header's bytes, each read checked against their end.
class HeaderReader {
public:
    HeaderReader(const uint8_t* bytes, size_t size) : at_(bytes), end_(bytes + size) {}

    bool Byte(uint8_t& value)
    {
        if (at_ == end_)
            return false;
        value = *at_++;
        return true;
    }
    bool Expect(uint8_t wanted)
    {
        uint8_t value = 0;
        return Byte(value) && value == wanted;
    }
    bool Skip(uint64_t size)
    {
        if (size > static_cast<uint64_t>(end_ - at_))
            return false;
        at_ += size;
        return true;
    }
    bool Bytes(uint8_t* into, size_t size)
    {
        if (size > static_cast<size_t>(end_ - at_))
            return false;
        std::memcpy(into, at_, size);
        at_ += size;
        return true;
    }
    // 7z's variable-length number: the first byte's leading ones count the bytes that follow,
    // low byte first; its remaining bits are the highest.
    bool Number(uint64_t& value)
    {
        uint8_t first = 0;
        if (!Byte(first))
            return false;
        value = 0;
        uint8_t mask = 0x80;
        for (int i = 0; i < 8; ++i, mask >>= 1) {
            if ((first & mask) == 0) {
                value |= uint64_t{first & (mask - 1u)} << (8 * i);
                return true;
            }
            uint8_t next = 0;
            if (!Byte(next))
                return false;
            value |= uint64_t{next} << (8 * i);
        }
        return true;
    }
    // A list of CRCs for `count` streams: which are there, then each one there.
    bool SkipDigests(uint64_t count)
    {
        uint8_t allDefined = 0;
        if (!Byte(allDefined))
            return false;
        uint64_t defined = count;
        if (allDefined == 0) {
            defined = 0;
            for (uint64_t i = 0; i < count; i += 8) {
                uint8_t bits = 0;
                if (!Byte(bits))
                    return false;
                if (count - i < 8)
                    bits = static_cast<uint8_t>(bits & (0xFF00u >> (count - i)));
                defined += static_cast<uint64_t>(__builtin_popcount(bits));
            }
        }
        return defined <= UINT64_MAX / 4 && Skip(defined * 4);
    }

private:
    const uint8_t* at_;
    const uint8_t* end_;
};

struct PackInfo {
    uint64_t position = 0;  // PackPos: after the start header
    uint64_t count = 0;
    uint64_t size = 0;  // every stream's together
};

// After kPackInfo: the position, the streams' sizes, perhaps their CRCs, kEnd.
bool ReadPackInfo(HeaderReader& reader, PackInfo& info)
{
    if (!reader.Number(info.position) || !reader.Number(info.count))
        return false;
    for (uint8_t id = 0;;) {
        if (!reader.Byte(id))
            return false;
        if (id == kEnd)
            return true;
        if (id == kSize) {
            for (uint64_t i = 0; i < info.count; ++i) {
                uint64_t size = 0;
                if (!reader.Number(size) || size > UINT64_MAX - info.size)
                    return false;
                info.size += size;
            }
        } else if (id != kCrc || !reader.SkipDigests(info.count)) {
            return false;
        }
    }
}

// The compressed header's own stream: one packed stream, one folder of one coder.
struct HeaderStream {
    PackInfo pack;
    std::vector<uint8_t> coder;
    uint8_t properties[5] = {};
    uint64_t propertiesSize = 0;
    uint64_t unpacked = 0;
    bool hasCrc = false;
    uint32_t crc = 0;
};

bool ReadHeaderStream(HeaderReader& reader, HeaderStream& stream)
{
    uint64_t folders = 0, coders = 0;
    uint8_t external = 0, flags = 0;
    if (!reader.Expect(kPackInfo) || !ReadPackInfo(reader, stream.pack) || stream.pack.count != 1 ||
        !reader.Expect(kUnpackInfo) || !reader.Expect(kFolder) || !reader.Number(folders) || folders != 1 ||
        !reader.Byte(external) || external != 0 || !reader.Number(coders) || coders != 1 || !reader.Byte(flags))
        return false;
    // One simple coder (no complex one, no alternative methods), perhaps with properties.
    if ((flags & 0x10) || (flags & 0x80))
        return false;
    stream.coder.resize(flags & 0x0F);
    if (!reader.Bytes(stream.coder.data(), stream.coder.size()))
        return false;
    if ((flags & 0x20) && (!reader.Number(stream.propertiesSize) || stream.propertiesSize > sizeof stream.properties ||
                           !reader.Bytes(stream.properties, static_cast<size_t>(stream.propertiesSize))))
        return false;
    if (!reader.Expect(kCodersUnpackSize) || !reader.Number(stream.unpacked))
        return false;
    uint8_t id = 0;
    if (!reader.Byte(id))
        return false;
    if (id == kCrc) {
        uint8_t allDefined = 0, bits = 0;
        if (!reader.Byte(allDefined) || (allDefined == 0 && !reader.Byte(bits)))
            return false;
        stream.hasCrc = allDefined != 0 || (bits & 0x80);
        uint8_t crc[4] = {};
        if (stream.hasCrc && !reader.Bytes(crc, sizeof crc))
            return false;
        stream.crc = Le32(crc);
        if (!reader.Byte(id))
            return false;
    }
    // The end of the folders' information, then of the streams' (no substreams: no items).
    return id == kEnd && reader.Expect(kEnd);
}

// The compressed header, decoded with the coder 7-Zip names for it: LZMA (03 01 01) or LZMA2 (21).
// 7-Zip writes LZMA without an end marker: the stated size ends it.
bool DecodeHeader(int fd, const HeaderStream& stream, uint64_t fileSize, std::vector<uint8_t>& header)
{
    const uint64_t start = kStartHeaderSize + stream.pack.position;
    if (stream.pack.position > fileSize || stream.pack.size > fileSize - std::min(fileSize, start) ||
        stream.pack.size > kMostHeaderBytes || stream.unpacked > kMostHeaderBytes || stream.unpacked == 0)
        return false;
    lzma_options_lzma options{};
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    const uint8_t lzma[] = {3, 1, 1};
    if (stream.coder.size() == 3 && std::equal(stream.coder.begin(), stream.coder.end(), lzma) &&
        stream.propertiesSize == 5 && stream.properties[0] < 9 * 5 * 5) {
        const uint8_t d = stream.properties[0];
        options.lc = d % 9;
        options.lp = d / 9 % 5;
        options.pb = d / 45;
        options.dict_size = Le32(stream.properties + 1);
    } else if (stream.coder.size() == 1 && stream.coder[0] == 0x21 && stream.propertiesSize == 1 &&
               stream.properties[0] <= 40) {
        const uint8_t p = stream.properties[0];
        filters[0].id = LZMA_FILTER_LZMA2;
        options.dict_size = p == 40 ? UINT32_MAX : (2u | (p & 1u)) << (p / 2 + 11);
    } else {
        return false;
    }
    options.dict_size = std::max<uint32_t>(options.dict_size, LZMA_DICT_SIZE_MIN);
    // No dictionary larger than what it decodes: the header is small, its dictionary may not be.
    options.dict_size = static_cast<uint32_t>(
            std::min<uint64_t>(options.dict_size, std::max<uint64_t>(stream.unpacked, LZMA_DICT_SIZE_MIN)));

    std::vector<uint8_t> packed(static_cast<size_t>(stream.pack.size));
    header.assign(static_cast<size_t>(stream.unpacked), 0);
    if (!ReadAll(fd, packed.data(), packed.size(), start))
        return false;
    lzma_stream decoder = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&decoder, filters) != LZMA_OK)
        return false;
    const std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> ending(&decoder, &lzma_end);
    decoder.next_in = packed.data();
    decoder.avail_in = packed.size();
    decoder.next_out = header.data();
    decoder.avail_out = header.size();
    while (decoder.avail_out > 0) {
        const size_t before = decoder.avail_out + decoder.avail_in;
        const lzma_ret result = lzma_code(&decoder, LZMA_RUN);
        if ((result != LZMA_OK && result != LZMA_STREAM_END) || (result == LZMA_STREAM_END && decoder.avail_out > 0) ||
            decoder.avail_out + decoder.avail_in == before)
            return false;
    }
    return !stream.hasCrc || Crc32(0, header.data(), header.size()) == stream.crc;
}

// The header (kHeader): the main streams' PackInfo, when there are main streams.
bool ReadMainPackInfo(HeaderReader& reader, PackInfo& info)
{
    uint8_t id = 0;
    if (!reader.Expect(kHeader) || !reader.Byte(id))
        return false;
    if (id == kArchiveProperties) {
        for (uint8_t type = 0;;) {
            uint64_t size = 0;
            if (!reader.Byte(type))
                return false;
            if (type == kEnd)
                break;
            if (!reader.Number(size) || !reader.Skip(size))
                return false;
        }
        if (!reader.Byte(id))
            return false;
    }
    // Streams the header itself refers to: 7-Zip writes none, and they would lie among the data.
    if (id == kAdditionalStreamsInfo)
        return false;
    if (id != kMainStreamsInfo) {
        info = PackInfo{};  // no data: empty files and folders only
        return true;
    }
    return reader.Expect(kPackInfo) && ReadPackInfo(reader, info);
}

std::optional<PackedStreams> Read(int fd)
{
    struct stat status {};
    uint8_t start[kStartHeaderSize];
    if (fstat(fd, &status) != 0 || status.st_size < static_cast<off_t>(kStartHeaderSize) ||
        !ReadAll(fd, start, sizeof start, 0))
        return std::nullopt;
    const uint64_t fileSize = static_cast<uint64_t>(status.st_size);
    static constexpr uint8_t kSignature[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    if (!std::equal(std::begin(kSignature), std::end(kSignature), start) || Crc32(0, start + 12, 20) != Le32(start + 8))
        return std::nullopt;
    const uint64_t nextOffset = Le64(start + 12), nextSize = Le64(start + 20);
    const uint64_t room = fileSize - kStartHeaderSize;
    if (nextOffset > room || nextSize > room - nextOffset || nextSize > kMostHeaderBytes)
        return std::nullopt;
    PackedStreams streams{kStartHeaderSize, 0, kStartHeaderSize + nextOffset};
    if (nextSize == 0)
        return streams;  // an empty archive
    std::vector<uint8_t> header(static_cast<size_t>(nextSize));
    if (!ReadAll(fd, header.data(), header.size(), kStartHeaderSize + nextOffset) ||
        Crc32(0, header.data(), header.size()) != Le32(start + 28))
        return std::nullopt;
    if (header[0] == kEncodedHeader) {
        HeaderReader reader(header.data() + 1, header.size() - 1);
        HeaderStream stream;
        std::vector<uint8_t> decoded;
        if (!ReadHeaderStream(reader, stream) || !DecodeHeader(fd, stream, fileSize, decoded))
            return std::nullopt;
        // The data lie before the header's own packed stream.
        streams.end = std::min(streams.end, kStartHeaderSize + stream.pack.position);
        header = std::move(decoded);
    }
    HeaderReader reader(header.data(), header.size());
    PackInfo main;
    if (!ReadMainPackInfo(reader, main) || main.position > streams.end - kStartHeaderSize ||
        main.size > streams.end - kStartHeaderSize - main.position)
        return std::nullopt;
    streams.start = kStartHeaderSize + main.position;
    streams.size = main.size;
    return streams;
}

}  // namespace

std::optional<PackedStreams> ReadPackedStreams(int fd)
{
    try {
        return Read(fd);
    } catch (...) {
        return std::nullopt;  // no memory for the header: results, not exceptions
    }
}
