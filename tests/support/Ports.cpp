#include "support/Ports.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace kelptest {

LoopbackListener::LoopbackListener()
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // sin_port stays 0 from the zeroing, so bind takes a free port, which getsockname then
    // reports.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // port_ is still 0 here, so a failure gives both Ok() false and port 0.
        Close();
        return;
    }
    port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() { Close(); }

// The moved-from object is left with -1 and 0, so its destructor closes nothing.
LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), port_(std::exchange(other.port_, 0))
{
}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept
{
    if (this != &other) {
        // This object's own socket is closed before it takes the other's.
        Close();
        fd_ = std::exchange(other.fd_, -1);
        port_ = std::exchange(other.port_, 0);
    }
    return *this;
}

void LoopbackListener::Close()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

uint16_t ClosedPort()
{
    LoopbackListener listener;
    // The listener is destroyed on return, which closes its socket, so nothing listens on the
    // returned port any more.
    return listener.Ok() ? listener.Port() : 0;
}

}  // namespace kelptest
