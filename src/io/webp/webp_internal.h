// What the WebP codec's reader and writer share.
#pragma once

#include "io/codec.h"

namespace korvo {

void ReadWebp(TStream& Stream, TPicture& Picture, TIOParams& FileParams, TProgressContext& Context);
void WriteWebp(TStream& Stream, TPicture& Picture, TIOParams& FileParams,
               TProgressContext& Context);

/// The largest width and height a WebP file can hold.
constexpr int MaxWebpSide = 16383;

} // namespace korvo
