// OpenJPEG opened with dlopen and its functions resolved with dlsym, once per process.
#include "io/jp2/jp2_library.h"

#include "io/shared_library.h"

#include <dlfcn.h>

namespace korvo {

namespace {

bool OpenJp2Library(TJp2Library& Table, std::string& Why) {
    const auto Resolve = [&Table](void* Handle) -> const char* {
    // A function pointer read from dlsym's void*: POSIX guarantees the conversion.
#define KORVO_JP2_RESOLVE(Name)                                                                    \
    Table.Name = reinterpret_cast<decltype(Table.Name)>(::dlsym(Handle, #Name));                   \
    if (!Table.Name) return #Name;
        KORVO_JP2_FUNCTIONS(KORVO_JP2_RESOLVE)
#undef KORVO_JP2_RESOLVE
        return nullptr;
    };
    return OpenSharedLibrary(Jp2SoName, "JPEG 2000 needs OpenJPEG", Resolve, Why);
}

} // namespace

const TJp2Library* Jp2Library(std::string* Why) {
    struct TLoaded {
        TJp2Library Table;
        bool Ok = false;
        std::string Why;
    };
    // A function-local static: tried once, thread-safe, never changed afterwards.
    static const TLoaded Loaded = [] {
        TLoaded l;
        l.Ok = OpenJp2Library(l.Table, l.Why);
        return l;
    }();
    if (!Loaded.Ok && Why) *Why = Loaded.Why;
    return Loaded.Ok ? &Loaded.Table : nullptr;
}

} // namespace korvo
