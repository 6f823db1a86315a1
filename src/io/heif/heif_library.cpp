// libheif opened with dlopen and its functions resolved with dlsym, once per process.
#include "io/heif/heif_library.h"

#include "io/shared_library.h"

#include <dlfcn.h>

namespace korvo {

bool OpenHeifLibrary(const char* SoName, THeifLibrary& Table, std::string& Why) {
    Table = THeifLibrary{};
    const auto Resolve = [&Table](void* Handle) -> const char* {
    // A function pointer read from dlsym's void*: POSIX guarantees the conversion.
#define KORVO_HEIF_RESOLVE(Name)                                                                   \
    Table.Name = reinterpret_cast<decltype(Table.Name)>(::dlsym(Handle, #Name));                   \
    if (!Table.Name) return #Name;
        KORVO_HEIF_FUNCTIONS(KORVO_HEIF_RESOLVE)
#undef KORVO_HEIF_RESOLVE
        return nullptr;
    };
    if (OpenSharedLibrary(SoName, "HEIF and AVIF need libheif", Resolve, Why)) return true;
    Table = THeifLibrary{};
    return false;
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
