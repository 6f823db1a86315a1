// A picture as 8-bit RGBA bytes, the form the test data manifest hashes.
#pragma once

#include "image/picture.h"

#include <cstdint>
#include <vector>

namespace korvo::test {

/// Width x Height x 4 bytes: red, green, blue, alpha per pixel, top row first, no padding.
/// Alpha is 255 where the picture has no alpha plane; red, green and blue are 0 wherever alpha
/// is 0. Empty for an empty picture.
std::vector<uint8_t> PictureToRGBA(TPicture& Picture);

} // namespace korvo::test
