// kelp-fetch [--restart] [--limit KIB] URL PATH
// Runs one download task to its completion: a progress line at most once a second, then the
// result code and its text. Exit status 0 only for result 0.
#include "http/HttpFile.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Receives its calls from the download worker; Wait blocks the main thread until OnFinished has
// stored the result code.
class FetchCallback : public IHttpFileCallback {
public:
    void OnFinished(int32_t code) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        finished_ = true;
        code_ = code;
        // Waking under the lock, together with the predicate in Wait, means a finish that comes
        // before Wait begins is not missed.
        changed_.notify_all();
    }

    void OnProgress(const HttpFileProgress* p) override
    {
        // A total of 0 gives 0 percent instead of a division by zero; 512 of 2048 bytes gives
        // 25.0.
        const double percent = p->total ? 100.0 * static_cast<double>(p->received) / static_cast<double>(p->total) : 0;
        printf("progress %llu/%llu bytes (%.1f%%) %.1f KiB/s\n", static_cast<unsigned long long>(p->received),
               static_cast<unsigned long long>(p->total), percent, p->averageSpeed / 1024.0);
        // Flushed so each line appears at once even when stdout is a pipe.
        fflush(stdout);
    }

    int32_t Wait()
    {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return finished_; });
        return code_;
    }

private:
    // lock_ guards finished_ and code_, written on the download worker.
    std::mutex lock_;
    std::condition_variable changed_;
    bool finished_ = false;
    int32_t code_ = 0;
};

int Usage()
{
    fprintf(stderr, "usage: kelp-fetch [--restart] [--limit KIB] URL PATH\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    bool restart = false;
    unsigned long limit = 0;
    int i = 1;
    // Options are read only before the positional arguments; the loop stops at the first argument
    // not starting with "--".
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
        if (strcmp(argv[i], "--restart") == 0) {
            restart = true;
        } else if (strcmp(argv[i], "--limit") == 0 && i + 1 < argc) {
            char* end = nullptr;
            // A nonzero *end rejects trailing text such as "10k", and the upper bound makes the
            // cast to uint32_t below exact.
            limit = strtoul(argv[++i], &end, 10);
            if (!end || *end || limit > 0xFFFFFFFFul)
                return Usage();
        } else {
            return Usage();
        }
    }
    // Exactly URL and PATH must remain after the options.
    if (argc - i != 2)
        return Usage();

    FetchCallback callback;
    IHttpFile* task = CreateHttpFile(argv[i], argv[i + 1], &callback);
    if (!task) {
        fprintf(stderr, "kelp-fetch: cannot create the download task\n");
        return 1;
    }
    // A limit of 0 means no SetSpeedLimit call at all.
    if (limit)
        task->SetSpeedLimit(static_cast<uint32_t>(limit));
    task->Start(restart);
    // Blocks here until OnFinished runs on the worker.
    const int32_t code = callback.Wait();
    printf("result %d: %s\n", code, task->GetResultText());
    ReleaseHttpFile(task);
    ShutdownHttpFiles(true);
    // Any nonzero result code maps to exit status 1.
    return code == 0 ? 0 : 1;
}
