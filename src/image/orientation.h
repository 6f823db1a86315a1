// Turning a picture upright as the orientation tag of EXIF and TIFF files says.
#pragma once

#include "image/picture.h"

namespace korvo {

/// Turns Picture (pixels and alpha plane) so that it shows as a viewer honouring Orientation
/// shows the stored picture: 2 mirror left-right, 3 turn 180 degrees, 4 mirror top-bottom,
/// 5 transpose, 6 turn 90 degrees clockwise, 7 transverse, 8 turn 90 degrees anticlockwise.
/// Orientations 5 to 8 swap width and height. 1, other values and an empty picture change
/// nothing. The picture keeps its settings (location, memory threshold). Returns false,
/// leaving the picture unchanged, when memory for the turned copy cannot be had.
bool ApplyOrientation(TPicture& Picture, int Orientation);

/// The stored pixel (sx, sy) shown at (x, y) of the upright picture, for a stored picture of
/// W x H and the tag Orientation (1, or other values: the same pixel).
void StoredPixelOf(int Orientation, int W, int H, int x, int y, int& sx, int& sy);

/// True for the orientations 5 to 8, which swap width and height.
inline bool OrientationSwapsSides(int Orientation) {
    return Orientation >= 5 && Orientation <= 8;
}

} // namespace korvo
