// The demo portal: a small HTTP server on loopback that plays the game portal for the demo
// and for the tests. It serves the portal's web API (account information, the signed
// statistics record), the core component archive and, when given a folder, static files;
// every request is written to a request log that tests read back, in memory and, when
// asked, as JSON lines in a file.
//
// The server runs on threads of its own; every accessor is safe from any thread. Errors are
// results: Start returns false with a message, nothing throws across this interface.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace portal {

// One request for the core component archive as it came in: the headers a resuming client
// sends, empty when absent. Neither ever holds a secret.
struct CoreRequest {
    std::string range;  // the Range header, "bytes=N-"
    std::string ifRange;  // the If-Range header: an ETag or an HTTP date
};

// A pause of the core transfer: at a file offset, for so many seconds.
struct CoreStall {
    size_t offset = 0;
    int seconds = 0;
};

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
    std::string logPath;  // JSON lines, one per request; empty: memory only
    std::string staticDir;  // files served below "/"; empty: none
    // The core component archive, served at "/core/<its file name>" with byte ranges; empty:
    // none. coreRateKiB > 0 limits that transfer to about so many KiB per second.
    std::string coreFile;
    int coreRateKiB = 0;
    // The core route misbehaves as real servers do, so that the client's resumption meets
    // them all; each works alone, with the others and with the rate limit. Every answer
    // carries a strong ETag and Last-Modified, and a Range whose If-Range does not match them
    // gets the whole file (200).
    // The connection closes just before the byte at each of these offsets, once per offset
    // over the server's lifetime (a resumed request starting there goes through).
    std::vector<size_t> coreDropAt;
    // Once, just before the byte at that offset, nothing is sent for so many seconds while
    // the connection stays open; stopping the server ends the pause.
    std::optional<CoreStall> coreStallAt;
    bool coreIgnoreRange = false;  // every answer is 200 with the whole file
    bool coreChangeEtag = false;  // the ETag changes after every request
    // Content-Length announces so many bytes more than the file has; the connection closes
    // after the last real byte.
    size_t coreLengthLie = 0;
    // The first so many core requests are answered coreBusyStatus (busy), as a loaded server
    // does.
    int coreBusyAnswers = 0;
    int coreBusyStatus = 503;
    // Called on a server thread for each core request, before its answer goes out.
    std::function<void(const CoreRequest&)> onCoreRequest;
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
    std::string path;  // decoded path, without the query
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
std::string FlashRecordSign(const std::string& key, const std::string& gameId, const std::string& requestTime,
                            const std::string& loginAccount);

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
    // The core requests seen so far, in their order of arrival.
    std::vector<CoreRequest> CoreRequests() const;
    void ClearLog();  // forgets the requests, the statistics records and the core requests

    struct State;  // shared with the route groups

private:
    std::unique_ptr<State> state_;
};

}  // namespace portal
