// Which decoder unpacks a 7z archive fastest, chosen from what the archive says about itself
// (its folders: the streams that are each decoded as one, their coders and sizes). Pure
// functions; nothing here touches a file.
// Nothing here can fail; ParseUnpackRoute answers an empty optional for a name it does not know.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class UnpackRoute {
    kLibarchive,  // libarchive, one thread
    kSevenZipOneThread,  // 7-Zip's library, each stream decoded on one thread
    kSevenZipEveryCore,  // 7-Zip's library, an LZMA2 stream's blocks decoded on every core
};

struct ArchiveFolder {
    std::string methods;  // the coders as 7-Zip names them, outermost first: "LZMA2:24 BCJ"
    uint64_t packed = 0;
    uint64_t unpacked = 0;
};

// The route for an archive of these folders, decoded on a machine with that many cores.
UnpackRoute ChooseUnpackRoute(const std::vector<ArchiveFolder>& folders, unsigned cores);

// "libarchive", "7-zip one thread", "7-zip every core"; and back ("libarchive", "one-thread",
// "every-core" are read as well).
std::string_view UnpackRouteName(UnpackRoute route);
std::optional<UnpackRoute> ParseUnpackRoute(std::string_view name);
