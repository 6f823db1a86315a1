// Resizing and turning pictures that carry an alpha plane (watermarks, logos), with the colour
// weighted by alpha so that transparent pixels never bleed their colour into the edges.
#pragma once

#include "image/picture.h"

namespace korvo {

/// Resamples Source (pk24RGB, with or without an alpha plane) to Width x Height into Target:
/// pk24RGB with an alpha plane. Separable filtering with a Mitchell-Netravali kernel widened
/// when shrinking (so that every source pixel counts), computed on colour premultiplied by
/// alpha. False, leaving Target empty, when a size is not positive or the source is of
/// another kind.
bool ResampleWithAlpha(TPicture& Source, TPicture& Target, int Width, int Height);

/// Turns Source (pk24RGB, with or without an alpha plane) by Degrees about its centre,
/// counter-clockwise for positive angles as the picture is seen, into Target: pk24RGB with an
/// alpha plane, just large enough to hold the turned picture, transparent outside it.
/// Bilinear sampling on premultiplied colour. An angle of 0 gives a copy.
bool RotateWithAlpha(TPicture& Source, TPicture& Target, double Degrees);

/// ResampleWithAlpha to Width x Height, then RotateWithAlpha by Degrees, in one pass of the
/// premultiplied colour (sharper and cheaper than the two one after the other).
bool ScaleAndRotateWithAlpha(TPicture& Source, TPicture& Target, int Width, int Height,
                             double Degrees);

/// Width and height of the box that holds a W x H picture turned by Degrees, as
/// RotateWithAlpha makes it.
void RotatedSize(int W, int H, double Degrees, int& RotatedW, int& RotatedH);

} // namespace korvo
