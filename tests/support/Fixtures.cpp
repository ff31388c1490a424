/*
 * Builds and checks test fixtures: 7z archives written through libarchive, incompressible filler
 * bytes, a file's SHA-256 through GLib, and the password stored for an account, looked up through
 * the client's own credential code.
 */
#include "support/Fixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <glib.h>

#include <memory>

#include "config/Credentials.h"
#include "support/Process.h"
#include "util/Text.h"

namespace kelptest {

bool Write7z(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files)
{
    // archive_write_free also closes the writer, so each early return still releases it.
    std::unique_ptr<archive, int (*)(archive*)> writer(archive_write_new(), &archive_write_free);
    if (archive_write_set_format_7zip(writer.get()) != ARCHIVE_OK ||
        archive_write_set_format_option(writer.get(), "7zip", "compression", "lzma2") != ARCHIVE_OK ||
        archive_write_open_filename(writer.get(), path.c_str()) != ARCHIVE_OK)
        return false;
    for (const auto& [name, content] : files) {
        std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), name.c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        // The size goes into the header before the data, and a short write of any content fails
        // the whole archive.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content.size()));
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK ||
            archive_write_data(writer.get(), content.data(), content.size()) != static_cast<la_ssize_t>(content.size()))
            return false;
    }
    return archive_write_close(writer.get()) == ARCHIVE_OK;
}

std::string Noise(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    // An xorshift32 generator: each byte is the low byte of the next state, so equal seeds always
    // give equal bytes.
    uint32_t x = 2463534242u ^ seed;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

std::string Sha256OfFile(const std::string& path)
{
    const std::string bytes = ReadFile(path);
    std::unique_ptr<gchar, decltype(&g_free)> digest(
            g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size()),
            &g_free);
    // GLib's hex digest is freed by the unique_ptr; a null result gives "".
    return digest ? digest.get() : "";
}

std::string StoredPassword(const std::string& account)
{
    std::u16string password;
    bool found = false;
    if (!LookupAccountPassword(Utf8ToWide(account), password, found) || !found)
        return "<none>";
    return WideToUtf8(password);
}

}  // namespace kelptest
