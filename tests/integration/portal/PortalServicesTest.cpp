// The portal services end to end: the client's functions against the demo portal on loopback,
// with config.ini in a folder of the test's own.
#include "login/PortalServices.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "config/Config.h"
#include "portal/PortalServer.h"
#include "util/Text.h"
#include "http/HttpSyncRequest.h"

namespace {

const char kSignKey[] = "kelp-demo-sign-key-22c";  // 22 characters, as the portal's keys are

// The services with the settings of config.ini as the test left it, read as start-up reads them.
bool GetAccountInfo(std::u16string& account, std::u16string& password, const std::u16string& gameId)
{
    // Settings are read from config.ini on every call, so a test that changes a value with
    // SetConfigString, such as clearing the api, affects the very next call.
    return PortalGetAccountInfo(account, password, gameId, ReadPortalServiceSettings(ReadClientSettings()));
}

// Nothing is returned here, so the tests can judge a record only through what the portal logged
// for it.
void RecordFlashException(const std::u16string& loginAccount, const std::u16string& gameId)
{
    PortalRecordFlashException(loginAccount, gameId, ReadPortalServiceSettings(ReadClientSettings()));
}

// Each test gets a config folder of its own and a fresh demo portal, and its config.ini names that
// portal's base URL and the signing key before the test body runs.
class PortalServices : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder name joins the process id and the test's name, so two tests, or two runs of
        // the suite at once, never share one config.ini.
        configDir_ = std::filesystem::temp_directory_path() /
                     ("kelp-portal-services-" + std::to_string(getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clearing first removes anything left by an earlier run with the same pid and name, so
        // every test starts with an empty config.ini.
        std::filesystem::remove_all(configDir_);
        std::filesystem::create_directories(configDir_);
        // This comes before the SetConfigString calls below, so their values are written into
        // configDir_.
        SetConfigDirForTesting(configDir_.string());

        portal::PortalOptions options;
        options.account = "player one";
        options.password = "secret pass";
        options.signKey = kSignKey;
        portal_ = std::make_unique<portal::PortalServer>(options);
        std::string error;
        // A fatal failure in SetUp returns from SetUp only, and gtest then skips the test body.
        ASSERT_TRUE(portal_->Start(error)) << error;
        ASSERT_TRUE(SetConfigString(u"portal", u"api", Utf8ToWide(portal_->BaseUrl())));
        ASSERT_TRUE(SetConfigString(u"portal", u"sign_key", Utf8ToWide(kSignKey)));
    }

    void TearDown() override
    {
        // The portal is stopped before the config folder is reset and removed. The next test's
        // SetUp then starts from a clean state.
        portal_.reset();
        SetConfigDirForTesting(std::string());
        std::filesystem::remove_all(configDir_);
    }

    // This matches the path exactly, without the query, which the records keep separately in
    // target.
    std::vector<portal::RequestRecord> RequestsTo(const std::string& path) const
    {
        std::vector<portal::RequestRecord> found;
        for (const portal::RequestRecord& record : portal_->Requests()) {
            if (record.path == path)
                found.push_back(record);
        }
        return found;
    }

    std::filesystem::path configDir_;
    std::unique_ptr<portal::PortalServer> portal_;
};

TEST_F(PortalServices, AccountInfoReturnsTheTwoTexts)
{
    std::u16string account, password;
    ASSERT_TRUE(GetAccountInfo(account, password, u"4667"));
    EXPECT_EQ(account, u"player one");
    EXPECT_EQ(password, u"secret pass");

    auto requests = RequestsTo("/api/user_info_box.php");
    // Exactly one request means the account lookup makes a single call and does not retry.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/user_info_box.php?do=get_account_info&game_id=4667");
    EXPECT_EQ(requests[0].verdict, "answered");
    auto contentType = requests[0].headers.find("Content-Type");
    ASSERT_NE(contentType, requests[0].headers.end());
    // The header, including its trailing semicolon, is sent even though this GET has an empty body
    // (bodyLength 0).
    EXPECT_EQ(contentType->second, "application/x-www-form-urlencoded;");
    EXPECT_EQ(requests[0].bodyLength, 0u);
}

TEST_F(PortalServices, AccountInfoDecodesNonAsciiTextsEitherWay)
{
    const std::string answers[] = {
            "{\"status\":0,\"login_account\":\"\xe7\x8e\xa9\xe5\xae\xb6\xc3\xa9\",\"password\":\"p\xc3\xa4ss\"}",
            "{\"status\":0,\"login_account\":\"\\u73a9\\u5bb6\\u00e9\",\"password\":\"p\\u00e4ss\"}",
    };
    for (const std::string& answer : answers) {
        SCOPED_TRACE(answer);
        portal_->SetAccountInfoReply(answer);
        std::u16string account, password;
        ASSERT_TRUE(GetAccountInfo(account, password, u"4667"));
        EXPECT_EQ(account, u"\u73a9\u5bb6\u00e9");
        EXPECT_EQ(password, u"p\u00e4ss");
    }
}

TEST_F(PortalServices, EmptyTextsAreAnAnswerToo)
{
    portal_->SetAccountInfoReply(R"({"status":0,"login_account":"","password":""})");
    // Starting from "old" shows that an empty answer overwrites the outputs rather than leaving
    // them as they were.
    std::u16string account = u"old", password = u"old";
    ASSERT_TRUE(GetAccountInfo(account, password, u"4667"));
    EXPECT_EQ(account, u"");
    EXPECT_EQ(password, u"");
}

TEST_F(PortalServices, MalformedAnswersFailAndLeaveTheOutputsAlone)
{
    // Every answer here must fail. They cover input that is not a JSON object, a status that is
    // not the integer 0, missing or non-string fields, strings that start with the "#i64/" or
    // "#byte/" prefixes, and truncated JSON.
    const std::string answers[] = {
            "",
            "not json",
            "[0]",
            "\"status\"",
            R"({"status":"0","login_account":"a","password":"b"})",
            R"({"status":1,"login_account":"a","password":"b"})",
            R"({"status":-1,"login_account":"a","password":"b"})",
            R"({"status":0.0,"login_account":"a","password":"b"})",
            R"({"status":true,"login_account":"a","password":"b"})",
            R"({"status":4294967296,"login_account":"a","password":"b"})",
            R"({"login_account":"a","password":"b"})",
            R"({"status":0,"login_account":"a"})",
            R"({"status":0,"password":"b"})",
            R"({"status":0,"login_account":5,"password":"b"})",
            R"({"status":0,"login_account":"a","password":null})",
            R"({"status":0,"login_account":"#i64/5","password":"b"})",
            R"({"status":0,"login_account":"#I64/5","password":"b"})",
            R"({"status":0,"login_account":"a","password":"#byte/AAAA"})",
            R"({"status":0,"login_account":"a","password":"#BYTE/x"})",
            R"({"status":0,"login_account":"a","password":"b")",
            // Names the client may not keep: a control character, or longer than 259 units.
            R"({"status":0,"login_account":"line\nbreak","password":"b"})",
            R"({"status":0,"login_account":"nul\u0000inside","password":"b"})",
            R"({"status":0,"login_account":"c1\u0085","password":"b"})",
            "{\"status\":0,\"login_account\":\"del\x7f\",\"password\":\"b\"}",
            R"({"status":0,"login_account":")" + std::string(260, 'n') + R"(","password":"b"})",
    };
    for (const std::string& answer : answers) {
        SCOPED_TRACE(answer);
        portal_->SetAccountInfoReply(answer);
        // Preset values prove a failed answer writes neither output.
        std::u16string account = u"kept", password = u"kept too";
        EXPECT_FALSE(GetAccountInfo(account, password, u"4667"));
        EXPECT_EQ(account, u"kept");
        EXPECT_EQ(password, u"kept too");
    }
}

TEST_F(PortalServices, LongestAcceptableNameIsTaken)
{
    // 259 units is the upper bound: the same name with 260 units is among the malformed answers
    // and fails.
    portal_->SetAccountInfoReply(R"({"status":0,"login_account":")" + std::string(259, 'n') + R"(","password":"b"})");
    std::u16string account, password;
    ASSERT_TRUE(GetAccountInfo(account, password, u"4667"));
    EXPECT_EQ(account.size(), 259u);
}

TEST_F(PortalServices, UnreachableOrUnsetApiFailsQuietly)
{
    std::u16string account = u"kept", password = u"kept";
    // With no api set, neither call sends anything, which the empty request log below confirms.
    ASSERT_TRUE(SetConfigString(u"portal", u"api", u""));
    EXPECT_FALSE(GetAccountInfo(account, password, u"4667"));
    RecordFlashException(u"player one", u"4667");
    EXPECT_TRUE(portal_->Requests().empty());

    std::string base = portal_->BaseUrl();
    // Once the portal is gone the connection is refused. Both calls must still return without
    // disturbing the outputs.
    portal_.reset();  // nothing listens on that port any more
    ASSERT_TRUE(SetConfigString(u"portal", u"api", Utf8ToWide(base)));
    EXPECT_FALSE(GetAccountInfo(account, password, u"4667"));
    RecordFlashException(u"player one", u"4667");
    EXPECT_EQ(account, u"kept");
    EXPECT_EQ(password, u"kept");
}

TEST_F(PortalServices, ApiBaseMayEndWithASlash)
{
    // The prefix check rfind("/api/", 0) == 0 fails for a doubled slash such as "//api/", so the
    // base's trailing slash must not be repeated.
    ASSERT_TRUE(SetConfigString(u"portal", u"api", Utf8ToWide(portal_->BaseUrl() + "/")));
    std::u16string account, password;
    EXPECT_TRUE(GetAccountInfo(account, password, u"4667"));
    EXPECT_EQ(RequestsTo("/api/user_info_box.php").at(0).target.rfind("/api/", 0), 0u);
}

TEST_F(PortalServices, RecordCarriesASignatureThePortalAccepts)
{
    // The two readings bracket the call, so request_time must lie between them. They are compared
    // as 32-bit signed values, the range the sign test also uses.
    const std::time_t before = std::time(nullptr);
    RecordFlashException(u"player one", u"4667");
    const std::time_t after = std::time(nullptr);

    auto records = portal_->FlashRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].accepted) << records[0].reason;
    EXPECT_EQ(records[0].loginAccount, "player one");
    EXPECT_EQ(records[0].gameId, "4667");
    EXPECT_EQ(records[0].sid, "1");
    EXPECT_EQ(records[0].type, "3");
    const long long requestTime = std::stoll(records[0].requestTime);
    EXPECT_GE(requestTime, static_cast<int32_t>(before));
    EXPECT_LE(requestTime, static_cast<int32_t>(after));
    // 32 characters is the length of an MD5 digest written as hex.
    EXPECT_EQ(records[0].sign.size(), 32u);

    auto requests = RequestsTo("/api/tj_flash.php");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].verdict, "accepted");
    // The whole target is fixed: parameter order, the space in the name sent as %20, and sign
    // last.
    EXPECT_EQ(requests[0].target, "/api/tj_flash.php?do=record_flash_wd_exception&login_account=player%20one"
                                  "&gid=4667&sid=1&type=3&request_time=" +
                                          records[0].requestTime + "&sign=" + records[0].sign);
    EXPECT_EQ(requests[0].headers.find("Content-Type")->second, "application/x-www-form-urlencoded;");
}

TEST_F(PortalServices, AwkwardNamesArriveIntactAndVerified)
{
    // Each name holds query delimiters, and the last one imitates a second login_account
    // parameter. An accepted record with the name intact shows that escaping held and that the
    // signature matches the unescaped values. The game id "46&67" is tested the same way.
    const std::u16string names[] = {
            u"a&b=c d", u"x#y?z", u"100% + more", u"\u73a9\u5bb6/\u00e9", u"&login_account=intruder",
    };
    for (const std::u16string& name : names) {
        SCOPED_TRACE(WideToUtf8(name));
        // Clearing the log leaves FlashRecords holding only this round's record.
        portal_->ClearLog();
        RecordFlashException(name, u"46&67");
        auto records = portal_->FlashRecords();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].loginAccount, WideToUtf8(name));
        EXPECT_EQ(records[0].gameId, "46&67");
        EXPECT_TRUE(records[0].accepted) << records[0].reason;
    }
    portal_->ClearLog();
    std::u16string account, password;
    // Query returns the decoded value, so the game id must arrive byte for byte after escaping.
    EXPECT_TRUE(GetAccountInfo(account, password, u"46 &x=1#"));
    EXPECT_EQ(RequestsTo("/api/user_info_box.php").at(0).Query("game_id"), "46 &x=1#");
}

TEST_F(PortalServices, PortalRejectsForgedRecords)
{
    // These URLs are built by hand, so they exercise the portal's check rather than the client's
    // signing.
    const std::string base = portal_->BaseUrl() + "/api/tj_flash.php?do=record_flash_wd_exception"
                                                  "&login_account=someone&gid=4667&sid=1&type=3&request_time=";
    // goodSign is valid only for request_time 1700000000 and account "someone". The three
    // forgeries use a zero sign, that sign with the time changed by one, and no sign at all.
    const std::string goodSign = portal::FlashRecordSign(kSignKey, "4667", "1700000000", "someone");
    const std::string urls[] = {
            base + "1700000000&sign=" + std::string(32, '0'),
            base + "1700000001&sign=" + goodSign,
            base + "1700000000",
    };
    for (const std::string& url : urls) {
        std::string answer;
        // Each forged URL returns 1, the same value as the genuine one below, so a rejection shows
        // only in the portal's records.
        ASSERT_EQ(HttpSyncRequest(Utf8ToWide(url).c_str(), nullptr, nullptr, 0, answer), 1);
    }
    std::string answer;
    ASSERT_EQ(HttpSyncRequest(Utf8ToWide(base + "1700000000&sign=" + goodSign).c_str(), nullptr, nullptr, 0, answer),
              1);
    auto records = portal_->FlashRecords();
    // Records follow the order the requests were sent: the three forgeries first, then the genuine
    // request.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_FALSE(records[0].accepted);
    EXPECT_FALSE(records[1].accepted);
    EXPECT_FALSE(records[2].accepted);
    EXPECT_TRUE(records[3].accepted) << records[3].reason;
}

TEST_F(PortalServices, NoSigningKeyMeansNoRecord)
{
    // With an empty key the client sends no record at all, not even an unsigned one.
    ASSERT_TRUE(SetConfigString(u"portal", u"sign_key", u""));
    RecordFlashException(u"player one", u"4667");
    EXPECT_TRUE(RequestsTo("/api/tj_flash.php").empty());
}

TEST(PortalFlashRecordSign, IsMd5OfKeyGameTimeAndAccount)
{
    struct Case {
        std::u16string key, gameId, requestTime, account;
    } cases[] = {
            {u"kelp-demo-sign-key-22c", u"4667", u"1700000000", u"player one"},
            {u"kelp-demo-sign-key-22c", u"4667", u"-2147483648", u"a&b=c d"},
            {u"k", u"", u"0", u"\u73a9\u5bb6"},
    };
    for (const Case& c : cases) {
        // The client's sign is checked three ways: it must equal the portal's own computation,
        // give the same result on a repeat call, and change when request_time changes.
        std::u16string sign = PortalFlashRecordSign(c.key, c.gameId, c.requestTime, c.account);
        EXPECT_EQ(WideToUtf8(sign), portal::FlashRecordSign(WideToUtf8(c.key), WideToUtf8(c.gameId),
                                                            WideToUtf8(c.requestTime), WideToUtf8(c.account)));
        EXPECT_EQ(sign, PortalFlashRecordSign(c.key, c.gameId, c.requestTime, c.account));
        EXPECT_NE(sign, PortalFlashRecordSign(c.key, c.gameId, c.requestTime + u"1", c.account));
    }
    // MD5("abc"), split over the four parts.
    EXPECT_EQ(PortalFlashRecordSign(u"a", u"b", u"c", u""), u"900150983cd24fb0d6963f7d28e17f72");
}

TEST(PortalQueryValue, EscapesEverythingButUnreservedCharacters)
{
    // Unreserved characters pass through unchanged. Every other character becomes uppercase %XX
    // per UTF-8 byte, so "é" becomes %C3%A9 and a space becomes %20, never "+".
    struct Case {
        std::u16string value;
        std::u16string expected;
    } cases[] = {
            {u"", u""},
            {u"Az09-._~", u"Az09-._~"},
            {u"a&b=c d", u"a%26b%3Dc%20d"},
            {u"#?/+%", u"%23%3F%2F%2B%25"},
            {u"\u00e9\u73a9", u"%C3%A9%E7%8E%A9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PortalQueryValue(c.value), c.expected) << WideToUtf8(c.value);
}

}  // namespace
