// The loaded picture as plain 8-bit RGBA bytes: what tools and tests compare decoders by.
#pragma once

#include "image/picture.h"

#include <cstdint>
#include <vector>

namespace korvo {

/// Width x Height x 4 bytes: red, green, blue, alpha per pixel, top row first, no padding.
/// Colours follow the PixelAsRGB rules of each pixel kind; alpha comes from the alpha plane,
/// 255 where the picture has none. With ZeroTransparent the colour of pixels whose alpha is 0
/// is written as 0 (their colour carries no meaning, so hashes of decodes ignore it). An empty
/// picture gives an empty vector. Does not create an alpha plane.
std::vector<uint8_t> PictureToRGBA(TPicture& Picture, bool ZeroTransparent = false);

} // namespace korvo
