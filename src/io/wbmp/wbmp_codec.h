// The wireless bitmap (WBMP type 0) reader.
#pragma once

#include "io/codec.h"

namespace korvo {

/// The wireless bitmap reader: a black-and-white picture (pk1g, a set bit is white) at 300 dpi.
/// No writer.
TCodecInfo WbmpCodec();

} // namespace korvo
