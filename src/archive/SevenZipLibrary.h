// 7-Zip's library (7z.so), loaded at run time. Results, never exceptions: a library that is
// missing or unusable gives null, and the caller falls back to libarchive.
#pragma once

#include "archive/SevenZipAbi.h"

#include <memory>
#include <string>

class SevenZipLibrary {
public:
    // The library the process uses: the file that KELP_7Z_LIBRARY names by its absolute path
    // when that variable is set (set but empty or missing: none; a relative path is ignored,
    // with a warning), else /usr/lib/7zip/7z.so, else /usr/lib/p7zip/7z.so, else 7z.so beside
    // the executable. Each file is loaded once and
    // stays loaded; null when none can be used.
    static std::shared_ptr<const SevenZipLibrary> Get();
    // The library at path, loaded once; null when it cannot be loaded, does not state the
    // interface declared in SevenZipAbi.h (7-Zip 23 or later, IUnknown without a virtual
    // destructor: one informational log line says why), lacks an entry point or has no 7z
    // format.
    static std::shared_ptr<const SevenZipLibrary> Load(const std::string& path);

    // A new handler of the 7z format; null when the library refuses.
    sevenzip::ComPtr<sevenzip::IInArchive> Create7zHandler() const;
    // Frees what the library allocated inside a property (its strings) and empties it.
    void Clear(sevenzip::PROPVARIANT& value) const;

    struct Key {  // only Load makes one
    private:
        friend class SevenZipLibrary;
        Key() = default;
    };
    explicit SevenZipLibrary(Key) {}
    SevenZipLibrary(const SevenZipLibrary&) = delete;
    SevenZipLibrary& operator=(const SevenZipLibrary&) = delete;
    ~SevenZipLibrary();

private:
    struct Closer {
        void operator()(void* handle) const;
    };
    std::unique_ptr<void, Closer> handle_;
    sevenzip::CreateObjectFunc createObject_ = nullptr;
    sevenzip::SysFreeStringFunc sysFreeString_ = nullptr;
    sevenzip::GUID classId7z_{};
};
