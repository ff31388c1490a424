/*
 * Builds the TransferResult values that every transfer stack reports, and the addresses its
 * messages may show. FromCurl turns a libcurl code into one of the TransferFailure kinds, and the
 * other factories fill in a kind directly. Each failure message starts with the action and ": ",
 * so a log line names what was being done. AddressForMessage cuts the query and fragment and drops
 * any user information before the host; DownloadAction builds its action text with it.
 */
#include "http/TransferResult.h"

#include <cstring>

TransferResult TransferResult::Success(long httpStatus)
{
    TransferResult result;
    result.httpStatus = httpStatus;
    return result;
}

TransferResult TransferResult::FromCurl(std::string_view action, CURLcode code, long httpStatus,
                                        std::string_view detail)
{
    if (code == CURLE_OK)
        return Success(httpStatus);
    TransferResult result;
    result.code = code;
    result.httpStatus = httpStatus;
    result.message = std::string(action) + ": ";
    // The kind is chosen from the code alone; any code not listed here counts as a network
    // failure.
    switch (code) {
    case CURLE_HTTP_RETURNED_ERROR:
        result.failure = TransferFailure::kHttpStatus;
        result.message += "the server answered with status " + std::to_string(httpStatus);
        // Returns early: the status says enough, so no libcurl text or code number is added.
        return result;
    case CURLE_WRITE_ERROR:
        result.failure = TransferFailure::kLocalFile;
        break;
    case CURLE_ABORTED_BY_CALLBACK:
        result.failure = TransferFailure::kCancelled;
        break;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        result.failure = TransferFailure::kRefusedAddress;
        break;
    default:
        result.failure = TransferFailure::kNetwork;
        break;
    }
    // libcurl's buffer may hold the whole address; the code's text never does.
    const std::string text = detail.empty() ? curl_easy_strerror(code) : std::string(detail);
    result.message += text + " (curl " + std::to_string(static_cast<int>(code)) + ")";
    return result;
}

TransferResult TransferResult::LocalFile(std::string_view action, std::string_view what, int errorNumber,
                                         CURLcode code)
{
    TransferResult result;
    result.failure = TransferFailure::kLocalFile;
    result.code = code;
    result.message = std::string(action) + ": " + std::string(what);
    // Zero means no errno is known, so no system text is added.
    if (errorNumber != 0) {
        char buffer[256];
        // The GNU strerror_r: the text may or may not be in the buffer.
        result.message += std::string(": ") + strerror_r(errorNumber, buffer, sizeof buffer);
    }
    return result;
}

TransferResult TransferResult::Cancelled(std::string_view action, std::string_view why, CURLcode code)
{
    TransferResult result;
    result.failure = TransferFailure::kCancelled;
    result.code = code;
    result.message = std::string(action) + ": " + std::string(why);
    return result;
}

TransferResult TransferResult::Refused(std::string_view action, std::string_view why, CURLcode code)
{
    TransferResult result;
    result.failure = TransferFailure::kRefusedAddress;
    result.code = code;
    result.message = std::string(action) + ": " + std::string(why);
    return result;
}

std::string AddressForMessage(std::string_view url)
{
    const size_t end = url.find_first_of("?#");
    std::string_view kept = url.substr(0, end);
    const size_t scheme = kept.find("://");
    // Without "://" the authority is taken to start at the first character.
    const size_t authorityStart = scheme == std::string_view::npos ? 0 : scheme + 3;
    const size_t pathStart = kept.find('/', authorityStart);
    const std::string_view authority = kept.substr(authorityStart, pathStart == std::string_view::npos
                                                                           ? std::string_view::npos
                                                                           : pathStart - authorityStart);
    // rfind picks the last '@', so everything before it in the authority is dropped.
    const size_t at = authority.rfind('@');
    if (at == std::string_view::npos)
        return std::string(kept);
    std::string out(kept.substr(0, authorityStart));
    out += authority.substr(at + 1);
    if (pathStart != std::string_view::npos)
        out += kept.substr(pathStart);
    return out;
}

std::string DownloadAction(std::string_view url, std::string_view path)
{
    return "download of " + AddressForMessage(url) + " to " + std::string(path);
}
