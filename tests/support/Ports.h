// TCP ports on 127.0.0.1 for tests that need something other than a serving HTTP server: a
// listener whose connections nobody has to take (the kernel completes them and they wait in
// its queue), and a port where nothing listens at all.
//
// Error policy: failures are results (Ok() false, port 0); nothing here throws.
#pragma once

#include <cstdint>

namespace kelptest {

// A socket listening on 127.0.0.1 on a port the system picks; the destructor closes it.
class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(LoopbackListener&& other) noexcept;
    LoopbackListener& operator=(LoopbackListener&& other) noexcept;
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool Ok() const { return fd_ >= 0; }
    // Still owned by this object: accept() on it, poll() it, never close it.
    int Fd() const { return fd_; }
    uint16_t Port() const { return port_; }
    // Closes the socket now: a later connection to Port() is refused.
    void Close();

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A loopback port that nothing listens on: listened on for a moment, then closed; 0 when no
// socket could be had. Another process may take the port afterwards; the system picks from
// tens of thousands, so that is rare, and a test that sees it fails rather than hangs.
uint16_t ClosedPort();

}  // namespace kelptest
