#include "io/gif/gif_codec.h"

#include "io/io_params.h"

namespace korvo {

TCodecInfo GifCodec() { return {fiGIF, "CompuServe Bitmap", nullptr, nullptr}; }

} // namespace korvo
