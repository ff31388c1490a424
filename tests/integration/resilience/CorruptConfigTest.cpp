// config.ini that is no settings file: reads give what can be read, and the first write keeps
// the file aside as it was (config.ini.corrupt-<time>) and goes on with the readable values
// instead of failing or editing garbage. A file that is merely unusual (UTF-16, an old code
// page) is edited in place as always.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/Config.h"

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<fs::path> SetAside(const fs::path& folder)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("config.ini.corrupt-", 0) == 0)
            found.push_back(entry.path());
    return found;
}

struct FileCase {
    const char* name;
    std::string bytes;  // config.ini as found; "<folder>": a folder of that name
    bool corrupt;
    bool readsDefault;  // nothing of it can be read (a NUL inside a line cuts only that line)
};

// Cases print as their names in test listings.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

const FileCase kCases[] = {
        {"NulBytes", std::string("[user]\nname=a\0b\n", 16), true, false},
        {"NulBytesBesideTheSettings", std::string("[game]\nurl=http://a/\n\0\n[user]\nname=b\n", 37), true, false},
        {"BinaryGarbage",
         std::string("\x7f"
                     "ELF\x02\x01\0\0\x03\0",
                     10),
         true, true},
        {"Folder", "<folder>", true, true},
        {"Utf16WithBom", std::string("\xff\xfe[\0u\0s\0e\0r\0]\0\n\0", 16), false, true},
        {"OldCodePage", "[game]\n; \xb5\xc7\xc2\xbc\nurl=http://a/\n", false, true},
        {"Empty", "", false, true},
};

class CorruptConfigFile : public ::testing::TestWithParam<FileCase> {
protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() / ("corrupt-config-" + std::to_string(getpid()) + "-" + GetParam().name);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        SetConfigDirForTesting(folder_.string());
        if (GetParam().bytes == "<folder>") {
            fs::create_directory(folder_ / "config.ini");
        } else {
            std::ofstream(folder_ / "config.ini", std::ios::binary) << GetParam().bytes;
        }
    }
    void TearDown() override
    {
        SetConfigDirForTesting("");
        fs::remove_all(folder_);
    }
    fs::path folder_;
};

}  // namespace

TEST_P(CorruptConfigFile, ReadsGiveDefaultsAndTheFirstWriteKeepsTheFileAside)
{
    if (GetParam().readsDefault) {
        EXPECT_EQ(GetConfigString(u"user", u"name", u"default"), u"default");
    }
    ASSERT_TRUE(SetConfigString(u"user", u"name", u"player"));
    EXPECT_EQ(GetConfigString(u"user", u"name", u""), u"player");
    const auto aside = SetAside(folder_);
    if (!GetParam().corrupt) {
        EXPECT_TRUE(aside.empty()) << "an ordinary file is edited in place";
        return;
    }
    ASSERT_EQ(aside.size(), 1u);
    if (GetParam().bytes == "<folder>")
        EXPECT_TRUE(fs::is_directory(aside.front()));
    else
        EXPECT_EQ(Slurp(aside.front()), GetParam().bytes) << "kept byte for byte";
    if (GetParam().name == std::string("NulBytesBesideTheSettings")) {
        EXPECT_EQ(GetConfigString(u"game", u"url", u""), u"http://a/") << "the readable value stays";
    }
    // Later writes go to the new file and leave the kept one alone.
    ASSERT_TRUE(SetConfigString(u"user", u"name", u"again"));
    EXPECT_EQ(SetAside(folder_).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, CorruptConfigFile, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });
