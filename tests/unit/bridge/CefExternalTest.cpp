// CefExternal: the function names it offers and what each page call does with and without
// the login window's callback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webview/CefExternal.h"

namespace {

// Records every call the bridge forwards and answers each with answer, so a test can show that the
// page's result does not follow what the callback returns.
struct RecordingCallback : ICefJSCallback {
    int answer = 0;
    std::vector<std::u16string> opened;
    int ready = 0;
    std::vector<std::pair<std::u16string, std::u16string>> logins;

    int OpenGameWindowNew(std::u16string url) override
    {
        opened.push_back(url);
        return answer;
    }
    int LoginPageReady() override
    {
        ++ready;
        return answer;
    }
    int LoginSuccess(std::u16string name, std::u16string pass) override
    {
        logins.emplace_back(name, pass);
        return answer;
    }
};

// Builds JSArgs holding the items in the order given.
JSArgs Args(std::initializer_list<const char16_t*> items)
{
    JSArgs args;
    for (const char16_t* item : items) {
        args.Add(item);
    }
    return args;
}

// Installs a callback for one test and always removes it again (the bridge is process-wide).
class BridgeTest : public ::testing::Test {
protected:
    // The fixture's callback member dies with the test, so the process-wide bridge must not keep
    // its address afterwards.
    void TearDown() override { CefExternal::Instance().SetJSCallback(nullptr); }
    RecordingCallback callback;
};

TEST_F(BridgeTest, InstanceIsOneObject) { EXPECT_EQ(&CefExternal::Instance(), &CefExternal::Instance()); }

// The array starts with five entries and a grow-by of 7. Afterwards it holds just the three names,
// in order, and the grow-by is unchanged.
TEST_F(BridgeTest, GetFunctionNamesReplacesWhatTheArrayHeld)
{
    DM::DMArrayT<std::u16string> names(7);
    for (const char16_t* old : {u"x", u"y", u"z", u"w", u"v"}) {
        names.Add(old);
    }
    CefExternal::Instance().GetFunctionNames(names);
    ASSERT_EQ(names.GetCount(), 3u);
    EXPECT_EQ(names[0], u"OpenGameWindowNew");
    EXPECT_EQ(names[1], u"LoginPageReady");
    EXPECT_EQ(names[2], u"LoginSuccess");
    EXPECT_EQ(names.GetGrowBy(), 7u);
}

// The result is true only when no callback was installed before the call. Installing onto none
// gives true, installing again false, clearing the installed one false, and clearing none true.
TEST_F(BridgeTest, SetJSCallbackTellsWhetherNoneWasInstalled)
{
    CefExternal& bridge = CefExternal::Instance();
    EXPECT_TRUE(bridge.SetJSCallback(&callback));
    EXPECT_FALSE(bridge.SetJSCallback(&callback));
    EXPECT_FALSE(bridge.SetJSCallback(nullptr));
    EXPECT_TRUE(bridge.SetJSCallback(nullptr));
}

// Describes one call to the bridge: whether a callback is installed, the name and arguments, the
// result expected, and how often each callback method should fire.
struct CallCase {
    const char* what;
    bool withCallback;
    const char16_t* name;
    std::vector<const char16_t*> args;
    std::u16string expectedResult;  // "keep" stands for the untouched result
    size_t opened, ready, logins;
};

// Names match regardless of case. OpenGameWindowNew writes true or false, while the others leave
// the result as it was. Extra arguments are ignored, but a missing one, like a missing callback,
// means the callback is not called.
TEST_F(BridgeTest, CallFunctionOutcomes)
{
    const CallCase cases[] = {
            {"game with address", true, u"OpenGameWindowNew", {u"http://g/1"}, u"true", 1, 0, 0},
            {"game, other case", true, u"openGAMEwindownew", {u"http://g/1"}, u"true", 1, 0, 0},
            {"game, two arguments", true, u"OpenGameWindowNew", {u"http://g/1", u"x"}, u"true", 1, 0, 0},
            {"game without argument", true, u"OpenGameWindowNew", {}, u"false", 0, 0, 0},
            {"game without callback", false, u"OpenGameWindowNew", {u"http://g/1"}, u"false", 0, 0, 0},
            {"ready", true, u"LOGINPAGEREADY", {u"ignored"}, u"keep", 0, 1, 0},
            {"ready without callback", false, u"LoginPageReady", {}, u"keep", 0, 0, 0},
            {"login", true, u"LoginSuccess", {u"name", u"pass"}, u"keep", 0, 0, 1},
            {"login with one argument", true, u"LoginSuccess", {u"name"}, u"keep", 0, 0, 0},
            {"login without callback", false, u"LoginSuccess", {u"name", u"pass"}, u"keep", 0, 0, 0},
            {"unknown name", true, u"LoginSuccessX", {u"a", u"b"}, u"keep", 0, 0, 0},
            {"empty name", true, u"", {}, u"keep", 0, 0, 0},
    };
    for (const CallCase& c : cases) {
        RecordingCallback recorder;
        recorder.answer = 5;  // whatever the callback answers, the page's result is fixed
        CefExternal::Instance().SetJSCallback(c.withCallback ? &recorder : nullptr);
        JSArgs args;
        for (const char16_t* a : c.args) {
            args.Add(a);
        }
        // Seeding the result lets a case tell an untouched result from one the bridge wrote.
        std::u16string result = u"keep";
        CefExternal::Instance().CallFunction(42, c.name, args, result);
        EXPECT_EQ(result, c.expectedResult) << c.what;
        EXPECT_EQ(recorder.opened.size(), c.opened) << c.what;
        EXPECT_EQ(recorder.ready, static_cast<int>(c.ready)) << c.what;
        EXPECT_EQ(recorder.logins.size(), c.logins) << c.what;
    }
}

// Non-ASCII text, quotes, backslashes and query characters must reach the callback exactly as the
// page passed them.
TEST_F(BridgeTest, ArgumentsReachTheCallbackUnchanged)
{
    CefExternal::Instance().SetJSCallback(&callback);
    std::u16string result;
    CefExternal::Instance().CallFunction(0, u"LoginSuccess", Args({u"\u73A9\u5BB6 1", u" p\"w\\d"}), result);
    CefExternal::Instance().CallFunction(0, u"OpenGameWindowNew", Args({u"http://h/?do=entergame&x=1"}), result);
    ASSERT_EQ(callback.logins.size(), 1u);
    EXPECT_EQ(callback.logins[0].first, u"\u73A9\u5BB6 1");
    EXPECT_EQ(callback.logins[0].second, u" p\"w\\d");
    ASSERT_EQ(callback.opened.size(), 1u);
    EXPECT_EQ(callback.opened[0], u"http://h/?do=entergame&x=1");
}

}  // namespace
