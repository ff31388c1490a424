// Registration of widget classes. A registration object names a class and makes its
// objects; DMApp::Register keeps a copy (made by NewRegObj) for as long as the application
// lives, and layouts may then name the class.
// Nothing here can fail: NewObj always makes an object.
#pragma once

#include "dm/DMExport.h"

#include <memory>

#include "dm/DMRefNum.h"
#include "dm/DUIWindow.h"

namespace DM {

class DM_API IDMReg {
public:
    // 1.
    virtual ~IDMReg() = default;
    // 2: a new object of the class; its first count belongs to the handle.
    virtual DMSmartPtrT<DUIWindow> NewObj() = 0;
    // 3: a new registration object of the same kind.
    virtual std::unique_ptr<IDMReg> NewRegObj() = 0;
    // 4: the class name used in layouts (compared ignoring case).
    virtual const char16_t* GetClassNameW() = 0;
    // 5: the base class's name.
    virtual const char16_t* GetBaseClassNameW() = 0;
    // 6: the registration kind (DMREG_Window for widgets).
    virtual int GetClassType() = 0;
};

// The registration object of widget class T; T provides the static GetClassNameW,
// GetBaseClassNameW and GetClassType (DMDECLARE_CLASS_NAME declares them) and a default
// constructor.
template <class T>
class DMRegHelperT : public IDMReg {
public:
    DMSmartPtrT<DUIWindow> NewObj() override { return DMSmartPtrT<DUIWindow>::Adopt(new T()); }
    std::unique_ptr<IDMReg> NewRegObj() override { return std::make_unique<DMRegHelperT<T>>(); }
    const char16_t* GetClassNameW() override { return T::GetClassNameW(); }
    const char16_t* GetBaseClassNameW() override { return T::GetBaseClassNameW(); }
    int GetClassType() override { return T::GetClassType(); }
};

}  // namespace DM
