// Widget classes built into libDmMain: every DMApp registers them when it is constructed.
// A source file of the library adds its class with DM_BUILTIN_CLASS(ClassName) at
// namespace scope; the class needs what DMRegHelperT needs.
// Nothing here can fail: a class is only added to the list, at static initialisation.
#pragma once

#include "dm/DMExport.h"

#include <memory>

#include "dm/IDMReg.h"

namespace DM {

using DMBuiltinFactory = std::unique_ptr<IDMReg> (*)();
DM_API void DMAddBuiltinClass(DMBuiltinFactory factory);

template <class T>
struct DMBuiltinClassT {
    DMBuiltinClassT()
    {
        DMAddBuiltinClass([]() -> std::unique_ptr<IDMReg> { return std::make_unique<DMRegHelperT<T>>(); });
    }
};

}  // namespace DM

#define DM_BUILTIN_CLASS(T) static const ::DM::DMBuiltinClassT<T> s_dmBuiltinClass_##T;
