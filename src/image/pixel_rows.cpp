// Row readers: any pixel kind to colour triples.
#include "image/pixel_rows.h"

#include <algorithm>
#include <cstring>

namespace korvo {

// x0 indexes the source row and Out is filled from index 0. A Count of zero or less writes
// nothing.
void RowToRGB(const uint8_t* Row, TPixelKind Kind, const TRGBPixel* Palette, int x0, int Count,
              TRGBPixel* Out) {
    for (int i = 0; i < Count; ++i) {
        const int x = x0 + i;
        switch (Kind) {
        case pk1g: {
            // Pixel x sits in byte x >> 3 at bit 7 - (x & 7). For example, x = 10 reads bit 5 of
            // byte 1.
            uint8_t v = ((Row[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
            Out[i] = MakeRGB(v, v, v);
            break;
        }
        case pk8p:
            // A null palette gives black instead of a read through a null pointer.
            Out[i] = Palette ? Palette[Row[x]] : TRGBPixel{};
            break;
        case pk8g:
            Out[i] = MakeRGB(Row[x], Row[x], Row[x]);
            break;
        case pkGrey16:
            // The little-endian value's high byte is at offset 1. For example, 0x1234 is stored as
            // 34 12 and reads as 0x12.
            Out[i] = MakeRGB(Row[2 * x + 1], Row[2 * x + 1], Row[2 * x + 1]);
            break;
        case pk24RGB:
            std::memcpy(&Out[i], Row + 3 * x, 3);
            break;
        case pk32f: {
            float f;
            std::memcpy(&f, Row + 4 * x, 4);
            // NaN reads as black: every value converted to a byte must lie in 0..1.
            const double v = f >= 0.0f ? (f <= 1.0f ? double(f) : 1.0) : 0.0;
            // The cast truncates, so 1.0 gives 255 and 0.5 gives 127.
            const uint8_t g = uint8_t(v * 255);
            Out[i] = MakeRGB(g, g, g);
            break;
        }
        case pkCMYK: {
            const uint8_t* p = Row + 4 * x;
            Out[i] = CMYKToRGB(TCMYKPixel{p[0], p[1], p[2], p[3]});
            break;
        }
        case pkRGB48: {
            const uint8_t* p = Row + 6 * x;
            // Only bytes 1, 3 and 5 of the six are read, one per channel.
            Out[i] = MakeRGB(p[1], p[3], p[5]);
            break;
        }
        case pkCIELab: {
            const uint8_t* p = Row + 3 * x;
            Out[i] = LabToRGB(TLabPixel{p[0], int8_t(p[1]), int8_t(p[2])});
            break;
        }
        // A byte outside the enum matches no case and leaves Out[i] unwritten.
        case pkNoFormat:
            Out[i] = TRGBPixel{};
            break;
        }
    }
}

} // namespace korvo
