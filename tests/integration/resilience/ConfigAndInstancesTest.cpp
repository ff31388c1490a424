// A config.ini that is no settings file, and two clients started at once on one deployment
// and one data folder.
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "LoginRun.h"
#include "config/Credentials.h"
#include "util/Text.h"

namespace fs = std::filesystem;

namespace {

struct CorruptCase {
    const char* name;
    bool folder;  // config.ini is a folder
    const char* contents;  // otherwise the file's bytes
    size_t size;
};

// Cases print as their names in test listings.
void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.name; }

const char kBinary[] = "\x7f"
                       "ELF\x02\x01\x01\0\0\0\0\0[game]\0url=\xff\xfe\x00\x01";
const CorruptCase kCorruptCases[] = {
        {"BinaryFile", false, kBinary, sizeof kBinary - 1},
        {"Folder", true, "", 0},
};

}  // namespace

class CorruptConfig : public LoginRun, public ::testing::WithParamInterface<CorruptCase> {};

// Nothing in the file can be read, so the client runs on its built-in values; the file stays
// exactly as it was for whoever looks into the fault.
TEST_P(CorruptConfig, ClientStartsOnDefaultsAndKeepsTheFile)
{
    Prepare("/login.php");
    ASSERT_TRUE(deployment_->WriteSettings());
    const std::string path = deployment_->Dir() + "/config.ini";
    fs::remove_all(path);
    const std::string bytes(GetParam().contents, GetParam().size);
    if (GetParam().folder)
        ASSERT_TRUE(fs::create_directory(path));
    else
        ASSERT_TRUE(kelptest::WriteFile(path, bytes));

    std::string error;
    ASSERT_TRUE(client_.Start(*deployment_, {}, {}, error)) << error;
    // Without settings there is no portal to show: the window comes up on the engine's error
    // page, the same as for a portal that is down.
    EXPECT_TRUE(kelptest::WaitUntil([] { return !kelptest::FindVisibleWindows(".+").empty(); }, 30s));
    EXPECT_FALSE(client_.Wait(3s).has_value()) << "the client keeps running";
    if (GetParam().folder)
        EXPECT_TRUE(fs::is_directory(path));
    else
        EXPECT_EQ(kelptest::ReadFile(path), bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, CorruptConfig, ::testing::ValuesIn(kCorruptCases),
                         [](const auto& info) { return std::string(info.param.name); });

class TwoClients : public LoginRun {
protected:
    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "second client stderr:\n%s\n", second_.Stderr().c_str());
        if (second_.Pid() > 0)
            second_.Stop();
        LoginRun::TearDown();
    }

    size_t Count(const std::string& verdict) const
    {
        const auto requests = portal_.Requests();
        return std::count_if(requests.begin(), requests.end(), [&](const auto& r) { return r.verdict == verdict; });
    }

    kelptest::ClientProcess second_;
};

// Both reach their login page, both log in and both save the account: one web-data folder
// (cookies) and one config.ini serve two processes.
TEST_F(TwoClients, BothStartLogInAndSaveTheAccount)
{
    const std::string account = "twin-" + std::to_string(getpid());
    Prepare("/login.php?fill=" + account + "&fillpass=twin%20pass");
    ASSERT_TRUE(deployment_->WriteSettings());
    std::string error;
    ASSERT_TRUE(client_.Start(*deployment_, {}, {}, error)) << error;
    ASSERT_TRUE(second_.Start(*deployment_, {}, {}, error)) << error;

    EXPECT_TRUE(kelptest::WaitUntil([&] { return Count("login_page") >= 2; }, 30s)) << "both load the login page";
    EXPECT_TRUE(kelptest::WaitUntil([&] { return Count("report login_success=ok") >= 2; }, 40s))
            << "both log in through the page";
    EXPECT_EQ(deployment_->ConfigValue("user", "name"), account);
    EXPECT_TRUE(client_.WaitForEvent(ClientEvent::GameRequested, 30s));
    EXPECT_TRUE(second_.WaitForEvent(ClientEvent::GameRequested, 30s));
    // The clients save the password without waiting on the Secret Service: give it a moment.
    std::u16string password;
    EXPECT_TRUE(kelptest::WaitUntil(
            [&] {
                bool found = false;
                return LookupAccountPassword(Utf8ToWide(account), password, found) && found;
            },
            15s));
    EXPECT_EQ(WideToUtf8(password), "twin pass");
}
