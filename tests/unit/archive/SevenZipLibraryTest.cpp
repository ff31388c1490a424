// Checks our own declarations of 7-Zip's archive interfaces against the real 7z.so: vtable
// order, HRESULT values, the property layout and its 4-byte wide strings.
#include "archive/SevenZipLibrary.h"

#include "util/Log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace sevenzip;

// The system's own library: 7-Zip (Debian 13, Ubuntu) or 7-Zip as p7zip-full (Debian 12).
const char* const kSystemLibrary = [] {
    for (const char* path : {"/usr/lib/7zip/7z.so", "/usr/lib/p7zip/7z.so"})
        if (fs::exists(path))
            return path;
    return "/usr/lib/7zip/7z.so";
}();

// An archive held in memory as the handler's input.
class MemoryInStream final : public ComObject<MemoryInStream, IInStream> {
public:
    static constexpr const GUID* kInterfaces[] = {&kIidUnknown, &kIidSequentialInStream, &kIidInStream};
    explicit MemoryInStream(std::string bytes) : bytes_(std::move(bytes)) {}
    HRESULT Read(void* data, uint32_t size, uint32_t* processedSize) override
    {
        const size_t n = position_ < bytes_.size() ? std::min<size_t>(size, bytes_.size() - position_) : 0;
        std::memcpy(data, bytes_.data() + position_, n);
        position_ += n;
        if (processedSize)
            *processedSize = static_cast<uint32_t>(n);
        return S_OK;
    }
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override
    {
        const int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(position_) : int64_t(bytes_.size());
        position_ = size_t(base + offset);
        if (newPosition)
            *newPosition = position_;
        return S_OK;
    }

private:
    std::string bytes_;
    size_t position_ = 0;
};

class SevenZipLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(kSystemLibrary) || system("command -v 7z >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "needs 7zip (or p7zip-full on Debian 12)";
        root_ = fs::temp_directory_path() / ("kelp-7zso-" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "d");
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(SevenZipLibraryTest, OurDeclarationsMatchTheLibrary)
{
    const auto library = SevenZipLibrary::Load(kSystemLibrary);
    ASSERT_TRUE(library);
    EXPECT_EQ(SevenZipLibrary::Load(kSystemLibrary), library) << "loaded once";
    ComPtr<IInArchive> archive = library->Create7zHandler();
    ASSERT_TRUE(archive);

    // IUnknown: QueryInterface, AddRef, Release, nothing in between.
    void* same = nullptr;
    EXPECT_EQ(archive->QueryInterface(kIidInArchive, &same), S_OK);
    EXPECT_EQ(same, archive.get());
    EXPECT_EQ(archive->Release(), 1u);
    void* none = &same;
    EXPECT_EQ(archive->QueryInterface(InterfaceId(0x7F, 0x7F), &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(archive->AddRef(), 2u);
    EXPECT_EQ(archive->Release(), 1u);

    // One folder and one file with a known mode and time, as the 7z tool writes them.
    std::ofstream(root_ / "d/f.txt") << "hello";
    fs::permissions(root_ / "d/f.txt", fs::perms(0640));
    ASSERT_EQ(system(("cd '" + root_.string() + "' && touch -d @1700000000 d/f.txt && 7z a -bd a.7z d >/dev/null")
                             .c_str()),
              0);
    std::ifstream in(root_ / "a.7z", std::ios::binary);
    auto stream = MakeComObject<MemoryInStream>(std::string(std::istreambuf_iterator<char>(in), {}));
    const uint64_t start = 0;
    ASSERT_EQ(archive->Open(stream.get(), &start, nullptr), S_OK);
    uint32_t items = 0;
    ASSERT_EQ(archive->GetNumberOfItems(&items), S_OK);
    ASSERT_EQ(items, 2u);
    bool sawFile = false;
    for (uint32_t i = 0; i < items; ++i) {
        PROPVARIANT path{}, isDir{}, size{}, attrib{}, mtime{};
        ASSERT_EQ(archive->GetProperty(i, kpidPath, &path), S_OK);
        ASSERT_EQ(path.vt, VT_BSTR);
        ASSERT_EQ(archive->GetProperty(i, kpidIsDir, &isDir), S_OK);
        ASSERT_EQ(isDir.vt, VT_BOOL);
        ASSERT_EQ(archive->GetProperty(i, kpidAttrib, &attrib), S_OK);
        ASSERT_EQ(attrib.vt, VT_UI4);
        EXPECT_TRUE(attrib.ulVal & kAttribUnixExtension);
        if (isDir.boolVal == 0) {
            sawFile = true;
            EXPECT_EQ(std::wstring(path.bstrVal), L"d/f.txt");
            ASSERT_EQ(archive->GetProperty(i, kpidSize, &size), S_OK);
            ASSERT_EQ(size.vt, VT_UI8);
            EXPECT_EQ(size.uhVal, 5u);
            EXPECT_EQ(attrib.ulVal >> 16, unsigned(S_IFREG | 0640));
            ASSERT_EQ(archive->GetProperty(i, kpidMTime, &mtime), S_OK);
            ASSERT_EQ(mtime.vt, VT_FILETIME);
            const uint64_t ticks = (uint64_t(mtime.filetime.high) << 32) | mtime.filetime.low;
            EXPECT_EQ(ticks, 116444736000000000ULL + 1700000000ULL * 10000000ULL);
            // The item's folder, its coders and, on its first item, its packed size.
            PROPVARIANT block{}, method{}, packed{};
            ASSERT_EQ(archive->GetProperty(i, kpidBlock, &block), S_OK);
            ASSERT_EQ(block.vt, VT_UI4);
            EXPECT_EQ(block.ulVal, 0u);
            ASSERT_EQ(archive->GetProperty(i, kpidMethod, &method), S_OK);
            ASSERT_EQ(method.vt, VT_BSTR);
            EXPECT_EQ(std::wstring(method.bstrVal).substr(0, 6), L"LZMA2:");
            library->Clear(method);
            ASSERT_EQ(archive->GetProperty(i, kpidPackSize, &packed), S_OK);
            ASSERT_EQ(packed.vt, VT_UI8);
            EXPECT_GT(packed.uhVal, 0u);
        } else {
            EXPECT_EQ(std::wstring(path.bstrVal), L"d");
            EXPECT_TRUE(attrib.ulVal & kAttribDirectory);
            EXPECT_EQ(attrib.ulVal >> 16 & S_IFMT, unsigned(S_IFDIR));
        }
        library->Clear(path);
        EXPECT_EQ(path.vt, VT_EMPTY);
    }
    EXPECT_TRUE(sawFile);

    // ISetProperties: the decoders' threads are an option of the handler; an unknown name
    // fails, so a call that succeeds has reached the handler's own parser.
    void* object = nullptr;
    ASSERT_EQ(archive->QueryInterface(kIidSetProperties, &object), S_OK);
    const ComPtr<ISetProperties> options(static_cast<ISetProperties*>(object));
    PROPVARIANT one{};
    one.vt = VT_UI4;
    one.ulVal = 1;
    const wchar_t* const threads[] = {L"mt"};
    EXPECT_EQ(options->SetProperties(threads, &one, 1), S_OK);
    const wchar_t* const unknown[] = {L"no-such-option"};
    EXPECT_NE(options->SetProperties(unknown, &one, 1), S_OK);
    EXPECT_EQ(archive->Close(), S_OK);

    // Something that is no 7z is refused with S_FALSE, not an error.
    auto page = MakeComObject<MemoryInStream>(std::string("<html>404</html>"));
    EXPECT_EQ(archive->Open(page.get(), &start, nullptr), S_FALSE);
}

// A library that does not state our interface layout is refused before any other call (each
// stand-in aborts on every other entry point), with one informational line that names it and
// says why.
TEST_F(SevenZipLibraryTest, ALibraryOfAnotherLayoutIsRefusedBeforeAnyCall)
{
    const struct {
        const char* path;
        const char* reason;
    } cases[] = {
            {KELP_TEST_7Z_WITHOUT_MODULE_PROP, "no GetModuleProp"},
            {KELP_TEST_7Z_VIRTUAL_DESTRUCTOR, "virtual destructor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A copy of its own: the loader remembers every path it was given, and another test
        // of this process may have offered the same stand-in already.
        const std::string path = (root_ / fs::path(c.path).filename()).string();
        fs::copy_file(c.path, path, fs::copy_options::overwrite_existing);
        std::vector<std::string> lines;
        SetLogSink([&](LogLevel level, std::string_view line) {
            if (level == LogLevel::Info)
                lines.emplace_back(line);
        });
        const auto library = SevenZipLibrary::Load(path);
        SetLogSink({});
        EXPECT_FALSE(library);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(path), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    }
    // The real library states the interface we declared.
    EXPECT_TRUE(SevenZipLibrary::Load(kSystemLibrary));
}

TEST_F(SevenZipLibraryTest, AMissingLibraryIsNoneAndTheOverrideChooses)
{
    EXPECT_FALSE(SevenZipLibrary::Load((root_ / "missing/7z.so").string()));
    EXPECT_FALSE(SevenZipLibrary::Load(""));
    std::ofstream(root_ / "7z.so") << "not a library";
    EXPECT_FALSE(SevenZipLibrary::Load((root_ / "7z.so").string()));
    const char* previous = getenv("KELP_7Z_LIBRARY");
    const std::string saved = previous ? previous : "";
    setenv("KELP_7Z_LIBRARY", (root_ / "missing/7z.so").c_str(), 1);
    EXPECT_FALSE(SevenZipLibrary::Get());
    setenv("KELP_7Z_LIBRARY", kSystemLibrary, 1);
    EXPECT_EQ(SevenZipLibrary::Get(), SevenZipLibrary::Load(kSystemLibrary));
    if (previous)
        setenv("KELP_7Z_LIBRARY", saved.c_str(), 1);
    else
        unsetenv("KELP_7Z_LIBRARY");
}

// Only an absolute path chooses the library: a relative one (here to a working copy of the
// real library below the working folder) would load whatever lies there, so it is ignored with
// a warning and the system's library is used.
TEST_F(SevenZipLibraryTest, OnlyAnAbsoluteOverrideIsOpened)
{
    fs::copy_file(kSystemLibrary, root_ / "d/7z.so", fs::copy_options::overwrite_existing);
    const auto system = SevenZipLibrary::Load(kSystemLibrary);
    ASSERT_TRUE(system);
    const struct {
        std::string value;
        bool chosen;  // the named file is used (for "": none), else the system's library
    } cases[] = {
            {kSystemLibrary, true},
            {"d/7z.so", false},
            {"./d/7z.so", false},
            {"7z.so", false},
            {"", true},
    };
    const char* previous = getenv("KELP_7Z_LIBRARY");
    const std::string saved = previous ? previous : "";
    const fs::path workingFolder = fs::current_path();
    fs::current_path(root_);
    for (const auto& c : cases) {
        SCOPED_TRACE("KELP_7Z_LIBRARY=" + c.value);
        setenv("KELP_7Z_LIBRARY", c.value.c_str(), 1);
        int warnings = 0;
        SetLogSink([&](LogLevel level, std::string_view line) {
            if (level == LogLevel::Warning && line.find("KELP_7Z_LIBRARY") != std::string_view::npos)
                ++warnings;
        });
        const auto library = SevenZipLibrary::Get();
        SetLogSink({});
        EXPECT_EQ(library, c.chosen ? SevenZipLibrary::Load(c.value) : system);
        EXPECT_EQ(warnings, c.chosen ? 0 : 1);
    }
    fs::current_path(workingFolder);
    if (previous)
        setenv("KELP_7Z_LIBRARY", saved.c_str(), 1);
    else
        unsetenv("KELP_7Z_LIBRARY");
}

}  // namespace
