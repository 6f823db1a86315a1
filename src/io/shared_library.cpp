// Opening a codec library at run time, with one kind of reason when that fails.
#include "io/shared_library.h"

#include <dlfcn.h>

namespace korvo {

bool OpenSharedLibrary(const char* SoName, const std::string& Purpose,
                       const TResolveFunctions& Resolve, std::string& Why) {
    const std::string Prefix = Purpose + ", which cannot be loaded: ";
    void* Handle = ::dlopen(SoName, RTLD_NOW | RTLD_LOCAL);
    if (!Handle) {
        const char* Text = ::dlerror();
        Why = Prefix + (Text ? Text : SoName);
        return false;
    }
    if (const char* Missing = Resolve(Handle)) {
        Why = Prefix + SoName + " has no " + Missing;
        ::dlclose(Handle);
        return false;
    }
    return true;
}

} // namespace korvo
