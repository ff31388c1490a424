// The route each kind of archive takes: from hand-written descriptions, and from real archives
// that the 7z tool makes, as 7-Zip's library describes them.
#include "archive/SevenZipExtract.h"
#include "archive/UnpackRoute.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Shifting an int by 20 gives 1048576; since it is stored as uint64_t, every product below, such
// as 150 * kMiB, is computed in 64 bits.
constexpr uint64_t kMiB = 1 << 20;

// Each case gives ChooseUnpackRoute a list of folders and a core count. A folder is a method
// string, two sizes and, optionally, walked LZMA2 chunks. For example, the table expects a folder
// of LZMA2:22 with sizes 100 and 300 MiB to earn every core on two cores and only one thread on
// one core.
TEST(UnpackRoute, DescriptionsMapToRoutes)
{
    struct Case {
        const char* name;
        std::vector<ArchiveFolder> folders;
        unsigned cores;
        UnpackRoute expected;
    };
    // Where Lzma2Chunks is given, its first number is stored bytes and its second coded ones. With
    // 12 coded MiB of 150 (8%) the table still expects liblzma, while 50 of 150 (a third) expects
    // 7-Zip on one thread. A folder beside it that has no chunks, or that is plain LZMA, sends the
    // archive to libarchive.
    const Case cases[] = {
            {"random bytes in one stream", {{"LZMA2:25", 48 * kMiB + 900, 48 * kMiB}}, 2, UnpackRoute::kLibarchive},
            {"random bytes beside a small program",
             {{"LZMA2:25 BCJ", 1 * kMiB, 3 * kMiB}, {"LZMA2:25", 48 * kMiB, 48 * kMiB}},
             2,
             UnpackRoute::kLibarchive},
            {"stored bytes libarchive reads badly",
             {{"PPMd:o6:mem24", 48 * kMiB, 48 * kMiB}},
             2,
             UnpackRoute::kSevenZipOneThread},
            {"stored bytes behind the ARM64 filter",
             {{"LZMA2:24 ARM64", 48 * kMiB, 48 * kMiB}},
             2,
             UnpackRoute::kSevenZipOneThread},
            {"text in one block", {{"LZMA2:25", 30 * kMiB, 100 * kMiB}}, 2, UnpackRoute::kSevenZipOneThread},
            {"text in many blocks", {{"LZMA2:22 BCJ", 100 * kMiB, 300 * kMiB}}, 2, UnpackRoute::kSevenZipEveryCore},
            {"text in many blocks on one core",
             {{"LZMA2:22 BCJ", 100 * kMiB, 300 * kMiB}},
             1,
             UnpackRoute::kSevenZipOneThread},
            {"a dictionary with a unit", {{"LZMA2:1536k", 5 * kMiB, 20 * kMiB}}, 2, UnpackRoute::kSevenZipEveryCore},
            {"a dictionary in MiB that fits", {{"LZMA2:24m", 5 * kMiB, 20 * kMiB}}, 2, UnpackRoute::kSevenZipOneThread},
            {"many blocks, but more stored bytes beside them",
             {{"LZMA2:22", 10 * kMiB, 40 * kMiB}, {"PPMd:o6", 60 * kMiB, 60 * kMiB}},
             2,
             UnpackRoute::kSevenZipOneThread},
            {"LZMA has no blocks", {{"LZMA:24", 30 * kMiB, 300 * kMiB}}, 2, UnpackRoute::kSevenZipOneThread},
            {"BZip2 blocks", {{"BZip2", 3 * kMiB, 10 * kMiB}}, 2, UnpackRoute::kSevenZipEveryCore},
            {"an archive of empty files", {}, 2, UnpackRoute::kSevenZipOneThread},
            {"random bytes whose chunks are all stored",
             {{"LZMA2:25", 48 * kMiB + 900, 48 * kMiB, Lzma2Chunks{48 * kMiB, 0}}},
             2,
             UnpackRoute::kLiblzma},
            {"random bytes beside a small program, both streams read",
             {{"LZMA2:25", 48 * kMiB + 900, 48 * kMiB, Lzma2Chunks{48 * kMiB, 0}},
              {"BCJ LZMA2:25", 1 * kMiB, 3 * kMiB, Lzma2Chunks{0, 3 * kMiB}}},
             2,
             UnpackRoute::kLiblzma},
            {"one stream not read",
             {{"LZMA2:25", 48 * kMiB + 900, 48 * kMiB, Lzma2Chunks{48 * kMiB, 0}}, {"BCJ LZMA2:25", 1 * kMiB, 3 * kMiB}},
             2,
             UnpackRoute::kLibarchive},
            {"an LZMA stream beside the LZMA2 one",
             {{"LZMA2:25", 48 * kMiB + 900, 48 * kMiB, Lzma2Chunks{48 * kMiB, 0}}, {"LZMA:24", 1 * kMiB, 3 * kMiB}},
             2,
             UnpackRoute::kLibarchive},
            {"media files, a twelfth of them LZMA-coded",
             {{"LZMA2:25", 150 * kMiB - 100, 150 * kMiB, Lzma2Chunks{138 * kMiB, 12 * kMiB}}},
             2,
             UnpackRoute::kLiblzma},
            {"media files, a third of them LZMA-coded",
             {{"LZMA2:25", 150 * kMiB - 100, 150 * kMiB, Lzma2Chunks{100 * kMiB, 50 * kMiB}}},
             2,
             UnpackRoute::kSevenZipOneThread},
            {"a few coded bytes among the stored",
             {{"LZMA2:25", 100 * kMiB, 100 * kMiB, Lzma2Chunks{99 * kMiB, 1 * kMiB}}},
             2,
             UnpackRoute::kLiblzma},
    };
    // Comparing names rather than enum values makes a failure print readable routes, and c.name
    // tells which case failed.
    for (const Case& c : cases)
        EXPECT_EQ(UnpackRouteName(ChooseUnpackRoute(c.folders, c.cores)), UnpackRouteName(c.expected)) << c.name;
}

// Every route's name parses back to that route. The two short names also select the 7-Zip routes,
// while empty or unknown text gives nullopt.
TEST(UnpackRoute, NamesReadBack)
{
    for (UnpackRoute route : {UnpackRoute::kLibarchive, UnpackRoute::kLiblzma, UnpackRoute::kSevenZipOneThread,
                              UnpackRoute::kSevenZipEveryCore})
        EXPECT_EQ(ParseUnpackRoute(UnpackRouteName(route)), route);
    EXPECT_EQ(ParseUnpackRoute("one-thread"), UnpackRoute::kSevenZipOneThread);
    EXPECT_EQ(ParseUnpackRoute("every-core"), UnpackRoute::kSevenZipEveryCore);
    EXPECT_EQ(ParseUnpackRoute(""), std::nullopt);
    EXPECT_EQ(ParseUnpackRoute("fastest"), std::nullopt);
}

// LZMA2 streams written chunk by chunk: the walk reads their headers and skips their data.
struct Stream {
    // The stream's bytes as built so far. Each method appends one chunk and returns the stream, so
    // calls chain.
    std::string bytes;
    // A stored chunk is the control byte, then size minus one as two big-endian bytes, then size
    // filler bytes. Two bytes hold size-1, so size must lie in 1..65536; Stored(1, 65536) writes
    // 01 FF FF.
    Stream& Stored(uint8_t control, size_t size)
    {
        bytes += static_cast<char>(control);
        bytes += static_cast<char>((size - 1) >> 8);
        bytes += static_cast<char>((size - 1) & 0xFF);
        bytes.append(size, 'x');
        return *this;
    }
    // In a coded chunk the control byte carries bits 16 to 20 of unpacked-1, two more bytes hold
    // its low 16 bits, and two bytes hold packed-1. So unpacked may reach 2 MiB, packed 64 KiB,
    // and control's low five bits must be zero. Coded(0xE0, 2 MiB, 700) writes FF FF FF 02 BB, the
    // properties byte, then 700 filler bytes.
    Stream& Coded(uint8_t control, size_t unpacked, size_t packed)
    {
        bytes += static_cast<char>(control | ((unpacked - 1) >> 16));
        bytes += static_cast<char>(((unpacked - 1) >> 8) & 0xFF);
        bytes += static_cast<char>((unpacked - 1) & 0xFF);
        bytes += static_cast<char>((packed - 1) >> 8);
        bytes += static_cast<char>((packed - 1) & 0xFF);
        // Control bytes from 0xC0 up announce new properties, which follow the header as one extra
        // byte.
        if (control >= 0xC0)
            bytes += '\x5D';  // the properties byte
        bytes.append(packed, 'y');
        return *this;
    }
    // A zero control byte ends the stream.
    Stream& End()
    {
        bytes += '\0';
        return *this;
    }
};

// The walk sums the unpacked sizes of stored chunks and of coded chunks. So 65536 + 100 gives
// 65636 stored, and the second case counts 2 MiB + 300000 coded beside 10 stored. Any header it
// cannot place, or any read the reader refuses, yields nullopt, while an empty stream counts as
// zero of each.
TEST(UnpackRoute, ChunkHeadersAreCountedOrTheStreamIsRefused)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::pair<uint64_t, uint64_t>> expected;  // stored, coded
        // How many leading bytes the reader will hand out; the default lets it read all of them.
        size_t readableBytes = SIZE_MAX;
    };
    const Case cases[] = {
            {"stored chunks with an end marker", Stream().Stored(1, 65536).Stored(2, 100).End().bytes,
             std::pair<uint64_t, uint64_t>{65636, 0}},
            {"coded chunks with and without new properties, no end marker",
             Stream().Coded(0xE0, 2 * 1024 * 1024, 700).Coded(0x80, 300000, 65536).Stored(2, 10).bytes,
             std::pair<uint64_t, uint64_t>{10, 2 * 1024 * 1024 + 300000}},
            {"a first chunk that keeps a dictionary there is none of", Stream().Stored(2, 10).End().bytes,
             std::nullopt},
            {"a control byte that names no chunk", Stream().Stored(1, 10).bytes + "\x05" + "abc", std::nullopt},
            {"a chunk that runs past the stream", Stream().Stored(1, 10).bytes.substr(0, 8), std::nullopt},
            {"an end marker before the end", Stream().Stored(1, 10).End().bytes + "zz", std::nullopt},
            {"a header cut off by the stream's end", Stream().Stored(1, 10).bytes + "\xE0\x01", std::nullopt},
            {"bytes that cannot be read", Stream().Stored(1, 10).Stored(2, 10).bytes, std::nullopt, 5},
            {"an empty stream", std::string(), std::pair<uint64_t, uint64_t>{0, 0}},
    };
    for (const Case& c : cases) {
        // Refuses any range that runs past the bytes or past readableBytes. With 5 readable bytes,
        // the second chunk's header at offset 13 cannot be read, so that case must end in nullopt.
        const StreamReader read = [&](uint64_t offset, uint8_t* buffer, size_t size) {
            if (offset + size > c.bytes.size() || offset + size > c.readableBytes)
                return false;
            std::copy_n(c.bytes.data() + offset, size, buffer);
            return true;
        };
        // Passing the total length lets the walk tell a chunk that runs past the end from a stream
        // that simply ends without a marker.
        const std::optional<Lzma2Chunks> chunks = ReadLzma2Chunks(read, c.bytes.size());
        ASSERT_EQ(chunks.has_value(), c.expected.has_value()) << c.name;
        if (chunks) {
            EXPECT_EQ(chunks->stored, c.expected->first) << c.name;
            EXPECT_EQ(chunks->coded, c.expected->second) << c.name;
        }
    }
}

// Truncates any earlier file and writes in binary mode, so the bytes reach the disk unchanged.
void WriteFile(const fs::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Bytes that no coder shrinks.
std::string Noise(size_t size, uint32_t seed)
{
    std::string noise;
    noise.reserve(size);
    // Xorshift runs from a state derived from the seed. The + 1 keeps seed 0 from starting at
    // state 0, which xorshift would never leave, and distinct seeds keep the two files of one
    // content from repeating each other.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    while (noise.size() < size) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Each step appends the state's eight bytes, so the last step may overshoot; the resize
        // below trims to exactly size.
        noise.append(reinterpret_cast<const char*>(&x), 8);
    }
    noise.resize(size);
    return noise;
}

// Text that shrinks to about a quarter.
std::string Text(size_t size)
{
    std::string text;
    // A fixed start state makes every run write the same text.
    uint64_t x = 88172645463325252ull;
    while (text.size() < size) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Lines are appended until size is reached and never trimmed, so the text can be longer
        // than asked by up to one line.
        text += "item " + std::to_string(x % 100000) + " weighs " + std::to_string(x % 977) + " grams\n";
    }
    return text;
}

// Real archives of each kind, made by the 7z tool as a build would make them, take the route
// meant for them.
TEST(UnpackRoute, EachKindOfArchiveTakesItsRoute)
{
    // Skipped unless the 7z tool, gzip and 7-Zip's library at one of its two system paths are
    // present.
    if (system("command -v 7z >/dev/null 2>&1 && command -v gzip >/dev/null 2>&1") != 0 ||
        (!fs::exists("/usr/lib/7zip/7z.so") && !fs::exists("/usr/lib/p7zip/7z.so")))
        GTEST_SKIP() << "needs the 7z tool, gzip and 7-Zip's library";
    // The process id in the folder name keeps concurrent runs apart, and any leftover from an
    // earlier run with the same id is removed first.
    const fs::path root = fs::temp_directory_path() / ("kelp-route-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    struct Content {
        const char* name;
        std::vector<std::pair<const char*, std::string>> files;
    };
    const Content noise{"noise", {{"a.pak", Noise(3 * kMiB, 1)}, {"b.pak", Noise(2 * kMiB, 2)}}};
    const Content text{"text", {{"a.txt", Text(3 * kMiB)}}};
    // Already-compressed files (the gzip of a text, made below) beside noise and a little text.
    const Content media{"media",
                        {{"a.pak", Noise(2 * kMiB, 3)}, {"small.txt", Text(100000)}, {"sound.txt", Text(2 * kMiB)}}};
    struct Case {
        const Content* content;
        const char* options;
        unsigned cores;
        UnpackRoute expected;
    };
    // The table expects noise to earn liblzma with the default method and with a small dictionary,
    // while PPMd and the ARM64 filter need 7-Zip. Text with a 64 KiB dictionary earns every core
    // only when two cores are offered, and -ms=off gives the media files folders of their own.
    const Case cases[] = {
            {&noise, "", 2, UnpackRoute::kLiblzma},
            {&noise, "-m0=LZMA2:d=64k -mmt=2", 2, UnpackRoute::kLiblzma},
            {&noise, "-m0=PPMd", 2, UnpackRoute::kSevenZipOneThread},
            {&noise, "-m0=LZMA2 -mf=ARM64", 2, UnpackRoute::kSevenZipOneThread},
            {&media, "-ms=off", 2, UnpackRoute::kLiblzma},
            {&text, "", 2, UnpackRoute::kSevenZipOneThread},
            {&text, "-mf=BCJ", 2, UnpackRoute::kSevenZipOneThread},
            {&text, "-m0=LZMA2:d=64k -mmt=2", 2, UnpackRoute::kSevenZipEveryCore},
            {&text, "-m0=LZMA2:d=64k -mmt=2", 1, UnpackRoute::kSevenZipOneThread},
            {&text, "-m0=LZMA", 2, UnpackRoute::kSevenZipOneThread},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.content->name) + " " + c.options + " on " + std::to_string(c.cores) + " cores");
        const fs::path source = root / c.content->name;
        // Each content's folder is written once and shared by later cases. gzip then replaces
        // sound.txt with sound.txt.gz, and -n leaves the name and time out of its header, so every
        // run makes the same bytes.
        if (!fs::exists(source)) {
            fs::create_directories(source);
            for (const auto& [name, bytes] : c.content->files)
                WriteFile(source / name, bytes);
            if (fs::exists(source / "sound.txt")) {
                ASSERT_EQ(system(("gzip -n '" + (source / "sound.txt").string() + "'").c_str()), 0);
            }
        }
        // 7z a adds to an archive that already exists, so the previous case's archive is removed
        // first.
        fs::remove(root / "a.7z");
        // Archives . from inside the source folder. The options stay unquoted so that several
        // switches split into separate arguments.
        ASSERT_EQ(system(("cd '" + source.string() + "' && 7z a -t7z -bd " + c.options + " ../a.7z . >/dev/null")
                                 .c_str()),
                  0);
        const std::optional<std::vector<ArchiveFolder>> folders = Describe7zArchive((root / "a.7z").string());
        ASSERT_TRUE(folders.has_value());
        // The folders' unpacked sizes must add up to the files on disk. That total counts the gzip
        // output, not the text it came from.
        uint64_t unpacked = 0;
        for (const ArchiveFolder& folder : *folders)
            unpacked += folder.unpacked;
        uint64_t expectedBytes = 0;
        for (const fs::directory_entry& file : fs::directory_iterator(source))
            expectedBytes += file.file_size();
        EXPECT_EQ(unpacked, expectedBytes);
        // Where each folder's stream lies is reckoned, not stated: on real archives, one or
        // more folders each, every LZMA2 stream must be found and walked.
        for (const ArchiveFolder& folder : *folders) {
            if (IsLzma2Folder(folder.methods)) {
                EXPECT_TRUE(folder.chunks.has_value()) << folder.methods;
            }
        }
        EXPECT_EQ(UnpackRouteName(ChooseUnpackRoute(*folders, c.cores)), UnpackRouteName(c.expected));
    }
    // Removes the shared source folders once every case has run.
    fs::remove_all(root);
}

}  // namespace
