// What pages can ask of the client, whichever engine they run in. The login window
// implements it; both script routes end here. Results are 0 by convention; nothing throws.
#pragma once

#include <string>

class ICefJSCallback {
public:
    // The page hands over the game address.
    virtual int OpenGameWindowNew(std::u16string url) = 0;
    // The login page has loaded and can take credentials.
    virtual int LoginPageReady() = 0;
    // The page logged in with these credentials.
    virtual int LoginSuccess(std::u16string name, std::u16string pass) = 0;

protected:
    ~ICefJSCallback() = default;
};
