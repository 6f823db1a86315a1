// libheif opened with dlopen and its functions resolved with dlsym, once per process.
#include "io/heif/heif_library.h"

#include <dlfcn.h>

namespace korvo {

bool OpenHeifLibrary(const char* SoName, THeifLibrary& Table, std::string& Why) {
    Table = THeifLibrary{};
    const std::string Prefix = "HEIF and AVIF need libheif, which cannot be loaded: ";
    // RTLD_NOW: a library whose own dependencies do not resolve fails here, not in a later call.
    void* Handle = ::dlopen(SoName, RTLD_NOW | RTLD_LOCAL);
    if (!Handle) {
        const char* Text = ::dlerror();
        Why = Prefix + (Text ? Text : SoName);
        return false;
    }
    const char* Missing = nullptr;
    // A function pointer read from dlsym's void*: POSIX guarantees the conversion.
#define KORVO_HEIF_RESOLVE(Name)                                                                   \
    if (!Missing) {                                                                                \
        Table.Name = reinterpret_cast<decltype(Table.Name)>(::dlsym(Handle, #Name));               \
        if (!Table.Name) Missing = #Name;                                                          \
    }
    KORVO_HEIF_FUNCTIONS(KORVO_HEIF_RESOLVE)
#undef KORVO_HEIF_RESOLVE
    if (Missing) {
        Why = Prefix + SoName + " has no " + Missing;
        Table = THeifLibrary{};
        ::dlclose(Handle);
        return false;
    }
    return true;
}

const THeifLibrary* HeifLibrary(std::string* Why) {
    struct TLoaded {
        THeifLibrary Table;
        bool Ok = false;
        std::string Why;
    };
    // A function-local static: tried once, thread-safe, never changed afterwards.
    static const TLoaded Loaded = [] {
        TLoaded l;
        l.Ok = OpenHeifLibrary(HeifSoName, l.Table, l.Why);
        // heif_init is reference counted and never undone: the library stays started.
        if (l.Ok) l.Table.heif_init(nullptr);
        return l;
    }();
    if (!Loaded.Ok && Why) *Why = Loaded.Why;
    return Loaded.Ok ? &Loaded.Table : nullptr;
}

} // namespace korvo
