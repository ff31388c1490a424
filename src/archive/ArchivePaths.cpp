/*
 * Checks item paths and link targets by their '/'-separated parts alone, without touching the file
 * system, and turns the destination into the real absolute prefix that item paths are joined to.
 */
#include "archive/ArchivePaths.h"

#include "util/Path.h"
#include "util/Text.h"

#include <climits>
#include <cstdlib>

bool HasDotDot(std::string_view path)
{
    size_t begin = 0;
    while (begin <= path.size()) {
        size_t end = path.find('/', begin);
        if (end == std::string_view::npos)
            end = path.size();
        // Only a whole part matches: "a..b" and "..." pass, "a/../b" is caught.
        if (path.substr(begin, end - begin) == "..")
            return true;
        begin = end + 1;
    }
    return false;
}

size_t PathDepth(std::string_view path)
{
    size_t depth = 0;
    size_t begin = 0;
    while (begin <= path.size()) {
        size_t end = path.find('/', begin);
        if (end == std::string_view::npos)
            end = path.size();
        // Empty parts, from "//" or a leading or trailing '/', are not counted, so "/a//b/" has
        // depth 2.
        if (end > begin)
            ++depth;
        begin = end + 1;
    }
    return depth;
}

bool IsSafeLinkTarget(std::string_view target)
{
    return !target.empty() && target[0] != '/' && target.find('\0') == std::string_view::npos && !HasDotDot(target);
}

bool ResolveDestination(std::u16string_view destinationDirectory, std::string& resolved)
{
    if (destinationDirectory.empty() || !CreateDirectoryRecursive(destinationDirectory))
        return false;
    const std::string path = WideToUtf8(destinationDirectory);
    char real[PATH_MAX];
    if (!realpath(path.c_str(), real))
        return false;
    resolved = real;
    // With root as "", joining gives "" + "/" + "x" = "/x", not "//x".
    if (resolved == "/")
        resolved.clear();
    return true;
}
