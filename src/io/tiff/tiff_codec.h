// The TIFF codec: reader and writer.
#pragma once

#include "io/codec.h"

namespace korvo {

/// The TIFF codec: reader and writer. Not built yet: no reader, no writer.
TCodecInfo TiffCodec();

} // namespace korvo
