// kelp-pack-core: packs the core component archive at build time.
//   kelp-pack-core ARCHIVE ROOT VERSION
// writes ARCHIVE (7z, LZMA2) holding ROOT/VERSION as the top-level folder VERSION, and
// ARCHIVE.sha256 in sha256sum format. Exit status 0 on success, 1 on failure, 2 on misuse.
#include <cstdio>
#include <string>

#include "CorePacker.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("usage: kelp-pack-core ARCHIVE ROOT VERSION\n", stderr);
        return 2;
    }
    std::string error;
    if (!PackCoreComponent(argv[1], argv[2], argv[3], error)) {
        std::fprintf(stderr, "kelp-pack-core: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
