// kelp-md5 FILE...: prints "<32 hex digits>  <file>" for each file, as md5sum does, by
// streaming the file through the client's own MD5. "-" reads standard input. A file that
// cannot be read is reported on standard error and the exit status becomes 1; the other
// files are still digested.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "codec/Md5.h"

namespace {

// Large reads keep the system-call cost far below the digest's; the buffer is page-aligned
// so that the kernel copies whole pages.
constexpr size_t kReadSize = size_t{1} << 20;

// Closes the descriptor it owns; standard input is borrowed, not owned.
class FileDescriptor {
public:
    FileDescriptor(int fd, bool owned) : fd_(fd), owned_(owned) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (owned_ && fd_ >= 0)
            close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
    bool owned_;
};

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using ReadBuffer = std::unique_ptr<unsigned char, FreeDeleter>;

// Digests everything fd yields into hex; false with errno set when a read fails.
bool DigestStream(int fd, unsigned char* buffer, std::string& hex)
{
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Md5Context context;
    Md5Init(context);
    for (;;) {
        const ssize_t got = read(fd, buffer, kReadSize);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        Md5Append(context, buffer, got);
    }
    unsigned char digest[kMd5DigestSize];
    Md5Finish(context, digest);
    hex.clear();
    for (unsigned char byte : digest) {
        static constexpr char kHexDigits[] = "0123456789abcdef";
        hex += kHexDigits[byte >> 4];
        hex += kHexDigits[byte & 0x0f];
    }
    return true;
}

// Like md5sum: a name holding a backslash or a line feed is written escaped, and the line
// then starts with a backslash so that checkers know to unescape it.
void PrintLine(const std::string& hex, std::string_view name)
{
    const bool escape = name.find_first_of("\\\n") != std::string_view::npos;
    std::string line;
    if (escape)
        line += '\\';
    line += hex;
    line += "  ";
    for (char c : name) {
        if (escape && c == '\\')
            line += "\\\\";
        else if (escape && c == '\n')
            line += "\\n";
        else
            line += c;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

bool DigestFile(const char* name, unsigned char* buffer)
{
    const bool isStdin = std::strcmp(name, "-") == 0;
    FileDescriptor file(isStdin ? STDIN_FILENO : open(name, O_RDONLY | O_CLOEXEC), !isStdin);
    std::string hex;
    if (file.get() < 0 || !DigestStream(file.get(), buffer, hex)) {
        std::fprintf(stderr, "kelp-md5: cannot read %s: %s\n", name, std::strerror(errno));
        return false;
    }
    PrintLine(hex, name);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kelp-md5 FILE...\n");
        return 1;
    }
    ReadBuffer buffer(static_cast<unsigned char*>(std::aligned_alloc(4096, kReadSize)));
    if (!buffer) {
        std::fprintf(stderr, "kelp-md5: cannot allocate the read buffer\n");
        return 1;
    }
    bool allRead = true;
    for (int i = 1; i < argc; ++i)
        allRead = DigestFile(argv[i], buffer.get()) && allRead;
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "kelp-md5: cannot write the digests: %s\n", std::strerror(errno));
        return 1;
    }
    return allRead ? 0 : 1;
}
