// The portal's web API: account information and the signed statistics record.
#include <json/json.h>

#include "portal/PortalState.h"

namespace portal {

namespace {

std::string CompactJson(const Json::Value& value)
{
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, value);
}

// Every answer of this API, failures included, goes out as HTTP 200; the outcome is carried by the
// body's status field.
void ReplyJson(httplib::Response& res, const std::string& body)
{
    res.status = 200;
    res.set_content(body, "application/json; charset=utf-8");
}

// A status of 1 with a message marks a refusal; the successful answers below carry a status of 0.
Json::Value Failure(const std::string& message)
{
    Json::Value answer(Json::objectValue);
    answer["status"] = 1;
    answer["msg"] = message;
    return answer;
}

void ServeAccountInfo(PortalServer::State& state, const httplib::Request& req, httplib::Response& res)
{
    if (req.get_param_value("do") != "get_account_info") {
        SetVerdict("unknown_do");
        ReplyJson(res, CompactJson(Failure("unknown do")));
        return;
    }
    // The canned reply is copied under the lock and sent after the lock is released, verbatim,
    // without being parsed or serialised again; it takes precedence over the configured account.
    std::optional<std::string> canned;
    {
        std::lock_guard guard(state.lock);
        canned = state.accountReply;
    }
    if (canned) {
        SetVerdict("answered_canned");
        ReplyJson(res, *canned);
        return;
    }
    if (!state.options.account) {
        SetVerdict("no_account");
        ReplyJson(res, CompactJson(Failure("no account")));
        return;
    }
    Json::Value answer(Json::objectValue);
    answer["status"] = 0;
    answer["login_account"] = *state.options.account;
    answer["password"] = state.options.password;
    SetVerdict("answered");
    ReplyJson(res, CompactJson(answer));
}

// Why a record is refused, or empty when it is sound and its signature matches.
std::string JudgeFlashRecord(const PortalOptions& options, const httplib::Request& req, const FlashRecord& record)
{
    if (req.get_param_value("do") != "record_flash_wd_exception")
        return "unknown do";
    // Each of the six keys must appear exactly once: "sid=1&sid=1" is refused as repeated before
    // any value is compared.
    for (const char* key : {"login_account", "gid", "sid", "type", "request_time", "sign"}) {
        if (req.get_param_value_count(key) != 1)
            return std::string("parameter ") + key + " missing or repeated";
    }
    if (record.sid != "1" || record.type != "3")
        return "unexpected sid or type";
    // This runs before the signature check, so a record is never matched against a signature made
    // with an empty key.
    if (options.signKey.empty())
        return "no signing key configured";
    if (record.sign != FlashRecordSign(options.signKey, record.gameId, record.requestTime, record.loginAccount))
        return "bad sign";
    return std::string();
}

void ServeFlashRecord(PortalServer::State& state, const httplib::Request& req, httplib::Response& res)
{
    FlashRecord record;
    record.loginAccount = req.get_param_value("login_account");
    record.gameId = req.get_param_value("gid");
    record.sid = req.get_param_value("sid");
    record.type = req.get_param_value("type");
    record.requestTime = req.get_param_value("request_time");
    record.sign = req.get_param_value("sign");
    // An empty reason means accepted: a sound record answers {"status":0}, and a refused one
    // answers status 1 with the reason.
    record.reason = JudgeFlashRecord(state.options, req, record);
    record.accepted = record.reason.empty();

    SetVerdict(record.accepted ? "accepted" : "rejected");
    Json::Value answer(Json::objectValue);
    if (record.accepted)
        answer["status"] = 0;
    else
        answer = Failure(record.reason);
    {
        // Every record is stored, refused ones too, together with its reason, so a test can see
        // why a request failed.
        std::lock_guard guard(state.lock);
        state.flashRecords.push_back(std::move(record));
    }
    ReplyJson(res, CompactJson(answer));
}

}  // namespace

// Both handlers capture state by reference, so state must outlive the server.
void RegisterApiRoutes(PortalServer::State& state)
{
    state.server->Get("/api/user_info_box.php", [&state](const httplib::Request& req, httplib::Response& res) {
        ServeAccountInfo(state, req, res);
    });
    state.server->Get("/api/tj_flash.php", [&state](const httplib::Request& req, httplib::Response& res) {
        ServeFlashRecord(state, req, res);
    });
}

}  // namespace portal
