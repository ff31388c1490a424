// Runs against the session's Secret Service (gnome-keyring, see tests/session.sh). Each test
// uses account names of its own, so that tests running side by side do not meet.
#include "config/Config.h"
#include "config/Credentials.h"
#include "util/Text.h"

#include "TestFiles.h"
#include "support/MainLoop.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Joins the running test's name, the role and the process id; for example, role "cancel" in
// CancelledLoadNeverCallsBack under pid 1234 gives
// kelp-test-CancelledLoadNeverCallsBack-cancel-1234. It must be called from inside a running test.
std::string UniqueAccount(const std::string& role)
{
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    return std::string("kelp-test-") + info->name() + "-" + role + "-" + std::to_string(getpid());
}

// What another client of the Secret Service sees under the two attributes.
std::optional<std::string> SecretToolLookup(const std::string& account)
{
    const std::string out = kelptest::MakeWorkDir("secret-tool") + "/stdout.txt";
    kelptest::ChildProcess tool;
    std::string error;
    // Looks the item up under the attributes application=kelp-client and account, which are the
    // attributes the client's items are expected to carry; stdout goes to a file that is read back
    // afterwards.
    if (!tool.Start({"/usr/bin/secret-tool", "lookup", "application", "kelp-client", "account", account}, {}, out, "",
                    error))
        return std::nullopt;
    // Wait gives no value on a timeout, which also differs from 0, so a hang, a failed lookup and
    // a missing item all yield nullopt; the tests read nullopt as no stored password.
    if (tool.Wait(30s) != 0)
        return std::nullopt;
    return kelptest::ReadFile(out);
}

// Dispatches the thread's main context until done() holds or the limit passes.
bool RunMainContextUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    // Converts the limit to whole milliseconds for the pump.
    return kelptest::PumpUntil(done, static_cast<int>(limit.count()));
}

// Every account name must come from Account(), because TearDown clears the keyring items only for
// names it recorded; any other name would outlive the test.
class Credentials : public testing::Test {
protected:
    void SetUp() override { SetConfigDirForTesting(dir_.path()); }
    void TearDown() override
    {
        for (const std::string& account : accounts_)
            ClearAccountPassword(Utf8ToWide(account));
        SetConfigDirForTesting("");
    }
    std::u16string Account(const std::string& role)
    {
        accounts_.push_back(UniqueAccount(role));
        return Utf8ToWide(accounts_.back());
    }
    // Reads the raw bytes, so tests can compare the exact file text, blank lines included.
    std::string ConfigText() const { return ReadBytes(dir_.File("config.ini")); }
    void WriteConfig(const std::string& text) const { WriteBytes(dir_.File("config.ini"), text); }

private:
    TempDir dir_;
    std::vector<std::string> accounts_;
};

TEST_F(Credentials, SavedPasswordLivesInTheSecretServiceOnly)
{
    const std::u16string name = Account("user");
    WriteConfig("; deployed\n[game]\ncomp=Kelp\n");
    ASSERT_TRUE(SaveCredentials(name, u"pw-\u5BC6\u7801-1"));
    // config.ini gains only the name, appended after the existing lines; the password must not
    // appear there.
    EXPECT_EQ(ConfigText(), "; deployed\n[game]\ncomp=Kelp\n\n[user]\nname=" + WideToUtf8(name) + "\n");
    // The non-ASCII password must survive the UTF-16 to UTF-8 round trip into the keyring.
    EXPECT_EQ(SecretToolLookup(WideToUtf8(name)), WideToUtf8(u"pw-\u5BC6\u7801-1"));
    const SavedCredentials loaded = LoadCredentials();
    EXPECT_EQ(loaded.name, name);
    EXPECT_EQ(loaded.password, u"pw-\u5BC6\u7801-1");
}

TEST_F(Credentials, PlainPasswordIsMovedOnFirstRead)
{
    const std::u16string name = Account("old");
    const std::string account = WideToUtf8(name);
    // The plain pass line sits between other lines, so the test can check that only that line
    // goes.
    WriteConfig("; keep me\n[user]\nname=" + account + "\npass=pw-plain\n[game]\ncomp=Kelp\n");
    const SavedCredentials loaded = LoadCredentials();
    EXPECT_EQ(loaded.name, name);
    EXPECT_EQ(loaded.password, u"pw-plain");
    EXPECT_EQ(ConfigText(), "; keep me\n[user]\nname=" + account + "\n[game]\ncomp=Kelp\n");
    EXPECT_EQ(SecretToolLookup(account), "pw-plain");
    // The second load finds no pass line, so the password can only come from the keyring.
    EXPECT_EQ(LoadCredentials().password, u"pw-plain");  // now from the Secret Service
}

TEST_F(Credentials, AsynchronousLoadMigratesAndAnswersOnTheCallingContext)
{
    const std::u16string name = Account("async");
    const std::string account = WideToUtf8(name);
    WriteConfig("[user]\nname=" + account + "\npass=pw-async\n");
    std::optional<SavedCredentials> first;
    // The returned request is kept in a named variable for the whole test, because destroying it
    // cancels the load.
    CredentialsRequest request = LoadCredentialsAsync([&](SavedCredentials c) { first = std::move(c); });
    // The answer must come from the main context, never from inside the call.
    EXPECT_FALSE(first) << "answered inside the call";
    ASSERT_TRUE(RunMainContextUntil([&] { return first.has_value(); }, 20s));
    EXPECT_EQ(first->name, name);
    EXPECT_EQ(first->password, u"pw-async");
    // The migration removed the pass line and left an otherwise unchanged file.
    EXPECT_EQ(ConfigText(), "[user]\nname=" + account + "\n");

    std::optional<SavedCredentials> second;
    CredentialsRequest again = LoadCredentialsAsync([&](SavedCredentials c) { second = std::move(c); });
    ASSERT_TRUE(RunMainContextUntil([&] { return second.has_value(); }, 20s));
    EXPECT_EQ(second->password, u"pw-async");
}

TEST_F(Credentials, CancelledLoadNeverCallsBack)
{
    const std::u16string name = Account("cancel");
    ASSERT_TRUE(SaveCredentials(name, u"pw-cancel"));
    bool cancelledCalled = false;
    // The barrier: the operation drops its callback (and this marker with it) when it ends,
    // which is after it would have called back.
    bool cancelledEnded = false;
    // The destructor flags the moment the operation drops its callback, because the marker is
    // reachable only through that callback.
    struct EndMarker {
        bool* ended;
        ~EndMarker() { *ended = true; }
    };
    auto marker = std::make_shared<EndMarker>(EndMarker{&cancelledEnded});
    std::optional<CredentialsRequest> cancelled(
            LoadCredentialsAsync([&cancelledCalled, marker](SavedCredentials) { cancelledCalled = true; }));
    // From here on, only the captured copy keeps the marker alive.
    marker.reset();  // the operation holds the only references now
    bool otherDone = false;
    CredentialsRequest other = LoadCredentialsAsync([&](SavedCredentials) { otherDone = true; });
    // Destroying the request cancels the load before any answer has been dispatched.
    cancelled.reset();  // the owner goes away before the answer
    // Waiting for the other load lets the service answer both requests before the cancelled one is
    // judged.
    ASSERT_TRUE(RunMainContextUntil([&] { return otherDone; }, 20s));
    // The flag is checked only after the callback has been dropped, so a late call would already
    // have been seen; the wait also keeps the by-reference captures from outliving this frame.
    ASSERT_TRUE(RunMainContextUntil([&] { return cancelledEnded; }, 20s)) << "the cancelled operation never ended";
    EXPECT_FALSE(cancelledCalled);
}

TEST_F(Credentials, NewNameReplacesTheOldAccountAndForgetRemovesAll)
{
    const std::u16string first = Account("first");
    const std::u16string second = Account("second");
    ASSERT_TRUE(SaveCredentials(first, u"pw-first"));
    ASSERT_TRUE(SaveCredentials(second, u"pw-second"));
    // Saving a new name removes the previous account's item.
    EXPECT_EQ(SecretToolLookup(WideToUtf8(first)), std::nullopt);
    EXPECT_EQ(SecretToolLookup(WideToUtf8(second)), "pw-second");

    ASSERT_TRUE(SaveCredentials(second, u""));  // an empty password is no saved password
    EXPECT_EQ(SecretToolLookup(WideToUtf8(second)), std::nullopt);
    ASSERT_TRUE(SaveCredentials(second, u"pw-again"));

    // Forget removes the keyring item and the stored name, so a later load returns empty fields.
    EXPECT_TRUE(ForgetCredentials());
    EXPECT_EQ(SecretToolLookup(WideToUtf8(second)), std::nullopt);
    const SavedCredentials loaded = LoadCredentials();
    EXPECT_EQ(loaded.name, u"");
    EXPECT_EQ(loaded.password, u"");
}

TEST_F(Credentials, SaveReplacesAStalePlainPassword)
{
    const std::u16string old = Account("before");
    const std::u16string name = Account("stale");
    ASSERT_TRUE(SaveCredentials(old, u"pw-before"));
    WriteConfig("[user]\nname=" + WideToUtf8(old) + "\npass=pw-stale\n");
    bool result = false;
    bool done = false;
    // The callback runs on the main context, so the flags are set only while it is pumped.
    SaveCredentialsAsync(name, u"pw-fresh", [&](bool ok) {
        result = ok;
        done = true;
    });
    ASSERT_TRUE(RunMainContextUntil([&] { return done; }, 20s));
    EXPECT_TRUE(result);
    // The save replaced the name and dropped the stale plain pass line.
    EXPECT_EQ(ConfigText(), "[user]\nname=" + WideToUtf8(name) + "\n");
    EXPECT_EQ(SecretToolLookup(WideToUtf8(name)), "pw-fresh");
    // The previous account's password goes too, without blocking the caller.
    EXPECT_TRUE(RunMainContextUntil([&] { return !SecretToolLookup(WideToUtf8(old)); }, 20s));
}

// --- Without a Secret Service -----------------------------------------------------------------
// The session bus of this process is connected already; a child process gets a bus address
// where nothing listens and runs the body below.

constexpr char kChildFlag[] = "KELP_TEST_NO_SECRET_SERVICE_DIR";

// This test does nothing unless the parent sets the flag to a folder; it then runs with the
// session bus pointing at nothing.
TEST(CredentialsWithoutSecretService, ChildBody)
{
    const char* dir = std::getenv(kChildFlag);
    if (!dir)
        GTEST_SKIP() << "runs only as the child of NothingFailsAndNothingIsLost";
    SetConfigDirForTesting(dir);
    const std::string config = std::string(dir) + "/config.ini";
    WriteBytes(config, "[user]\nname=old-user\npass=pw-old-7f3a\n");

    // The plain password is offered and stays where it is: it must not be lost.
    SavedCredentials loaded = LoadCredentials();
    EXPECT_EQ(loaded.name, u"old-user");
    EXPECT_EQ(loaded.password, u"pw-old-7f3a");
    EXPECT_EQ(ReadBytes(config), "[user]\nname=old-user\npass=pw-old-7f3a\n");

    std::optional<SavedCredentials> async;
    CredentialsRequest request = LoadCredentialsAsync([&](SavedCredentials c) { async = std::move(c); });
    ASSERT_TRUE(RunMainContextUntil([&] { return async.has_value(); }, 20s));
    EXPECT_EQ(async->password, u"pw-old-7f3a");

    // A new password is not persisted; the name is, and the stale plain password goes.
    EXPECT_FALSE(SaveCredentials(u"new-user", u"pw-new-9c1d"));
    EXPECT_EQ(ReadBytes(config), "[user]\nname=new-user\n");
    loaded = LoadCredentials();
    EXPECT_EQ(loaded.name, u"new-user");
    EXPECT_EQ(loaded.password, u"");
    // Forget reports failure, yet the name is still removed from config.ini.
    EXPECT_FALSE(ForgetCredentials());
    EXPECT_EQ(GetConfigString(u"user", u"name", u"-"), u"-");
}

TEST(CredentialsWithoutSecretService, NothingFailsAndNothingIsLost)
{
    TempDir dir;
    const std::string errFile = dir.File("stderr.txt");
    // The bus address names a socket path inside the temporary folder that nothing serves; the
    // flag tells the child which folder to use.
    const std::map<std::string, std::string> env = {
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.File("no-bus-here")},
            {kChildFlag, dir.path()},
    };
    // The test binary re-runs itself through /proc/self/exe and runs only ChildBody.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    kelptest::ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.Start({self, "--gtest_filter=CredentialsWithoutSecretService.ChildBody"}, env, "/dev/null",
                            errFile, error))
            << error;
    const std::optional<int> status = child.Wait(60s);
    ASSERT_TRUE(status) << "the child hung";
    const std::string said = ReadBytes(errFile);
    // A nonzero status means a check in the child failed; its stderr is shown for diagnosis.
    EXPECT_EQ(*status, 0) << said;
    const std::string notice = "no Secret Service answers";
    const size_t first = said.find(notice);
    EXPECT_NE(first, std::string::npos) << said;
    // Searching again from just past the first match checks that the missing service is reported
    // only once across all of the child's calls.
    EXPECT_EQ(said.find(notice, first + 1), std::string::npos) << "said more than once:\n" << said;
    // Neither the old plain password nor the new one may reach the log.
    EXPECT_EQ(said.find("pw-old-7f3a"), std::string::npos);
    EXPECT_EQ(said.find("pw-new-9c1d"), std::string::npos);
}

}  // namespace
