// The one check of a picture's size that every reader makes from its header, before it
// allocates anything: sane dimensions, the pixel limit, and data enough in the file.
#pragma once

#include "io/codec.h"

#include <cstdint>

namespace korvo {

/// What a reader knows of a picture from its header.
struct TPictureSize {
    /// As the header gives them, before any narrowing to int.
    int64_t Width = 0, Height = 0;
    /// Bits of one decoded pixel, all samples (1 to MaxBitsPerPixel).
    int64_t BitsPerPixel = 8;
    /// Bytes of the file left for the pixel data; negative when the stream's size is unknown.
    int64_t BytesAvailable = -1;
    /// The most decoded bytes one byte of the file's data can give: the format's largest
    /// expansion. 0: no data check (the reader has a model of its own).
    int64_t MaxExpansion = 0;
    /// Decoded sizes up to this many bytes pass the data check whatever the file holds, so that
    /// a file cut short still loads in part.
    int64_t FreeBytes = 0;
    /// The reason given when the file holds too little data for the size.
    const char* ShortDataReason = "picture size does not match the data in the file";
};

/// Largest BitsPerPixel accepted (65535 TIFF samples of 32 bits stay below it).
constexpr int64_t MaxBitsPerPixel = int64_t(1) << 24;

/// The decoded bytes of a picture: rows of Width x BitsPerPixel bits rounded up to whole
/// bytes, times Height; -1 when a value is out of range or the product overflows.
int64_t DecodedBytes(int64_t Width, int64_t Height, int64_t BitsPerPixel);

/// Why the size is refused, or null when it is acceptable. In this order: width or height
/// below 1 ("image has no pixels"); above INT32_MAX or more than MaxReadPixels pixels
/// ("picture too large"); BitsPerPixel outside 1..MaxBitsPerPixel ("unsupported bits per
/// pixel"); with MaxExpansion and a known BytesAvailable, decoded bytes above FreeBytes and
/// above BytesAvailable x MaxExpansion (ShortDataReason). The arithmetic cannot overflow.
const char* PictureSizeProblem(const TPictureSize& Size);

/// PictureSizeProblem with the reason set through Fail; true when the size is acceptable.
bool CheckPictureSize(const TPictureSize& Size, TProgressContext& Context);

} // namespace korvo
