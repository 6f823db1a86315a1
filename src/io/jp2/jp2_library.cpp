// OpenJPEG opened with dlopen and its functions resolved with dlsym, once per process.
#include "io/jp2/jp2_library.h"

#include <dlfcn.h>

namespace korvo {

namespace {

bool OpenJp2Library(TJp2Library& Table, std::string& Why) {
    const std::string Prefix = "JPEG 2000 needs OpenJPEG, which cannot be loaded: ";
    void* Handle = ::dlopen(Jp2SoName, RTLD_NOW | RTLD_LOCAL);
    if (!Handle) {
        const char* Text = ::dlerror();
        Why = Prefix + (Text ? Text : Jp2SoName);
        return false;
    }
    const char* Missing = nullptr;
    // A function pointer read from dlsym's void*: POSIX guarantees the conversion.
#define KORVO_JP2_RESOLVE(Name)                                                                    \
    if (!Missing) {                                                                                \
        Table.Name = reinterpret_cast<decltype(Table.Name)>(::dlsym(Handle, #Name));               \
        if (!Table.Name) Missing = #Name;                                                          \
    }
    KORVO_JP2_FUNCTIONS(KORVO_JP2_RESOLVE)
#undef KORVO_JP2_RESOLVE
    if (Missing) {
        Why = Prefix + Jp2SoName + " has no " + Missing;
        Table = TJp2Library{};
        ::dlclose(Handle);
        return false;
    }
    return true;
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
