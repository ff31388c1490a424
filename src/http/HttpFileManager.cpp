#include "http/HttpFileManager.h"

#include <chrono>
#include <new>

#include "http/Proxy.h"

uint32_t GetTickCount()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

HttpFileManager& HttpFileManager::Instance()
{
    // Never destroyed, like the service under it: tasks that a worker left running still
    // point at their manager.
    alignas(HttpFileManager) static unsigned char storage[sizeof(HttpFileManager)];
    static HttpFileManager* const manager = ::new (storage) HttpFileManager(TransferService::Instance());
    return *manager;
}

HttpFileManager::HttpFileManager() : own_(std::make_unique<TransferService>()), service_(*own_) {}

HttpFileManager::HttpFileManager(TransferService& service) : service_(service) {}

HttpFileManager::~HttpFileManager()
{
    // A lookup's answer still posts to the service: the last one comes before the service goes.
    {
        std::unique_lock<std::mutex> lock(lock_);
        lookupsDone_.wait(lock, [this] { return lookups_ == 0; });
    }
    // The worker goes next: it holds tasks whose transfers are in its group.
    if (own_)
        own_.reset();
    std::unordered_map<const HttpFileImpl*, std::shared_ptr<HttpFileImpl>> clients;
    {
        std::lock_guard<std::mutex> guard(lock_);
        clients.swap(clients_);
    }
    // The tasks go here, outside the lock; no worker runs, so none of them is in the group.
}

IHttpFile* HttpFileManager::Create(const char* url, const char* path, IHttpFileCallback* callback)
{
    if (!url || !*url || !path || !*path)
        return nullptr;
    if (!service_.Start())
        return nullptr;
    // The URL arrives in UTF-8, the OS code page on this platform: no conversion is needed.
    auto task = std::make_shared<HttpFileImpl>(*this, url, path, callback);
    HttpFileImpl* raw = task.get();
    std::lock_guard<std::mutex> guard(lock_);
    clients_.emplace(raw, std::move(task));
    return raw;
}

void HttpFileManager::Release(HttpFileImpl* task)
{
    std::shared_ptr<HttpFileImpl> reference;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = clients_.find(task);
        if (found == clients_.end())
            return;
        reference = std::move(found->second);
        clients_.erase(found);
    }
    // A running transfer keeps the task alive on the worker; otherwise it ends here, outside
    // the manager's lock.
}

bool HttpFileManager::Shutdown(bool final) { return service_.Shutdown(final); }

bool HttpFileManager::QueueStart(std::shared_ptr<HttpFileImpl> task, uint32_t transfer)
{
    // The worker that is running now carries the transfer, or none does: one started after a
    // shutdown while the lookup went on is not this transfer's.
    const uint64_t generation = service_.Generation();
    if (generation == 0)
        return false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++lookups_;
    }
    // A lookup may take a while (a PAC script): neither the client nor the worker, which
    // carries every other transfer of the client, waits for it.
    ProxyForUrlThen(task->Url(), [this, task, transfer, generation](std::string proxy) {
        const bool posted = service_.Post(
                [this, task, transfer, proxy = std::move(proxy)](bool ran) {
                    if (!ran) {
                        task->Abandon(transfer);
                        return;
                    }
                    // A Stop on another thread may not have queued its detach yet: the stale
                    // transfer leaves the group before the handle is set up again.
                    DetachIfStale(task);
                    task->BeginTransfer(transfer, proxy, service_);
                },
                generation);
        if (!posted)
            task->Abandon(transfer);
        {
            std::lock_guard<std::mutex> guard(lock_);
            --lookups_;
        }
        lookupsDone_.notify_all();
    });
    return true;
}

void HttpFileManager::QueueSpeedLimit(std::shared_ptr<HttpFileImpl> task, uint32_t transfer)
{
    service_.Post([task, transfer](bool ran) {
        if (ran)
            task->ApplySpeedLimit(transfer);
    });
}

void HttpFileManager::Detach(std::shared_ptr<HttpFileImpl> task)
{
    // On the worker: it carries the detach out after the callback this call comes from, where
    // libcurl's handles may be touched again. Elsewhere: once it has run (or no worker runs, and
    // nothing is in the group).
    if (OnWorker()) {
        service_.Post([this, task](bool ran) {
            if (ran)
                DetachIfStale(task);
        });
        return;
    }
    service_.Call([&] { DetachIfStale(task); });
}

void HttpFileManager::DetachIfStale(const std::shared_ptr<HttpFileImpl>& task)
{
    if (!task->RunningTransferStale())
        return;
    if (service_.Remove(*task))
        task->EndTransfer();
}

void DetachHttpFileCallback(IHttpFile* file)
{
    if (file)
        static_cast<HttpFileImpl*>(file)->DetachCallback();
}

IHttpFile* CreateHttpFile(const char* url, const char* path, IHttpFileCallback* callback)
{
    return HttpFileManager::Instance().Create(url, path, callback);
}

void ReleaseHttpFile(IHttpFile* file)
{
    if (file)
        static_cast<HttpFileImpl*>(file)->Manager().Release(static_cast<HttpFileImpl*>(file));
}

bool ShutdownHttpFiles(bool final) { return HttpFileManager::Instance().Shutdown(final); }
