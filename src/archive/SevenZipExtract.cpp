#include "archive/SevenZipExtract.h"

#include "archive/ArchivePaths.h"
#include "archive/Lzma2Stream.h"
#include "util/Log.h"
#include "archive/SevenZipHeader.h"
#include "archive/SevenZipLibrary.h"
#include "util/UniqueFd.h"
#include "archive/UnpackRoute.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

using namespace sevenzip;

namespace {

bool Cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// Our callbacks run inside the library's frames: an exception (memory running out) must not
// travel through them, so it becomes a failing HRESULT.
template <class F>
HRESULT Guarded(F&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return E_FAIL;
    }
}

// A property read from the library, freed by the library when it goes.
class Property {
public:
    Property(const SevenZipLibrary& library, IInArchive* archive, uint32_t index, PROPID id) : library_(library)
    {
        if (archive->GetProperty(index, id, &value_) != S_OK)
            library_.Clear(value_);
    }
    ~Property() { library_.Clear(value_); }
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;
    const PROPVARIANT& operator*() const { return value_; }
    const PROPVARIANT* operator->() const { return &value_; }

private:
    const SevenZipLibrary& library_;
    PROPVARIANT value_{};
};

// The archive file as the library's seekable input; reads go straight to the kernel at our
// own position (pread), so no state is shared with anyone else.
class FileInStream final : public ComObject<FileInStream, IInStream> {
public:
    static constexpr const GUID* kInterfaces[] = {&kIidUnknown, &kIidSequentialInStream, &kIidInStream};
    FileInStream(UniqueFd fd, uint64_t size) : fd_(std::move(fd)), size_(size) {}

    HRESULT Read(void* data, uint32_t size, uint32_t* processedSize) override
    {
        if (processedSize)
            *processedSize = 0;
        ssize_t n;
        do {
            n = pread(fd_.get(), data, size, static_cast<off_t>(position_));
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            return E_FAIL;
        position_ += static_cast<uint64_t>(n);
        if (processedSize)
            *processedSize = static_cast<uint32_t>(n);
        return S_OK;
    }
    HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) override
    {
        int64_t base;
        switch (seekOrigin) {
        case 0:
            base = 0;
            break;
        case 1:
            base = static_cast<int64_t>(position_);
            break;
        case 2:
            base = static_cast<int64_t>(size_);
            break;
        default:
            return E_INVALIDARG;
        }
        if (offset < 0 ? base + offset < 0 : offset > INT64_MAX - base)
            return E_INVALIDARG;
        position_ = static_cast<uint64_t>(base + offset);
        if (newPosition)
            *newPosition = position_;
        return S_OK;
    }

private:
    UniqueFd fd_;
    uint64_t size_;
    uint64_t position_ = 0;
};

// The item's path as UTF-8 parts without empty or "." parts; false for a path that must be
// refused: absolute, with "..", with a NUL or with a character that is no Unicode scalar.
bool SplitItemPath(const wchar_t* path, size_t length, std::vector<std::string>& parts)
{
    parts.clear();
    if (length == 0 || path[0] == L'/')
        return false;
    std::string part;
    auto finishPart = [&]() {
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        part.clear();
        return true;
    };
    for (size_t i = 0; i < length; ++i) {
        const uint32_t c = static_cast<uint32_t>(path[i]);
        if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        if (c == '/') {
            if (!finishPart())
                return false;
        } else if (c < 0x80) {
            part += static_cast<char>(c);
        } else if (c < 0x800) {
            part += static_cast<char>(0xC0 | (c >> 6));
            part += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            part += static_cast<char>(0xE0 | (c >> 12));
            part += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            part += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            part += static_cast<char>(0xF0 | (c >> 18));
            part += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            part += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            part += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return finishPart();
}

// Opens the folder name below parent without following a link, creating it when missing. A
// link or a file in the way is replaced by a real folder, never followed.
UniqueFd OpenOrMakeDirectory(int parent, const std::string& name)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        UniqueFd fd(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd)
            return fd;
        if (errno == ENOENT) {
            if (mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST)
                return {};
        } else if (errno == ELOOP || errno == ENOTDIR) {
            if (unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT)
                return {};
        } else {
            return {};
        }
    }
    return {};
}

timespec ToTimespec(const FILETIME& time)
{
    // 100 ns ticks since 1601-01-01.
    constexpr int64_t kUnixEpochTicks = 116444736000000000LL;
    const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(time.high) << 32) | time.low) - kUnixEpochTicks;
    int64_t seconds = ticks / 10000000, rest = ticks % 10000000;
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    return timespec{static_cast<time_t>(seconds), static_cast<long>(rest * 100)};
}

// Receives the items from the library: GetStream opens where an item goes, the item's
// stream writes to it, SetOperationResult finishes it. The library calls these one item at a
// time (from its own threads), so the item state needs no lock.
class ExtractCallback final : public ComObject<ExtractCallback, IArchiveExtractCallback> {
public:
    static constexpr const GUID* kInterfaces[] = {&kIidUnknown, &kIidProgress, &kIidArchiveExtractCallback};

    // archive is borrowed, not counted: the handler holds this callback while it extracts, and
    // a counted reference back would keep both alive for ever if it held on after that.
    ExtractCallback(const SevenZipLibrary& library, IInArchive* archive, UniqueFd root, const std::atomic<bool>* cancel)
            : library_(library), archive_(archive), root_(std::move(root)), cancel_(cancel)
    {
    }

    HRESULT SetTotal(uint64_t) override { return S_OK; }
    HRESULT SetCompleted(const uint64_t*) override { return Cancelled(cancel_) ? E_ABORT : S_OK; }
    HRESULT GetStream(uint32_t index, ISequentialOutStream** outStream, int32_t askExtractMode) override
    {
        if (!outStream)
            return E_INVALIDARG;
        *outStream = nullptr;
        return Guarded([&] { return OpenItem(index, outStream, askExtractMode); });
    }
    HRESULT PrepareOperation(int32_t) override { return Cancelled(cancel_) ? E_ABORT : S_OK; }
    HRESULT SetOperationResult(int32_t opResult) override
    {
        return Guarded([&] {
            FinishItem(opResult == kOperationOk);
            return Cancelled(cancel_) ? E_ABORT : S_OK;
        });
    }

    HRESULT Write(const void* data, uint32_t size, uint32_t* processedSize);
    // Ends the item left open, if any; true when every item was written.
    bool Finish()
    {
        if (kind_ != Kind::kNone)
            FinishItem(false);
        auto folders = std::move(folderTimes_);
        if (Cancelled(cancel_))
            folders.clear();  // a cancel ends the work now
        for (auto& [parts, time] : folders) {
            parts_ = std::move(parts);
            const timespec times[2] = {time, time};
            if (const int fd = Directory(parts_.size()); fd >= 0)
                futimens(fd, times);
        }
        return allWritten_;
    }

private:
    enum class Kind { kNone, kFile, kLink };
    // Folders kept open from one item to the next; real archives nest far less deeply.
    static constexpr size_t kKeptFolders = 32;
    // A symbolic link's target is the item's data; longer than a path can be is refused.
    static constexpr size_t kMaxLinkTarget = 4095;

    HRESULT OpenItem(uint32_t index, ISequentialOutStream** outStream, int32_t askExtractMode);
    bool StartItem(uint32_t index);
    void FinishItem(bool decoded);
    int Directory(size_t depth);  // the folder of the current item's first depth parts
    void Refuse() { allWritten_ = false; }

    const SevenZipLibrary& library_;
    IInArchive* archive_;
    UniqueFd root_;
    const std::atomic<bool>* cancel_;
    bool allWritten_ = true;

    // The current item.
    Kind kind_ = Kind::kNone;
    std::vector<std::string> parts_;
    UniqueFd file_;
    std::string linkTarget_;
    bool itemFailed_ = false;
    bool hasTime_ = false;
    timespec mtime_{};

    // The folders of the last item, each open, kept because the archive's items come folder
    // by folder: the next item reopens only the parts it does not share.
    std::vector<std::string> openParts_;
    std::vector<UniqueFd> openFds_;  // at most kKeptFolders
    // The folder last asked for below the kept ones; valid until the next Directory call.
    UniqueFd deepFolder_;
    std::vector<std::pair<std::vector<std::string>, timespec>> folderTimes_;
};

class ItemOutStream final : public ComObject<ItemOutStream, ISequentialOutStream> {
public:
    static constexpr const GUID* kInterfaces[] = {&kIidUnknown, &kIidSequentialOutStream};
    explicit ItemOutStream(ComPtr<ExtractCallback> owner) : owner_(std::move(owner)) {}
    HRESULT Write(const void* data, uint32_t size, uint32_t* processedSize) override
    {
        return Guarded([&] { return owner_->Write(data, size, processedSize); });
    }

private:
    ComPtr<ExtractCallback> owner_;
};

int ExtractCallback::Directory(size_t depth)
{
    if (depth == 0)
        return root_.get();
    // Keep the part of the open chain that the new folder shares with the last one.
    size_t shared = 0;
    while (shared < openParts_.size() && shared < depth && openParts_[shared] == parts_[shared])
        ++shared;
    openParts_.resize(shared);
    openFds_.resize(shared);
    const size_t kept = std::min(depth, kKeptFolders);
    while (openFds_.size() < kept) {
        const size_t i = openFds_.size();
        UniqueFd next = OpenOrMakeDirectory(i == 0 ? root_.get() : openFds_.back().get(), parts_[i]);
        if (!next)
            return -1;
        openFds_.push_back(std::move(next));
        openParts_.push_back(parts_[i]);
    }
    if (depth == kept)
        return openFds_[depth - 1].get();
    // Deeper down each folder is left once the next one is open, so that an archive nesting
    // thousands of folders cannot use up the process's descriptors.
    UniqueFd folder;
    for (size_t i = kept; i < depth; ++i) {
        folder = OpenOrMakeDirectory(folder ? folder.get() : openFds_.back().get(), parts_[i]);
        if (!folder)
            return -1;
    }
    deepFolder_ = std::move(folder);
    return deepFolder_.get();
}

bool ExtractCallback::StartItem(uint32_t index)
{
    IInArchive* archive = archive_;
    const Property path(library_, archive, index, kpidPath);
    if (path->vt != VT_BSTR || !path->bstrVal || !SplitItemPath(path->bstrVal, std::wcslen(path->bstrVal), parts_) ||
        parts_.size() > kMaxItemDepth)
        return false;
    const Property anti(library_, archive, index, kpidIsAnti);
    if (anti->vt == VT_BOOL && anti->boolVal != 0)
        return true;  // an order to delete, meant for updating archives: nothing to write
    const Property isDir(library_, archive, index, kpidIsDir);
    const Property attrib(library_, archive, index, kpidAttrib);
    const Property mtime(library_, archive, index, kpidMTime);
    const bool dir = isDir->vt == VT_BOOL && isDir->boolVal != 0;
    mode_t mode = 0644;
    if (attrib->vt == VT_UI4) {
        if (attrib->ulVal & kAttribUnixExtension) {
            const mode_t unixMode = attrib->ulVal >> 16;
            const mode_t type = unixMode & S_IFMT;
            if (type == S_IFLNK && !dir)
                kind_ = Kind::kLink;
            else if (type != 0 && type != S_IFREG && type != S_IFDIR)
                return false;  // devices, pipes and sockets are not unpacked
            mode = unixMode & 0777;  // never set-id or sticky
        } else if (attrib->ulVal & kAttribReadOnly) {
            mode = 0444;
        }
    }
    hasTime_ = mtime->vt == VT_FILETIME;
    if (hasTime_)
        mtime_ = ToTimespec(mtime->filetime);
    if (dir) {
        if (Directory(parts_.size()) < 0)
            return false;
        // Set at the end: every item written into the folder changes its time.
        if (hasTime_ && !parts_.empty())
            folderTimes_.emplace_back(parts_, mtime_);
        return true;
    }
    if (parts_.empty())
        return false;
    if (kind_ == Kind::kLink)
        return true;
    const int parent = Directory(parts_.size() - 1);
    if (parent < 0)
        return false;
    // Replaced, not rewritten: a file there may be a hard link to something else or a
    // program that runs. O_EXCL never opens what is there, a link included.
    const char* leaf = parts_.back().c_str();
    constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    file_ = UniqueFd(openat(parent, leaf, kCreate, mode));
    if (!file_ && errno == EEXIST && unlinkat(parent, leaf, 0) == 0)
        file_ = UniqueFd(openat(parent, leaf, kCreate, mode));
    if (!file_)
        return false;
    kind_ = Kind::kFile;
    return true;
}

HRESULT ExtractCallback::OpenItem(uint32_t index, ISequentialOutStream** outStream, int32_t askExtractMode)
{
    if (kind_ != Kind::kNone)
        FinishItem(false);  // an item the library never finished
    if (Cancelled(cancel_))
        return E_ABORT;
    if (askExtractMode != kAskExtract) {
        // Every item was asked for: one the library only tests or skips (it cannot decode it,
        // an encrypted one say) is not written.
        Refuse();
        return S_OK;
    }
    if (!StartItem(index)) {
        // The library decodes the item's data and drops it; the rest goes on.
        kind_ = Kind::kNone;
        file_.Close();
        Refuse();
        return S_OK;
    }
    if (kind_ != Kind::kNone) {
        AddRef();
        *outStream = MakeComObject<ItemOutStream>(ComPtr<ExtractCallback>(this)).Detach();
    }
    return S_OK;
}

HRESULT ExtractCallback::Write(const void* data, uint32_t size, uint32_t* processedSize)
{
    if (processedSize)
        *processedSize = 0;
    if (Cancelled(cancel_))
        return E_ABORT;
    if (kind_ == Kind::kFile && !itemFailed_) {
        const char* bytes = static_cast<const char*>(data);
        size_t left = size;
        while (left > 0) {
            const ssize_t n = write(file_.get(), bytes, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return E_FAIL;  // a full disk ends the whole unpacking
            bytes += n;
            left -= static_cast<size_t>(n);
        }
    } else if (kind_ == Kind::kLink) {
        if (linkTarget_.size() + size > kMaxLinkTarget)
            itemFailed_ = true;
        else
            linkTarget_.append(static_cast<const char*>(data), size);
    }
    if (processedSize)
        *processedSize = size;
    return S_OK;
}

void ExtractCallback::FinishItem(bool decoded)
{
    const Kind kind = std::exchange(kind_, Kind::kNone);
    bool ok = decoded && !itemFailed_;
    if (kind == Kind::kFile) {
        if (ok && hasTime_) {
            const timespec times[2] = {mtime_, mtime_};
            futimens(file_.get(), times);
        }
        ok = file_.Close() && ok;
        if (!ok) {
            // A file cut short must not pass for a whole one.
            if (const int parent = Directory(parts_.size() - 1); parent >= 0)
                unlinkat(parent, parts_.back().c_str(), 0);
        }
    } else if (kind == Kind::kLink) {
        ok = ok && IsSafeLinkTarget(linkTarget_);
        const int parent = ok ? Directory(parts_.size() - 1) : -1;
        const char* leaf = parts_.empty() ? "" : parts_.back().c_str();
        ok = parent >= 0 && (unlinkat(parent, leaf, 0) == 0 || errno == ENOENT) &&
             symlinkat(linkTarget_.c_str(), parent, leaf) == 0;
        if (ok && hasTime_) {
            const timespec times[2] = {mtime_, mtime_};
            utimensat(parent, leaf, times, AT_SYMLINK_NOFOLLOW);
        }
    }
    if (!ok && (kind != Kind::kNone || !decoded))
        Refuse();
    linkTarget_.clear();
    itemFailed_ = false;
    hasTime_ = false;
}

// A property's number, or fallback when it holds none.
uint64_t Number(const PROPVARIANT& value, uint64_t fallback)
{
    if (value.vt == VT_UI8)
        return value.uhVal;
    if (value.vt == VT_UI4)
        return value.ulVal;
    return fallback;
}

// The folder of an item that has no data: a folder entry, an empty file.
constexpr uint64_t kNoFolder = UINT64_MAX;

// The archive's folders as the open handler states them: each item names its folder, the
// folder's first item carries the folder's packed size, and every item adds its size.
std::vector<ArchiveFolder> DescribeFolders(const SevenZipLibrary& library, IInArchive* archive)
{
    std::vector<ArchiveFolder> folders;
    uint32_t items = 0;
    if (archive->GetNumberOfItems(&items) != S_OK)
        return folders;
    for (uint32_t index = 0; index < items; ++index) {
        const uint64_t folder = Number(*Property(library, archive, index, kpidBlock), kNoFolder);
        if (folder == kNoFolder || folder > items)
            continue;  // an empty file or a folder entry: nothing to decode
        if (folder >= folders.size())
            folders.resize(folder + 1);
        ArchiveFolder& described = folders[folder];
        described.unpacked += Number(*Property(library, archive, index, kpidSize), 0);
        if (described.methods.empty()) {
            const Property method(library, archive, index, kpidMethod);
            if (method->vt == VT_BSTR && method->bstrVal)
                for (const wchar_t* c = method->bstrVal; *c; ++c)
                    described.methods += *c < 0x80 ? static_cast<char>(*c) : '?';
        }
        described.packed += Number(*Property(library, archive, index, kpidPackSize), 0);
    }
    return folders;
}

// Reads the chunk headers of each folder that is one LZMA2 stream. Where the streams lie is
// not among the properties the handler gives: the archive's header says where the first one
// begins (PackPos), and the folders' streams follow one another in the folders' order, each of
// the size the handler states. Unless the header's streams are the handler's folders, all of
// them before the header, no folder is described (and another route takes the archive); a
// reckoning that is wrong all the same shows in the walk (no chunk where one must start, no
// end where the stream must end, or another unpacked size than the folder's), and that folder
// stays undescribed.
void ReadFolderChunks(const std::string& archivePath, std::vector<ArchiveFolder>& folders)
{
    UniqueFd file(open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file)
        return;
    const std::optional<PackedStreams> streams = ReadPackedStreams(file.get());
    uint64_t packed = 0;
    for (const ArchiveFolder& folder : folders) {
        if (folder.packed > UINT64_MAX - packed)
            return;
        packed += folder.packed;
    }
    if (!streams || streams->size != packed)
        return;
    uint64_t start = streams->start;
    for (ArchiveFolder& folder : folders) {
        const uint64_t streamStart = start;
        start += folder.packed;
        if (!IsLzma2Folder(folder.methods))
            continue;
        const StreamReader read = [&](uint64_t offset, uint8_t* buffer, size_t size) {
            return pread(file.get(), buffer, size, static_cast<off_t>(streamStart + offset)) ==
                   static_cast<ssize_t>(size);
        };
        folder.chunks = ReadLzma2Chunks(read, folder.packed);
        if (folder.chunks && folder.chunks->stored + folder.chunks->coded != folder.unpacked)
            folder.chunks.reset();
        if (folder.chunks)
            folder.start = streamStart;
    }
}

// An item as the decoding here needs it.
struct PlannedItem {
    uint32_t index = 0;
    uint64_t folder = 0;  // or kNoFolder
    uint64_t size = 0;
    std::optional<uint32_t> crc;
};

// The archive's items in its order, when the folders' data follow that order (each folder's
// items one after the other, the folders in turn), as 7z lays them out; empty otherwise.
std::optional<std::vector<PlannedItem>> PlanItems(const SevenZipLibrary& library, IInArchive* archive,
                                                  const std::vector<ArchiveFolder>& folders)
{
    uint32_t count = 0;
    if (archive->GetNumberOfItems(&count) != S_OK)
        return std::nullopt;
    std::vector<PlannedItem> items(count);
    std::vector<uint64_t> sums(folders.size());
    uint64_t lastFolder = 0;
    for (uint32_t index = 0; index < count; ++index) {
        PlannedItem& item = items[index];
        item.index = index;
        item.folder = Number(*Property(library, archive, index, kpidBlock), kNoFolder);
        item.size = Number(*Property(library, archive, index, kpidSize), 0);
        const Property crc(library, archive, index, kpidCRC);
        if (crc->vt == VT_UI4)
            item.crc = crc->ulVal;
        if (item.folder == kNoFolder)
            continue;
        if (item.folder >= folders.size() || item.folder < lastFolder)
            return std::nullopt;
        lastFolder = item.folder;
        sums[item.folder] += item.size;
    }
    for (size_t folder = 0; folder < folders.size(); ++folder)
        if (sums[folder] != folders[folder].unpacked)
            return std::nullopt;
    return items;
}

// Decodes the folders' LZMA2 streams here (archive/Lzma2Stream.h) and hands the items to the
// callback in the archive's order as the library would: GetStream, the item's bytes to the
// stream it gave, SetOperationResult (a CRC that does not match is the library's CRC error).
// kDamaged when a stream is, kStopped when a write failed or the unpacking was cancelled,
// kCannotDecode when liblzma could not decode here (nothing of the archive is wrong). The
// stream's bytes arrive on the decoding's writing thread, the items between the streams are
// handed over on the calling thread: one after the other, never at once, so the item state
// needs no lock.
class FolderDecoder {
public:
    FolderDecoder(IArchiveExtractCallback& callback, const std::vector<PlannedItem>& items,
                  const std::atomic<bool>* cancel)
            : callback_(callback), items_(items), cancel_(cancel)
    {
    }

    Lzma2Result Run(int fd, const std::vector<ArchiveFolder>& folders)
    {
        for (size_t folder = 0; folder < folders.size(); ++folder) {
            const ArchiveFolder& described = folders[folder];
            folder_ = folder;
            const Lzma2Result decoded =
                    described.unpacked == 0
                            ? Lzma2Result::kDecoded
                            : DecodeLzma2Stream(
                                      fd, described.start, described.packed, described.unpacked,
                                      Lzma2Dictionary(described.methods), HasX86Filter(described.methods),
                                      [this](const uint8_t* bytes, size_t size) { return Take(bytes, size); });
            if (decoded != Lzma2Result::kDecoded) {
                if (open_)
                    Close(false);
                return decoded;
            }
            // The folder's empty items after its last bytes.
            if (!HandOverUpTo(folder + 1))
                return Lzma2Result::kStopped;
        }
        return HandOverUpTo(kNoFolder) ? Lzma2Result::kDecoded : Lzma2Result::kStopped;
    }

private:
    // Opens, and finishes at once, every item before the first one with data of a later folder
    // than `folder` (kNoFolder: every item left).
    bool HandOverUpTo(uint64_t folder)
    {
        while (next_ < items_.size() && (items_[next_].folder == kNoFolder || items_[next_].folder < folder ||
                                         (items_[next_].folder == folder_ && items_[next_].size == 0))) {
            if (items_[next_].folder != kNoFolder && items_[next_].size > 0)
                return false;  // bytes of a folder that has ended
            if (!Open(items_[next_++]) || !Close(true))
                return false;
        }
        return !Cancelled(cancel_);
    }

    // The sink of the current folder's stream.
    bool Take(const uint8_t* bytes, size_t size)
    {
        while (size > 0) {
            if (!open_) {
                // Items without data may stand between those of the folder.
                while (next_ < items_.size() && (items_[next_].folder == kNoFolder || items_[next_].size == 0)) {
                    if (!Open(items_[next_++]) || !Close(true))
                        return false;
                }
                if (next_ == items_.size() || items_[next_].folder != folder_)
                    return false;  // more bytes than the folder's items hold
                if (!Open(items_[next_++]))
                    return false;
            }
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(size, left_));
            if (stream_) {
                uint32_t written = 0;
                if (stream_->Write(bytes, static_cast<uint32_t>(piece), &written) != S_OK || written != piece)
                    return false;
            }
            crc_ = Crc32(crc_, bytes, piece);
            bytes += piece;
            size -= piece;
            left_ -= piece;
            if (left_ == 0 && !Close(!current_->crc || *current_->crc == crc_))
                return false;
        }
        return !Cancelled(cancel_);
    }

    bool Open(const PlannedItem& item)
    {
        ISequentialOutStream* stream = nullptr;
        if (callback_.GetStream(item.index, &stream, kAskExtract) != S_OK ||
            callback_.PrepareOperation(kAskExtract) != S_OK)
            return false;
        stream_ = ComPtr<ISequentialOutStream>(stream);
        current_ = &item;
        left_ = item.folder == kNoFolder ? 0 : item.size;
        crc_ = 0;
        open_ = true;
        return true;
    }

    bool Close(bool whole)
    {
        open_ = false;
        stream_ = ComPtr<ISequentialOutStream>();
        return callback_.SetOperationResult(whole ? kOperationOk : kOperationCrcError) == S_OK;
    }

    IArchiveExtractCallback& callback_;
    const std::vector<PlannedItem>& items_;
    const std::atomic<bool>* cancel_;
    size_t next_ = 0;  // the next item to open
    uint64_t folder_ = 0;  // the folder being decoded
    // The open item.
    bool open_ = false;
    const PlannedItem* current_ = nullptr;
    ComPtr<ISequentialOutStream> stream_;
    uint64_t left_ = 0;
    uint32_t crc_ = 0;
};

// Opens the archive with a new handler of the library; null when the library cannot be used,
// with opened false when the file is no archive it reads.
struct OpenedArchive {
    std::shared_ptr<const SevenZipLibrary> library;
    ComPtr<IInArchive> archive;
    bool opened = false;
};
OpenedArchive OpenArchive(const std::string& archivePath)
{
    OpenedArchive result;
    result.library = SevenZipLibrary::Get();
    result.archive = result.library ? result.library->Create7zHandler() : ComPtr<IInArchive>();
    if (!result.archive)
        return result;
    UniqueFd file(open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!file || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return result;
    posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const ComPtr<FileInStream> stream =
            MakeComObject<FileInStream>(std::move(file), static_cast<uint64_t>(info.st_size));
    // The signature must be at the start: no search for an archive inside another file.
    const uint64_t maxStartPosition = 0;
    result.opened = result.archive->Open(stream.get(), &maxStartPosition, nullptr) == S_OK;
    return result;
}

// Tells the handler how many threads its decoders may use; false when it refuses.
bool SetDecoderThreads(IInArchive* archive, uint32_t threads)
{
    void* object = nullptr;
    if (archive->QueryInterface(kIidSetProperties, &object) != S_OK || !object)
        return false;
    const ComPtr<ISetProperties> properties(static_cast<ISetProperties*>(object));
    const wchar_t* const names[] = {L"mt"};
    PROPVARIANT values[1]{};
    values[0].vt = VT_UI4;
    values[0].ulVal = threads;
    return properties->SetProperties(names, values, 1) == S_OK;
}

// The route for the archive; its folders gain what their chunk headers say when the choice
// needs it.
UnpackRoute RouteFor(const std::string& archivePath, std::vector<ArchiveFolder>& folders)
{
    ReadFolderChunks(archivePath, folders);
    // KELP_UNPACK_ROUTE names a route for every archive, so that the benchmarks and the tests
    // can hold each route against the others; an archive of other coders cannot be decoded
    // here and goes to 7-Zip's library instead.
    if (const char* forced = std::getenv("KELP_UNPACK_ROUTE"))
        if (const std::optional<UnpackRoute> route = ParseUnpackRoute(forced))
            return *route == UnpackRoute::kLiblzma && !AllLzma2Folders(folders) ? UnpackRoute::kSevenZipOneThread
                                                                             : *route;
    return ChooseUnpackRoute(folders, std::max(1u, std::thread::hardware_concurrency()));
}

std::optional<bool> Extract(const std::string& archivePath, std::u16string_view destinationDirectory,
                            const std::atomic<bool>* cancel)
{
    OpenedArchive opened = OpenArchive(archivePath);
    if (!opened.archive)
        return std::nullopt;
    if (!opened.opened)
        return false;
    IInArchive* archive = opened.archive.get();
    std::vector<ArchiveFolder> folders = DescribeFolders(*opened.library, archive);
    UnpackRoute route = RouteFor(archivePath, folders);
    std::optional<std::vector<PlannedItem>> planned;
    if (route == UnpackRoute::kLiblzma && !(planned = PlanItems(*opened.library, archive, folders)))
        route = UnpackRoute::kSevenZipOneThread;  // items out of the folders' order: the library sorts them
    if (LogEnabled(LogLevel::Debug)) {
        uint64_t packed = 0, unpacked = 0, stored = 0;
        for (const ArchiveFolder& folder : folders) {
            packed += folder.packed;
            unpacked += folder.unpacked;
            stored += folder.chunks ? folder.chunks->stored : 0;
        }
        LogDebug("unpack: %s route for %s (%zu folders, %llu bytes packed, %llu unpacked, %llu in stored "
                 "chunks)",
                 std::string(UnpackRouteName(route)).c_str(), archivePath.c_str(), folders.size(),
                 static_cast<unsigned long long>(packed), static_cast<unsigned long long>(unpacked),
                 static_cast<unsigned long long>(stored));
    }
    if (route == UnpackRoute::kLibarchive) {
        archive->Close();
        return std::nullopt;
    }
    // Every core is the handler's own default. One thread spares a stream that is one block
    // the multi-threaded decoder's reading ahead, which costs more than it saves there; a
    // handler that refuses the option still decodes, only not as fast.
    if (route == UnpackRoute::kSevenZipOneThread && !SetDecoderThreads(archive, 1))
        LogDebug("unpack: the 7z handler keeps its own number of threads");
    if (Cancelled(cancel)) {
        archive->Close();
        return false;
    }
    // Open first: a missing or foreign file must not leave a new destination behind.
    std::string destination;
    if (!ResolveDestination(destinationDirectory, destination))
        return false;
    // A callback per decoding: one that gave up leaves its item state behind.
    const auto makeCallback = [&]() -> ComPtr<ExtractCallback> {
        UniqueFd root(open(destination.empty() ? "/" : destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!root)
            return {};
        return MakeComObject<ExtractCallback>(*opened.library, archive, std::move(root), cancel);
    };
    ComPtr<ExtractCallback> callback = makeCallback();
    if (!callback)
        return false;
    if (route == UnpackRoute::kLiblzma) {
        UniqueFd file(open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
        const Lzma2Result decoded = file ? FolderDecoder(*callback.get(), *planned, cancel).Run(file.get(), folders)
                                         : Lzma2Result::kCannotDecode;
        const bool allWritten = callback->Finish();
        if (decoded != Lzma2Result::kCannotDecode || Cancelled(cancel)) {
            archive->Close();
            return decoded == Lzma2Result::kDecoded && allWritten && !Cancelled(cancel);
        }
        // liblzma could not decode here and the archive is not at fault: 7-Zip's library unpacks
        // it, its items written again over those written so far. Called damaged, a verified
        // archive would be deleted and fetched again on every start.
        LogInfo("unpack: liblzma cannot decode %s here; 7-Zip's library unpacks it", archivePath.c_str());
        if (!SetDecoderThreads(archive, 1))
            LogDebug("unpack: the 7z handler keeps its own number of threads");
        if (!(callback = makeCallback())) {
            archive->Close();
            return false;
        }
    }
    const HRESULT result = archive->Extract(nullptr, UINT32_MAX, 0, callback.get());
    const bool allWritten = callback->Finish();
    archive->Close();
    return result == S_OK && allWritten && !Cancelled(cancel);
}

}  // namespace

std::optional<bool> ExtractWith7zLibrary(const std::string& archivePath, std::u16string_view destinationDirectory,
                                         const std::atomic<bool>* cancel)
{
    try {
        return Extract(archivePath, destinationDirectory, cancel);
    } catch (...) {
        return false;  // out of memory: results, not exceptions
    }
}

std::optional<std::vector<ArchiveFolder>> Describe7zArchive(const std::string& archivePath)
{
    try {
        OpenedArchive opened = OpenArchive(archivePath);
        if (!opened.archive || !opened.opened)
            return std::nullopt;
        std::vector<ArchiveFolder> folders = DescribeFolders(*opened.library, opened.archive.get());
        opened.archive->Close();
        ReadFolderChunks(archivePath, folders);
        return folders;
    } catch (...) {
        return std::nullopt;
    }
}
