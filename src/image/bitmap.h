// TBitmap: the canvas bitmap a drawing surface draws on directly (text of a watermark layer).
#pragma once

#include "image/pixel.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvo {

/// A device-independent bitmap of 1, 4, 8, 15, 16, 24 or 32 bits a pixel with rows top-down,
/// each padded to 4 bytes, so a drawing surface (QImage on the Qt side) can wrap the rows
/// without copying. Every pixel of a new or grown bitmap is 0. Width and height may be changed
/// by whoever draws on it; a TPicture that wraps it notices on its next query.
class TBitmap {
public:
    TBitmap() = default;
    TBitmap(int Width, int Height, int BitCount) {
        SetFormat(BitCount);
        SetSize(Width, Height);
    }

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int BitCount() const { return FBitCount; }
    int BytesPerLine() const { return FBytesPerLine; }

    /// New size; pixels inside both the old and the new rectangle are kept, the rest are 0.
    /// Negative sizes count as 0. False (and no change) when the byte count would overflow.
    bool SetSize(int Width, int Height);
    /// New bit count (1, 4, 8, 15, 16, 24 or 32); the pixels are cleared when it changes.
    void SetFormat(int BitCount);

    uint8_t* ScanLine(int Row) { return FBits.data() + size_t(Row) * size_t(FBytesPerLine); }
    const uint8_t* ScanLine(int Row) const {
        return FBits.data() + size_t(Row) * size_t(FBytesPerLine);
    }

    /// Colours of the 1, 4 and 8 bit formats (index order).
    std::vector<TRGBPixel> ColorTable;

private:
    int FWidth = 0, FHeight = 0, FBitCount = 24, FBytesPerLine = 0;
    std::vector<uint8_t> FBits;
};

} // namespace korvo
