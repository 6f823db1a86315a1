// The GIF codec: reader of still and animated files, writer of palette files.
#pragma once

#include "io/codec.h"

namespace korvo {

/// The GIF codec: reader of still and animated files, writer of palette files. Not built yet: no reader, no writer.
TCodecInfo GifCodec();

} // namespace korvo
