#include "support/ClientProcess.h"

namespace kelptest {

bool ClientProcess::Start(const Deployment& deployment, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, std::string& error)
{
    stderrPath_ = deployment.Dir() + "/../client-stderr.txt";
    stdoutPath_ = deployment.Dir() + "/../client-stdout.txt";
    std::vector<std::string> argv = launcher_;
    argv.push_back(deployment.Program());
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> fullEnv = {{"XDG_DATA_HOME", deployment.DataDir()}, {"KELP_DEBUG", "1"}};
    for (const auto& [key, value] : env)
        fullEnv[key] = value;
    return process_.Start(argv, fullEnv, stdoutPath_, stderrPath_, error);
}

bool ClientProcess::WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) const
{
    return WaitUntil([&] { return Stderr().find(text) != std::string::npos; }, timeout);
}

}  // namespace kelptest
