// The GIF codec: reader of still and animated files, writer of palette files.
#pragma once

#include "io/codec.h"

namespace korvo {

/// The GIF codec: reader of still and animated files (one frame, FileParams.GifFrameIndex),
/// writer of single-image palette files; animations frame by frame both ways.
TCodecInfo GifCodec();

} // namespace korvo
