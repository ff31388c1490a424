/*
 * Runs the Python AT-SPI script as a child process and turns what it writes into test data.
 * RunScript starts it with an output file, waits up to 60 s while turning the caller's loop, and
 * returns the file's text. ReadAccessibleTree parses that text, one JSON object per line, into
 * entries. ClickAccessibleButton relies only on the script's exit status.
 */
#include "support/AccessibleTree.h"

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include "support/Process.h"

namespace kelptest {

namespace {

bool RunScript(const std::vector<std::string>& args, std::string& output, std::string& error,
               const std::function<void()>& pump)
{
    const std::string dir = MakeWorkDir("atspi");
    const std::string outPath = dir + "/tree.jsonl", errPath = dir + "/stderr.txt";
    std::vector<std::string> argv = {"/usr/bin/python3", KELP_TEST_ATSPI_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    // The output path goes in after the first of args, the pid, so the script sees the pid, the
    // output file, then any further arguments such as --click and the name. args must hold at
    // least one element.
    argv.insert(argv.begin() + 3, outPath);
    ChildProcess script;
    // The bridge needs no GTK module of the reader; it must not be switched off either.
    if (!script.Start(argv, {{"NO_AT_BRIDGE", ""}}, "", errPath, error))
        return false;
    // The script is polled rather than waited on, so that pump can keep the caller's main loop
    // answering the bus. With no pump, the loop sleeps 20 ms between looks.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (script.Running() && std::chrono::steady_clock::now() < end) {
        if (pump)
            pump();
        else
            SleepMs(20);
    }
    // A zero timeout only collects an exit that has already happened. Nullopt means the 60 s
    // passed with the script still running, so it is stopped.
    std::optional<int> status = script.Wait(std::chrono::milliseconds(0));
    if (!status) {
        script.Stop();
        error = "the accessibility bus did not answer within 60 s";
        return false;
    }
    // Output is read before the status is checked, so a failing run still hands back whatever the
    // script wrote.
    output = ReadFile(outPath);
    if (*status != 0) {
        error = "atspi-tree.py exited with " + std::to_string(*status) + ": " + ReadFile(errPath);
        return false;
    }
    return true;
}

std::vector<std::string> Strings(const Json::Value& list)
{
    std::vector<std::string> out;
    for (const Json::Value& v : list)
        out.push_back(v.asString());
    return out;
}

}  // namespace

bool AccessibleEntry::Has(const std::string& state) const
{
    return std::find(states.begin(), states.end(), state) != states.end();
}

bool ReadAccessibleTree(pid_t pid, std::vector<AccessibleEntry>& out, std::string& error,
                        const std::function<void()>& pump)
{
    std::string text;
    if (!RunScript({std::to_string(pid)}, text, error, pump))
        return false;
    out.clear();
    std::istringstream lines(text);
    std::string line;
    Json::CharReaderBuilder builder;
    while (std::getline(lines, line)) {
        Json::Value v;
        std::string parseError;
        std::istringstream in(line);
        // One unreadable line fails the whole read, and the entries parsed before it stay in out.
        if (!Json::parseFromStream(builder, in, &v, &parseError)) {
            error = "unreadable line of the tree: " + parseError;
            return false;
        }
        AccessibleEntry e;
        // A key missing from the line reads as an empty string.
        e.role = v["role"].asString();
        e.name = v["name"].asString();
        e.description = v["description"].asString();
        e.window = v["window"].asString();
        e.states = Strings(v["states"]);
        e.actions = Strings(v["actions"]);
        // The numeric fields are filled only for lines that carry a value key. Otherwise hasValue
        // stays false and the numbers stay 0.
        if (v.isMember("value")) {
            e.hasValue = true;
            e.value = v["value"].asDouble();
            e.minimum = v["min"].asDouble();
            e.maximum = v["max"].asDouble();
            e.valueText = v["text"].asString();
        }
        out.push_back(std::move(e));
    }
    return true;
}

bool ClickAccessibleButton(pid_t pid, const std::string& name, std::string& error, const std::function<void()>& pump)
{
    std::string text;
    // The script's output is discarded: success depends only on its zero exit status.
    return RunScript({std::to_string(pid), "--click", name}, text, error, pump);
}

}  // namespace kelptest
