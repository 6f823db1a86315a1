// The GIF codec's descriptor.
#include "io/gif/gif_codec.h"

#include "io/gif/gif_internal.h"
#include "io/io_params.h"

namespace korvo {

TCodecInfo GifCodec() {
    return {fiGIF, "CompuServe Bitmap", &ReadGifFile, &WriteGif};
}

} // namespace korvo
