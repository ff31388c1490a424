// A stand-in for a 7-Zip library whose interface layout we never declared: it exports the
// archive entry points, and either no GetModuleProp (p7zip 16.02 and other libraries older than
// 7-Zip 23) or one that reports IUnknown with a virtual destructor. Every entry point but
// GetModuleProp aborts, so a test passes only if the client refuses the library before it
// calls anything else.
#include <cstdint>
#include <cstdlib>

namespace {
struct PropVariant {
    uint16_t vt, reserved1, reserved2, reserved3;
    uint64_t value;
};
}  // namespace

extern "C" {
__attribute__((visibility("default"))) int32_t CreateObject(const void*, const void*, void**) { std::abort(); }
__attribute__((visibility("default"))) int32_t GetNumberOfFormats(uint32_t*) { std::abort(); }
__attribute__((visibility("default"))) int32_t GetHandlerProperty2(uint32_t, uint32_t, void*) { std::abort(); }
__attribute__((visibility("default"))) void SysFreeString(void*) { std::abort(); }
__attribute__((visibility("default"))) uint32_t SysStringByteLen(void*) { std::abort(); }
#ifdef KELP_FAKE_INTERFACE_TYPE
__attribute__((visibility("default"))) int32_t GetModuleProp(uint32_t id, PropVariant* value)
{
    *value = PropVariant{19 /* VT_UI4 */, 0, 0, 0,
                         id == 0   ? uint64_t(KELP_FAKE_INTERFACE_TYPE)
                         : id == 1 ? uint64_t(26u << 16 | 2u)
                                   : 0u};
    return 0;
}
#endif
}
