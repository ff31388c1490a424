#include "webview/PageCallHandler.h"

#include "util/Log.h"
#include "webview/CefExternal.h"

namespace {

void LogUnheld(const char* name) { LogInfo("page call %s: no window takes page calls now; ignored", name); }

}  // namespace

PageCallHandler::PageCallHandler() { CefExternal::Instance().SetJSCallback(this); }

PageCallHandler::~PageCallHandler() { CefExternal::Instance().SetJSCallback(nullptr); }

int PageCallHandler::OpenGameWindowNew(std::u16string url)
{
    if (!holder_) {
        LogUnheld("OpenGameWindowNew");
        return 0;
    }
    return holder_->OpenGameWindowNew(std::move(url));
}

int PageCallHandler::LoginPageReady()
{
    if (!holder_) {
        LogUnheld("LoginPageReady");
        return 0;
    }
    return holder_->LoginPageReady();
}

int PageCallHandler::LoginSuccess(std::u16string name, std::u16string pass)
{
    if (!holder_) {
        LogUnheld("LoginSuccess");
        return 0;
    }
    return holder_->LoginSuccess(std::move(name), std::move(pass));
}
