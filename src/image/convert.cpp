// ConvertTo: changes the pixel kind of a picture, converting every pixel row by row.
#include "image/picture.h"
#include "image/pixel_rows.h"

#include <cstring>
#include <vector>

namespace korvo {

namespace {

void Store16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Writes colour triples into a row of Kind.
void RGBToRow(const TRGBPixel* In, int Count, TPixelKind Kind, uint8_t* Row) {
    for (int x = 0; x < Count; ++x) {
        const TRGBPixel c = In[x];
        const uint8_t g = GreyOf(c);
        switch (Kind) {
        case pk1g:
            if (g >= 128) Row[x >> 3] |= uint8_t(0x80 >> (x & 7));
            else Row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
            break;
        case pk8p:
        case pk8g: Row[x] = g; break;
        case pkGrey16: Store16(Row + 2 * x, uint16_t((c.r * 54484 + c.g * 183241 + c.b * 19275) / 1000)); break;
        case pk24RGB: std::memcpy(Row + 3 * x, &c, 3); break;
        case pk32f: {
            float f = float((c.r * 0.2126 + c.g * 0.7152 + c.b * 0.0722) / 255);
            std::memcpy(Row + 4 * x, &f, 4);
            break;
        }
        case pkCMYK: {
            TCMYKPixel q = RGBToCMYK(c);
            uint8_t* p = Row + 4 * x;
            p[0] = q.c, p[1] = q.m, p[2] = q.y, p[3] = q.k;
            break;
        }
        case pkRGB48:
            Store16(Row + 6 * x, uint16_t(c.r * 257));
            Store16(Row + 6 * x + 2, uint16_t(c.g * 257));
            Store16(Row + 6 * x + 4, uint16_t(c.b * 257));
            break;
        case pkCIELab: {
            TLabPixel q = RGBToLab(c);
            uint8_t* p = Row + 3 * x;
            p[0] = q.L, p[1] = uint8_t(q.a), p[2] = uint8_t(q.b);
            break;
        }
        case pkNoFormat: break;
        }
    }
}

} // namespace

void TPicture::ConvertTo(TPixelKind Kind) {
    if (Kind == PixelKind() || !IsValidPixelKind(Kind)) return;
    if (FLocation == stTBitmap) {
        ConvertInBitmap(Kind);
        return;
    }
    const int W = Width(), H = Height();
    TPicture Old;
    Old.TakeFrom(*this);
    std::unique_ptr<TPicture> Alpha = std::move(Old.FAlpha);
    FLocation = Old.FLocation;
    SetRowAlignment(Old.FRowAlignment);
    if (!Define(W, H, Kind)) return;
    FAlpha = std::move(Alpha);
    if (Kind == pk8p)
        for (int i = 0; i < 256; ++i) FPalette[size_t(i)] = MakeRGB(uint8_t(i), uint8_t(i), uint8_t(i));
    std::vector<TRGBPixel> Line(static_cast<size_t>(W));
    for (int y = 0; y < H; ++y) {
        RowToRGB(Old.RowPointer(y), Old.FKind, Old.FPalette.data(), 0, W, Line.data());
        RGBToRow(Line.data(), W, Kind, RowPointer(y));
    }
    ReleaseMappedRow();
}

// In a canvas bitmap only 1 <-> 24 bits and 24 -> 8 bits grey exist.
void TPicture::ConvertInBitmap(TPixelKind Kind) {
    const TPixelKind From = PixelKind();
    const bool Allowed = (From == pk1g && Kind == pk24RGB) ||
                         (From == pk24RGB && (Kind == pk1g || Kind == pk8g)) || IsEmpty();
    if (!Allowed) return;
    std::unique_ptr<TPicture> Alpha = std::move(FAlpha);
    SetLocation(stInMemory);
    ConvertTo(Kind);
    SetLocation(stTBitmap);
    FAlpha = std::move(Alpha);
}

} // namespace korvo
