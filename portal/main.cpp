// kelp-portal: runs the demo portal until SIGINT or SIGTERM. Its first line on standard
// output is the port it listens on, so that scripts and tests can start it with --port 0.
#include <pthread.h>
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "portal/PortalServer.h"

namespace {

// Printed on standard output by --help, and on standard error after the error line for an unknown
// option.
const char kUsage[] =
        "usage: kelp-portal [--port N] [--account NAME] [--password TEXT] [--sign-key KEY]\n"
        "                   [--log FILE] [--static DIR] [--account-reply JSON]\n"
        "                   [--core FILE] [--core-rate KIB] [--tls-dir DIR]\n"
        "                   [--core-drop-at N[,N...]] [--core-stall-at OFFSET:SECONDS]\n"
        "                   [--core-ignore-range] [--core-change-etag] [--core-length-lie N] [--core-busy N]\n"
        "Serves the demo portal on 127.0.0.1 and prints the port it listens on.\n"
        "--tls-dir DIR serves HTTPS with DIR/portal.crt and DIR/portal.key.\n"
        "Each core request is written to standard error as one line.\n";

// Digits only: strtoull alone would take a sign, spaces and an empty text.
bool ParseCount(const std::string& text, unsigned long long max, unsigned long long& value)
{
    // The cap of 19 digits keeps every accepted text below 10^19, which is under the 2^64 where
    // strtoull would saturate, so the range test below sees the true value; "-5", " 7" and "" all
    // fail here.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::strtoull(text.c_str(), nullptr, 10);
    // value is written even when it is above max, so a caller must act only on the returned
    // result.
    return value <= max;
}

// Appends one offset per comma-separated piece without clearing offsets, so repeated
// --core-drop-at options add up; "100,200" adds 100 and 200, while "100," or ",5" fails because
// its empty piece fails ParseCount.
bool ParseDrops(const std::string& text, std::vector<size_t>& offsets)
{
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        unsigned long long offset = 0;
        // For the last piece comma is npos, and the huge length makes substr take the rest of the
        // text.
        if (!ParseCount(text.substr(start, comma - start), SIZE_MAX, offset))
            return false;
        offsets.push_back(size_t(offset));
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

// Splits at the first colon: "4096:30" stalls at offset 4096 for 30 seconds, while "1:2:3" fails
// because "2:3" is not all digits; seconds above 3600 are refused.
bool ParseStall(const std::string& text, portal::CoreStall& stall)
{
    const size_t colon = text.find(':');
    unsigned long long offset = 0;
    unsigned long long seconds = 0;
    if (colon == std::string::npos || !ParseCount(text.substr(0, colon), SIZE_MAX, offset) ||
        !ParseCount(text.substr(colon + 1), 3600, seconds))
        return false;
    stall = {size_t(offset), int(seconds)};
    return true;
}

// Header values come from the client: control characters would forge lines of this log.
std::string Printable(const std::string& value)
{
    std::string out;
    for (unsigned char c : value)
        out += (c < 0x20 || c == 0x7f) ? '?' : char(c);
    return out;
}

// The two flags are matched first, and every other name takes the next argument as its value even
// if it starts with --, so "--log --port" sets the log path to "--port". A later option overrides
// an earlier one, except the drop offsets, which add up.
bool ParseOptions(int argc, char** argv, portal::PortalOptions& options, std::string& accountReply)
{
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            std::fputs(kUsage, stdout);
            // --help ends the process at once, even after other options have been read.
            std::exit(0);
        }
        if (name == "--core-ignore-range") {
            options.coreIgnoreRange = true;
            continue;
        }
        if (name == "--core-change-etag") {
            options.coreChangeEtag = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "kelp-portal: %s needs a value\n", name.c_str());
            return false;
        }
        std::string value = argv[++i];
        if (name == "--port") {
            char* end = nullptr;
            // strtol leaves end at the start of an empty text, whose terminating zero would pass
            // the end test, hence the empty check. strtol does accept leading spaces and a sign,
            // so "+80" is port 80. Port 0 is accepted.
            long port = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || port < 0 || port > 65535) {
                std::fprintf(stderr, "kelp-portal: bad port %s\n", value.c_str());
                return false;
            }
            options.port = int(port);
        } else if (name == "--account") {
            options.account = value;
        } else if (name == "--password") {
            options.password = value;
        } else if (name == "--sign-key") {
            options.signKey = value;
        } else if (name == "--log") {
            options.logPath = value;
        } else if (name == "--static") {
            options.staticDir = value;
        } else if (name == "--core") {
            options.coreFile = value;
        } else if (name == "--core-rate") {
            char* end = nullptr;
            long rate = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || rate < 0 || rate > 1000000) {
                std::fprintf(stderr, "kelp-portal: bad rate %s\n", value.c_str());
                return false;
            }
            options.coreRateKiB = int(rate);
        } else if (name == "--core-drop-at") {
            if (!ParseDrops(value, options.coreDropAt)) {
                std::fprintf(stderr, "kelp-portal: bad offsets %s\n", value.c_str());
                return false;
            }
        } else if (name == "--core-stall-at") {
            portal::CoreStall stall;
            if (!ParseStall(value, stall)) {
                std::fprintf(stderr, "kelp-portal: bad stall %s (OFFSET:SECONDS)\n", value.c_str());
                return false;
            }
            options.coreStallAt = stall;
        } else if (name == "--core-length-lie") {
            unsigned long long extra = 0;
            if (!ParseCount(value, 1ULL << 40, extra)) {
                std::fprintf(stderr, "kelp-portal: bad length %s\n", value.c_str());
                return false;
            }
            options.coreLengthLie = size_t(extra);
        } else if (name == "--core-busy") {
            unsigned long long count = 0;
            if (!ParseCount(value, 1000000, count)) {
                std::fprintf(stderr, "kelp-portal: bad count %s\n", value.c_str());
                return false;
            }
            options.coreBusyAnswers = int(count);
        } else if (name == "--tls-dir") {
            options.tlsDir = value;
        } else if (name == "--account-reply") {
            accountReply = value;
        } else {
            std::fprintf(stderr, "kelp-portal: unknown option %s\n%s", name.c_str(), kUsage);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    portal::PortalOptions options;
    std::string accountReply;
    // Exit codes: 2 for bad options, 1 when the server cannot start, and 0 after a stop signal.
    if (!ParseOptions(argc, argv, options, accountReply))
        return 2;

    // The signals are taken by sigwait below; blocked before any server thread exists, so
    // every thread inherits the mask and none of them is interrupted.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    options.onCoreRequest = [](const portal::CoreRequest& request) {
        std::fprintf(stderr, "core request range=%s if-range=%s\n", Printable(request.range).c_str(),
                     Printable(request.ifRange).c_str());
    };
    portal::PortalServer server(options);
    // An empty --account-reply is treated as not given.
    if (!accountReply.empty())
        server.SetAccountInfoReply(accountReply);
    std::string error;
    if (!server.Start(error)) {
        std::fprintf(stderr, "kelp-portal: %s\n", error.c_str());
        return 1;
    }
    std::printf("%d\n", server.Port());
    // Standard output to a pipe is fully buffered, so without the flush a script reading the port
    // would not see it until the process ends.
    std::fflush(stdout);

    int signal = 0;
    // Both signals are blocked in every thread, so one that arrives stays pending until it is
    // taken here; either one leads to the same stop and exit code 0.
    sigwait(&stopSignals, &signal);
    server.Stop();
    return 0;
}
