// The folders of src/ form layers, and a file may include headers of its own layer and the ones
// below it, never of one above (README, "Source layout"); dm/ includes nothing of src/. Read
// from the sources: every quoted include whose first path part names a folder of src/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The same table as README's; a folder of src/ that is missing here fails the test, so a new
// folder takes its place in the order before it takes its first file.
const std::map<std::string, int> kLayers = {
        {"app", 6},     {"login", 5},   {"game", 5}, {"runtime", 4}, {"webview", 3},
        {"desktop", 3}, {"config", 2},  {"http", 1}, {"codec", 1},   {"archive", 1},
        {"res", 1},     {"util", 0},
};

bool IsSource(const fs::path& file)
{
    const std::string extension = file.extension().string();
    return extension == ".h" || extension == ".cpp" || extension == ".hpp" || extension == ".cc";
}

// The first path part of every quoted include of file that has one.
std::vector<std::string> IncludedFolders(const fs::path& file)
{
    static const std::regex include(R"(^\s*#\s*include\s*"([^"/]+)/)");
    std::vector<std::string> folders;
    std::ifstream in(file);
    std::smatch match;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, match, include))
            folders.push_back(match[1]);
    }
    return folders;
}

// What breaks the layers below root (a tree with src/ and dm/), one line each.
std::vector<std::string> LayerBreaches(const fs::path& root)
{
    std::vector<std::string> breaches;
    std::vector<std::string> srcFolders;
    for (const fs::directory_entry& entry : fs::directory_iterator(root / "src")) {
        if (!entry.is_directory())
            continue;
        const std::string folder = entry.path().filename().string();
        srcFolders.push_back(folder);
        if (!kLayers.count(folder))
            breaches.push_back("src/" + folder + " has no place in the layers");
    }
    auto isSrcFolder = [&](const std::string& name) {
        return std::find(srcFolders.begin(), srcFolders.end(), name) != srcFolders.end();
    };
    auto walk = [&](const fs::path& folder, auto&& check) {
        if (!fs::is_directory(folder))
            return;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file() && IsSource(entry.path())) {
                for (const std::string& used : IncludedFolders(entry.path()))
                    check(fs::relative(entry.path(), root).string(), used);
            }
        }
    };
    for (const std::string& folder : srcFolders) {
        const auto own = kLayers.find(folder);
        if (own == kLayers.end())
            continue;
        walk(root / "src" / folder, [&](const std::string& file, const std::string& used) {
            if (used == folder || !isSrcFolder(used))
                return;
            const auto other = kLayers.find(used);
            if (other == kLayers.end() || other->second > own->second)
                breaches.push_back(file + " includes a header of src/" + used + ", above src/" + folder);
        });
    }
    walk(root / "dm", [&](const std::string& file, const std::string& used) {
        if (isSrcFolder(used))
            breaches.push_back(file + " includes a header of src/" + used + "; dm/ uses none of src/");
    });
    return breaches;
}

std::string Lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

TEST(SourceLayers, NoFileIncludesAHeaderOfAFolderAboveItsOwn)
{
    const std::vector<std::string> breaches = LayerBreaches(KELP_SOURCE_DIR);
    EXPECT_TRUE(breaches.empty()) << Lines(breaches);
}

// The check itself, on trees of one file each: it finds what breaks the order and lets the
// rest pass.
TEST(SourceLayers, EachUpwardIncludeIsFoundAndNothingElse)
{
    struct Case {
        const char* file;
        const char* include;
        bool breach;
    } cases[] = {
            {"src/login/A.cpp", "app/ClientMain.h", true},
            {"src/runtime/A.h", "login/LoginWindow.h", true},
            {"src/webview/A.cpp", "runtime/CefPlugin.h", true},
            {"src/config/A.cpp", "desktop/ExternalOpen.h", true},
            {"src/util/sub/A.cpp", "archive/Archive.h", true},  // in a sub-folder too
            {"dm/A.cpp", "util/Log.h", true},
            {"src/newfolder/A.cpp", "util/Log.h", true},  // a folder without a layer
            {"src/app/A.cpp", "runtime/GameRuntime.h", false},
            {"src/login/A.cpp", "game/GameWindow.h", false},  // the same layer
            {"src/codec/A.cpp", "http/CUrlEasy.h", false},
            {"src/util/A.cpp", "dm/DMApp.h", false},  // everything may use dm/
            {"src/util/A.cpp", "util/Text.h", false},
            {"src/util/A.cpp", "gtest/gtest.h", false},  // not a folder of src/
    };
    char pattern[] = "/tmp/kelp-layers-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path base = pattern;
    int index = 0;
    for (const Case& c : cases) {
        const fs::path root = base / std::to_string(index++);
        for (const auto& [folder, layer] : kLayers)
            fs::create_directories(root / "src" / folder);
        fs::create_directories((root / c.file).parent_path());
        std::ofstream(root / c.file) << "#pragma once\n#include <string>\n  #  include \"" << c.include << "\"\n";
        const std::vector<std::string> breaches = LayerBreaches(root);
        EXPECT_EQ(breaches.size(), c.breach ? 1u : 0u) << c.file << " -> " << c.include << "\n" << Lines(breaches);
    }
    fs::remove_all(base);
}

}  // namespace
