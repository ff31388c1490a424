#include "config/ProfileFile.h"

#include "util/Text.h"
#include "util/UniqueFd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Configuration files are small; anything this large is not one, and reading it whole
// would only cost memory.
constexpr off_t kMaxProfileFileSize = 64 * 1024 * 1024;

// ---------------------------------------------------------------------------------------
// Text model. The engine works on the file's own code units (bytes for UTF-8, UTF-16 units
// otherwise), so that an edit touches only the one line it changes: a comment with bytes
// that are not UTF-8 comes out exactly as it went in.

enum class Encoding { Utf8, Utf16LE, Utf16BE };

struct ProfileText {
    Encoding encoding = Encoding::Utf8;
    std::string bom;  // the byte-order mark as found, written back unchanged
    std::string narrow;  // UTF-8 contents after the mark
    std::u16string wide;  // UTF-16 contents after the mark
};

ProfileText DecodeProfile(std::string_view bytes)
{
    ProfileText text;
    const auto startsWith = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
    if (startsWith("\xFF\xFE") || startsWith("\xFE\xFF")) {
        text.encoding = bytes[0] == '\xFF' ? Encoding::Utf16LE : Encoding::Utf16BE;
        text.bom.assign(bytes.substr(0, 2));
        // A stray last byte of an odd-length file is half a character: it is not read and
        // not written back.
        const size_t units = (bytes.size() - 2) / 2;
        text.wide.resize(units);
        const bool little = text.encoding == Encoding::Utf16LE;
        for (size_t i = 0; i < units; ++i) {
            const unsigned char first = static_cast<unsigned char>(bytes[2 + 2 * i]);
            const unsigned char second = static_cast<unsigned char>(bytes[3 + 2 * i]);
            text.wide[i] = little ? static_cast<char16_t>(first | (second << 8))
                                  : static_cast<char16_t>((first << 8) | second);
        }
        return text;
    }
    if (startsWith("\xEF\xBB\xBF"))
        text.bom.assign(bytes.substr(0, 3));
    text.narrow.assign(bytes.substr(text.bom.size()));
    return text;
}

std::string EncodeProfile(const ProfileText& text)
{
    if (text.encoding == Encoding::Utf8)
        return text.bom + text.narrow;
    std::string bytes = text.bom;
    bytes.reserve(bytes.size() + text.wide.size() * 2);
    const bool little = text.encoding == Encoding::Utf16LE;
    for (char16_t unit : text.wide) {
        const char low = static_cast<char>(unit & 0xFF);
        const char high = static_cast<char>(unit >> 8);
        bytes.push_back(little ? low : high);
        bytes.push_back(little ? high : low);
    }
    return bytes;
}

// Names and values in the file's code units.
template <class Unit>
std::basic_string<Unit> ToUnits(std::u16string_view text);
template <>
std::string ToUnits<char>(std::u16string_view text)
{
    return WideToUtf8(text);
}
template <>
std::u16string ToUnits<char16_t>(std::u16string_view text)
{
    return std::u16string(text);
}

std::u16string FromUnits(std::string_view text) { return Utf8ToWide(text); }
std::u16string FromUnits(std::u16string_view text) { return std::u16string(text); }

// The profile functions' white space: the C locale's, plus the DOS end-of-file mark.
template <class Unit>
bool IsProfileSpace(Unit unit)
{
    return unit == ' ' || unit == '\t' || unit == '\r' || unit == '\n' || unit == '\v' || unit == '\f' || unit == 0x1A;
}

// Where one key lies in the text, and where a missing key of the section would go.
struct EntryPosition {
    bool sectionFound = false;
    size_t insertAt = 0;  // after the section's last key line (its end of line included)
    bool keyFound = false;
    size_t lineBegin = 0;  // the key's line, end of line included
    size_t lineNext = 0;
    bool hasEquals = false;
    size_t valueBegin = 0;  // the value without its surrounding white space
    size_t valueEnd = 0;
};

// One line of a profile text that is not blank, trimmed of white space at both ends: a
// section header "[name]", a comment ";...", or a key line "name = value" (a line without '='
// is a key without a value). Positions are in the whole text.
template <class Unit>
struct ProfileLine {
    size_t begin = 0;  // the line's first unit
    size_t next = 0;  // the next line's first unit (past the end of line)
    std::basic_string_view<Unit> text;
    bool isSection = false;
    bool isComment = false;
    std::basic_string_view<Unit> name;  // the section's, or the key's without white space
    bool hasEquals = false;
    size_t valueBegin = 0;  // the value without its surrounding white space
    size_t valueEnd = 0;
};

// Calls visit(line) for each line that is not blank, in order, until it returns false.
template <class Unit, class Visit>
void ForEachProfileLine(std::basic_string_view<Unit> text, Visit visit)
{
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t newline = text.find(Unit('\n'), pos);
        ProfileLine<Unit> line;
        line.begin = pos;
        size_t start = pos;
        size_t end = newline == text.npos ? text.size() : newline;
        pos = line.next = newline == text.npos ? text.size() : newline + 1;
        while (start < end && IsProfileSpace(text[start]))
            ++start;
        while (end > start && IsProfileSpace(text[end - 1]))
            --end;
        if (start == end)
            continue;
        line.text = text.substr(start, end - start);
        line.valueEnd = end;
        if (line.text[0] == Unit('[')) {
            // The name runs to the line's last ']'; without one the line is an ordinary
            // line of the current section.
            const size_t close = line.text.rfind(Unit(']'));
            if (close != line.text.npos) {
                line.isSection = true;
                line.name = line.text.substr(1, close - 1);
            }
        }
        if (!line.isSection) {
            line.isComment = line.text[0] == Unit(';');
            const size_t equals = line.text.find(Unit('='));
            line.hasEquals = equals != line.text.npos;
            size_t nameEnd = line.hasEquals ? equals : line.text.size();
            while (nameEnd > 0 && IsProfileSpace(line.text[nameEnd - 1]))
                --nameEnd;
            line.name = line.text.substr(0, nameEnd);
            size_t valueBegin = line.hasEquals ? equals + 1 : line.text.size();
            while (valueBegin < line.text.size() && IsProfileSpace(line.text[valueBegin]))
                ++valueBegin;
            line.valueBegin = start + valueBegin;
        }
        if (!visit(line))
            return;
    }
}

template <class Unit>
EntryPosition FindEntry(std::basic_string_view<Unit> text, std::basic_string_view<Unit> section,
                        std::basic_string_view<Unit> key)
{
    EntryPosition found;
    bool inSection = false;
    ForEachProfileLine(text, [&](const ProfileLine<Unit>& line) {
        if (line.isSection) {
            if (inSection)
                return false;  // the first matching section has ended
            if (EqualsNoCase(line.name, section)) {
                inSection = found.sectionFound = true;
                found.insertAt = line.next;
            }
            return true;
        }
        if (!inSection || line.isComment)
            return true;
        found.insertAt = line.next;
        if (!EqualsNoCase(line.name, key))
            return true;
        found.keyFound = true;
        found.lineBegin = line.begin;
        found.lineNext = line.next;
        found.hasEquals = line.hasEquals;
        found.valueBegin = line.valueBegin;
        found.valueEnd = line.valueEnd;
        return false;
    });
    return found;
}

// Cuts to the value buffer's room without leaving half a surrogate pair at the end.
std::u16string CutToValueMax(std::u16string text)
{
    if (text.size() > kProfileValueMax) {
        size_t length = kProfileValueMax;
        if (text[length - 1] >= 0xD800 && text[length - 1] <= 0xDBFF)
            --length;
        text.resize(length);
    }
    return text;
}

// A value in matching single or double quotes is handed out without them.
std::u16string Unquote(std::u16string value)
{
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

std::u16string CleanDefault(std::u16string_view defaultValue)
{
    while (!defaultValue.empty() && defaultValue.back() == u' ')
        defaultValue.remove_suffix(1);
    return CutToValueMax(std::u16string(defaultValue));
}

// The value a read finds, or no result for a missing section or key.
template <class Unit>
std::optional<std::u16string> FindInText(const std::basic_string<Unit>& text, std::u16string_view section,
                                         std::u16string_view key)
{
    const std::basic_string<Unit> sectionUnits = ToUnits<Unit>(section);
    const std::basic_string<Unit> keyUnits = ToUnits<Unit>(key);
    const std::basic_string_view<Unit> view(text);
    const EntryPosition found =
            FindEntry(view, std::basic_string_view<Unit>(sectionUnits), std::basic_string_view<Unit>(keyUnits));
    if (!found.keyFound)
        return std::nullopt;
    auto value = view.substr(found.valueBegin, found.valueEnd - found.valueBegin);
    // Callers see the text up to its first NUL, as a C string buffer gives it.
    value = value.substr(0, value.find(Unit(0)));
    return CutToValueMax(Unquote(FromUnits(value)));
}

template <class Unit>
std::u16string ReadFromText(const std::basic_string<Unit>& text, std::u16string_view section, std::u16string_view key,
                            std::u16string_view defaultValue)
{
    std::optional<std::u16string> value = FindInText(text, section, key);
    return value ? std::move(*value) : CleanDefault(defaultValue);
}

// Whether a lookup can ever name this section or key: a name with a NUL, or bytes that are
// not UTF-8 in a UTF-8 file, matches no name that a caller can pass.
bool IsReachableName(std::string_view name)
{
    std::u16string ignored;
    return name.find('\0') == name.npos && TryUtf8ToWide(name, ignored);
}
bool IsReachableName(std::u16string_view name) { return name.find(u'\0') == name.npos; }

// Walks the lines as FindEntry does and keeps what a lookup by name can reach: the first
// section of each name and the first key of each name in it. A section whose name no lookup
// can match hides its keys, as it does from FindEntry.
template <class Unit>
std::vector<ProfileEntry> ListEntries(std::basic_string_view<Unit> text)
{
    std::vector<ProfileEntry> entries;
    std::vector<std::u16string> sectionsSeen;  // lower-cased
    std::vector<std::u16string> keysSeen;  // of the current section, lower-cased
    std::u16string section;
    bool reachable = false;
    const auto seen = [](const std::vector<std::u16string>& names, const std::u16string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    ForEachProfileLine(text, [&](const ProfileLine<Unit>& line) {
        if (line.isSection) {
            section = FromUnits(line.name);
            const std::u16string lower = AsciiLower(section);
            const bool usable = IsReachableName(line.name);
            reachable = usable && !seen(sectionsSeen, lower);
            if (usable)
                sectionsSeen.push_back(lower);
            keysSeen.clear();
            return true;
        }
        if (!reachable || line.isComment || line.name.empty() || !IsReachableName(line.name))
            return true;
        std::u16string key = FromUnits(line.name);
        const std::u16string lower = AsciiLower(key);
        if (seen(keysSeen, lower))
            return true;
        keysSeen.push_back(lower);
        std::basic_string_view<Unit> value = text.substr(line.valueBegin, line.valueEnd - line.valueBegin);
        value = value.substr(0, value.find(Unit(0)));
        entries.push_back({section, std::move(key), CutToValueMax(Unquote(FromUnits(value)))});
        return true;
    });
    return entries;
}

// Erases every line of the key in every section of that name, reachable or not: a line a
// read would never reach still holds its value in plain text. NUL bytes in the names are
// disregarded, so that damage inside a name does not keep the line. The number of lines.
template <class Unit>
size_t EraseKeyEverywhere(std::basic_string<Unit>& text, std::u16string_view section, std::u16string_view key)
{
    const std::basic_string<Unit> sectionUnits = ToUnits<Unit>(section);
    const std::basic_string<Unit> keyUnits = ToUnits<Unit>(key);
    const auto named = [](std::basic_string_view<Unit> name, const std::basic_string<Unit>& wanted) {
        std::basic_string<Unit> clean(name);
        std::erase(clean, Unit(0));
        return EqualsNoCase(std::basic_string_view<Unit>(clean), std::basic_string_view<Unit>(wanted));
    };
    std::vector<std::pair<size_t, size_t>> lines;  // begin, next
    bool inSection = false;
    ForEachProfileLine(std::basic_string_view<Unit>(text), [&](const ProfileLine<Unit>& line) {
        if (line.isSection)
            inSection = named(line.name, sectionUnits);
        else if (inSection && !line.isComment && named(line.name, keyUnits))
            lines.emplace_back(line.begin, line.next);
        return true;
    });
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        text.erase(line->first, line->second - line->first);
    return lines.size();
}

// The text to write for a value so that a read gives it back: blanks at its ends and a pair
// of quotes around it survive only inside another pair of quotes.
std::u16string StoredForm(const std::u16string& value)
{
    const bool blankEnds = !value.empty() && (IsProfileSpace(value.front()) || IsProfileSpace(value.back()));
    const bool quoted =
            value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front();
    return blankEnds || quoted ? u"\"" + value + u"\"" : value;
}

template <class Unit>
std::basic_string<Unit> Units(const char* ascii)
{
    return std::basic_string<Unit>(ascii, ascii + std::strlen(ascii));
}

// The file's own line ending, judged by its first line; LF for a file without one.
template <class Unit>
std::basic_string<Unit> LineEnding(const std::basic_string<Unit>& text)
{
    const size_t newline = text.find(Unit('\n'));
    if (newline != text.npos && newline > 0 && text[newline - 1] == Unit('\r'))
        return Units<Unit>("\r\n");
    return Units<Unit>("\n");
}

template <class Unit>
void EditText(std::basic_string<Unit>& text, std::u16string_view section, std::u16string_view key,
              std::optional<std::u16string_view> value)
{
    const std::basic_string<Unit> sectionUnits = ToUnits<Unit>(section);
    const std::basic_string<Unit> keyUnits = ToUnits<Unit>(key);
    const EntryPosition found =
            FindEntry(std::basic_string_view<Unit>(text), std::basic_string_view<Unit>(sectionUnits),
                      std::basic_string_view<Unit>(keyUnits));
    if (!value) {
        if (found.keyFound)
            text.erase(found.lineBegin, found.lineNext - found.lineBegin);
        return;
    }
    const std::basic_string<Unit> valueUnits = ToUnits<Unit>(*value);
    const std::basic_string<Unit> eol = LineEnding(text);
    const bool endsOpen = !text.empty() && text.back() != Unit('\n');
    if (found.keyFound) {
        // Only the value changes; the key keeps its spelling and spacing.
        if (found.hasEquals)
            text.replace(found.valueBegin, found.valueEnd - found.valueBegin, valueUnits);
        else
            text.insert(found.valueEnd, Units<Unit>("=") + valueUnits);
        return;
    }
    const std::basic_string<Unit> keyLine = keyUnits + Units<Unit>("=") + valueUnits + eol;
    if (found.sectionFound) {
        const bool atOpenEnd = found.insertAt == text.size() && endsOpen;
        text.insert(found.insertAt, (atOpenEnd ? eol : std::basic_string<Unit>()) + keyLine);
        return;
    }
    if (endsOpen)
        text += eol;
    // A blank line sets the new section apart, unless the file already ends with one.
    if (!text.empty() &&
        !(text.size() >= 2 * eol.size() && text.compare(text.size() - 2 * eol.size(), 2 * eol.size(), eol + eol) == 0))
        text += eol;
    text += Units<Unit>("[") + sectionUnits + Units<Unit>("]") + eol + keyLine;
}

// ---------------------------------------------------------------------------------------
// Files.

void SetError(std::string* error, const std::string& action, const std::string& path, int code)
{
    if (error)
        *error = "cannot " + action + " " + path + ": " + std::strerror(code);
}

enum class ReadResult { Ok, Missing, Failed };

ReadResult ReadWholeFile(const std::string& path, std::string& contents, int& errorCode)
{
    // Non-blocking so that a FIFO in the file's place cannot stall the caller.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        errorCode = errno;
        return errorCode == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    }
    struct stat info;
    if (fstat(fd.get(), &info) != 0) {
        errorCode = errno;
        return ReadResult::Failed;
    }
    if (!S_ISREG(info.st_mode)) {
        errorCode = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return ReadResult::Failed;
    }
    if (info.st_size > kMaxProfileFileSize) {
        errorCode = EFBIG;
        return ReadResult::Failed;
    }
    std::string data(static_cast<size_t>(info.st_size), '\0');
    size_t done = 0;
    while (true) {
        if (done == data.size())
            data.resize(data.size() + 4096);  // the file grew since fstat
        const ssize_t got = ::read(fd.get(), data.data() + done, data.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            errorCode = errno;
            return ReadResult::Failed;
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
        if (done > static_cast<size_t>(kMaxProfileFileSize)) {
            errorCode = EFBIG;
            return ReadResult::Failed;
        }
    }
    data.resize(done);
    contents = std::move(data);
    return ReadResult::Ok;
}

bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A profile file that is a symbolic link is written through to its target, so that the
// link survives the rename.
std::string ResolveTarget(const std::string& path)
{
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved))
            return resolved;
    }
    return path;
}

// Writes contents to a temporary file beside target and renames it over target, so that
// a reader sees the old file or the new one, never a part of either.
bool ReplaceFile(const std::string& target, std::string_view contents, mode_t mode, std::string* error)
{
    const size_t slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = FolderOf(target) + "/." + name + ".XXXXXX";
    UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) {
        SetError(error, "create a temporary file for", target, errno);
        return false;
    }
    const bool written = WriteAll(fd.get(), contents) && fchmod(fd.get(), mode) == 0 && fsync(fd.get()) == 0;
    const int writeError = errno;
    if (!written || !fd.Close()) {
        SetError(error, "write", temp, written ? errno : writeError);
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        SetError(error, "replace", target, errno);
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable; a failure here leaves a correct file, so it is not one.
    UniqueFd folder(::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder)
        fsync(folder.get());
    return true;
}

// A file we must not replace: no write permission for us, or no write bit at all. Root may
// write anything, yet a file whose owner took every write bit away was made read-only on
// purpose, and replacing it by a rename would undo that behind their back.
int ReadOnlyError(const std::string& target, const struct stat& info)
{
    if ((info.st_mode & 0222) == 0)
        return EACCES;
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return errno;
    return 0;
}

bool RewriteLocked(const std::string& path,
                   const std::function<std::optional<std::string>(std::string_view)>& transform, mode_t newFileMode,
                   std::string* error)
{
    if (path.empty()) {
        SetError(error, "write", "<no path>", ENOENT);
        return false;
    }
    const std::string target = ResolveTarget(path);
    struct stat info;
    const bool exists = stat(target.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        SetError(error, "write", target, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
        return false;
    }
    if (exists) {
        if (const int code = ReadOnlyError(target, info)) {
            SetError(error, "write", target, code);
            return false;
        }
    }
    // Whole read-modify-write cycles of several processes must not interleave, or one would
    // drop the other's value. The lock lives on a file of its own because the profile file
    // itself is replaced by every write.
    const std::string lockPath = target + ".lock";
    UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock) {
        SetError(error, "open the lock file", lockPath, errno);
        return false;
    }
    while (flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            SetError(error, "lock", lockPath, errno);
            return false;
        }
    }
    std::string contents;
    int readError = 0;
    const ReadResult read = ReadWholeFile(target, contents, readError);
    if (read == ReadResult::Failed) {
        SetError(error, "read", target, readError);
        return false;
    }
    std::optional<std::string> edited = transform(contents);
    if (!edited || (read == ReadResult::Ok && *edited == contents))
        return true;
    mode_t mode = newFileMode;
    if (read == ReadResult::Ok && stat(target.c_str(), &info) == 0)
        mode = info.st_mode & 07777;
    return ReplaceFile(target, *edited, mode, error);
}

bool ModifyProfileFile(const std::string& path, std::u16string_view section, std::u16string_view key,
                       std::optional<std::u16string_view> value, std::string* error)
{
    if (!IsStorableProfileEntry(section, key, value.value_or(std::u16string_view()))) {
        if (error)
            *error = "cannot write " + path +
                     ": the section, key or value has a line break, "
                     "NUL or a key form that the file cannot hold";
        return false;
    }
    return RewriteLocked(
            path, [&](std::string_view contents) { return EditProfileBytes(contents, section, key, value); }, 0644,
            error);
}

bool HasLineBreakOrNul(std::u16string_view text)
{
    return text.find_first_of(std::u16string_view(u"\r\n\0", 3)) != std::u16string_view::npos;
}

}  // namespace

bool IsStorableProfileEntry(std::u16string_view section, std::u16string_view key, std::u16string_view value)
{
    if (HasLineBreakOrNul(section) || HasLineBreakOrNul(key) || HasLineBreakOrNul(value))
        return false;
    if (key.empty() || key.find(u'=') != key.npos || key.front() == u'[' || key.front() == u';')
        return false;
    return !IsProfileSpace(key.front()) && !IsProfileSpace(key.back());
}

std::u16string ReadProfileStringFromBytes(std::string_view contents, std::u16string_view section,
                                          std::u16string_view key, std::u16string_view defaultValue)
{
    if (key.empty())
        return CleanDefault(defaultValue);
    const ProfileText text = DecodeProfile(contents);
    if (text.encoding == Encoding::Utf8)
        return ReadFromText(text.narrow, section, key, defaultValue);
    return ReadFromText(text.wide, section, key, defaultValue);
}

std::optional<std::string> EditProfileBytes(std::string_view contents, std::u16string_view section,
                                            std::u16string_view key, std::optional<std::u16string_view> value)
{
    if (!IsStorableProfileEntry(section, key, value.value_or(std::u16string_view())))
        return std::nullopt;
    ProfileText text = DecodeProfile(contents);
    if (text.encoding == Encoding::Utf8)
        EditText(text.narrow, section, key, value);
    else
        EditText(text.wide, section, key, value);
    return EncodeProfile(text);
}

std::u16string ReadProfileString(const std::string& path, std::u16string_view section, std::u16string_view key,
                                 std::u16string_view defaultValue)
{
    std::string contents;
    int errorCode = 0;
    if (path.empty() || ReadWholeFile(path, contents, errorCode) != ReadResult::Ok)
        return CleanDefault(defaultValue);
    return ReadProfileStringFromBytes(contents, section, key, defaultValue);
}

std::optional<std::u16string> FindProfileString(const std::string& path, std::u16string_view section,
                                                std::u16string_view key)
{
    std::string contents;
    int errorCode = 0;
    if (path.empty() || key.empty() || ReadWholeFile(path, contents, errorCode) != ReadResult::Ok)
        return std::nullopt;
    const ProfileText text = DecodeProfile(contents);
    if (text.encoding == Encoding::Utf8)
        return FindInText(text.narrow, section, key);
    return FindInText(text.wide, section, key);
}

std::string WithoutProfileKey(std::string_view contents, std::u16string_view section, std::u16string_view key,
                              size_t* removed)
{
    ProfileText text = DecodeProfile(contents);
    const size_t lines = text.encoding == Encoding::Utf8 ? EraseKeyEverywhere(text.narrow, section, key)
                                                         : EraseKeyEverywhere(text.wide, section, key);
    if (removed)
        *removed = lines;
    // Untouched contents stay byte for byte, a stray last byte of a UTF-16 file included.
    return lines == 0 ? std::string(contents) : EncodeProfile(text);
}

std::vector<ProfileEntry> ListProfileEntries(std::string_view contents)
{
    const ProfileText text = DecodeProfile(contents);
    if (text.encoding == Encoding::Utf8)
        return ListEntries(std::string_view(text.narrow));
    return ListEntries(std::u16string_view(text.wide));
}

std::string ProfileBytesOf(std::string_view header, const std::vector<ProfileEntry>& entries)
{
    std::string contents(header);
    for (const ProfileEntry& entry : entries) {
        // A carriage return inside a value (left of a damaged line end) is no text of a value;
        // without it the value can be written and is kept.
        std::u16string value = entry.value;
        std::erase(value, u'\r');
        if (std::optional<std::string> edited = EditProfileBytes(contents, entry.section, entry.key, StoredForm(value)))
            contents = std::move(*edited);
    }
    return contents;
}

bool RewriteProfileFile(const std::string& path,
                        const std::function<std::optional<std::string>(std::string_view)>& transform,
                        mode_t newFileMode, std::string* error)
{
    return RewriteLocked(path, transform, newFileMode, error);
}

bool WriteProfileString(const std::string& path, std::u16string_view section, std::u16string_view key,
                        std::u16string_view value, std::string* error)
{
    return ModifyProfileFile(path, section, key, value, error);
}

bool DeleteProfileKey(const std::string& path, std::u16string_view section, std::u16string_view key, std::string* error)
{
    return ModifyProfileFile(path, section, key, std::nullopt, error);
}
