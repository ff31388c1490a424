// The small automation vocabulary of the web interfaces: HRESULT codes, dispatch ids and a
// variant type for the values that travel between page script and the window that serves
// window.external.
//
// Error policy: everything here is a value type; nothing throws. The HRESULT values are the
// ones the Windows automation headers use, so code written against those numbers (and pages
// that print them) keeps its meaning.
#pragma once

#include "dm/DMExport.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace DM {

using HRESULT = int32_t;
using DISPID = int32_t;
using LCID = uint32_t;
using VARIANT_BOOL = int16_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
inline constexpr HRESULT DISP_E_NONAMEDARGS = static_cast<HRESULT>(0x80020007u);
inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = static_cast<HRESULT>(0x8002000Fu);

inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr uint16_t DISPATCH_METHOD = 1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Interface ids travel through the dispatch operations unread; a text names the interface.
using REFIID = const char*;
inline constexpr REFIID IID_NULL = "";

// Filled by nobody in this library; present so handlers keep the dispatch shape.
struct EXCEPINFO {
    uint16_t wCode = 0;
    std::u16string bstrSource;
    std::u16string bstrDescription;
    HRESULT scode = S_OK;
};

// The variant types the script bridge produces (a subset of the automation numbering).
enum VARTYPE : uint16_t {
    VT_EMPTY = 0,  // no value: undefined in script, or a value kind the bridge does not carry
    VT_NULL = 1,  // script null
    VT_R8 = 5,  // every script number
    VT_BSTR = 8,  // a string; may be a null string (see IsNullString)
    VT_BOOL = 11,  // VARIANT_TRUE or VARIANT_FALSE
};

// One value. A VT_BSTR variant is either a string of UTF-16 code units or a null string, the
// way an automation BSTR pointer may be null; handlers that insist on a real string check
// BstrPtr() for null.
class DM_API DMVariant {
public:
    DMVariant() = default;

    static DMVariant FromBool(bool value)
    {
        DMVariant v;
        v.vt_ = VT_BOOL;
        v.boolVal_ = value ? VARIANT_TRUE : VARIANT_FALSE;
        return v;
    }
    static DMVariant FromNumber(double value)
    {
        DMVariant v;
        v.vt_ = VT_R8;
        v.dblVal_ = value;
        return v;
    }
    static DMVariant FromString(std::u16string value)
    {
        DMVariant v;
        v.vt_ = VT_BSTR;
        v.bstrVal_ = std::move(value);
        v.nullString_ = false;
        return v;
    }
    static DMVariant NullString()
    {
        DMVariant v;
        v.vt_ = VT_BSTR;
        v.nullString_ = true;
        return v;
    }
    static DMVariant Null()
    {
        DMVariant v;
        v.vt_ = VT_NULL;
        return v;
    }

    // VariantClear: back to VT_EMPTY, payload dropped.
    void Clear() { *this = DMVariant(); }

    VARTYPE vt() const { return vt_; }
    bool IsEmpty() const { return vt_ == VT_EMPTY; }
    bool IsNullString() const { return vt_ == VT_BSTR && nullString_; }

    VARIANT_BOOL boolVal() const { return vt_ == VT_BOOL ? boolVal_ : VARIANT_FALSE; }
    double dblVal() const { return vt_ == VT_R8 ? dblVal_ : 0.0; }
    // The string's code units; null for a null string or a variant that is not VT_BSTR.
    // Valid while the variant lives and is not changed.
    const char16_t* BstrPtr() const { return vt_ == VT_BSTR && !nullString_ ? bstrVal_.c_str() : nullptr; }
    // SysStringLen: the length in code units (embedded NULs count), 0 for a null string.
    size_t BstrLen() const { return vt_ == VT_BSTR && !nullString_ ? bstrVal_.size() : 0; }
    const std::u16string& bstrVal() const { return bstrVal_; }

    bool operator==(const DMVariant& other) const
    {
        if (vt_ != other.vt_) {
            return false;
        }
        switch (vt_) {
        case VT_BOOL:
            return boolVal_ == other.boolVal_;
        case VT_R8:
            return dblVal_ == other.dblVal_;
        case VT_BSTR:
            return nullString_ == other.nullString_ && bstrVal_ == other.bstrVal_;
        default:
            return true;
        }
    }

private:
    VARTYPE vt_ = VT_EMPTY;
    VARIANT_BOOL boolVal_ = VARIANT_FALSE;
    double dblVal_ = 0.0;
    std::u16string bstrVal_;
    bool nullString_ = false;
};

// The parameter block of a dispatch call: a view over arguments stored in REVERSE order
// (rgvarg[0] is the last argument in source), as automation engines store them. The storage
// belongs to whoever made the call and lives for the call only.
struct DISPPARAMS {
    DMVariant* rgvarg = nullptr;
    DISPID* rgdispidNamedArgs = nullptr;
    unsigned cArgs = 0;
    unsigned cNamedArgs = 0;
};

// Owns the arguments of one call and hands out the DISPPARAMS view over them.
class DM_API DMDispParamsStore {
public:
    DMDispParamsStore() = default;
    // args in source order (first argument first).
    explicit DMDispParamsStore(std::vector<DMVariant> sourceOrder) : reversed_(sourceOrder.rbegin(), sourceOrder.rend())
    {
    }
    DMDispParamsStore(const DMDispParamsStore&) = delete;
    DMDispParamsStore& operator=(const DMDispParamsStore&) = delete;

    DISPPARAMS* Params()
    {
        params_.rgvarg = reversed_.empty() ? nullptr : reversed_.data();
        params_.cArgs = static_cast<unsigned>(reversed_.size());
        params_.rgdispidNamedArgs = nullptr;
        params_.cNamedArgs = 0;
        return &params_;
    }

private:
    std::vector<DMVariant> reversed_;
    DISPPARAMS params_;
};

// Source-order copy of a parameter block's arguments (walks from the last stored to the first).
inline std::vector<DMVariant> ArgsInSourceOrder(const DISPPARAMS* params)
{
    std::vector<DMVariant> args;
    if (params == nullptr || params->rgvarg == nullptr) {
        return args;
    }
    for (unsigned i = params->cArgs; i > 0; --i) {
        args.push_back(params->rgvarg[i - 1]);
    }
    return args;
}

}  // namespace DM
