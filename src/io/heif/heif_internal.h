// What the HEIF codec's reader and writer share.
#pragma once

#include "io/codec.h"

#include "io/heif/heif_library.h"

#include <memory>
#include <string>
#include <vector>

namespace korvo {

void ReadHeif(TStream& Stream, TPicture& Picture, TIOParams& FileParams, TProgressContext& Context);
void WriteAvif(TStream& Stream, TPicture& Picture, TIOParams& FileParams,
               TProgressContext& Context);

/// A grid or overlay item's canvas as its data declares it, and the size its ispe box gives
/// the item (0 x 0 when it has none).
struct THeifCanvas {
    int64_t Width = 0, Height = 0;
    int64_t IspeWidth = 0, IspeHeight = 0;
};

/// The canvases of the file's grid and overlay items, read from its meta box (iinf, iloc, idat,
/// iprp) without libheif. libheif allocates such a canvas as its data declares, even when the
/// item's ispe box gives a small size, so the reader checks them before libheif opens the file.
/// Items whose boxes or data cannot be followed are left out (libheif then finds the damage).
std::vector<THeifCanvas> DerivedCanvases(const uint8_t* Data, size_t Size);

/// libheif's message for an error, with a fallback when it gives none.
inline std::string HeifErrorText(const heif_error& Error, const char* Fallback) {
    if (Error.message && *Error.message) return Error.message;
    return Fallback;
}

struct THeifContextFree {
    void operator()(heif_context* p) const { HeifLibrary()->heif_context_free(p); }
};
struct THeifHandleRelease {
    void operator()(heif_image_handle* p) const { HeifLibrary()->heif_image_handle_release(p); }
};
struct THeifImageRelease {
    void operator()(heif_image* p) const { HeifLibrary()->heif_image_release(p); }
};
using THeifContext = std::unique_ptr<heif_context, THeifContextFree>;
using THeifHandle = std::unique_ptr<heif_image_handle, THeifHandleRelease>;
using THeifImage = std::unique_ptr<heif_image, THeifImageRelease>;

} // namespace korvo
