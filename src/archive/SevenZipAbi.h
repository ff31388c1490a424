// Our own declarations of the archive interfaces that 7-Zip's library (7z.so) offers, written
// from their public description and checked against the real library (tests/unit/archive).
// The library emulates COM on Linux: IUnknown is QueryInterface, AddRef, Release with no
// virtual destructor in between (7-Zip 23 and later say so through GetModuleProp) (its 7z handler's vtable goes
// straight from Release to Open), HRESULT is a 32-bit int with the Windows values, wchar_t strings are 4 bytes a
// character, BSTRs are allocated and freed by the library's own SysAllocString/SysFreeString. Nothing here throws;
// every call answers with an HRESULT.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>

namespace sevenzip {

using HRESULT = int32_t;
using PROPID = uint32_t;
using VARTYPE = uint16_t;
using BSTR = wchar_t*;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

struct GUID {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    unsigned char data4[8];
};
inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// Every interface id of the library is 23170F69-40C1-278A-0000-00GG00II0000: group GG, item II.
constexpr GUID InterfaceId(unsigned char group, unsigned char item)
{
    return GUID{0x23170F69, 0x40C1, 0x278A, {0, 0, 0, group, 0, item, 0, 0}};
}
constexpr GUID kIidUnknown{0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID kIidProgress = InterfaceId(0x00, 0x05);
constexpr GUID kIidSequentialInStream = InterfaceId(0x03, 0x01);
constexpr GUID kIidSequentialOutStream = InterfaceId(0x03, 0x02);
constexpr GUID kIidInStream = InterfaceId(0x03, 0x03);
constexpr GUID kIidSetProperties = InterfaceId(0x06, 0x03);
constexpr GUID kIidArchiveExtractCallback = InterfaceId(0x06, 0x20);
constexpr GUID kIidInArchive = InterfaceId(0x06, 0x60);

// The value type of item and format properties: a 16-byte tagged union.
enum : VARTYPE { VT_EMPTY = 0, VT_BSTR = 8, VT_BOOL = 11, VT_UI4 = 19, VT_UI8 = 21, VT_FILETIME = 64 };
struct FILETIME {
    uint32_t low;
    uint32_t high;
};
struct PROPVARIANT {
    VARTYPE vt;
    uint16_t reserved1, reserved2, reserved3;
    union {
        int16_t boolVal;  // VARIANT_BOOL: -1 true, 0 false
        uint32_t ulVal;
        uint64_t uhVal;
        FILETIME filetime;
        BSTR bstrVal;
    };
};
static_assert(sizeof(PROPVARIANT) == 16 && sizeof(wchar_t) == 4);

// Item properties (kpid...) used here. For a 7z, kpidBlock is the item's folder (the stream it
// is decoded from), kpidMethod that folder's coders ("LZMA2:24 BCJ") and kpidPackSize the
// folder's packed size, stated on the folder's first item only.
enum : PROPID {
    kpidPath = 3,
    kpidIsDir = 6,
    kpidSize = 7,
    kpidPackSize = 8,
    kpidAttrib = 9,
    kpidMTime = 12,
    kpidCRC = 19,
    kpidIsAnti = 21,
    kpidMethod = 22,
    kpidBlock = 27,
};
// Format properties answered by GetHandlerProperty2.
enum : PROPID { kHandlerName = 0, kHandlerClassId = 1 };
// Windows attribute bits; with kAttribUnixExtension the high 16 bits carry st_mode.
constexpr uint32_t kAttribReadOnly = 0x1;
constexpr uint32_t kAttribDirectory = 0x10;
constexpr uint32_t kAttribUnixExtension = 0x8000;
// askExtractMode of GetStream/PrepareOperation and opResult of SetOperationResult.
constexpr int32_t kAskExtract = 0;
constexpr int32_t kOperationOk = 0;
constexpr int32_t kOperationCrcError = 3;

class IUnknown {
public:
    virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;  // never deleted through the interface: Release decides
};

class ISequentialInStream : public IUnknown {
public:
    virtual HRESULT Read(void* data, uint32_t size, uint32_t* processedSize) = 0;

protected:
    ~ISequentialInStream() = default;
};

class IInStream : public ISequentialInStream {
public:
    // seekOrigin: 0 from the start, 1 from the current position, 2 from the end.
    virtual HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) = 0;

protected:
    ~IInStream() = default;
};

class ISequentialOutStream : public IUnknown {
public:
    virtual HRESULT Write(const void* data, uint32_t size, uint32_t* processedSize) = 0;

protected:
    ~ISequentialOutStream() = default;
};

class IProgress : public IUnknown {
public:
    virtual HRESULT SetTotal(uint64_t total) = 0;
    virtual HRESULT SetCompleted(const uint64_t* completeValue) = 0;

protected:
    ~IProgress() = default;
};

class IArchiveExtractCallback : public IProgress {
public:
    virtual HRESULT GetStream(uint32_t index, ISequentialOutStream** outStream, int32_t askExtractMode) = 0;
    virtual HRESULT PrepareOperation(int32_t askExtractMode) = 0;
    virtual HRESULT SetOperationResult(int32_t opResult) = 0;

protected:
    ~IArchiveExtractCallback() = default;
};

class IArchiveOpenCallback;  // optional for Open; we pass none

// Options of a handler, given by name before Extract: for the 7z handler "mt" is how many
// threads its decoders may use (a VT_UI4 number) and "mtf" whether filters such as BCJ run on
// a thread of their own (VT_BOOL). An unknown name makes the whole call fail.
class ISetProperties : public IUnknown {
public:
    virtual HRESULT SetProperties(const wchar_t* const* names, const PROPVARIANT* values, uint32_t numProps) = 0;

protected:
    ~ISetProperties() = default;
};

class IInArchive : public IUnknown {
public:
    virtual HRESULT Open(IInStream* stream, const uint64_t* maxCheckStartPosition, IArchiveOpenCallback* callback) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT GetNumberOfItems(uint32_t* numItems) = 0;
    virtual HRESULT GetProperty(uint32_t index, PROPID propId, PROPVARIANT* value) = 0;
    // indices == nullptr with numItems == 0xFFFFFFFF means every item.
    virtual HRESULT Extract(const uint32_t* indices, uint32_t numItems, int32_t testMode,
                            IArchiveExtractCallback* callback) = 0;
    virtual HRESULT GetArchiveProperty(PROPID propId, PROPVARIANT* value) = 0;
    virtual HRESULT GetNumberOfProperties(uint32_t* numProps) = 0;
    virtual HRESULT GetPropertyInfo(uint32_t index, BSTR* name, PROPID* propId, VARTYPE* varType) = 0;
    virtual HRESULT GetNumberOfArchiveProperties(uint32_t* numProps) = 0;
    virtual HRESULT GetArchivePropertyInfo(uint32_t index, BSTR* name, PROPID* propId, VARTYPE* varType) = 0;

protected:
    ~IInArchive() = default;
};

// The library's exported entry points.
using CreateObjectFunc = HRESULT (*)(const GUID* classId, const GUID* iid, void** object);
using GetNumberOfFormatsFunc = HRESULT (*)(uint32_t* numFormats);
using GetHandlerProperty2Func = HRESULT (*)(uint32_t formatIndex, PROPID propId, PROPVARIANT* value);
using SysFreeStringFunc = void (*)(BSTR);
using SysStringByteLenFunc = uint32_t (*)(BSTR);
// 7-Zip 23 and later describe themselves: which IUnknown their objects have and their version.
// Older libraries (p7zip 16.02 among them) lack the entry point, and some of them put a
// virtual destructor between Release and the first method, so nothing may be called through
// their objects.
using GetModulePropFunc = HRESULT (*)(PROPID propId, PROPVARIANT* value);
enum : PROPID { kModuleInterfaceType = 0, kModuleVersion = 1 };
// kModuleInterfaceType: the layout declared here, and the one with the virtual destructor.
constexpr uint32_t kInterfaceWithoutVirtualDestructor = 0;
constexpr uint32_t kInterfaceWithVirtualDestructor = 1;
// kModuleVersion is major << 16 | minor.
constexpr uint32_t kLowestModuleVersion = 23u << 16;

// A counted reference: AddRef on copy, Release when dropped.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    explicit ComPtr(T* adopted) : p_(adopted) {}  // takes over a reference already counted
    ComPtr(const ComPtr& other) : p_(other.p_)
    {
        if (p_)
            p_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept
    {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ComPtr()
    {
        if (p_)
            p_->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Hands a new reference to a caller that releases it (an out-parameter of ours).
    T* Detach() { return std::exchange(p_, nullptr); }

private:
    T* p_ = nullptr;
};

// The one ref-counted base for objects we hand to the library: Release deletes the object
// (created only through MakeComObject) when the last reference goes. Derived lists the ids it
// answers to in kInterfaces; Interface is the most derived interface it implements.
template <class Derived, class Interface>
class ComObject : public Interface {
public:
    HRESULT QueryInterface(const GUID& iid, void** object) override
    {
        if (!object)
            return E_INVALIDARG;
        for (const GUID* id : Derived::kInterfaces) {
            if (*id == iid) {
                this->AddRef();
                *object = static_cast<Interface*>(this);
                return S_OK;
            }
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t Release() override
    {
        const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete static_cast<Derived*>(this);
        return left;
    }

protected:
    ComObject() = default;
    ~ComObject() = default;

private:
    std::atomic<uint32_t> refs_{0};
};

template <class T, class... Args>
ComPtr<T> MakeComObject(Args&&... args)
{
    T* object = new T(std::forward<Args>(args)...);
    object->AddRef();
    return ComPtr<T>(object);
}

}  // namespace sevenzip
