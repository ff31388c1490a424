#include "http/HttpFile.h"
#include "http/HttpFileManager.h"
#include "http/TransferTestHooks.h"

#include "TestServer.h"
#include "support/Process.h"

#include <curl/curl.h>
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <mutex>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Records what a task reports, on the worker thread, for the test thread to wait on.
class Recorder : public IHttpFileCallback {
public:
    void OnFinished(int32_t code) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++finished_;
        code_ = code;
        changed_.notify_all();
    }
    void OnProgress(const HttpFileProgress* progress) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        progress_.push_back(*progress);
        changed_.notify_all();
    }

    bool WaitFinished(std::chrono::milliseconds limit = 15s, int times = 1)
    {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return finished_ >= times; });
    }
    bool WaitProgress(std::chrono::milliseconds limit = 15s)
    {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, limit, [this] { return !progress_.empty(); });
    }
    int Finished()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return finished_;
    }
    int32_t Code()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return code_;
    }
    std::vector<HttpFileProgress> Progress()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return progress_;
    }
    size_t Events()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return progress_.size() + static_cast<size_t>(finished_);
    }

private:
    // lock_ guards every field below; the worker writes them.
    std::mutex lock_;
    std::condition_variable changed_;
    int finished_ = 0;
    int32_t code_ = 0;
    std::vector<HttpFileProgress> progress_;
};

struct TaskDeleter {
    void operator()(IHttpFile* task) const { ReleaseHttpFile(task); }
};
using Task = std::unique_ptr<IHttpFile, TaskDeleter>;

class HttpFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("kelp-download-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        path_ = (dir_ / "target.bin").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    Task Create(const std::string& url, Recorder& recorder)
    {
        return Task(CreateHttpFile(url.c_str(), path_.c_str(), &recorder));
    }
    std::string ReadTarget() const
    {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Runs one more transfer to its end. The worker deals with one thing at a time, in order:
    // once it is done, whatever the worker held before (a collected completion, a stopped
    // transfer waiting to leave the group) has been dealt with.
    bool RunOneMoreTransfer(TestServer& server, HttpFileManager& manager = HttpFileManager::Instance())
    {
        Recorder marker;
        Task after(manager.Create(server.Url("/file").c_str(), (dir_ / "marker").c_str(), &marker));
        if (!after)
            return false;
        after->Start(true);
        return marker.WaitFinished() && marker.Code() == 0;
    }
    void WriteTarget(std::string_view bytes) const
    {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    fs::path dir_;
    std::string path_;
};

// One transfer from start to end: what was on disk before, what was asked, what it ended with.
struct OneTransfer {
    const char* name;
    enum Before { kNothing, kFirst1000, kJunk } before;  // kJunk: 500000 bytes the server never sent
    const char* path;
    bool restart;
    int32_t code;
    std::vector<std::string> ranges;  // the Range header of every request; {"?"}: not checked
    enum After { kWholeFile, kEmpty, kAsBefore } after;
    enum Reports { kAny, kSome, kNone } reports;  // kSome: each counts the resumed part too
};

std::string PrintName(const ::testing::TestParamInfo<OneTransfer>& info) { return info.param.name; }
void PrintTo(const OneTransfer& c, std::ostream* os) { *os << c.name; }

class HttpFileTransfer : public HttpFileTest, public ::testing::WithParamInterface<OneTransfer> {};

TEST_P(HttpFileTransfer, EndsAsExpected)
{
    const OneTransfer& c = GetParam();
    TestServer server;
    const std::string whole = server.Content();
    const std::string before = c.before == OneTransfer::kFirst1000 ? whole.substr(0, 1000)
                               : c.before == OneTransfer::kJunk    ? std::string(500000, 'x')
                                                                   : std::string();
    if (c.before != OneTransfer::kNothing)
        WriteTarget(before);
    Recorder recorder;
    Task task = Create(server.Url(c.path), recorder);
    ASSERT_TRUE(task);
    task->Start(c.restart);
    ASSERT_TRUE(recorder.WaitFinished());
    EXPECT_EQ(recorder.Code(), c.code);
    EXPECT_EQ(task->GetResult(), c.code);
    EXPECT_STREQ(task->GetResultText(), c.code == 0 ? "ok" : curl_easy_strerror(static_cast<CURLcode>(c.code)));
    EXPECT_TRUE(task->IsFinished());
    if (c.ranges != std::vector<std::string>{"?"}) {
        EXPECT_EQ(server.Ranges(), c.ranges);
    }
    const std::string after = ReadTarget();
    switch (c.after) {
    case OneTransfer::kWholeFile:
        EXPECT_TRUE(after == whole);
        break;
    case OneTransfer::kEmpty:
        EXPECT_EQ(after, "");
        break;
    case OneTransfer::kAsBefore:
        EXPECT_TRUE(after == before);
        break;
    }
    if (c.code == 0 && c.reports != OneTransfer::kNone) {
        // With a length, the last record holds the whole file, resumed part included.
        HttpFileProgress last;
        ASSERT_TRUE(task->GetProgress(&last));
        EXPECT_EQ(last.total, whole.size());
        EXPECT_EQ(last.received, whole.size());
    }
    const auto reports = recorder.Progress();
    if (c.reports == OneTransfer::kNone) {
        EXPECT_TRUE(reports.empty());
    }
    if (c.reports == OneTransfer::kSome) {
        ASSERT_FALSE(reports.empty());
        for (const HttpFileProgress& p : reports) {
            EXPECT_EQ(p.total, whole.size());
            EXPECT_GT(p.received, before.size());
            EXPECT_EQ(p.state, 2);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
        HttpFileTest, HttpFileTransfer,
        ::testing::Values(OneTransfer{"StartOnMissingFileAsksFromZero",
                                      OneTransfer::kNothing,
                                      "/file",
                                      false,
                                      0,
                                      {"bytes=0-"},
                                      OneTransfer::kWholeFile,
                                      OneTransfer::kAny},
                          // The transfer takes about three seconds: reports come, each with the offset counted.
                          OneTransfer{"ResumeAsksFromFileSizeAndCountsTheOffset",
                                      OneTransfer::kFirst1000,
                                      "/slow",
                                      false,
                                      0,
                                      {"bytes=1000-"},
                                      OneTransfer::kWholeFile,
                                      OneTransfer::kSome},
                          OneTransfer{"RestartTruncatesAndAsksNoRange",
                                      OneTransfer::kJunk,
                                      "/file",
                                      true,
                                      0,
                                      {""},
                                      OneTransfer::kWholeFile,
                                      OneTransfer::kAny},
                          OneTransfer{"ServerIgnoringRangeStillGivesTheRightFile",
                                      OneTransfer::kFirst1000,
                                      "/ignore",
                                      false,
                                      0,
                                      {"bytes=1000-"},
                                      OneTransfer::kWholeFile,
                                      OneTransfer::kAny},
                          OneTransfer{"HttpErrorIsAFailureAndSavesNoPage",
                                      OneTransfer::kNothing,
                                      "/missing",
                                      false,
                                      CURLE_HTTP_RETURNED_ERROR,
                                      {},
                                      OneTransfer::kEmpty,
                                      OneTransfer::kAny},
                          OneTransfer{"RedirectIsFollowed",
                                      OneTransfer::kNothing,
                                      "/redirect",
                                      true,
                                      0,
                                      {"", ""},
                                      OneTransfer::kWholeFile,
                                      OneTransfer::kAny},
                          OneTransfer{"RedirectLoopEndsAfterAFewTimes",
                                      OneTransfer::kNothing,
                                      "/loop",
                                      true,
                                      CURLE_TOO_MANY_REDIRECTS,
                                      {"?"},
                                      OneTransfer::kEmpty,
                                      OneTransfer::kAny},
                          OneTransfer{"AnAnswerForAnotherStretchIsNotAppended",
                                      OneTransfer::kFirst1000,
                                      "/offrange",
                                      false,
                                      CURLE_RANGE_ERROR,
                                      {"bytes=1000-"},
                                      OneTransfer::kAsBefore,
                                      OneTransfer::kAny},
                          OneTransfer{"NoLengthMeansNoProgressButAFinish",
                                      OneTransfer::kNothing,
                                      "/nolength",
                                      true,
                                      0,
                                      {""},
                                      OneTransfer::kWholeFile,
                                      OneTransfer::kNone}),
        PrintName);

TEST_F(HttpFileTest, DroppedConnectionFailsThenResumesByteExact)
{
    TestServer server;
    Recorder first;
    Task task = Create(server.Url("/drop"), first);
    task->Start(false);
    ASSERT_TRUE(first.WaitFinished());
    const int32_t code = first.Code();
    EXPECT_GT(code, 0);
    EXPECT_STREQ(task->GetResultText(), curl_easy_strerror(static_cast<CURLcode>(code)));
    const size_t partial = ReadTarget().size();
    EXPECT_LT(partial, server.Content().size());

    // The same task again after Stop: it resumes from what is on disk.
    task->Stop();
    task->Start(false);
    ASSERT_TRUE(first.WaitFinished(15s, 2));
    ASSERT_EQ(first.Finished(), 2);
    EXPECT_EQ(first.Code(), 0);
    EXPECT_EQ(server.Ranges().back(), "bytes=" + std::to_string(partial) + "-");
    EXPECT_TRUE(ReadTarget() == server.Content());
}

// Collects what a task's sink sees, on the worker thread.
class SinkRecorder : public IHttpFileSink {
public:
    void OnData(const char* data, size_t length) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        bytes_.append(data, length);
        changed_.notify_all();
    }
    void OnRestart() override
    {
        std::lock_guard<std::mutex> guard(lock_);
        bytes_.clear();
        ++restarts_;
    }
    std::string Bytes()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return bytes_;
    }
    int Restarts()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return restarts_;
    }
    bool WaitBytes(size_t count, std::chrono::milliseconds limit = 15s)
    {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return bytes_.size() >= count; });
    }

private:
    // lock_ guards both fields; changed_ goes with it.
    std::mutex lock_;
    std::condition_variable changed_;
    std::string bytes_;
    int restarts_ = 0;
};

TEST_F(HttpFileTest, AResumeIsValidatedAndTheSinkFollowsTheFile)
{
    TestServer server;
    // The first answer names the file's validator.
    {
        Recorder recorder;
        Task task = Create(server.Url("/etag"), recorder);
        task->Start(true);
        ASSERT_TRUE(recorder.WaitFinished());
        ASSERT_EQ(recorder.Code(), 0);
        EXPECT_EQ(task->GetValidator(), "\"v1\"");
    }
    struct Case {
        const char* path;
        bool continued;  // the server sent the rest, not the whole file
    };
    for (const Case& c : {Case{"/etag", true}, Case{"/etag-changing", false}, Case{"/ignore", false}}) {
        SCOPED_TRACE(c.path);
        WriteTarget(std::string_view(server.Content()).substr(0, 1000));
        Recorder recorder;
        SinkRecorder sink;
        Task task = Create(server.Url(c.path), recorder);
        task->SetSink(&sink);
        task->SetIfRange("\"v1\"");
        task->Start(false);
        ASSERT_TRUE(recorder.WaitFinished());
        EXPECT_EQ(recorder.Code(), 0);
        EXPECT_EQ(server.Ranges().back(), "bytes=1000-");
        EXPECT_EQ(server.IfRanges().back(), "\"v1\"");
        EXPECT_TRUE(ReadTarget() == server.Content());
        EXPECT_EQ(sink.Restarts(), c.continued ? 0 : 1);
        const std::string expected = c.continued ? server.Content().substr(1000) : server.Content();
        EXPECT_TRUE(sink.Bytes() == expected);
    }
}

// A file size limit on the whole process for a scope (the worker writes the file, so it must
// be every thread's). SIGXFSZ is ignored meanwhile: a write beyond the limit fails with EFBIG
// instead of ending the test.
class ProcessFileSizeLimit {
public:
    explicit ProcessFileSizeLimit(rlim_t bytes)
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        if (getrlimit(RLIMIT_FSIZE, &old_) != 0 || sigaction(SIGXFSZ, &ignore, &oldAction_) != 0)
            return;
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        set_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
        if (!set_)
            sigaction(SIGXFSZ, &oldAction_, nullptr);
    }
    ~ProcessFileSizeLimit() { Lift(); }
    ProcessFileSizeLimit(const ProcessFileSizeLimit&) = delete;
    ProcessFileSizeLimit& operator=(const ProcessFileSizeLimit&) = delete;

    bool Set() const { return set_; }
    void Lift()
    {
        if (!set_)
            return;
        set_ = false;
        setrlimit(RLIMIT_FSIZE, &old_);
        sigaction(SIGXFSZ, &oldAction_, nullptr);
    }

private:
    rlimit old_{};
    struct sigaction oldAction_ {};
    bool set_ = false;
};

// The whole file fits the stream's buffer, so nothing reaches the disk before the transfer
// ends; the limit then cuts the last write short. The transfer must not read as complete, and
// after a stop the task must say that the file is behind what its sink saw.
TEST_F(HttpFileTest, AFileThatCannotBeWrittenOutWholeIsAWriteError)
{
    constexpr size_t kSize = 20000;
    constexpr rlim_t kLimit = 5000;
    struct Case {
        const char* path;
        bool stop;  // stopped once the sink has seen what the server sends, else run to its end
    };
    for (const Case& c : {Case{"/file", false}, Case{"/stall", true}}) {
        SCOPED_TRACE(c.path);
        TestServer server(kSize);
        // /stall sends half the file and then nothing.
        const size_t sent = c.stop ? kSize / 2 : kSize;
        Recorder recorder;
        SinkRecorder sink;
        Task task = Create(server.Url(c.path), recorder);
        ASSERT_TRUE(task);
        task->SetSink(&sink);
        ProcessFileSizeLimit limit(kLimit);
        ASSERT_TRUE(limit.Set());
        task->Start(true);
        if (c.stop) {
            ASSERT_TRUE(sink.WaitBytes(sent));
            task->Stop();
        } else {
            ASSERT_TRUE(recorder.WaitFinished());
        }
        limit.Lift();
        EXPECT_EQ(sink.Bytes().size(), sent);
        EXPECT_EQ(ReadTarget().size(), kLimit);
        EXPECT_TRUE(task->IsFinished());
        EXPECT_EQ(task->GetResult(), CURLE_WRITE_ERROR);
        EXPECT_EQ(recorder.Finished(), c.stop ? 0 : 1);
        if (!c.stop) {
            EXPECT_EQ(recorder.Code(), CURLE_WRITE_ERROR);
        }
    }
}

TEST_F(HttpFileTest, LimitsEndTheTransfer)
{
    TestServer server;
    const uint64_t half = server.Content().size() / 2;
    struct Case {
        const char* path;
        HttpFileLimits limits;
        int32_t code;
    };
    const Case cases[] = {
            {"/file", {half, 0}, CURLE_FILESIZE_EXCEEDED},  // announced beyond the ceiling
            {"/nolength", {half, 0}, CURLE_FILESIZE_EXCEEDED},  // grows beyond it unannounced
            {"/overlong", {0, 0}, CURLE_FILESIZE_EXCEEDED},  // beyond the size it announced
            {"/stall", {0, 1}, CURLE_OPERATION_TIMEDOUT},  // half the file, then silence
            {"/file", {server.Content().size(), 1}, 0},  // exactly at the ceiling
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Recorder recorder;
        Task task = Create(server.Url(c.path), recorder);
        task->SetLimits(c.limits);
        task->Start(true);
        ASSERT_TRUE(recorder.WaitFinished());
        EXPECT_EQ(recorder.Code(), c.code);
        EXPECT_LE(ReadTarget().size(), c.limits.maxBytes ? c.limits.maxBytes : half);
    }
}

TEST_F(HttpFileTest, StartIsIgnoredWhileAttached)
{
    TestServer server;
    Recorder recorder;
    Task task = Create(server.Url("/file"), recorder);
    task->Start(true);
    task->Start(true);
    ASSERT_TRUE(recorder.WaitFinished());
    task->Start(true);  // completed, not stopped: still attached
    // An accepted Start would have emptied the file and the record before it returned.
    EXPECT_TRUE(task->IsFinished());
    EXPECT_TRUE(ReadTarget() == server.Content());
    // The worker carries commands out in order: once a later transfer has run to its end, a
    // start queued before it would have reached the server.
    ASSERT_TRUE(RunOneMoreTransfer(server));
    EXPECT_EQ(recorder.Finished(), 1);
    EXPECT_EQ(server.Ranges().size(), 2u) << "the task's one transfer and the later one";
}

TEST_F(HttpFileTest, StopEndsAllCallbacks)
{
    TestServer server;
    Recorder recorder;
    Task task = Create(server.Url("/slow"), recorder);
    task->Start(true);
    ASSERT_TRUE(recorder.WaitProgress());
    task->Stop();
    const size_t events = recorder.Events();
    const size_t onDisk = ReadTarget().size();
    // Barriers instead of waiting a while: the server sees its answer broken off (nothing more
    // can arrive), and the worker runs a later transfer to its end (anything it still held
    // of the stopped one has been dealt with).
    EXPECT_TRUE(server.WaitAnswerEnded("/slow"));
    ASSERT_TRUE(RunOneMoreTransfer(server));
    EXPECT_EQ(recorder.Events(), events);
    EXPECT_EQ(recorder.Finished(), 0);
    EXPECT_FALSE(task->IsFinished());
    EXPECT_EQ(ReadTarget().size(), onDisk);
}

TEST_F(HttpFileTest, ReleasedRunningTaskStillFinishes)
{
    TestServer server;
    // The task's first transfer, and one started again after a completed one was stopped.
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "second transfer" : "first transfer");
        Recorder recorder;
        IHttpFile* task = CreateHttpFile(server.Url("/file").c_str(), path_.c_str(), &recorder);
        ASSERT_NE(task, nullptr);
        if (again) {
            task->Start(true);
            ASSERT_TRUE(recorder.WaitFinished());
            task->Stop();
        }
        task->Start(true);
        ReleaseHttpFile(task);
        EXPECT_TRUE(recorder.WaitFinished(15s, again ? 2 : 1));
        EXPECT_EQ(recorder.Code(), 0);
        EXPECT_TRUE(ReadTarget() == server.Content());
    }
}

// A door that a test opens once; waiting on it is bounded, so a test that fails does not hang.
class Door {
public:
    void Open()
    {
        std::lock_guard<std::mutex> guard(lock_);
        open_ = true;
        opened_.notify_all();
    }
    // True when the door was opened within the bound.
    bool Wait(std::chrono::milliseconds limit = 10s)
    {
        std::unique_lock<std::mutex> guard(lock_);
        return opened_.wait_for(guard, limit, [this] { return open_; });
    }

private:
    // lock_ guards open_.
    std::mutex lock_;
    std::condition_variable opened_;
    bool open_ = false;
};

// The worker has collected a finished transfer and is about to end it when the client stops
// it (and starts it again). The client came first: the collected transfer ends without
// OnFinished, and the new one runs to its own end untouched.
std::latch* g_collected = nullptr;
Door* g_resume = nullptr;
std::atomic<bool> g_holdNextFinish{false};

void HoldCollectedTransfer()
{
    if (!g_holdNextFinish.exchange(false))
        return;
    g_collected->count_down();
    g_resume->Wait();
}

TEST_F(HttpFileTest, StopBeforeTheFinishIsDeliveredWins)
{
    TestServer server;
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "stop and start" : "stop");
        Recorder recorder;
        Task task = Create(server.Url("/file"), recorder);
        std::latch collected(1);
        Door resume;
        g_collected = &collected;
        g_resume = &resume;
        g_holdNextFinish = true;
        TransferTestHooks::beforeFinish = &HoldCollectedTransfer;
        task->Start(true);
        collected.wait();
        task->Stop();
        if (restart)
            task->Start(true);
        resume.Open();

        ASSERT_TRUE(RunOneMoreTransfer(server));
        TransferTestHooks::beforeFinish = nullptr;
        if (restart) {
            ASSERT_TRUE(recorder.WaitFinished());
            EXPECT_EQ(recorder.Code(), 0);
            EXPECT_TRUE(ReadTarget() == server.Content());
        }
        EXPECT_EQ(recorder.Finished(), restart ? 1 : 0);
        EXPECT_EQ(task->IsFinished(), restart);
    }
}

// A callback that stops its own task, and one that starts it again: both run on the worker,
// which takes the stopped transfer out of its group only after the callback has returned.
class StopsItself : public Recorder {
public:
    explicit StopsItself(bool restartWhenFinished) : restartWhenFinished_(restartWhenFinished) {}
    IHttpFile* task = nullptr;

    void OnProgress(const HttpFileProgress* progress) override
    {
        Recorder::OnProgress(progress);
        if (!restartWhenFinished_)
            task->Stop();  // every later report or completion of this transfer is stale
    }
    void OnFinished(int32_t code) override
    {
        if (restartWhenFinished_ && !restarted_.exchange(true)) {
            task->Stop();
            task->Start(true);
        }
        Recorder::OnFinished(code);
    }

private:
    const bool restartWhenFinished_;
    std::atomic<bool> restarted_{false};
};

TEST_F(HttpFileTest, StopAndStartFromInsideItsOwnCallbacks)
{
    TestServer server;
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "stop and start in OnFinished" : "stop in OnProgress");
        StopsItself callback(restart);
        Task task = Create(server.Url(restart ? "/file" : "/slow"), callback);
        callback.task = task.get();
        task->Start(true);
        if (restart) {
            ASSERT_TRUE(callback.WaitFinished(15s, 2));
            EXPECT_EQ(callback.Code(), 0);
            EXPECT_TRUE(ReadTarget() == server.Content());
        } else {
            ASSERT_TRUE(callback.WaitProgress());
        }
        ASSERT_TRUE(RunOneMoreTransfer(server));
        EXPECT_EQ(callback.Finished(), restart ? 2 : 0);
        if (!restart) {
            EXPECT_EQ(callback.Progress().size(), 1u) << "a report after the Stop";
        }
        EXPECT_EQ(task->IsFinished(), restart);
    }
}

// A callback runs on the worker while another thread asks the task how far it got; the
// callback waits for that answer, which must not wait for the callback.
class WaitsForAQuery : public IHttpFileCallback {
public:
    void OnFinished(int32_t) override {}
    void OnProgress(const HttpFileProgress*) override
    {
        if (reported.exchange(true))
            return;
        inCallback.count_down();
        answeredInTime = queried.Wait();
    }
    std::atomic<bool> reported{false};
    std::latch inCallback{1};
    Door queried;
    std::atomic<bool> answeredInTime{false};
};

TEST_F(HttpFileTest, QueriesDoNotWaitForARunningCallback)
{
    TestServer server;
    WaitsForAQuery callback;
    Task task(CreateHttpFile(server.Url("/slow").c_str(), path_.c_str(), &callback));
    task->Start(true);
    callback.inCallback.wait();
    HttpFileProgress progress;
    EXPECT_TRUE(task->GetProgress(&progress));
    EXPECT_FALSE(task->IsFinished());
    callback.queried.Open();
    task->Stop();  // returns once the callback has
    EXPECT_TRUE(callback.answeredInTime);
}

// Shut down from inside a callback: the worker goes once that callback returns, and the next
// shutdown (here) does not return before it has gone.
Door* g_exitDoor = nullptr;
std::atomic<bool> g_workerGone{false};

void HoldWorkerExit()
{
    g_exitDoor->Wait();
    g_workerGone = true;
}
void OpenWorkerExit() { g_exitDoor->Open(); }

class ShutsDownWhenFinished : public Recorder {
public:
    explicit ShutsDownWhenFinished(HttpFileManager& manager) : manager_(manager) {}
    void OnFinished(int32_t code) override
    {
        manager_.Shutdown(false);
        Recorder::OnFinished(code);
    }

private:
    HttpFileManager& manager_;
};

// The tests that shut a manager down have one of their own; the client's goes on untouched.
TEST_F(HttpFileTest, ShutdownFromACallbackLeavesNoWorkerBehind)
{
    TestServer server;
    HttpFileManager manager;
    Door exitDoor;
    g_exitDoor = &exitDoor;
    g_workerGone = false;
    TransferTestHooks::workerExiting = &HoldWorkerExit;
    TransferTestHooks::beforeJoin = &OpenWorkerExit;
    ShutsDownWhenFinished recorder(manager);
    Task task(manager.Create(server.Url("/file").c_str(), path_.c_str(), &recorder));
    task->Start(true);
    ASSERT_TRUE(recorder.WaitFinished());

    manager.Shutdown(false);
    EXPECT_TRUE(g_workerGone) << "the worker still ran when Shutdown returned";
    exitDoor.Open();
    TransferTestHooks::workerExiting = nullptr;
    TransferTestHooks::beforeJoin = nullptr;

    EXPECT_TRUE(RunOneMoreTransfer(server, manager)) << "a new worker runs transfers";
}

// An owner that drops its holder from inside the completion.
class SelfDeletingOwner : public HttpFile::Callback {
public:
    void OnFinished(HttpFile* file, int32_t code) override
    {
        EXPECT_EQ(file, holder.get());
        std::lock_guard<std::mutex> guard(lock);
        holder.reset();
        result = code;
        done.notify_all();
    }
    std::unique_ptr<HttpFile> holder;  // guarded by lock once the task runs
    std::mutex lock;
    std::condition_variable done;
    int32_t result = -100;
};

TEST_F(HttpFileTest, OwnerMayDeleteItsHolderInOnFinished)
{
    TestServer server;
    SelfDeletingOwner owner;
    {
        std::lock_guard<std::mutex> guard(owner.lock);
        owner.holder = std::make_unique<HttpFile>(server.Url("/file").c_str(), path_.c_str(), &owner, 7);
        ASSERT_NE(owner.holder->Task(), nullptr);
        EXPECT_EQ(owner.holder->Info().userValue, 7);
        owner.holder->Task()->Start(false);
    }
    std::unique_lock<std::mutex> guard(owner.lock);
    ASSERT_TRUE(owner.done.wait_for(guard, 15s, [&] { return owner.result != -100; }));
    EXPECT_EQ(owner.result, 0);
    EXPECT_EQ(owner.holder, nullptr);
    EXPECT_TRUE(ReadTarget() == server.Content());
}

// Counts what reaches an owner.
class CountingOwner : public HttpFile::Callback {
public:
    void OnFinished(HttpFile*, int32_t) override { ++calls; }
    void OnProgress(HttpFile*, const HttpFileInfo*) override { ++calls; }
    std::atomic<int> calls{0};
};

TEST_F(HttpFileTest, DestroyedHolderGetsNoCallbacks)
{
    TestServer server;
    CountingOwner owner;
    auto holder = std::make_unique<HttpFile>(server.Url("/paced").c_str(), path_.c_str(), &owner, 0);
    holder->Task()->Start(true);
    holder.reset();  // the task runs on, released, without its holder
    const int calls = owner.calls;
    // The whole file on disk: its last bytes have been written, and the worker ends such a
    // transfer in the same round; a later transfer run to its end comes after that.
    EXPECT_TRUE(kelptest::WaitUntil([&] { return ReadTarget().size() == server.Content().size(); }, 15s));
    ASSERT_TRUE(RunOneMoreTransfer(server));
    EXPECT_EQ(owner.calls, calls);
    EXPECT_EQ(ReadTarget().size(), server.Content().size());
}

TEST_F(HttpFileTest, HolderWithoutAddressHoldsNoTask)
{
    HttpFile none("", path_.c_str(), nullptr, 0);
    EXPECT_EQ(none.Task(), nullptr);
    EXPECT_EQ(CreateHttpFile(nullptr, "x", nullptr), nullptr);
    EXPECT_EQ(CreateHttpFile("http://127.0.0.1/", "", nullptr), nullptr);
}

TEST_F(HttpFileTest, SpeedLimitCapsTheTransfer)
{
    TestServer server(600000);
    Recorder recorder;
    Task task = Create(server.Url("/paced"), recorder);
    task->SetSpeedLimit(100);
    const auto begin = std::chrono::steady_clock::now();
    task->Start(true);
    ASSERT_TRUE(recorder.WaitFinished(30s));
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(recorder.Code(), 0);
    // 600000 bytes at 102400 a second take almost six seconds (0.4 s without the limit); the
    // first second's worth may come at once.
    EXPECT_GT(elapsed, 4s);
    const auto reports = recorder.Progress();
    ASSERT_FALSE(reports.empty());
    for (const HttpFileProgress& p : reports) {
        EXPECT_LE(p.speed, 102400u);
        EXPECT_GT(p.speed, 102400u - 1024u);
    }
}

TEST_F(HttpFileTest, FailuresCarryTheirCodeAndText)
{
    TestServer server;
    const std::string longUrl = "http://127.0.0.1:1/" + std::string(2100, 'a');
    const std::string localUrl = "file://localhost" + path_;
    // Credentials in the address stay out of every message.
    std::string missing = server.Url("/missing?token=secret-token");
    missing.insert(missing.find("://") + 3, "user:secret-password@");
    const std::string noDir = (dir_ / "no" / "such" / "dir").string();
    struct Case {
        const char* what;
        std::string url;
        std::string path;
        bool restart;
        int32_t code;
        const char* text;  // nullptr: libcurl's text for the code
        TransferFailure failure;
        long status;
        std::string message;  // the whole message begins so
    };
    const Case cases[] = {
            // -2 comes at once, on this thread.
            {"target cannot be opened", "http://127.0.0.1:1/x", noDir, false, kHttpFileCannotOpen,
             "文件系统错误，检查路径的合法性和访问权限", TransferFailure::kLocalFile, 0,
             "download of http://127.0.0.1:1/x to " + noDir + ": cannot open the file: No such file or directory"},
            {"connection refused", "http://127.0.0.1:1/x", path_, false, CURLE_COULDNT_CONNECT, nullptr,
             TransferFailure::kNetwork, 0, "download of http://127.0.0.1:1/x to " + path_ + ": "},
            {"address too long", longUrl, path_, true, CURLE_URL_MALFORMAT, nullptr, TransferFailure::kRefusedAddress,
             0, "download of " + longUrl + " to " + path_ + ": "},
            {"not http", localUrl, (dir_ / "copy").string(), true, CURLE_UNSUPPORTED_PROTOCOL, nullptr,
             TransferFailure::kRefusedAddress, 0, "download of " + localUrl + " to " + (dir_ / "copy").string()},
            {"error status", missing, path_, true, CURLE_HTTP_RETURNED_ERROR, nullptr, TransferFailure::kHttpStatus,
             404, "download of " + server.Url("/missing") + " to " + path_ + ": the server answered with status 404"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder recorder;
        Task task(CreateHttpFile(c.url.c_str(), c.path.c_str(), &recorder));
        ASSERT_TRUE(task);
        task->Start(c.restart);
        if (c.code == kHttpFileCannotOpen) {
            EXPECT_EQ(recorder.Finished(), 1) << "reported before Start returned";
        }
        ASSERT_TRUE(recorder.WaitFinished());
        EXPECT_EQ(recorder.Code(), c.code);
        EXPECT_STREQ(task->GetResultText(), c.text ? c.text : curl_easy_strerror(static_cast<CURLcode>(c.code)));
        const TransferResult result = task->GetTransferResult();
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_EQ(result.httpStatus, c.status);
        EXPECT_EQ(result.message.rfind(c.message, 0), 0u) << result.message;
        EXPECT_EQ(result.message.find("secret"), std::string::npos) << result.message;
    }
}

TEST_F(HttpFileTest, ShutdownAbandonsTransfersAndAllowsANewWorker)
{
    TestServer server;
    HttpFileManager manager;
    Recorder recorder;
    Task task(manager.Create(server.Url("/slow").c_str(), path_.c_str(), &recorder));
    task->Start(true);
    ASSERT_TRUE(recorder.WaitProgress());
    const auto begin = std::chrono::steady_clock::now();
    manager.Shutdown(false);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
    // Shutdown returned once the worker had gone; the new one runs a transfer to its end
    // without a completion of the abandoned one before it.
    EXPECT_TRUE(RunOneMoreTransfer(server, manager)) << "a new worker runs transfers";
    EXPECT_EQ(recorder.Finished(), 0);
}

TEST_F(HttpFileTest, FinalShutdownRefusesNewTasks)
{
    TestServer server;
    HttpFileManager manager;
    Recorder recorder;
    Task task(manager.Create(server.Url("/slow").c_str(), path_.c_str(), &recorder));
    task->Start(true);
    ASSERT_TRUE(recorder.WaitProgress());
    const auto begin = std::chrono::steady_clock::now();
    manager.Shutdown(true);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
    EXPECT_EQ(recorder.Finished(), 0);
    EXPECT_EQ(manager.Create(server.Url("/file").c_str(), path_.c_str(), nullptr), nullptr);

    EXPECT_TRUE(RunOneMoreTransfer(server)) << "the client's manager runs on";
}

// The client's own entry points reach the client's manager; in a child process, so that the
// final shutdown ends nothing of this one.
TEST_F(HttpFileTest, ClientsFinalShutdownRefusesNewTasks)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestServer server;
    const std::string url = server.Url("/file");
    EXPECT_EXIT(
            {
                Recorder recorder;
                IHttpFile* first = CreateHttpFile(url.c_str(), path_.c_str(), &recorder);
                if (!first)
                    std::_Exit(1);
                first->Start(true);
                if (!recorder.WaitFinished() || recorder.Code() != 0)
                    std::_Exit(2);
                ReleaseHttpFile(first);
                ShutdownHttpFiles(true);
                std::_Exit(CreateHttpFile(url.c_str(), path_.c_str(), nullptr) == nullptr ? 0 : 3);
            },
            ::testing::ExitedWithCode(0), "");
}

}  // namespace
