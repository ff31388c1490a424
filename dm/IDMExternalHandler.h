// The script bridge of the plug-in's web engine: the plug-in asks the handler for the names
// that pages may call and forwards each page call to it by name, with string arguments and a
// string result. The handler lives for the whole process; calls arrive on the main thread.
// Neither call reports a failure: a call the handler does not serve leaves the result text as it was given.
#pragma once

#include "dm/DMExport.h"

#include <cstdint>
#include <string>

#include "dm/DMArray.h"

namespace DM {

class DM_API IDMExternalHandler {
public:
    // 1: empties names (keeping its growth step) and appends the callable names.
    virtual void GetFunctionNames(DMArrayT<std::u16string>& names) = 0;
    // 2: runs the page call name(args...). context is the plug-in's own value, passed
    // through unread. result is written in place (left alone when there is nothing to say).
    virtual void CallFunction(uint32_t context, std::u16string name, const DMArrayT<std::u16string>& args,
                              std::u16string& result) = 0;

protected:
    ~IDMExternalHandler() = default;
};

}  // namespace DM
