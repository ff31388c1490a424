/*
 * Runs the demo portal's HTTP or HTTPS server and records each request it answers. Start builds
 * the server from the options and installs two handlers. A pre-routing handler clears the
 * per-thread verdict, and a post-routing handler turns each finished request into a RequestRecord,
 * appends it under the state's lock and, when a log file is open, writes it as one JSON line. The
 * route groups then register, and the accept loop runs on its own thread. Accessors copy the
 * shared vectors under that same lock, and Stop raises the stopping flag before stopping the
 * server and joining its thread.
 */
#include "portal/PortalServer.h"

#include <json/json.h>
#include <openssl/evp.h>

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "portal/PortalState.h"

namespace portal {

namespace {

// The note a handler set for the request running on this thread; it is emptied before routing and
// again when the record is built.
thread_local std::string t_verdict;

// Writes with empty indentation, so the object has no line breaks and each request fills exactly
// one line of the log file.
std::string LogLine(const RequestRecord& record)
{
    Json::Value line(Json::objectValue);
    line["method"] = record.method;
    line["path"] = record.path;
    line["target"] = record.target;
    Json::Value query(Json::objectValue);
    for (const auto& [key, value] : record.query) {
        // A JSON object holds one value per key, so a repeated parameter keeps only the first
        // value met in multimap order.
        if (!query.isMember(key))
            query[key] = value;
    }
    line["query"] = query;
    Json::Value headers(Json::objectValue);
    // Unlike the query, a repeated header name keeps the last value assigned.
    for (const auto& [key, value] : record.headers)
        headers[key] = value;
    line["headers"] = headers;
    line["body_length"] = Json::UInt64(record.bodyLength);
    line["status"] = record.status;
    line["verdict"] = record.verdict;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, line);
}

// "a=1; b=2" -> "a=<hidden>; b=<hidden>": a test learns which cookies came, never their
// values (session tokens are as good as a password while they live).
std::string HideCookieValues(const std::string& header)
{
    std::string out;
    size_t start = 0;
    // The "<=" visits the segment after the last ';' too; start passes the end only once end has
    // reached the size.
    while (start <= header.size()) {
        size_t end = header.find(';', start);
        if (end == std::string::npos)
            end = header.size();
        std::string pair = header.substr(start, end - start);
        // Only leading spaces are dropped, and empty segments such as the middle of "a=1;;b=2" are
        // skipped.
        const size_t first = pair.find_first_not_of(' ');
        pair = first == std::string::npos ? std::string() : pair.substr(first);
        if (!pair.empty()) {
            if (!out.empty())
                out += "; ";
            // A segment without '=' keeps its whole text as the name: "a=1; b" becomes
            // "a=<hidden>; b=<hidden>".
            out += pair.substr(0, pair.find('=')) + "=<hidden>";
        }
        start = end + 1;
    }
    return out;
}

RequestRecord RecordOf(const httplib::Request& req, const httplib::Response& res)
{
    RequestRecord record;
    record.method = req.method;
    record.path = req.path;
    record.target = req.target;
    // From the target only: httplib merges the fields of a form body into req.params, and a
    // login form's body holds the password.
    const size_t mark = req.target.find('?');
    if (mark != std::string::npos) {
        httplib::Params query;
        httplib::detail::parse_query_text(req.target.substr(mark + 1), query);
        record.query.insert(query.begin(), query.end());
    }
    // httplib adds the peer's address as headers of its own; the log shows what was sent.
    for (const auto& [key, value] : req.headers) {
        if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" || key == "LOCAL_PORT")
            continue;
        // Header names may arrive in any case; the exact length keeps longer names such as
        // "Cookie2" out.
        const bool cookie = key.size() == 6 && strncasecmp(key.c_str(), "Cookie", 6) == 0;
        record.headers.emplace(key, cookie ? HideCookieValues(value) : value);
    }
    record.bodyLength = req.body.size();
    record.status = res.status;
    // Taking the verdict also clears it, so the next request on this worker thread starts without
    // one.
    record.verdict = TakeVerdict();
    if (record.verdict.empty())
        record.verdict = res.status == 404 ? "not_found" : "served";
    return record;
}

}  // namespace

void SetVerdict(std::string verdict) { t_verdict = std::move(verdict); }

std::string TakeVerdict()
{
    std::string verdict = std::move(t_verdict);
    // A moved-from string is valid but unspecified; the clear makes it certainly empty.
    t_verdict.clear();
    return verdict;
}

std::string RequestRecord::Query(const std::string& key) const
{
    auto found = query.find(key);
    // An empty string when the key is absent.
    return found == query.end() ? std::string() : found->second;
}

// The portal checks signatures with OpenSSL's MD5, a digest independent of the client's own.
std::string FlashRecordSign(const std::string& key, const std::string& gameId, const std::string& requestTime,
                            const std::string& loginAccount)
{
    // The four texts are joined with no separator in between.
    std::string input = key + gameId + requestTime + loginAccount;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest yields an empty string instead of a signature.
    if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_md5(), nullptr) != 1)
        return std::string();
    std::string hex;
    char pair[3];
    for (unsigned i = 0; i < length; ++i) {
        // Each byte becomes two lower-case digits (0x0a gives "0a"), so MD5's 16 bytes make 32;
        // pair holds the two digits and the terminator.
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// Only keeps the options; nothing binds or listens until Start.
PortalServer::PortalServer(PortalOptions options) : state_(std::make_unique<State>(std::move(options))) {}

// Stopping joins the serve thread; destroying a joinable std::thread would terminate the program.
PortalServer::~PortalServer() { Stop(); }

bool PortalServer::Start(std::string& error)
{
    State& state = *state_;
    // A joinable thread means an earlier Start succeeded and Stop has not yet joined it.
    if (state.serveThread.joinable()) {
        error = "the portal is already running";
        return false;
    }
    if (!state.options.logPath.empty()) {
        std::lock_guard guard(state.lock);
        state.logFile.open(state.options.logPath, std::ios::out | std::ios::app | std::ios::binary);
        if (!state.logFile) {
            error = "cannot open log file " + state.options.logPath;
            return false;
        }
    }

    if (state.options.tlsDir.empty()) {
        state.server = std::make_unique<httplib::Server>();
    } else {
        const std::string cert = state.options.tlsDir + "/portal.crt";
        const std::string key = state.options.tlsDir + "/portal.key";
        // Checked first, so the error names which of the two files is missing, apart from the case
        // of an invalid pair.
        for (const std::string& file : {cert, key}) {
            if (!std::filesystem::is_regular_file(file)) {
                error = "cannot serve TLS: " + file + " is missing";
                return false;
            }
        }
        auto server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        if (!server->is_valid()) {
            error = "cannot serve TLS: " + cert + " and " + key + " are not a certificate and its key";
            return false;
        }
        state.server = std::move(server);
        state.tls = true;
    }

    state.server->set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        TakeVerdict();  // a kept-alive connection must not inherit the last request's note
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Recorded just before the reply goes out, so a client that has its answer finds its
    // request in the log already.
    state.server->set_post_routing_handler([&state](const httplib::Request& req, httplib::Response& res) {
        RequestRecord record = RecordOf(req, res);
        std::lock_guard guard(state.lock);
        if (state.logFile.is_open()) {
            state.logFile << LogLine(record) << '\n';
            state.logFile.flush();
        }
        state.requests.push_back(std::move(record));
    });
    RegisterApiRoutes(state);
    RegisterLoginPageRoutes(state);
    RegisterResiliencePageRoutes(state);
    RegisterTrustPageRoutes(state);
    RegisterBenchPageRoutes(state);
    // Routes register before binding; only the core and static groups can reject the options.
    if (!RegisterCoreRoutes(state, error))
        return false;
    if (!RegisterStaticRoutes(state, error))
        return false;

    if (state.options.port == 0) {
        // With port 0 the system picks a free port and the chosen number is kept, so Port and
        // BaseUrl report it; a result of 0 or less is a failure.
        state.port = state.server->bind_to_any_port(state.options.host);
        if (state.port <= 0) {
            error = "cannot bind a port on " + state.options.host;
            return false;
        }
    } else {
        if (!state.server->bind_to_port(state.options.host, state.options.port)) {
            error = "cannot bind " + state.options.host + ":" + std::to_string(state.options.port);
            return false;
        }
        state.port = state.options.port;
    }
    // The socket listens from here on: clients may connect before the loop below accepts.
    state.serveThread = std::thread([&state] { state.server->listen_after_bind(); });
    // A stop before the loop runs would be lost and leave it in accept for good.
    for (int i = 0; i < 500 && !state.server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

void PortalServer::Stop()
{
    if (!state_->serveThread.joinable())
        return;
    // Raised before stop so that a handler pausing on purpose gives up and the worker threads can
    // be joined.
    state_->stopping = true;
    state_->server->stop();
    state_->serveThread.join();
}

// 0 until Start has bound a port.
int PortalServer::Port() const { return state_->port; }

std::string PortalServer::BaseUrl() const
{
    return (state_->tls ? "https://" : "http://") + state_->options.host + ":" + std::to_string(state_->port);
}

void PortalServer::SetAccountInfoReply(std::optional<std::string> body)
{
    std::lock_guard guard(state_->lock);
    // Under the lock, since the API handlers read this reply on worker threads.
    state_->accountReply = std::move(body);
}

std::vector<RequestRecord> PortalServer::Requests() const
{
    std::lock_guard guard(state_->lock);
    // Returns a copy, so the caller can read it while the server keeps appending.
    return state_->requests;
}

std::vector<FlashRecord> PortalServer::FlashRecords() const
{
    std::lock_guard guard(state_->lock);
    return state_->flashRecords;
}

std::vector<CoreRequest> PortalServer::CoreRequests() const
{
    std::lock_guard guard(state_->lock);
    return state_->coreRequests;
}

void PortalServer::ClearLog()
{
    // The log file, the login sessions and the core route's drop, stall and ETag memory stay as
    // they are.
    std::lock_guard guard(state_->lock);
    state_->requests.clear();
    state_->flashRecords.clear();
    state_->coreRequests.clear();
}

}  // namespace portal
