// The demo portal: a small HTTP server on loopback that plays the game portal for the demo
// and for the tests. It serves the portal's web API (account information, the signed
// statistics record), the core component archive and, when given a folder, static files;
// every request is written to a request log that tests read back, in memory and, when
// asked, as JSON lines in a file.
//
// The server runs on threads of its own; every accessor is safe from any thread. Errors are
// results: Start returns false with a message, nothing throws across this interface.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace portal {

struct PortalOptions {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: the system picks a free port
    // The account the API hands out for do=get_account_info; without one it answers with a
    // failure status.
    std::optional<std::string> account;
    std::string password;
    // The key shared with the client for the statistics record's signature; without one every
    // record is rejected.
    std::string signKey;
    std::string logPath;    // JSON lines, one per request; empty: memory only
    std::string staticDir;  // files served below "/"; empty: none
    // The core component archive, served at "/core/<its file name>" with byte ranges; empty:
    // none. coreRateKiB > 0 limits that transfer to about so many KiB per second.
    std::string coreFile;
    int coreRateKiB = 0;
    // A folder with "portal.crt" (the server's certificate chain, PEM) and "portal.key" (its
    // private key, PEM): the portal then speaks HTTPS only and marks its cookies Secure.
    // Empty: plain HTTP.
    std::string tlsDir;
};

// One line of the request log.
// The log keeps no secrets: form fields of a request body (a password) are never in it, only
// the body's length, and cookie values are replaced by "<hidden>" (their names stay).
struct RequestRecord {
    std::string method;
    std::string path;    // decoded path, without the query
    std::string target;  // the request target exactly as it came in
    std::multimap<std::string, std::string> query;  // decoded parameters of the target's query
    std::multimap<std::string, std::string> headers;
    size_t bodyLength = 0;
    int status = 0;
    std::string verdict;  // what the route made of it: "answered", "accepted", "rejected", ...

    std::string Query(const std::string& key) const;  // first value, or empty
};

// One statistics record as received, with the portal's judgement of its signature.
struct FlashRecord {
    std::string loginAccount;
    std::string gameId;
    std::string sid;
    std::string type;
    std::string requestTime;
    std::string sign;
    bool accepted = false;
    std::string reason;  // why it was rejected; empty when accepted
};

// The signature rule shared with the client: MD5 over key, game id, request time and account
// name, concatenated as raw UTF-8 texts, as 32 lower-case hexadecimal digits.
std::string FlashRecordSign(const std::string& key, const std::string& gameId,
                            const std::string& requestTime, const std::string& loginAccount);

class PortalServer {
public:
    explicit PortalServer(PortalOptions options);
    ~PortalServer();  // stops the server
    PortalServer(const PortalServer&) = delete;
    PortalServer& operator=(const PortalServer&) = delete;

    // Binds and starts serving, once per object; false with error filled when the port, the
    // log file, the static folder or the TLS certificate and key cannot be had.
    bool Start(std::string& error);
    void Stop();
    int Port() const;
    // "http://host:port" ("https://" with tlsDir), the value the client's `api` setting takes.
    std::string BaseUrl() const;

    // Replaces the answer of do=get_account_info by this exact body (status 200), for tests of
    // malformed answers; nullopt returns to the configured account.
    void SetAccountInfoReply(std::optional<std::string> body);

    std::vector<RequestRecord> Requests() const;
    std::vector<FlashRecord> FlashRecords() const;
    void ClearLog();

    struct State;  // shared with the route groups

private:
    std::unique_ptr<State> state_;
};

}  // namespace portal
