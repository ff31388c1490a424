/*
 * Runs the kelp-portal tool as a child process and reads back what it logged. Start builds the
 * command line from the settings, sends the child's stdout to a port file and polls that file
 * until the tool has written its port, which BaseUrl then uses. Every query re-reads and re-parses
 * the whole JSON-lines log, so each answer reflects what the portal has written so far. The
 * waiting helpers repeat that read until a request matches or the timeout passes.
 */
#include "support/PortalProcess.h"

#include <json/json.h>

#include <sstream>

namespace kelptest {

bool PortalProcess::Start(const std::string& workDir, const PortalSettings& settings, std::string& error)
{
    // Kept so that Requests can find the log after Start returns.
    logPath_ = workDir + "/portal-requests.jsonl";
    const std::string portFile = workDir + "/portal-port.txt";
    std::vector<std::string> argv = {std::string(KELP_TEST_TOOLS_DIR) + "/kelp-portal", "--port", "0", "--log",
                                     logPath_};
    if (!settings.account.empty()) {
        // The password goes only with an account: an empty account leaves out both flags.
        argv.insert(argv.end(), {"--account", settings.account, "--password", settings.password});
    }
    if (!settings.signKey.empty())
        argv.insert(argv.end(), {"--sign-key", settings.signKey});
    if (!settings.staticDir.empty())
        argv.insert(argv.end(), {"--static", settings.staticDir});
    if (!settings.coreFile.empty())
        argv.insert(argv.end(), {"--core", settings.coreFile});
    // Only a positive rate is passed; 0 or less leaves the flag out.
    if (settings.coreRateKiB > 0)
        argv.insert(argv.end(), {"--core-rate", std::to_string(settings.coreRateKiB)});
    // No environment changes, so the child inherits ours; its stdout is the port file read below.
    if (!process_.Start(argv, {}, portFile, workDir + "/portal-stderr.txt", error))
        return false;
    const bool reported = WaitUntil(
            [&] {
                const std::string text = ReadFile(portFile);
                // The newline is required so that a half-written number is not taken, for instance
                // "45" of "45123". atoi reads the leading digits, so "45123\n" sets port_ to
                // 45123; a value of 0 or less keeps the wait going.
                return text.find('\n') != std::string::npos && (port_ = std::atoi(text.c_str())) > 0;
            },
            std::chrono::seconds(10));
    if (!reported) {
        // The child's stderr is appended to the error to explain the failure.
        error = "the portal did not report its port: " + ReadFile(workDir + "/portal-stderr.txt");
        // A failed start leaves no child running.
        process_.Stop();
        return false;
    }
    return true;
}

void PortalProcess::Stop()
{
    // The destructor calls this too; with no child started there is nothing to stop.
    if (process_.Pid() > 0)
        process_.Stop();
}

std::string PortalProcess::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<PortalRequest> PortalProcess::Requests() const
{
    std::vector<PortalRequest> requests;
    // A missing log reads as empty text, which yields no requests.
    std::istringstream lines(ReadFile(logPath_));
    std::string line;
    Json::CharReaderBuilder builder;
    while (std::getline(lines, line)) {
        Json::Value value;
        std::string errors;
        std::istringstream in(line);
        // A line that does not parse as a JSON object is skipped, which also covers a last line
        // the portal is still writing.
        if (!Json::parseFromStream(builder, in, &value, &errors) || !value.isObject())
            continue;  // a line still being written
        PortalRequest request;
        // A missing member reads as an empty string.
        request.method = value["method"].asString();
        request.path = value["path"].asString();
        request.target = value["target"].asString();
        request.verdict = value["verdict"].asString();
        // A missing "query" object adds no entries; the same holds for "headers" below.
        for (const auto& key : value["query"].getMemberNames())
            request.query[key] = value["query"][key].asString();
        for (const auto& key : value["headers"].getMemberNames())
            request.headers[key] = value["headers"][key].asString();
        requests.push_back(std::move(request));
    }
    return requests;
}

bool PortalProcess::WaitForRequest(const std::function<bool(const PortalRequest&)>& match,
                                   std::chrono::milliseconds timeout, PortalRequest* found) const
{
    return WaitUntil(
            [&] {
                // The log is re-read on every poll, and the first match in log order wins.
                for (const PortalRequest& request : Requests()) {
                    if (match(request)) {
                        // found is optional; with nullptr only the yes or no is returned.
                        if (found)
                            *found = request;
                        return true;
                    }
                }
                return false;
            },
            timeout);
}

bool PortalProcess::WaitForVerdict(const std::string& verdict, std::chrono::milliseconds timeout) const
{
    return WaitForRequest([&](const PortalRequest& request) { return request.verdict == verdict; }, timeout);
}

std::string PortalProcess::WaitForVerdictStartingWith(const std::string& prefix,
                                                      std::chrono::milliseconds timeout) const
{
    PortalRequest found;
    // rfind at position 0 is a starts-with test: prefix "game " matches "game x" but not "my game
    // x".
    if (!WaitForRequest([&](const PortalRequest& request) { return request.verdict.rfind(prefix, 0) == 0; }, timeout,
                        &found))
        return std::string();
    return found.verdict;
}

bool PortalProcess::HasVerdict(const std::string& verdict) const
{
    // Looks only at what is logged now and does not wait.
    for (const PortalRequest& request : Requests()) {
        if (request.verdict == verdict)
            return true;
    }
    return false;
}

bool PortalProcess::HasPath(const std::string& path) const
{
    for (const PortalRequest& request : Requests()) {
        if (request.path == path)
            return true;
    }
    return false;
}

}  // namespace kelptest
