// The HEIF and AVIF descriptors, and libheif's one-time start.
#include "io/heif/heif_codec.h"

#include "io/heif/heif_internal.h"
#include "io/io_params.h"

namespace korvo {

void EnsureHeifReady() {
    // A function-local static: started once, thread-safe, never changed afterwards.
    static const bool Ready = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)Ready;
}

TCodecInfo HeifCodec() {
    return TCodecInfo{fiHEIF, "High Efficiency Image File", &ReadHeif, nullptr};
}

TCodecInfo AvifCodec() {
    return TCodecInfo{fiAVIF, "AV1 Image File", &ReadHeif, &WriteAvif};
}

} // namespace korvo
