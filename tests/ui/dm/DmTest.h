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
#include "dm/DMHWnd.h"
#include "dm/DUIWindow.h"

namespace dmtest {

// Runs the main loop until cond holds or timeoutMs passes; returns cond's last answer.
bool PumpUntil(const std::function<bool()>& cond, int timeoutMs = 5000);
// Runs the main loop for a while (lets X round trips and idle work finish).
void PumpFor(int ms);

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
            std::lock_guard<std::mutex> lock(m_lock);
            m_entries.push_back({msg, wParam, lParam, std::this_thread::get_id()});
        }
        if (msg == DM::WM_INITDIALOG) {
            result = 0x1234;
            return 1;
        }
        return DMHWnd::ProcessWindowMessage(hWnd, msg, wParam, lParam, result, id);
    }
    std::vector<Entry> Entries(DM::UINT msg)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<Entry> out;
        for (const Entry& e : m_entries)
            if (e.msg == msg)
                out.push_back(e);
        return out;
    }

private:
    std::mutex m_lock; // guards m_entries
    std::vector<Entry> m_entries;
};

// The thread that runs the tests and GTK.
std::thread::id MainThread();
// Runs "xdotool args..." and waits for it; true on exit status 0.
bool Xdotool(const std::vector<std::string>& args);

} // namespace dmtest
