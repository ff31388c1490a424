// Packs the core component: one version folder written as a 7z archive (LZMA2) whose top
// level is that folder, and the archive's SHA-256 in sha256sum format beside it.
//
// Results, not exceptions: false with error filled; a failed run leaves no archive behind
// (it is written to a temporary name and renamed into place when complete).
#pragma once

#include <string>

// Writes archivePath from root/versionFolder: the entry "<versionFolder>/" and everything
// below it, in name order, regular files and folders only (a symbolic link fails the run:
// it would unpack to somewhere else on the user's machine). Then writes
// archivePath + ".sha256" as "<hex>  <archive file name>\n".
bool PackCoreComponent(const std::string& archivePath, const std::string& root, const std::string& versionFolder,
                       std::string& error);

// Lower-case hexadecimal SHA-256 of the file at path; empty when it cannot be read.
std::string FileSha256Hex(const std::string& path);
