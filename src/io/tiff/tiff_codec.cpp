#include "io/tiff/tiff_codec.h"

#include "io/io_params.h"

namespace korvo {

TCodecInfo TiffCodec() { return {fiTIFF, "TIFF Bitmap", nullptr, nullptr}; }

} // namespace korvo
