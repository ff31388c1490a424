// Files the tests build and check: 7z archives like the runtime's, their digests, and the
// password the Secret Service holds for an account.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kelptest {

// A 7z archive (LZMA2, as the build packs the runtime) of name -> content.
bool Write7z(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files);
// Bytes that do not compress (the same for the same seed), so an archive is as large as what
// it holds.
std::string Noise(size_t size, uint32_t seed = 1);
// Lower-case hex SHA-256 of a file's bytes ("" for an unreadable file hashes as empty).
std::string Sha256OfFile(const std::string& path);
// The password the Secret Service holds for account, or "<none>".
std::string StoredPassword(const std::string& account);

}  // namespace kelptest
