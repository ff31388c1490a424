// kelp-request: one blocking request from the command line, the client's own way.
//   kelp-request [-H 'Name: value']... [--data TEXT] URL
// Writes the response body to standard output, whatever the HTTP status; exits 0 when the
// body was read to its end, 1 when the request failed (after writing what arrived), 2 on a
// bad command line.
#include <cstdio>
#include <optional>
#include <string>

#include "util/Text.h"
#include "http/HttpSyncRequest.h"

namespace {

const char kUsage[] = "usage: kelp-request [-H 'Name: value']... [--data TEXT] URL\n";

struct Arguments {
    std::string headers;  // lines ended by CR LF, as the request takes them
    std::optional<std::string> data;
    std::string url;
};

bool ParseArguments(int argc, char** argv, Arguments& args)
{
    bool haveUrl = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "-H" || arg == "--header" || arg == "--data") && i + 1 < argc) {
            std::string value = argv[++i];
            if (arg == "--data")
                args.data = value;
            else
                args.headers += value + "\r\n";
        } else if (!arg.empty() && arg[0] == '-') {
            return false;
        } else if (!haveUrl) {
            args.url = arg;
            haveUrl = true;
        } else {
            return false;
        }
    }
    return haveUrl;
}

}  // namespace

int main(int argc, char** argv)
{
    Arguments args;
    if (!ParseArguments(argc, argv, args)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::u16string url = Utf8ToWide(args.url);
    std::u16string headers = Utf8ToWide(args.headers);
    std::string response;
    int result = HttpSyncRequest(url.c_str(), args.headers.empty() ? nullptr : headers.c_str(),
                                 args.data ? args.data->data() : nullptr, args.data ? uint32_t(args.data->size()) : 0,
                                 response);
    std::fwrite(response.data(), 1, response.size(), stdout);
    std::fflush(stdout);
    return result == 1 ? 0 : 1;
}
