// The core component archive at "/core/<file name>", with byte ranges (the client resumes an
// interrupted download) and an optional rate limit, so that the demo's progress bar visibly
// moves. The file is read at every request: a rebuild replaces it under a running portal.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "portal/PortalState.h"

namespace portal {

namespace {

constexpr size_t kChunkBytes = 16 * 1024;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

void ServeCore(const PortalServer::State& state, httplib::Response& res)
{
    const std::string& path = state.options.coreFile;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        SetVerdict("core_missing");
        res.status = 404;
        return;
    }
    SetVerdict("core_served");
    const int rateKiB = state.options.coreRateKiB;
    // httplib cuts the ranges a request asks for out of this provider's offsets.
    res.set_content_provider(
        static_cast<size_t>(size), "application/x-7z-compressed",
        [path, rateKiB](size_t offset, size_t length, httplib::DataSink& sink) {
            std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
            if (!file || std::fseek(file.get(), static_cast<long>(offset), SEEK_SET) != 0)
                return false;
            char buffer[kChunkBytes];
            const size_t step = std::min(length, kChunkBytes);
            const size_t read = std::fread(buffer, 1, step, file.get());
            if (read == 0 || !sink.write(buffer, read))
                return false;
            if (rateKiB > 0) {
                // One chunk per slice of a second keeps the transfer at about the rate asked.
                std::this_thread::sleep_for(std::chrono::microseconds(read * 1000000 / (size_t(rateKiB) * 1024)));
            }
            return true;
        });
}

}  // namespace

bool RegisterCoreRoutes(PortalServer::State& state, std::string& error)
{
    if (state.options.coreFile.empty())
        return true;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(state.options.coreFile, ec)) {
        error = "cannot serve " + state.options.coreFile + ": not a file";
        return false;
    }
    // A fixed route: no part of the request's path ever names a file.
    const std::string route = "/core/" + std::filesystem::path(state.options.coreFile).filename().string();
    state.server->Get(route, [&state](const httplib::Request&, httplib::Response& res) { ServeCore(state, res); });
    return true;
}

}  // namespace portal
