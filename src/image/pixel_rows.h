// Row readers shared by conversion and drawing: one row of any pixel kind as colour triples.
#pragma once

#include "image/picture.h"

#include <cstdint>

namespace korvo {

/// Reads the pixels x0..x0+Count-1 of one row of Kind as TRGBPixel by the PixelAsRGB rules.
/// Palette is only read for pk8p (256 entries).
void RowToRGB(const uint8_t* Row, TPixelKind Kind, const TRGBPixel* Palette, int x0, int Count,
              TRGBPixel* Out);

} // namespace korvo
