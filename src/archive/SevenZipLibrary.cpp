#include "archive/SevenZipLibrary.h"

#include "util/Log.h"
#include "util/Path.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>

using namespace sevenzip;

namespace {

// Debian 13 and Ubuntu ship 7-Zip itself (package 7zip); Debian 12 ships it as p7zip-full.
constexpr const char* kSystemLibraries[] = {"/usr/lib/7zip/7z.so", "/usr/lib/p7zip/7z.so"};

template <class F>
F Symbol(void* handle, const char* name)
{
    return reinterpret_cast<F>(dlsym(handle, name));
}

// Why the library must not be used, or empty when it states the interface we declared. This
// is asked before anything else is called: through an unconfirmed vtable layout the first
// call could land on the wrong method.
std::string InterfaceMismatch(void* handle)
{
    auto getModuleProp = Symbol<GetModulePropFunc>(handle, "GetModuleProp");
    if (!getModuleProp)
        return "it does not state its interface (no GetModuleProp: older than 7-Zip 23)";
    PROPVARIANT type{}, version{};
    if (getModuleProp(kModuleInterfaceType, &type) != S_OK || type.vt != VT_UI4)
        return "it does not state its interface type";
    if (type.ulVal != kInterfaceWithoutVirtualDestructor)
        return type.ulVal == kInterfaceWithVirtualDestructor
                   ? "its objects have a virtual destructor in IUnknown, another layout than ours"
                   : "it states an unknown interface type " + std::to_string(type.ulVal);
    if (getModuleProp(kModuleVersion, &version) != S_OK || version.vt != VT_UI4)
        return "it does not state its version";
    if (version.ulVal < kLowestModuleVersion)
        return "its version " + std::to_string(version.ulVal >> 16) + "." + std::to_string(version.ulVal & 0xFFFF) +
               " is older than 23";
    return {};
}

}  // namespace

void SevenZipLibrary::Closer::operator()(void* handle) const { dlclose(handle); }

SevenZipLibrary::~SevenZipLibrary() = default;

std::shared_ptr<const SevenZipLibrary> SevenZipLibrary::Load(const std::string& path)
{
    // Loading twice would only cost time; a failed load is remembered too, so a missing
    // library is looked for once.
    static std::mutex lock;
    static std::map<std::string, std::shared_ptr<const SevenZipLibrary>> loaded;
    const std::lock_guard<std::mutex> guard(lock);
    if (auto found = loaded.find(path); found != loaded.end())
        return found->second;
    auto library = std::make_shared<SevenZipLibrary>(Key());
    library->handle_.reset(path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    void* handle = library->handle_.get();
    if (handle) {
        if (const std::string mismatch = InterfaceMismatch(handle); !mismatch.empty()) {
            LogInfo("7-Zip's library %s is not used (%s); unpacking goes through libarchive", path.c_str(),
                    mismatch.c_str());
            library->handle_.reset();
            handle = nullptr;
        }
    }
    auto getNumberOfFormats = handle ? Symbol<GetNumberOfFormatsFunc>(handle, "GetNumberOfFormats") : nullptr;
    auto getHandlerProperty = handle ? Symbol<GetHandlerProperty2Func>(handle, "GetHandlerProperty2") : nullptr;
    auto byteLength = handle ? Symbol<SysStringByteLenFunc>(handle, "SysStringByteLen") : nullptr;
    if (handle) {
        library->createObject_ = Symbol<CreateObjectFunc>(handle, "CreateObject");
        library->sysFreeString_ = Symbol<SysFreeStringFunc>(handle, "SysFreeString");
    }
    bool found7z = false;
    uint32_t formats = 0;
    if (library->createObject_ && library->sysFreeString_ && getNumberOfFormats && getHandlerProperty && byteLength &&
        getNumberOfFormats(&formats) == S_OK) {
        for (uint32_t i = 0; i < formats && !found7z; ++i) {
            PROPVARIANT name{}, classId{};
            if (getHandlerProperty(i, kHandlerName, &name) == S_OK && name.vt == VT_BSTR && name.bstrVal &&
                std::wstring_view(name.bstrVal) == L"7z" && getHandlerProperty(i, kHandlerClassId, &classId) == S_OK &&
                classId.vt == VT_BSTR && classId.bstrVal && byteLength(classId.bstrVal) == sizeof(GUID)) {
                std::memcpy(&library->classId7z_, classId.bstrVal, sizeof(GUID));
                found7z = true;
            }
            library->Clear(name);
            library->Clear(classId);
        }
    }
    if (!found7z)
        library.reset();
    loaded.emplace(path, library);
    return library;
}

std::shared_ptr<const SevenZipLibrary> SevenZipLibrary::Get()
{
    // For benchmarks and tests, in every build (the benchmarks run release builds). Only an
    // absolute path: a relative one would load whatever code lies below the working folder,
    // and a bare name whatever the library search path finds first.
    if (const char* chosen = std::getenv("KELP_7Z_LIBRARY")) {
        if (*chosen == '\0' || *chosen == '/')
            return Load(chosen);
        LogWarning("7z: KELP_7Z_LIBRARY is not an absolute path; it is ignored");
    }
    for (const char* path : kSystemLibraries)
        if (access(path, F_OK) == 0)
            if (auto system = Load(path))
                return system;
    return Load(ExecutableDir() + "/7z.so");
}

ComPtr<IInArchive> SevenZipLibrary::Create7zHandler() const
{
    void* object = nullptr;
    // On failure the out-parameter is not trusted to be null.
    if (createObject_(&classId7z_, &kIidInArchive, &object) != S_OK || !object)
        return {};
    return ComPtr<IInArchive>(static_cast<IInArchive*>(object));
}

void SevenZipLibrary::Clear(PROPVARIANT& value) const
{
    if (value.vt == VT_BSTR && value.bstrVal)
        sysFreeString_(value.bstrVal);
    value = PROPVARIANT{};
}
