// How a transfer ended, in the one vocabulary of every stack of the client: the blocking
// request, the downloads and the asynchronous requests. Older interfaces keep their own
// return values at their edges and read them off this.
//
// The message names what was being done and to what ("download of <address> to <file>: ..."),
// so that a log line stands on its own. Addresses in messages lose their user name, password,
// query and fragment: those may carry credentials or signed tokens.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

// Who ended a transfer that did not succeed.
enum class TransferFailure {
    kNone,  // the transfer did what it was asked
    kNetwork,  // libcurl or the peer: connection, TLS, protocol, time-out, an answer too large
    kHttpStatus,  // the server answered, with a status that is no success for this transfer
    kLocalFile,  // this side's file: it could not be opened, written or written out
    kCancelled,  // the caller stopped it, or the service ended under it
    kRefusedAddress,  // the client sends no request to this address (malformed, another scheme)
};

struct TransferResult {
    TransferFailure failure = TransferFailure::kNone;
    CURLcode code = CURLE_OK;
    long httpStatus = 0;  // of the last answer; 0 when none came
    std::string message;  // empty on success

    bool Ok() const { return failure == TransferFailure::kNone; }

    static TransferResult Success(long httpStatus);
    // libcurl's verdict on a transfer for `action`; CURLE_OK is a success. detail, when given,
    // is libcurl's own error text for this transfer, which says more than the code's.
    static TransferResult FromCurl(std::string_view action, CURLcode code, long httpStatus,
                                   std::string_view detail = {});
    // The local file failed; errorNumber is errno of the failed call (0 when none is known).
    static TransferResult LocalFile(std::string_view action, std::string_view what, int errorNumber,
                                    CURLcode code = CURLE_WRITE_ERROR);
    static TransferResult Cancelled(std::string_view action, std::string_view why, CURLcode code);
    static TransferResult Refused(std::string_view action, std::string_view why, CURLcode code);
};

// The address as a message may show it: scheme, host, port and path; no user name or
// password, no query, no fragment.
std::string AddressForMessage(std::string_view url);
// "download of <address> to <file>"
std::string DownloadAction(std::string_view url, std::string_view path);
