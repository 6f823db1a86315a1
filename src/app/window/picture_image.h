// Pictures of the image library shown on screen: a TPicture's rows copied into a QImage.
#pragma once

#include "image/picture.h"

#include <QImage>

namespace korvo {

/// A QImage of Picture's colours, taking every Step-th pixel in both directions (Step 1: all
/// of them), read row by row. With UseAlpha and an alpha plane the image is ARGB32 carrying
/// that plane; else RGB32. A null image for an empty picture or a Step below 1.
QImage PictureToQImage(TPicture& Picture, int Step = 1, bool UseAlpha = true);

/// The smallest step that keeps a picture's sampled copy within MaxPixels pixels.
int SampleStep(int Width, int Height, int64_t MaxPixels);

} // namespace korvo
