#include "http/HttpFile.h"

#include "http/HttpFileManager.h"

HttpFile::HttpFile(const char* url, const char* path, Callback* callback, int32_t userValue) : adapter_(this, callback)
{
    if (!url || !*url || !path || !*path)
        return;
    info_.url = url;
    info_.path = path;
    info_.userValue = userValue;
    task_ = CreateHttpFile(url, path, &adapter_);
}

HttpFile::~HttpFile()
{
    if (!task_)
        return;
    // A running task outlives its holder; it must not call into this freed adapter.
    DetachHttpFileCallback(task_);
    ReleaseHttpFile(task_);
}

void HttpFile::IHttpFileCallbackImpl::OnFinished(int32_t code)
{
    // The owner may destroy the holder (and this adapter) in here: touch nothing afterwards.
    if (owner_)
        owner_->OnFinished(holder_, code);
}

void HttpFile::IHttpFileCallbackImpl::OnProgress(const HttpFileProgress* progress)
{
    holder_->info_.progress = *progress;
    if (owner_)
        owner_->OnProgress(holder_, &holder_->info_);
}
