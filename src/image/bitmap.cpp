// TBitmap: size and format changes of the canvas bitmap.
#include "image/bitmap.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace korvo {

namespace {

// Rows are padded to 32 bits: width 5 at 24 bits is 120 bits, so (151 / 32) * 4 = 16 bytes.
int64_t LineBytes(int64_t Width, int BitCount) {
    return (Width * BitCount + 31) / 32 * 4;
}

} // namespace

bool TBitmap::SetSize(int Width, int Height) {
    Width = std::max(Width, 0);
    Height = std::max(Height, 0);
    if (Width == FWidth && Height == FHeight) return true;
    int64_t Line = LineBytes(Width, FBitCount);
    // FBytesPerLine is an int, so a line must fit in int32. The total Line * Height is kept under
    // half the int64 range.
    if (Line > std::numeric_limits<int32_t>::max() ||
        (Height > 0 && Line > std::numeric_limits<int64_t>::max() / 2 / Height))
        return false;
    std::vector<uint8_t> Bits(size_t(Line * Height), 0);
    int KeepRows = std::min(Height, FHeight);
    // Only the shorter of the old and new line is copied. After SetFormat, FBytesPerLine is 0, so
    // nothing is copied.
    size_t KeepBytes = size_t(std::min<int64_t>(Line, FBytesPerLine));
    for (int y = 0; y < KeepRows; ++y)
        std::memcpy(Bits.data() + size_t(y) * size_t(Line), ScanLine(y), KeepBytes);
    // Bits of the kept bytes that lie beyond a narrower new width are cleared so the
    // row padding stays 0.
    if (Width < FWidth && KeepRows > 0) {
        int64_t UsedBits = int64_t(Width) * FBitCount;
        for (int y = 0; y < KeepRows; ++y) {
            uint8_t* Row = Bits.data() + size_t(y) * size_t(Line);
            int64_t FullBytes = UsedBits / 8;
            // Pixels fill a byte from its top bit, so the mask keeps the used high bits. With 3
            // bits used, 0xFF00 >> 3 = 0x1FE0, which truncates to 0xE0.
            if (UsedBits % 8) Row[FullBytes++] &= uint8_t(0xFF00 >> (UsedBits % 8));
            std::memset(Row + FullBytes, 0, size_t(Line - FullBytes));
        }
    }
    FBits = std::move(Bits);
    FWidth = Width;
    FHeight = Height;
    FBytesPerLine = int(Line);
    return true;
}

void TBitmap::SetFormat(int BitCount) {
    if (BitCount == FBitCount) return;
    FBitCount = BitCount;
    int Width = FWidth, Height = FHeight;
    // Zeroing the fields stops SetSize from returning early on an equal size and makes it copy no
    // bytes of the old format, so the pixels come out cleared.
    FWidth = FHeight = FBytesPerLine = 0;
    FBits.clear();
    // The result is not checked: on overflow the bitmap stays 0 x 0 in the new format.
    SetSize(Width, Height);
}

} // namespace korvo
