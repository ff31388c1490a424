// The one receiver of page calls for the whole session: both script routes deliver to it (the
// IE engine's through PageApiInvoke, the plug-in's through CefExternal), after the page-API
// table has checked them (webview/PageApi.h), and it hands each accepted call to whoever holds
// that capability now. Only the login window takes page calls (it offers the account, stores
// a login and picks the game); it holds them while its window exists. With no holder (a game
// page after the login window has gone, say) the handler keeps what the player tells the
// session: a LoginSuccess is saved as the window would save it (the same name check, the
// keyring); LoginPageReady and OpenGameWindowNew are logged and reach nobody. The route answers
// each as an accepted call, since the page did nothing wrong.
//
// Owned by the client's session object (ClientContext), which installs it as CefExternal's
// callback for its lifetime. Main thread only, like both routes.
// Results are 0 by convention; nothing throws.
#pragma once

#include <string>

#include "webview/ICefJSCallback.h"

class PageCallHandler : public ICefJSCallback {
public:
    // Installs the handler as the plug-in route's receiver; the destructor removes it.
    PageCallHandler();
    ~PageCallHandler();
    PageCallHandler(const PageCallHandler&) = delete;
    PageCallHandler& operator=(const PageCallHandler&) = delete;

    // The page calls go to holder from now on (null: to nobody). The holder must hand them
    // back (HoldPageCalls(nullptr)) before it is gone.
    void HoldPageCalls(ICefJSCallback* holder) { holder_ = holder; }
    bool HasHolder() const { return holder_ != nullptr; }

    // ICefJSCallback
    int OpenGameWindowNew(std::u16string url) override;
    int LoginPageReady() override;
    int LoginSuccess(std::u16string name, std::u16string pass) override;

private:
    ICefJSCallback* holder_ = nullptr;  // not owned
};
