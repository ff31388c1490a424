#include "util/LazyLibrary.h"

#include "util/Log.h"

#include <dlfcn.h>

void* LazyLibrary::Handle()
{
    std::call_once(opened_, [this] {
        // RTLD_LOCAL: its symbols serve only the look-ups made here, as a linked library's
        // would serve only the program.
        handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (handle_ == nullptr)
            LogError("library: %s cannot be loaded: %s", soname_, dlerror());
        else
            LogDebug("library: %s loaded on first use", soname_);
    });
    return handle_;
}

void* LazyLibrary::Symbol(const char* name)
{
    void* handle = Handle();
    if (handle == nullptr)
        return nullptr;
    void* address = dlsym(handle, name);
    if (address == nullptr)
        LogError("library: %s has no %s", soname_, name);
    return address;
}
