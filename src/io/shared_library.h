// Codec libraries opened at run time (dlopen), so that a command loads only the libraries of
// the files it meets.
#pragma once

#include <functional>
#include <string>

namespace korvo {

/// Looks up a codec library's functions in the opened library Handle (with dlsym); returns the
/// name of the first one missing, or null when all were found.
using TResolveFunctions = std::function<const char*(void* Handle)>;

/// Opens the shared library SoName with RTLD_NOW | RTLD_LOCAL (a library whose own
/// dependencies do not resolve fails here, not in a later call) and runs Resolve on it. On
/// success the library stays open for the life of the process. Otherwise it is closed again,
/// false is returned and Why is Purpose + ", which cannot be loaded: " + the loader's message or
/// "SoName has no FUNCTION".
bool OpenSharedLibrary(const char* SoName, const std::string& Purpose,
                       const TResolveFunctions& Resolve, std::string& Why);

} // namespace korvo
