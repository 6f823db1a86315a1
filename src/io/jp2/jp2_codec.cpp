#include "io/jp2/jp2_codec.h"

#include "io/io_params.h"

namespace korvo {

TCodecInfo Jp2Codec() { return {fiJP2, "JPEG2000", nullptr, nullptr}; }

TCodecInfo J2kCodec() { return {fiJ2K, "JPEG2000 Code Stream", nullptr, nullptr}; }

} // namespace korvo
