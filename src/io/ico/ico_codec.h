// The icon reader.
#pragma once

#include "io/codec.h"

namespace korvo {

/// The icon reader. Not built yet: no reader, no writer.
TCodecInfo IcoCodec();

/// The cursor reader. Not built yet: no reader, no writer.
TCodecInfo CurCodec();

} // namespace korvo
