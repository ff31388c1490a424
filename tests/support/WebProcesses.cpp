/*
 * Reads every /proc/<pid>/stat into a snapshot of each pid's short name and parent pid, then
 * counts web processes whose chain of parents reaches root. Each call takes a new snapshot, and
 * parent links are followed only inside it.
 */
#include "support/WebProcesses.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace kelptest {

namespace {

struct ProcessInfo {
    std::string name;  // the kernel cuts it to 15 letters
    int parent = 0;
};

std::map<int, ProcessInfo> Processes()
{
    std::map<int, ProcessInfo> processes;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), &closedir);
    if (!proc)
        return processes;
    // Entries without a readable stat line, such as /proc's plain files or a process that ended
    // after the listing, are skipped.
    while (dirent* entry = readdir(proc.get())) {
        std::ifstream file(std::string("/proc/") + entry->d_name + "/stat");
        std::string stat;
        if (!std::getline(file, stat))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces, so split at the last ')'.
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        ProcessInfo info;
        // state is read only to step over it to the parent pid.
        rest >> state >> info.parent;
        info.name = stat.substr(open + 1, close - open - 1);
        processes[std::atoi(entry->d_name)] = info;
    }
    return processes;
}

}  // namespace

int WebProcessCount(bool sandboxed, int root)
{
    if (root == 0)
        root = getpid();
    const std::map<int, ProcessInfo> processes = Processes();
    int count = 0;
    for (const auto& [pid, info] : processes) {
        if (info.name != "WebKitWebProces")
            continue;
        auto parent = processes.find(info.parent);
        const bool underLauncher = parent != processes.end() && parent->second.name == "bwrap";
        // Climbs until root, pid 1 or a pid absent from the snapshot (which gives 0). For example,
        // web process 300 under bwrap 250 under root 200 is counted, and with sandboxed set it
        // counts because its direct parent is bwrap.
        for (int ancestor = info.parent; ancestor > 1;) {
            if (ancestor == root) {
                count += !sandboxed || underLauncher ? 1 : 0;
                break;
            }
            auto up = processes.find(ancestor);
            ancestor = up == processes.end() ? 0 : up->second.parent;
        }
    }
    return count;
}

}  // namespace kelptest
