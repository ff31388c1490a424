#include "archive/Lzma2Stream.h"

#include <lzma.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// FailLzma2MappingsForTesting.
std::atomic<bool> mappingsFail{false};

// The size of a huge page on x86-64 and arm64 with 4 KiB pages; only blocks this large are
// worth a mapping of their own.
constexpr size_t kHugePage = size_t{2} << 20;

// Hands liblzma its large blocks (the dictionary) as mappings of their own, aligned to a huge
// page and marked for huge pages; small ones come from malloc. liblzma frees with the address
// alone, so the mappings are remembered. One allocator serves one stream on one thread; the
// lock only keeps a misuse from corrupting the table.
class HugePageAllocator {
public:
    HugePageAllocator() : allocator_{&Allocate, &Free, this} {}
    ~HugePageAllocator()
    {
        for (const auto& [address, length] : mappings_)
            munmap(address, length);
    }
    HugePageAllocator(const HugePageAllocator&) = delete;
    HugePageAllocator& operator=(const HugePageAllocator&) = delete;

    const lzma_allocator* Get() const { return &allocator_; }

private:
    static void* Allocate(void* opaque, size_t count, size_t size)
    {
        if (size != 0 && count > SIZE_MAX / size)
            return nullptr;
        const size_t bytes = count * size;
        return bytes < kHugePage ? std::malloc(bytes) : static_cast<HugePageAllocator*>(opaque)->Map(bytes);
    }
    static void Free(void* opaque, void* address)
    {
        if (address != nullptr && !static_cast<HugePageAllocator*>(opaque)->Unmap(address))
            std::free(address);
    }

    void* Map(size_t bytes)
    {
        const size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        if (length < bytes || length > SIZE_MAX - kHugePage || mappingsFail.load(std::memory_order_relaxed))
            return nullptr;
        // One huge page more, so that an aligned stretch of `length` lies inside; the rest is
        // given back at once.
        void* mapped = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return nullptr;
        const auto base = reinterpret_cast<uintptr_t>(mapped);
        const uintptr_t aligned = (base + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
        if (aligned > base)
            munmap(mapped, aligned - base);
        if (const uintptr_t end = base + length + kHugePage; end > aligned + length)
            munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
        void* address = reinterpret_cast<void*>(aligned);
        // Without huge pages (THP off, or a kernel without them) the memory is ordinary pages.
        madvise(address, length, MADV_HUGEPAGE);
        try {
            const std::lock_guard guard(lock_);
            mappings_.emplace(address, length);
        } catch (...) {
            munmap(address, length);
            return nullptr;
        }
        return address;
    }
    bool Unmap(void* address)
    {
        const std::lock_guard guard(lock_);
        const auto it = mappings_.find(address);
        if (it == mappings_.end())
            return false;
        munmap(it->first, it->second);
        mappings_.erase(it);
        return true;
    }

    lzma_allocator allocator_;
    std::mutex lock_;
    std::unordered_map<void*, size_t> mappings_;  // guarded by lock_
};

// Reads into the buffer from the file at an offset; the count read, 0 at the end, -1 on an error.
ssize_t ReadAt(int fd, uint8_t* buffer, size_t size, uint64_t offset)
{
    ssize_t n;
    do {
        n = pread(fd, buffer, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n;
}

constexpr size_t kBufferSize = size_t{1} << 20;

// Decoded pieces go from the decoding thread to a thread of their own that feeds the sink, so
// that writing one piece out (and checksumming it) runs beside decoding the next. Nothing is
// copied on the way: the buffers take turns. Without a thread to be had, the decoding thread
// feeds the sink itself.
class PieceHandOff {
public:
    explicit PieceHandOff(const Lzma2Sink& sink) : sink_(sink)
    {
        for (auto& buffer : buffers_) {
            buffer = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
            empty_.push_back(buffer.get());
        }
        try {
            feeder_ = std::thread(&PieceHandOff::Feed, this);
        } catch (const std::system_error&) {
            // Fed from the decoding thread instead.
        }
    }
    ~PieceHandOff() { Finish(false); }
    PieceHandOff(const PieceHandOff&) = delete;
    PieceHandOff& operator=(const PieceHandOff&) = delete;

    // A buffer of kBufferSize bytes to decode into; null once the sink has stopped.
    uint8_t* Empty()
    {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [this] { return stopped_ || !empty_.empty(); });
        if (stopped_)
            return nullptr;
        uint8_t* buffer = empty_.back();
        empty_.pop_back();
        return buffer;
    }

    // Hands the buffer, its first size bytes decoded, to the sink; false once the sink stopped.
    bool Hand(uint8_t* buffer, size_t size)
    {
        if (!feeder_.joinable()) {
            const bool taken = sink_(buffer, size);
            const std::lock_guard guard(lock_);
            stopped_ = stopped_ || !taken;
            empty_.push_back(buffer);
            return !stopped_;
        }
        const std::lock_guard guard(lock_);
        full_.emplace_back(buffer, size);
        changed_.notify_all();
        return !stopped_;
    }

    // No more pieces come: the sink gets those handed over (none when abandoned). Whether it
    // took every one.
    bool Finish(bool deliver)
    {
        {
            const std::lock_guard guard(lock_);
            ended_ = true;
            if (!deliver)
                full_.clear();
            changed_.notify_all();
        }
        if (feeder_.joinable())
            feeder_.join();
        const std::lock_guard guard(lock_);
        return !stopped_;
    }

private:
    static constexpr size_t kPieces = 3;

    void Feed()
    {
        std::unique_lock guard(lock_);
        for (;;) {
            changed_.wait(guard, [this] { return ended_ || !full_.empty(); });
            if (full_.empty())
                return;
            const auto [buffer, size] = full_.front();
            full_.pop_front();
            bool taken = false;
            if (!stopped_) {
                guard.unlock();
                try {
                    taken = sink_(buffer, size);
                } catch (...) {
                    taken = false;
                }
                guard.lock();
            }
            stopped_ = stopped_ || !taken;
            empty_.push_back(buffer);
            changed_.notify_all();
        }
    }

    const Lzma2Sink& sink_;
    std::unique_ptr<uint8_t[]> buffers_[kPieces];
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::pair<uint8_t*, size_t>> full_;  // decoded, for the sink; guarded by lock_
    std::vector<uint8_t*> empty_;  // guarded by lock_
    bool ended_ = false;  // no more pieces come; guarded by lock_
    bool stopped_ = false;  // the sink refused a piece; guarded by lock_
    std::thread feeder_;  // started last, joined by Finish
};

}  // namespace

namespace {

// liblzma's answers that say it could not run, not that the stream is bad.
bool DecoderFailed(lzma_ret result)
{
    return result == LZMA_MEM_ERROR || result == LZMA_MEMLIMIT_ERROR || result == LZMA_PROG_ERROR ||
           result == LZMA_OPTIONS_ERROR;
}

}  // namespace

Lzma2Result DecodeLzma2Stream(int fd, uint64_t start, uint64_t packed, uint64_t unpacked, uint64_t dictionary, bool x86,
                              const Lzma2Sink& sink)
{
    if (start > UINT64_MAX - packed)
        return Lzma2Result::kDamaged;
    // A dictionary liblzma cannot have may still be 7-Zip's.
    if (dictionary == 0 || dictionary > (uint64_t{1} << 32) - 1)
        return Lzma2Result::kCannotDecode;
    HugePageAllocator allocator;
    lzma_options_lzma options{};
    // A dictionary larger than the whole stream is never filled: the stream's size is enough.
    options.dict_size = static_cast<uint32_t>(std::max<uint64_t>(std::min(dictionary, unpacked), LZMA_DICT_SIZE_MIN));
    // In the order the encoder applied them: the branch filter first, as 7-Zip's BCJ (which
    // starts at offset 0, liblzma's default).
    const lzma_filter lzma2{LZMA_FILTER_LZMA2, &options};
    const lzma_filter end{LZMA_VLI_UNKNOWN, nullptr};
    const lzma_filter plain[] = {lzma2, end};
    const lzma_filter filtered[] = {{LZMA_FILTER_X86, nullptr}, lzma2, end};
    lzma_stream stream = LZMA_STREAM_INIT;
    stream.allocator = allocator.Get();
    // Nothing of the stream is read yet: any failure is liblzma's (not loaded, no memory).
    if (lzma_raw_decoder(&stream, x86 ? filtered : plain) != LZMA_OK)
        return Lzma2Result::kCannotDecode;
    const std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> ending(&stream, &lzma_end);

    std::unique_ptr<uint8_t[]> input;
    std::unique_ptr<PieceHandOff> handOff;
    try {
        input = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
        handOff = std::make_unique<PieceHandOff>(sink);
    } catch (...) {
        return Lzma2Result::kCannotDecode;
    }
    uint64_t read = 0, produced = 0;
    uint8_t* piece = nullptr;
    size_t filled = 0;
    Lzma2Result outcome = Lzma2Result::kDamaged;
    for (;;) {
        // Once the stated bytes are out, the decoder must still meet the end marker: it gets one
        // byte of room, which a stream with more bytes than stated would fill.
        const bool full = produced == unpacked;
        uint8_t beyond = 0;
        if (!full && !piece && !(piece = handOff->Empty())) {
            outcome = Lzma2Result::kStopped;
            break;
        }
        if (stream.avail_in == 0 && read < packed) {
            const ssize_t n = ReadAt(fd, input.get(),
                                     static_cast<size_t>(std::min<uint64_t>(kBufferSize, packed - read)), start + read);
            if (n <= 0) {
                outcome = n < 0 ? Lzma2Result::kCannotDecode : Lzma2Result::kDamaged;  // 0: the file ends early
                break;
            }
            read += static_cast<uint64_t>(n);
            stream.next_in = input.get();
            stream.avail_in = static_cast<size_t>(n);
        }
        // Never more than the stream's stated size into the pieces: what follows is no part of it.
        stream.next_out = full ? &beyond : piece + filled;
        stream.avail_out =
                full ? 1 : static_cast<size_t>(std::min<uint64_t>(kBufferSize - filled, unpacked - produced));
        const size_t inputBefore = stream.avail_in;
        const lzma_ret result = lzma_code(&stream, LZMA_RUN);
        const size_t got = static_cast<size_t>(stream.next_out - (full ? &beyond : piece + filled));
        if (full && got > 0)
            break;  // more bytes than the folder states
        filled += got;
        produced += got;
        if (filled > 0 && (filled == kBufferSize || produced == unpacked || result == LZMA_STREAM_END) &&
            !handOff->Hand(std::exchange(piece, nullptr), std::exchange(filled, 0))) {
            outcome = Lzma2Result::kStopped;
            break;
        }
        if (result == LZMA_STREAM_END) {
            if (produced == unpacked)
                // Bytes after the end marker are no part of the stream either.
                outcome = stream.avail_in == 0 && read == packed ? Lzma2Result::kDecoded : Lzma2Result::kDamaged;
            else
                // A whole stream, as its end marker says, with bytes missing: without a filter the
                // stream is short; behind one, the filter may have kept back its last bytes, which
                // another decoder would give.
                outcome = x86 ? Lzma2Result::kCannotDecode : Lzma2Result::kDamaged;
            break;
        }
        if (result != LZMA_OK) {
            outcome = DecoderFailed(result) ? Lzma2Result::kCannotDecode : Lzma2Result::kDamaged;
            break;
        }
        // Every byte read and none taken or given: the stream stops without its end marker.
        if (got == 0 && stream.avail_in == inputBefore && stream.avail_in == 0 && read == packed)
            break;
    }
    const bool delivered = handOff->Finish(outcome == Lzma2Result::kDecoded);
    if (outcome == Lzma2Result::kDecoded && !delivered)
        outcome = Lzma2Result::kStopped;
    return outcome;
}

void FailLzma2MappingsForTesting(bool fail) { mappingsFail.store(fail, std::memory_order_relaxed); }

uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t size) { return lzma_crc32(bytes, size, crc); }
