// Widget events as the host window's DMHandleEvent receives them.
// Plain data; nothing here can fail.
#pragma once

#include "dm/DMExport.h"

#include <string>

#include "dm/DMTypes.h"

namespace DM {

class DUIWindow;

// A widget was clicked (its command): the event every button raises.
inline constexpr int DMEVT_CMD = 10000;

struct DM_API DMEventArgs {
    DMEventArgs(DUIWindow* from, int eventId);
    virtual ~DMEventArgs() = default;

    int GetEventID() const { return eventId_; }
    // The sender's widget name; compare it ignoring case.
    const std::u16string& GetNameFrom() const { return nameFrom; }

    DUIWindow* sender = nullptr;  // not owned; alive for the call
    std::u16string nameFrom;
    int idFrom = 0;  // the sender's "id" attribute (0 when none)
    bool handled = false;

private:
    int eventId_ = 0;
};

struct DM_API DMEventCmdArgs : DMEventArgs {
    static constexpr int EventID = DMEVT_CMD;
    explicit DMEventCmdArgs(DUIWindow* sender) : DMEventArgs(sender, EventID) {}
};

}  // namespace DM
