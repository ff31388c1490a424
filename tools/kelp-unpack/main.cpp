// kelp-unpack ARCHIVE DEST
// Unpacks a 7z archive into DEST. Exit status 0 when every item was written, 1 otherwise.
#include "archive/Archive.h"
#include "util/Text.h"

#include <clocale>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: kelp-unpack ARCHIVE DEST\n");
        return 2;
    }
    setlocale(LC_ALL, "");
    if (!Extract7zArchive(Utf8ToWide(argv[1]), Utf8ToWide(argv[2]))) {
        fprintf(stderr, "kelp-unpack: cannot unpack %s into %s\n", argv[1], argv[2]);
        return 1;
    }
    return 0;
}
