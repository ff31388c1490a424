// Shared pieces of the UI library's tests: bounded event pumping, a recording window and
// stand-ins for the widget classes that the client and the plug-in add.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dm/DMApp.h"
#include "dm/DMEvents.h"
#include "dm/DMHDialog.h"
#include "dm/DMHWnd.h"
#include "dm/DUIWindow.h"
#include "dm/IDUIRealWnd.h"

#include <cstring>

namespace dmtest {

// Runs the main loop until cond holds or timeoutMs passes; returns cond's last answer.
bool PumpUntil(const std::function<bool()>& cond, int timeoutMs = 5000);

// A window that records every message its map sees.
class RecordingWnd : public DM::DMHWnd {
public:
    struct Entry {
        DM::UINT msg;
        DM::WPARAM wParam;
        DM::LPARAM lParam;
        std::thread::id thread;
    };
    DM::BOOL ProcessWindowMessage(DM::HWND hWnd, DM::UINT msg, DM::WPARAM wParam, DM::LPARAM lParam,
                                  DM::LRESULT& result, DM::DWORD id) override
    {
        {
            std::lock_guard<std::mutex> lock(lock_);
            entries_.push_back({msg, wParam, lParam, std::this_thread::get_id()});
        }
        if (msg == DM::WM_INITDIALOG) {
            result = 0x1234;
            return 1;
        }
        return DMHWnd::ProcessWindowMessage(hWnd, msg, wParam, lParam, result, id);
    }
    std::vector<Entry> Entries(DM::UINT msg)
    {
        std::lock_guard<std::mutex> lock(lock_);
        std::vector<Entry> out;
        for (const Entry& e : entries_)
            if (e.msg == msg)
                out.push_back(e);
        return out;
    }

private:
    std::mutex lock_;  // guards entries_
    std::vector<Entry> entries_;
};

using namespace DM;  // the test helpers below read like client code

// A window that records the names of the widgets whose command reached it.
class CommandWnd : public DMHWnd {
public:
    DMCode DMHandleEvent(DMEventArgs* e) override
    {
        if (e && e->GetEventID() == DMEVT_CMD)
            commands.push_back(e->nameFrom);
        return DM_ECODE_OK;
    }
    std::vector<std::u16string> commands;
};

inline const char kRealTemplate[] = "<dm name=\"real\" initsize=\"0,0\"><root name=\"r\" clrbg=\"#c03030\"/></dm>";

// A real-window widget that follows the IE host widget's rules with a plain window.
class TestRealWnd : public DM::IDUIRealWnd {
    DMDECLARE_CLASS_NAME(TestRealWnd, u"testreal", DM::IDUIRealWnd, DM::DMREG_Window)
public:
    HWND CreateRealWnd(void*, HWND hostWnd) override
    {
        ++creates;
        auto real = DMNew<DMHWnd>();
        if (!real->DM_CreateWindowEx(template_, std::strlen(template_), u"realWebWnd", 0x82030000u, 0, 0, 0, 0, 0,
                                     hostWnd, nullptr, false))
            return nullptr;
        real_ = real;
        host_ = hostWnd;
        return real_->GetSafeHwnd();
    }
    DMCode DestroyRealWnd() override
    {
        ++destroys;
        if (real_ && real_->IsWindow())
            real_->DestroyWindow();
        return 0;
    }
    DMCode ShowRealWnd(void*, int cmd) override
    {
        shows.push_back(cmd);
        if (real_ && real_->IsWindow())
            real_->ShowWindow(cmd);
        return 0;
    }
    DMCode MoveRealWnd(const RECT& rc) override
    {
        RECT r = rc;
        if (r.IsRectEmpty() || !real_ || !real_->IsWindow() || !real_->IsWindowVisible())
            return 1;
        POINT topLeft{r.left, r.top}, bottomRight{r.right, r.bottom};
        ClientToScreen(host_, &topLeft);
        ClientToScreen(host_, &bottomRight);
        real_->SetWindowPos(nullptr, topLeft.x, topLeft.y, r.right - r.left, r.bottom - r.top,
                            SWP_NOZORDER | SWP_NOACTIVATE);
        ++moves;
        return 0;
    }
    DMHWnd* Real() const { return real_.get(); }

    int creates = 0, destroys = 0, moves = 0;
    std::vector<int> shows;

protected:
    const char* template_ = kRealTemplate;  // the real window's layout

private:
    DMSmartPtrT<DMHWnd> real_;
    HWND host_ = nullptr;
};

// The thread that runs the tests and GTK.
std::thread::id MainThread();
// Shows wnd and gives it the keyboard focus (no window manager under a bare X server would);
// false when it did not get it.
bool FocusWindow(DM::DMHWnd& wnd);
// Runs action once the dialog is on the screen (and, with keyboard, holds the keyboard
// focus, which it is given), from inside DoModal's loop; done tells whether it ran.
struct DuringModal {
    DM::DMHDialog* dialog;
    std::function<void(DM::DMHDialog&)> action;
    bool keyboard = false;
    bool done = false;
    guint source = 0;

    void Arm();
    ~DuringModal();
};

// Sends window what a window manager sends when the user closes a window (WM_DELETE_WINDOW).
void SendWindowManagerClose(GtkWidget* window);
// Makes everything the X server has sent this process so far arrive and be handled: a round
// trip, then the pending work. xdotool has closed its connection (which waits until the server
// has done its requests) by the time Xdotool returns, so what it made happen is handled after
// this: the way to show that an input it made led to nothing.
void SyncWithX();
// Runs "xdotool args..." and waits for it; true on exit status 0.
bool Xdotool(const std::vector<std::string>& args);

}  // namespace dmtest
