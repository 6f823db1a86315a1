// The PNG codec's descriptor.
#include "io/png/png_codec.h"

#include "io/png/png_internal.h"

namespace korvo {

TCodecInfo PngCodec() {
    return TCodecInfo{fiPNG, "Portable Network Graphics", &ReadPng, &WritePng};
}

} // namespace korvo
