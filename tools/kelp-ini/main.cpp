// kelp-ini: reads or writes one value of a profile file with the client's own rules.
//
//   kelp-ini get FILE SECTION KEY DEFAULT   prints the value (or the default) and a newline
//   kelp-ini set FILE SECTION KEY VALUE     writes the value; exit status 1 when that fails
//
// Arguments are UTF-8.
#include "config/ProfileFile.h"
#include "util/Text.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: kelp-ini get FILE SECTION KEY DEFAULT\n"
                         "       kelp-ini set FILE SECTION KEY VALUE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6)
        return Usage();
    const std::string command = argv[1];
    const std::string file = argv[2];
    const std::u16string section = Utf8ToWide(argv[3]);
    const std::u16string key = Utf8ToWide(argv[4]);
    const std::u16string text = Utf8ToWide(argv[5]);
    if (command == "get") {
        std::printf("%s\n", WideToUtf8(ReadProfileString(file, section, key, text)).c_str());
        return 0;
    }
    if (command == "set") {
        std::string error;
        if (WriteProfileString(file, section, key, text, &error))
            return 0;
        std::fprintf(stderr, "kelp-ini: %s\n", error.c_str());
        return 1;
    }
    return Usage();
}
