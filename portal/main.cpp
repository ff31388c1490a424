// kelp-portal: runs the demo portal until SIGINT or SIGTERM. Its first line on standard
// output is the port it listens on, so that scripts and tests can start it with --port 0.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "portal/PortalServer.h"

namespace {

const char kUsage[] =
    "usage: kelp-portal [--port N] [--account NAME] [--password TEXT] [--sign-key KEY]\n"
    "                   [--log FILE] [--static DIR] [--account-reply JSON]\n"
    "                   [--core FILE] [--core-rate KIB] [--tls-dir DIR]\n"
    "Serves the demo portal on 127.0.0.1 and prints the port it listens on.\n"
    "--tls-dir DIR serves HTTPS with DIR/portal.crt and DIR/portal.key.\n";

bool ParseOptions(int argc, char** argv, portal::PortalOptions& options, std::string& accountReply)
{
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "kelp-portal: %s needs a value\n", name.c_str());
            return false;
        }
        std::string value = argv[++i];
        if (name == "--port") {
            char* end = nullptr;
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
    if (!ParseOptions(argc, argv, options, accountReply))
        return 2;

    // The signals are taken by sigwait below; blocked before any server thread exists, so
    // every thread inherits the mask and none of them is interrupted.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    portal::PortalServer server(options);
    if (!accountReply.empty())
        server.SetAccountInfoReply(accountReply);
    std::string error;
    if (!server.Start(error)) {
        std::fprintf(stderr, "kelp-portal: %s\n", error.c_str());
        return 1;
    }
    std::printf("%d\n", server.Port());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.Stop();
    return 0;
}
