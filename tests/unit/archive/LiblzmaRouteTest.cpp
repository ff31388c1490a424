// The route that decodes LZMA2 streams through liblzma, on real archives of the 7z tool and on
// such archives rewritten byte by byte into what the tool does not write but 7-Zip reads: the
// route reads the streams where 7-Zip does, hands the archive on when liblzma cannot run here,
// and takes no stream for whole that lacks its end marker.
#include "archive/Archive.h"
#include "archive/Lzma2Stream.h"
#include "archive/SevenZipExtract.h"
#include "archive/UnpackRoute.h"
#include "util/Log.h"
#include "util/Text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& file, std::string_view bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool Shell(const std::string& command) { return system(command.c_str()) == 0; }

// Bytes that no coder shrinks: the stream is stored chunks, of the same layout for any seed.
std::string Noise(size_t size, uint32_t seed)
{
    std::string noise(size, '\0');
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (char& c : noise) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x >> 32);
    }
    return noise;
}

uint64_t Le(const std::string& bytes, size_t at, size_t size)
{
    uint64_t value = 0;
    for (size_t i = size; i-- > 0;)
        value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

void PutLe(std::string& bytes, size_t at, size_t size, uint64_t value)
{
    for (size_t i = 0; i < size; ++i, value >>= 8)
        bytes[at + i] = static_cast<char>(value & 0xFF);
}

uint32_t Crc(const std::string& bytes)
{
    return Crc32(0, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// 7zFormat.txt's numbers: the first byte's leading ones count the bytes that follow.
std::string EncodeNumber(uint64_t value)
{
    uint8_t first = 0, mask = 0x80;
    int extra = 0;
    for (; extra < 8; ++extra, mask >>= 1) {
        if (value < (uint64_t{1} << (7 * (extra + 1)))) {
            first |= static_cast<uint8_t>(value >> (8 * extra));
            break;
        }
        first |= mask;
    }
    std::string bytes(1, static_cast<char>(first));
    for (int i = 0; i < extra; ++i, value >>= 8)
        bytes += static_cast<char>(value & 0xFF);
    return bytes;
}

// The number at `at`, and how many bytes it takes.
std::pair<uint64_t, size_t> DecodeNumber(const std::string& bytes, size_t at)
{
    const uint8_t first = static_cast<uint8_t>(bytes[at]);
    uint64_t value = 0;
    uint8_t mask = 0x80;
    size_t i = 0;
    for (; i < 8 && (first & mask); ++i, mask >>= 1)
        value |= uint64_t{static_cast<uint8_t>(bytes[at + 1 + i])} << (8 * i);
    if (i < 8)
        value |= uint64_t{first & (mask - 1u)} << (8 * i);
    return {value, i + 1};
}

// A 7z archive in its parts: the packed streams after the start header, and the header.
struct SevenZip {
    std::string data;
    std::string header;

    static SevenZip Split(const std::string& file)
    {
        const uint64_t offset = Le(file, 12, 8), size = Le(file, 20, 8);
        return {file.substr(32, offset), file.substr(32 + offset, size)};
    }
    // With a start header that points at the header and checks both.
    std::string Join() const
    {
        std::string start = std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) + std::string(24, '\0');
        PutLe(start, 12, 8, data.size());
        PutLe(start, 20, 8, header.size());
        PutLe(start, 28, 4, Crc(header));
        PutLe(start, 8, 4, Crc(start.substr(12)));
        return start + data + header;
    }
};

// An uncompressed header (-mhc=off) of one folder in one packed stream begins with kHeader,
// kMainStreamsInfo, kPackInfo, PackPos 0, one stream, kSize and the stream's size.
constexpr size_t kPackPosAt = 3;
constexpr size_t kPackSizeAt = 6;
bool HeaderAsExpected(const std::string& header)
{
    return header.compare(0, 6, std::string("\x01\x04\x06\x00\x01\x09", 6)) == 0;
}

class LiblzmaRouteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Shell("command -v 7z >/dev/null 2>&1") ||
            (!fs::exists("/usr/lib/7zip/7z.so") && !fs::exists("/usr/lib/p7zip/7z.so")))
            GTEST_SKIP() << "needs the 7z tool and 7-Zip's library";
        root_ = fs::temp_directory_path() / ("kelp-liblzma-" + std::to_string(getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override
    {
        unsetenv("KELP_UNPACK_ROUTE");
        FailLzma2MappingsForTesting(false);
        fs::remove_all(root_);
    }

    // An archive of the 7z tool holding noise.bin, made with the options; its bytes.
    std::string Make(const std::string& name, const std::string& content, const std::string& options)
    {
        const fs::path source = root_ / (name + ".source");
        fs::create_directories(source);
        WriteFile(source / "noise.bin", content);
        const fs::path archive = root_ / (name + ".7z");
        EXPECT_TRUE(Shell("cd '" + source.string() + "' && 7z a -t7z -bd " + options + " '" + archive.string() +
                          "' noise.bin >/dev/null"));
        return ReadFile(archive);
    }

    // Unpacks through the route named (empty: the one the archive picks); noise.bin's bytes, or
    // "not unpacked".
    std::string Unpack(const fs::path& archive, const char* route)
    {
        if (*route)
            setenv("KELP_UNPACK_ROUTE", route, 1);
        else
            unsetenv("KELP_UNPACK_ROUTE");
        fs::remove_all(root_ / "out");
        const bool unpacked = Extract7zArchive(Utf8ToWide(archive.string()), Utf8ToWide((root_ / "out").string()));
        unsetenv("KELP_UNPACK_ROUTE");
        return unpacked ? ReadFile(root_ / "out/noise.bin") : "not unpacked";
    }

    fs::path root_;
};

// 7-Zip reads the packed streams at the start header's end plus PackPos. Here PackPos is not 0:
// another archive's stream of the same layout lies in front, which decodes without a fault
// and holds other bytes. Only the items' CRCs would show the mistake of reading there; the
// route reads where the header says, or leaves the archive to 7-Zip.
TEST_F(LiblzmaRouteTest, StreamsAreReadWhereTheHeaderPutsThem)
{
    const std::string wanted = Noise(300000, 1);
    const SevenZip original = SevenZip::Split(Make("a", wanted, "-mhc=off"));
    const SevenZip other = SevenZip::Split(Make("b", Noise(300000, 2), "-mhc=off"));
    ASSERT_TRUE(HeaderAsExpected(original.header));
    ASSERT_EQ(other.data.size(), original.data.size()) << "both streams are stored chunks alike";
    SevenZip moved = original;
    moved.data = other.data + original.data;
    moved.header.replace(kPackPosAt, 1, EncodeNumber(other.data.size()));
    WriteFile(root_ / "moved.7z", moved.Join());
    ASSERT_TRUE(Shell("7z t '" + (root_ / "moved.7z").string() + "' >/dev/null")) << "7-Zip reads the archive";

    const auto folders = Describe7zArchive((root_ / "moved.7z").string());
    ASSERT_TRUE(folders && folders->size() == 1u);
    if ((*folders)[0].chunks) {
        EXPECT_EQ((*folders)[0].start, 32 + other.data.size());
    }
    for (const char* route : {"", "liblzma"}) {
        SCOPED_TRACE(route);
        EXPECT_TRUE(Unpack(root_ / "moved.7z", route) == wanted);
    }

    // A header that 7-Zip compressed (as it does for more than a few items) is read as well:
    // the route still takes the archive it is meant for.
    const fs::path many = root_ / "many";
    fs::create_directories(many);
    for (int i = 0; i < 100; ++i)
        WriteFile(many / ("item" + std::to_string(i) + ".txt"), "item " + std::to_string(i));
    WriteFile(many / "noise.bin", wanted);
    ASSERT_TRUE(Shell("cd '" + many.string() + "' && 7z a -t7z -bd ../many.7z . >/dev/null"));
    ASSERT_EQ(ReadFile(root_ / "many.7z")[32 + Le(ReadFile(root_ / "many.7z"), 12, 8)], '\x17')
            << "the header is compressed";
    const auto manyFolders = Describe7zArchive((root_ / "many.7z").string());
    ASSERT_TRUE(manyFolders.has_value());
    EXPECT_EQ(ChooseUnpackRoute(*manyFolders, 2), UnpackRoute::kLiblzma);
    EXPECT_EQ(Unpack(root_ / "many.7z", "liblzma").size(), wanted.size());
    EXPECT_EQ(ReadFile(root_ / "out/item99.txt"), "item 99");
}

// liblzma that cannot run here (its dictionary cannot be mapped) says nothing about the
// archive: 7-Zip's library unpacks it instead, with and without the x86 filter. The stream is
// larger than a huge page, so that its dictionary is one of the blocks mapped.
TEST_F(LiblzmaRouteTest, ADecoderThatCannotRunHandsTheArchiveOn)
{
    const std::string wanted = Noise(3 << 20, 3);
    for (const char* options : {"", "-mf=BCJ"}) {
        SCOPED_TRACE(options);
        WriteFile(root_ / "a.7z", Make("a", wanted, options));
        const auto folders = Describe7zArchive((root_ / "a.7z").string());
        ASSERT_TRUE(folders.has_value());
        ASSERT_EQ(ChooseUnpackRoute(*folders, 2), UnpackRoute::kLiblzma);
        for (const char* route : {"", "liblzma"}) {
            SCOPED_TRACE(route);
            std::vector<std::string> lines;
            SetLogSink([&](LogLevel, std::string_view line) { lines.emplace_back(line); });
            FailLzma2MappingsForTesting(true);
            const std::string unpacked = Unpack(root_ / "a.7z", route);
            FailLzma2MappingsForTesting(false);
            SetLogSink({});
            EXPECT_TRUE(unpacked == wanted);
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
                return line.find("liblzma cannot decode") != std::string::npos;
            })) << "the decoder through liblzma was tried first";
        }
    }
}

// A stream that stops after its last chunk, without the end marker: 7-Zip takes it, the route
// through liblzma does not, neither when choosing nor when decoding.
TEST_F(LiblzmaRouteTest, AStreamWithoutItsEndMarkerIsNotTakenForWhole)
{
    const std::string wanted = Noise(300000, 4);
    SevenZip cut = SevenZip::Split(Make("a", wanted, "-mhc=off"));
    ASSERT_TRUE(HeaderAsExpected(cut.header));
    ASSERT_EQ(cut.data.back(), '\0') << "the stream ends with its end marker";
    const auto [size, length] = DecodeNumber(cut.header, kPackSizeAt);
    ASSERT_EQ(size, cut.data.size());
    ASSERT_EQ(EncodeNumber(size - 1).size(), length);
    cut.data.pop_back();
    cut.header.replace(kPackSizeAt, length, EncodeNumber(size - 1));
    WriteFile(root_ / "cut.7z", cut.Join());
    ASSERT_TRUE(Shell("7z t '" + (root_ / "cut.7z").string() + "' >/dev/null")) << "7-Zip reads the archive";

    const auto folders = Describe7zArchive((root_ / "cut.7z").string());
    ASSERT_TRUE(folders && folders->size() == 1u);
    const ArchiveFolder& folder = (*folders)[0];
    EXPECT_NE(UnpackRouteName(ChooseUnpackRoute(*folders, 2)), UnpackRouteName(UnpackRoute::kLiblzma));
    ASSERT_TRUE(folder.chunks.has_value());
    EXPECT_FALSE(folder.chunks->endMarker);
    // Decoded all the same: every byte comes, and still the stream is no whole one.
    const int fd = open((root_ / "cut.7z").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const Lzma2Result decoded =
            DecodeLzma2Stream(fd, folder.start, folder.packed, folder.unpacked, Lzma2Dictionary(folder.methods), false,
                              [](const uint8_t*, size_t) { return true; });
    close(fd);
    EXPECT_EQ(decoded, Lzma2Result::kDamaged);
    // The archive itself is 7-Zip's to read.
    EXPECT_TRUE(Unpack(root_ / "cut.7z", "liblzma") == wanted);
}

}  // namespace
