// The picture-size check of every reader.
#include "io/picture_size.h"

#include <algorithm>
#include <limits>

namespace korvo {

// Bytes of the decoded rows, each row rounded up to whole bytes (10 pixels at 1 bit: (10+7)/8 = 2
// bytes), or -1 for negative or overflowing input.
int64_t DecodedBytes(int64_t Width, int64_t Height, int64_t BitsPerPixel) {
    if (Width < 0 || Height < 0 || BitsPerPixel < 0 || BitsPerPixel > MaxBitsPerPixel) return -1;
    constexpr int64_t Max = std::numeric_limits<int64_t>::max();
    // Keeps Width * BitsPerPixel + 7 within int64; the max with 1 avoids dividing by zero.
    if (Width > (Max - 7) / std::max<int64_t>(BitsPerPixel, 1)) return -1;
    const int64_t RowBytes = (Width * BitsPerPixel + 7) / 8;
    if (RowBytes > 0 && Height > Max / RowBytes) return -1;
    return RowBytes * Height;
}

const char* PictureSizeProblem(const TPictureSize& s) {
    if (s.Width < 1 || s.Height < 1) return "image has no pixels";
    constexpr int64_t IntMax = std::numeric_limits<int32_t>::max();
    // Dividing instead of multiplying keeps Width x Height from overflowing; Height is at least 1
    // here.
    if (s.Width > IntMax || s.Height > IntMax || s.Width > MaxReadPixels / s.Height)
        return "picture too large";
    if (s.BitsPerPixel < 1 || s.BitsPerPixel > MaxBitsPerPixel) return "unsupported bits per pixel";
    if (s.MaxExpansion <= 0 || s.BytesAvailable < 0) return nullptr;
    // Width x Height is at most 2^30 and BitsPerPixel at most 2^24: no overflow.
    const int64_t Decoded = DecodedBytes(s.Width, s.Height, s.BitsPerPixel);
    // Refused only when the picture exceeds FreeBytes and the data could not expand that far:
    // 1,000,000 decoded bytes at expansion 100 need over 10,000 available.
    if (Decoded > s.FreeBytes && Decoded / s.MaxExpansion > s.BytesAvailable)
        return s.ShortDataReason;
    return nullptr;
}

bool CheckPictureSize(const TPictureSize& Size, TProgressContext& Context) {
    const char* Problem = PictureSizeProblem(Size);
    if (Problem) Fail(Context, Problem);
    return !Problem;
}

} // namespace korvo
