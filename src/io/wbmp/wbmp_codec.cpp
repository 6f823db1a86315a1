#include "io/wbmp/wbmp_codec.h"

#include "io/io_params.h"

namespace korvo {

TCodecInfo WbmpCodec() { return {fiWBMP, "Wireless Bitmap", nullptr, nullptr}; }

} // namespace korvo
