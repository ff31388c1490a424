// One value read from a config.ini of 1,000 lines, the way GetConfigString reads it: open,
// read, decode and scan the whole file on every call.
#include "config/Config.h"
#include "config/ProfileFile.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// 100 sections of one comment line and 9 keys: 1,000 lines. The last section is the one
// the client reads most ([user]), so a lookup scans almost the whole file.
std::string ThousandLineConfig(bool utf16)
{
    std::string text;
    for (int section = 0; section < 100; ++section) {
        text += "; settings group " + std::to_string(section) + "\n";
        text += section == 99 ? "[user]\n" : "[section" + std::to_string(section) + "]\n";
        for (int key = 0; key < 8; ++key)
            text += "key" + std::to_string(key) + " = value of key " + std::to_string(key) + "\n";
    }
    text.insert(text.rfind("key7"), "name=player-one\n");
    text.erase(text.rfind("key7"));  // keep the count at 1,000 lines
    if (!utf16)
        return text;
    std::string wide = "\xFF\xFE";
    for (char c : text) {
        wide.push_back(c);
        wide.push_back('\0');
    }
    return wide;
}

class ConfigFolder {
public:
    explicit ConfigFolder(bool utf16)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelp-bench-XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        std::ofstream(dir_ + "/config.ini", std::ios::binary) << ThousandLineConfig(utf16);
        SetConfigDirForTesting(dir_);
    }
    ~ConfigFolder()
    {
        SetConfigDirForTesting("");
        std::filesystem::remove_all(dir_);
    }

private:
    std::string dir_;
};

void BM_GetConfigStringLastSection(benchmark::State& state)
{
    ConfigFolder folder(state.range(0) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(GetConfigString(u"user", u"name", u""));
    state.SetLabel(state.range(0) ? "UTF-16" : "UTF-8");
}
BENCHMARK(BM_GetConfigStringLastSection)->Arg(0)->Arg(1);

void BM_GetConfigStringFirstSection(benchmark::State& state)
{
    ConfigFolder folder(false);
    for (auto _ : state)
        benchmark::DoNotOptimize(GetConfigString(u"section0", u"key0", u""));
}
BENCHMARK(BM_GetConfigStringFirstSection);

void BM_GetConfigStringMissingKey(benchmark::State& state)
{
    ConfigFolder folder(false);
    for (auto _ : state)
        benchmark::DoNotOptimize(GetConfigString(u"game", u"comp", u"Kelp"));
}
BENCHMARK(BM_GetConfigStringMissingKey);

// The scan alone, without the file system.
void BM_ReadFromMemory(benchmark::State& state)
{
    const std::string text = ThousandLineConfig(false);
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadProfileStringFromBytes(text, u"user", u"name", u""));
}
BENCHMARK(BM_ReadFromMemory);

}  // namespace

BENCHMARK_MAIN();
