// Builders for test pictures: patterns made in code, so tests need no binary fixtures.
#pragma once

#include "image/picture.h"

#include <memory>

namespace korvo::test {

enum class TPattern {
    Zero,     // every byte 0
    Gradient, // byte i of row y is (i * 7 + y * 13) mod 256: distinct, repeatable bytes
};

/// A new picture of Kind and size filled with Pattern (row padding stays 0).
std::unique_ptr<TPicture> MakePicture(TPixelKind Kind, int Width, int Height,
                                      TPattern Pattern = TPattern::Gradient);

/// Sets and reads one pk24RGB pixel.
void SetRGB(TPicture& Picture, int x, int y, TRGBPixel Colour);
TRGBPixel GetRGB(TPicture& Picture, int x, int y);

/// True when both pictures have the same size, kind and bytes in every pixel (padding ignored).
bool SamePixels(TPicture& a, TPicture& b);

} // namespace korvo::test
