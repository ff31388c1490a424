/*
 * Reads back the client's event file, one event per line: a microsecond stamp, an event name and
 * an optional detail, each separated by a space. ReadClientEvents parses the whole file on every
 * call, and CountClientEvents filters its result. WaitForClientEvent keeps recounting until enough
 * matching events have appeared or the time runs out.
 */
#include "support/ClientEvents.h"

#include <sstream>

#include "support/Process.h"

namespace kelptest {

std::vector<ClientEventRecord> ReadClientEvents(const std::string& path)
{
    std::vector<ClientEventRecord> records;
    const std::string text = ReadFile(path);
    size_t start = 0;
    // A line still being written has no newline yet: it is read on the next look.
    for (size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
        const std::string line = text.substr(start, end - start);
        const size_t first = line.find(' ');
        // A line without a space has no name and is skipped.
        if (first == std::string::npos)
            continue;
        const size_t second = line.find(' ', first + 1);
        // The name runs to the second space or to the end of the line. For "1500 <name> a b" the
        // stamp is 1500 and the detail is "a b", with its inner space kept.
        const std::string name = line.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                                    : second - first - 1);
        const std::optional<ClientEvent> event = ClientEventFromName(name);
        if (!event)
            continue;
        ClientEventRecord record;
        record.monotonicUs = std::stoll(line.substr(0, first));
        record.event = *event;
        if (second != std::string::npos)
            record.detail = line.substr(second + 1);
        records.push_back(std::move(record));
    }
    return records;
}

size_t CountClientEvents(const std::string& path, ClientEvent event, const std::string& detailPrefix)
{
    size_t count = 0;
    for (const ClientEventRecord& record : ReadClientEvents(path))
        count += record.event == event && record.detail.compare(0, detailPrefix.size(), detailPrefix) == 0;
    return count;
}

bool WaitForClientEvent(const std::string& path, ClientEvent event, std::chrono::milliseconds timeout,
                        const std::string& detailPrefix, size_t count)
{
    // Each poll rereads the file from the start, so events written between polls are counted.
    return WaitUntil([&] { return CountClientEvents(path, event, detailPrefix) >= count; }, timeout);
}

}  // namespace kelptest
