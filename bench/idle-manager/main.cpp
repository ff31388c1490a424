// Starts the download manager, gives it nothing to do for a while and prints the CPU time the
// process used meanwhile: the worker must wait, not spin.
#include "http/HttpFile.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? atoi(argv[1]) : 10;
    // A task that is never started: the worker runs with nothing to transfer.
    IHttpFile* task = CreateHttpFile("http://127.0.0.1:9/idle", "/dev/null", nullptr);
    if (!task) {
        fprintf(stderr, "idle-manager: the manager did not start\n");
        return 1;
    }
    const double before = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double used = CpuSeconds() - before;
    printf("idle_cpu_seconds=%.4f over %d s (%.3f %% of one core)\n", used, seconds, 100.0 * used / seconds);
    ReleaseHttpFile(task);
    ShutdownHttpFiles(true);
    return 0;
}
