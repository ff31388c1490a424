#include "login/PortalServices.h"

#include <cstdint>
#include <ctime>

#include "config/Credentials.h"
#include "util/Text.h"
#include "http/HttpSyncRequest.h"
#include "codec/Json.h"
#include "codec/Md5.h"

namespace {

constexpr char16_t kFormHeader[] = u"Content-Type: application/x-www-form-urlencoded;\r\n";

// Seconds since 1970 as the record writes them: the low 32 bits, read as a signed number.
std::u16string RequestTimeNow()
{
    auto seconds = static_cast<uint64_t>(std::time(nullptr));
    auto low = static_cast<int32_t>(static_cast<uint32_t>(seconds));
    return Utf8ToWide(std::to_string(low));
}

// Whole, so that a NUL inside a name is seen by the name check instead of cutting it short.
std::u16string TextOf(const JsonNode& node) { return node.AsWStringWhole(); }

// The integer kind holds 64-bit values too, and the wrapper's AsInt gives 0 for one out of
// int's range; compared as a double, only a real zero is zero.
bool IsIntegerZero(const JsonNode& node) { return node.IsInt() && node.AsDouble() == 0.0; }

bool ReadAccountInfo(const std::string& answer, std::u16string& account, std::u16string& password)
{
    JsonDocument root;
    if (answer.empty() || !root.Parse(answer.data(), answer.data() + answer.size()))
        return false;
    if (!root.IsValid() || !root.IsObject())
        return false;
    if (!root.HasMember("status") || !IsIntegerZero(root.Member("status")))
        return false;
    if (!root.HasMember("login_account") || !root.Member("login_account").IsString())
        return false;
    if (!root.HasMember("password") || !root.Member("password").IsString())
        return false;
    std::u16string name = TextOf(root.Member("login_account"));
    // The name goes into config.ini and to the page; one that cannot stand there is no account.
    if (!IsAcceptableAccountName(name))
        return false;
    account = std::move(name);
    password = TextOf(root.Member("password"));
    return true;
}

}  // namespace

std::u16string PortalQueryValue(std::u16string_view value)
{
    static const char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string out;
    for (unsigned char byte : WideToUtf8(value)) {
        bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (unreserved) {
            out += char16_t(byte);
        } else {
            out += u'%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0f];
        }
    }
    return out;
}

std::u16string PortalFlashRecordSign(std::u16string_view key, std::u16string_view gameId,
                                     std::u16string_view requestTime, std::u16string_view loginAccount)
{
    std::u16string input;
    input.append(key).append(gameId).append(requestTime).append(loginAccount);
    return Utf8ToWide(Md5HexDigest(WideToUtf8(input)));
}

PortalServiceSettings ReadPortalServiceSettings(const ClientSettings& client)
{
    PortalServiceSettings settings;
    settings.apiBase = client.apiBase;
    while (!settings.apiBase.empty() && settings.apiBase.back() == u'/')
        settings.apiBase.pop_back();
    settings.signKey = client.signKey;
    return settings;
}

bool PortalGetAccountInfo(std::u16string& account, std::u16string& password, const std::u16string& gameId,
                          const PortalServiceSettings& settings)
{
    try {
        if (settings.apiBase.empty())
            return false;
        std::u16string url =
                settings.apiBase + u"/api/user_info_box.php?do=get_account_info&game_id=" + PortalQueryValue(gameId);
        // The result is not examined: an answer that was cut short fails as JSON anyway, and
        // one over the size limit arrives empty.
        std::string answer;
        HttpSyncRequest(url.c_str(), kFormHeader, nullptr, 0, answer, settings.limits);

        std::u16string newAccount, newPassword;
        if (!ReadAccountInfo(answer, newAccount, newPassword))
            return false;
        account = std::move(newAccount);
        password = std::move(newPassword);
        return true;
    } catch (...) {
        return false;
    }
}

void PortalRecordFlashException(const std::u16string& loginAccount, const std::u16string& gameId,
                                const PortalServiceSettings& settings)
{
    try {
        // Without a key there is nothing to sign with, and an unsigned record is refused.
        if (settings.apiBase.empty() || settings.signKey.empty())
            return;
        std::u16string requestTime = RequestTimeNow();
        std::u16string sign = PortalFlashRecordSign(settings.signKey, gameId, requestTime, loginAccount);
        std::u16string url = settings.apiBase + u"/api/tj_flash.php?do=record_flash_wd_exception&login_account=" +
                             PortalQueryValue(loginAccount) + u"&gid=" + PortalQueryValue(gameId) +
                             u"&sid=1&type=3&request_time=" + requestTime + u"&sign=" + sign;
        std::string ignored;
        HttpSyncRequest(url.c_str(), kFormHeader, nullptr, 0, ignored, settings.limits);
    } catch (...) {
        // The record is a courtesy to the portal's statistics; its failure changes nothing.
    }
}
