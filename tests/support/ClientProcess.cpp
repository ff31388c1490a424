#include "support/ClientProcess.h"

#include <unistd.h>

#include <atomic>

namespace kelptest {

bool ClientProcess::Start(const Deployment& deployment, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, std::string& error)
{
    stderrPath_ = deployment.Dir() + "/../client-stderr.txt";
    stdoutPath_ = deployment.Dir() + "/../client-stdout.txt";
    // Every start has a file of its own: two clients of one deployment, or a restart, must
    // not read each other's events.
    static std::atomic<int> starts{0};
    eventsPath_ = deployment.Dir() + "/../client-events-" + std::to_string(getpid()) + "-" +
                  std::to_string(++starts) + ".txt";
    ::unlink(eventsPath_.c_str());
    std::vector<std::string> argv = launcher_;
    argv.push_back(deployment.Program());
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> fullEnv = {
            {"XDG_DATA_HOME", deployment.DataDir()}, {"KELP_DEBUG", "1"}, {"KELP_EVENT_FILE", eventsPath_}};
    for (const auto& [key, value] : env)
        fullEnv[key] = value;
    return process_.Start(argv, fullEnv, stdoutPath_, stderrPath_, error);
}

}  // namespace kelptest
