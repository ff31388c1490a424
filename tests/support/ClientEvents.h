// The test side of the client's event channel (util/ClientEvent.h): the events one client
// process wrote to its event file, read back typed, and a bounded wait for one of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "util/ClientEvent.h"

namespace kelptest {

struct ClientEventRecord {
    int64_t monotonicUs = 0;  // CLOCK_MONOTONIC, as the client stamped it
    ClientEvent event = ClientEvent::LoginPageRequested;
    std::string detail;
};

// Every whole line of the event file at path, in the order written; unknown names are skipped.
std::vector<ClientEventRecord> ReadClientEvents(const std::string& path);

// How many events of that kind the file holds (with a detail that starts with detailPrefix).
size_t CountClientEvents(const std::string& path, ClientEvent event, const std::string& detailPrefix = {});

// Waits until the file holds at least `count` such events; false when timeout passed first.
bool WaitForClientEvent(const std::string& path, ClientEvent event, std::chrono::milliseconds timeout,
                        const std::string& detailPrefix = {}, size_t count = 1);

}  // namespace kelptest
