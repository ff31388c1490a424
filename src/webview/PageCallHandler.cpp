#include "webview/PageCallHandler.h"

#include "config/Credentials.h"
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
    if (holder_)
        return holder_->LoginSuccess(std::move(name), std::move(pass));
    // A game page's own login (the player logged in again, or switched accounts inside the
    // game) is the account the next start should offer, as the login window's would be.
    if (!IsAcceptableAccountName(name)) {
        LogWarning("page call LoginSuccess: an account name that cannot be saved; nothing stored");
        return 0;
    }
    LogInfo("page call LoginSuccess: a game page's login; the account is saved");
    SaveCredentialsAsync(name, pass, nullptr);
    return 0;
}
