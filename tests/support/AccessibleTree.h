// The accessibility bus seen from a test: a process's accessible objects as a screen reader
// reads them (AT-SPI, through tests/support/atspi-tree.py and pyatspi), and a push button's
// action performed over the bus.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kelptest {

struct AccessibleEntry {
    std::string role;  // AT-SPI role name: "push button", "progress bar", "frame", ...
    std::string name;
    std::string description;
    std::string window;  // name of the frame or dialog it lies in
    std::vector<std::string> states;  // "focusable", "sensitive", "showing", ...
    std::vector<std::string> actions;  // action names ("click")
    bool hasValue = false;  // implements the Value interface
    double value = 0, minimum = 0, maximum = 0;
    std::string valueText;
    bool Has(const std::string& state) const;
};

// While the script talks to the bus, pump runs again and again (a process that reads its own
// windows must keep its main loop turning to answer); without it the caller just waits.
// Every wait is bounded (60 s). False with error filled when the bus gave no answer.
bool ReadAccessibleTree(pid_t pid, std::vector<AccessibleEntry>& out, std::string& error,
                        const std::function<void()>& pump = {});
// Performs the first action of the push button called name in process pid.
bool ClickAccessibleButton(pid_t pid, const std::string& name, std::string& error,
                           const std::function<void()>& pump = {});

}  // namespace kelptest
