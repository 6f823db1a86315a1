// The wireless bitmap reader.
#pragma once

#include "io/codec.h"

namespace korvo {

/// The wireless bitmap reader. Not built yet: no reader, no writer.
TCodecInfo WbmpCodec();

} // namespace korvo
