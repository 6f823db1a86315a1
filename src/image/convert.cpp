// ConvertTo: changes the pixel kind of a picture and converts every pixel, row by row, so a
// temp-file picture converts with one row of source and target in memory.
#include "image/picture.h"
#include "image/pixel_rows.h"
#include "image/quantizer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace korvo {

namespace {

// The standard recursive 8 x 8 Bayer matrix (values 0..63), indexed [x mod 8][y mod 8].
constexpr uint8_t Bayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

uint16_t Load16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
void Store16(uint8_t* p, unsigned v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void StoreFloat(uint8_t* p, double v) {
    const float f = float(v);
    std::memcpy(p, &f, 4);
}
// A pk32f grey as 0..1. NaN and values outside the range are clamped, so the integer
// conversions that follow stay defined for any bytes a file delivered.
double LoadFraction(const uint8_t* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f >= 0.0f ? (f <= 1.0f ? double(f) : 1.0) : 0.0;
}
void StoreRGB48(uint8_t* p, unsigned r, unsigned g, unsigned b) {
    Store16(p, r);
    Store16(p + 2, g);
    Store16(p + 4, b);
}
void SetWhite(uint8_t* Row, int x) {
    Row[x >> 3] |= uint8_t(0x80 >> (x & 7));
}
bool IsWhite(const uint8_t* Row, int x) {
    return (Row[x >> 3] >> (7 - (x & 7))) & 1;
}

// 16-bit grey and float grey of a colour: the Rec. 709 weights.
unsigned Grey16Of(TRGBPixel c) {
    return (c.r * 54484u + c.g * 183241u + c.b * 19275u) / 1000;
}
double FractionOf(TRGBPixel c) {
    return (c.r * 0.2126 + c.g * 0.7152 + c.b * 0.0722) / 255;
}

// Sets a picture's row access mode for the scope: read only for a source, write only for a
// target whose rows are written in full.
class TModeScope {
public:
    TModeScope(TPicture& Picture, uint8_t Mode) : FPicture(Picture), FSaved(Picture.RowAccessMode) {
        FPicture.RowAccessMode = Mode;
    }
    ~TModeScope() {
        FPicture.ReleaseMappedRow();
        FPicture.RowAccessMode = FSaved;
    }
    TModeScope(const TModeScope&) = delete;
    TModeScope& operator=(const TModeScope&) = delete;

private:
    TPicture& FPicture;
    uint8_t FSaved;
};

// One conversion from a source kind to a target kind, applied row by row.
class TRowConverter {
public:
    TRowConverter(TPicture& Source, TPixelKind Target, const TQuantizer* Quantizer)
        : FFrom(Source.PixelKind()), FTo(Target), FWidth(Source.Width()),
          FOneBitMethod(Source.OneBitMethod), FQuantizer(Quantizer), FLine(size_t(Source.Width())) {
        if (FFrom == pk8p) {
            FPalette.resize(256);
            for (int i = 0; i < 256; ++i) FPalette[size_t(i)] = Source.PaletteEntry(i);
        }
        if (FTo == pk1g && FOneBitMethod != 0) FThreshold = MeanGrey(Source);
    }

    /// Writes the converted row y into Dst, which holds the whole row (padding included).
    void Convert(const uint8_t* Src, uint8_t* Dst, int RowLength, int y) {
        std::memset(Dst, 0, size_t(RowLength));
        if (ConvertDirect(Src, Dst)) return;
        // Every other rule reads the source as colours (the pk24RGB form of the source).
        RowToRGB(Src, FFrom, FPalette.data(), 0, FWidth, FLine.data());
        FromColours(Dst, y);
    }

private:
    // The threshold of the reduction to pk1g: the grey of the picture's mean colour, each
    // channel's mean being the integer mean of the per-row integer means.
    int MeanGrey(TPicture& Source) {
        const int H = Source.Height();
        if (FWidth <= 0 || H <= 0) return 0;
        int64_t Sum[3] = {0, 0, 0};
        for (int y = 0; y < H; ++y) {
            RowToRGB(Source.RowPointer(y), FFrom, FPalette.data(), 0, FWidth, FLine.data());
            int64_t Row[3] = {0, 0, 0};
            for (const TRGBPixel& c : FLine) {
                Row[0] += c.r;
                Row[1] += c.g;
                Row[2] += c.b;
            }
            for (int i = 0; i < 3; ++i) Sum[i] += Row[i] / FWidth;
        }
        return GreyOf(uint8_t(Sum[0] / H), uint8_t(Sum[1] / H), uint8_t(Sum[2] / H));
    }

    // The rules of the grey and 48-bit sources that do not go through colours.
    bool ConvertDirect(const uint8_t* Src, uint8_t* Dst) const {
        const int W = FWidth;
        switch (FFrom) {
        case pk1g:
            switch (FTo) {
            case pk8p:
                for (int x = 0; x < W; ++x) Dst[x] = IsWhite(Src, x) ? 1 : 0;
                return true;
            case pk8g:
                for (int x = 0; x < W; ++x) Dst[x] = IsWhite(Src, x) ? 255 : 0;
                return true;
            case pkGrey16:
                for (int x = 0; x < W; ++x) Store16(Dst + 2 * x, IsWhite(Src, x) ? 65535 : 0);
                return true;
            case pk32f:
                for (int x = 0; x < W; ++x) StoreFloat(Dst + 4 * x, IsWhite(Src, x) ? 1.0 : 0.0);
                return true;
            case pkRGB48:
                for (int x = 0; x < W; ++x) {
                    const unsigned v = IsWhite(Src, x) ? 65535 : 0;
                    StoreRGB48(Dst + 6 * x, v, v, v);
                }
                return true;
            default:
                return false;
            }
        case pk8g:
            switch (FTo) {
            case pk8p:
                std::memcpy(Dst, Src, size_t(W));
                return true;
            case pkGrey16:
                for (int x = 0; x < W; ++x) Store16(Dst + 2 * x, Src[x] * 257u);
                return true;
            case pk32f:
                for (int x = 0; x < W; ++x) StoreFloat(Dst + 4 * x, Src[x] / 255.0);
                return true;
            case pkRGB48:
                for (int x = 0; x < W; ++x)
                    StoreRGB48(Dst + 6 * x, Src[x] * 257u, Src[x] * 257u, Src[x] * 257u);
                return true;
            default:
                return false;
            }
        case pkGrey16:
            switch (FTo) {
            case pk8p:
            case pk8g:
                for (int x = 0; x < W; ++x) Dst[x] = uint8_t(Load16(Src + 2 * x) >> 8);
                return true;
            case pk32f:
                for (int x = 0; x < W; ++x) StoreFloat(Dst + 4 * x, Load16(Src + 2 * x) / 65535.0);
                return true;
            case pkRGB48:
                for (int x = 0; x < W; ++x) {
                    const unsigned v = Load16(Src + 2 * x);
                    StoreRGB48(Dst + 6 * x, v, v, v);
                }
                return true;
            default:
                return false;
            }
        case pk32f:
            switch (FTo) {
            case pk8p:
            case pk8g:
                for (int x = 0; x < W; ++x) Dst[x] = uint8_t(LoadFraction(Src + 4 * x) * 255);
                return true;
            case pkGrey16:
                for (int x = 0; x < W; ++x)
                    Store16(Dst + 2 * x, unsigned(LoadFraction(Src + 4 * x) * 65535));
                return true;
            case pkRGB48:
                for (int x = 0; x < W; ++x) {
                    const unsigned v = unsigned(LoadFraction(Src + 4 * x) * 65535);
                    StoreRGB48(Dst + 6 * x, v, v, v);
                }
                return true;
            default:
                return false;
            }
        case pkRGB48:
            switch (FTo) {
            case pkGrey16:
                for (int x = 0; x < W; ++x) {
                    const uint8_t* p = Src + 6 * x;
                    Store16(Dst + 2 * x,
                            (Load16(p) * 212u + Load16(p + 2) * 713u + Load16(p + 4) * 75u) / 1000);
                }
                return true;
            case pk32f:
                for (int x = 0; x < W; ++x) {
                    const uint8_t* p = Src + 6 * x;
                    StoreFloat(Dst + 4 * x,
                               (Load16(p) * 0.2126 / 256 + Load16(p + 2) * 0.7152 / 256 +
                                Load16(p + 4) * 0.0722 / 256) /
                                   255);
                }
                return true;
            default:
                return false;
            }
        default:
            return false;
        }
    }

    // The pk24RGB rules, applied to the row read as colours.
    void FromColours(uint8_t* Dst, int y) const {
        const int W = FWidth;
        switch (FTo) {
        case pk1g:
            for (int x = 0; x < W; ++x) {
                const int Grey = GreyOf(FLine[size_t(x)]);
                const bool White =
                    FOneBitMethod == 0 ? Grey / 4 > Bayer[x & 7][y & 7] : Grey >= FThreshold;
                if (White) SetWhite(Dst, x);
            }
            break;
        case pk8p:
            for (int x = 0; x < W; ++x)
                Dst[x] = FQuantizer ? uint8_t(FQuantizer->MapColor(FLine[size_t(x)])) : 0;
            break;
        case pk8g:
            for (int x = 0; x < W; ++x) Dst[x] = GreyOf(FLine[size_t(x)]);
            break;
        case pkGrey16:
            for (int x = 0; x < W; ++x) Store16(Dst + 2 * x, Grey16Of(FLine[size_t(x)]));
            break;
        case pk24RGB:
            std::memcpy(Dst, FLine.data(), size_t(W) * 3);
            break;
        case pk32f:
            for (int x = 0; x < W; ++x) StoreFloat(Dst + 4 * x, FractionOf(FLine[size_t(x)]));
            break;
        case pkCMYK:
            for (int x = 0; x < W; ++x) {
                const TCMYKPixel q = RGBToCMYK(FLine[size_t(x)]);
                uint8_t* p = Dst + 4 * x;
                p[0] = q.c, p[1] = q.m, p[2] = q.y, p[3] = q.k;
            }
            break;
        case pkRGB48:
            for (int x = 0; x < W; ++x) {
                const TRGBPixel c = FLine[size_t(x)];
                StoreRGB48(Dst + 6 * x, c.r * 257u, c.g * 257u, c.b * 257u);
            }
            break;
        case pkCIELab:
            for (int x = 0; x < W; ++x) {
                const TLabPixel q = RGBToLab(FLine[size_t(x)]);
                uint8_t* p = Dst + 3 * x;
                p[0] = q.L, p[1] = uint8_t(q.a), p[2] = uint8_t(q.b);
            }
            break;
        case pkNoFormat:
            break;
        }
    }

    TPixelKind FFrom, FTo;
    int FWidth;
    uint8_t FOneBitMethod;
    int FThreshold = 0;
    const TQuantizer* FQuantizer;
    std::vector<TRGBPixel> FPalette;
    std::vector<TRGBPixel> FLine;
};

} // namespace

void TPicture::ConvertTo(TPixelKind Kind) {
    if (!IsValidPixelKind(Kind) || Kind == pkNoFormat || Kind == PixelKind()) return;
    if (FLocation == stTBitmap) {
        ConvertInBitmap(Kind);
        return;
    }
    if (IsEmpty()) return;
    // A palette for the colour kinds comes from the quantizer, which reads a pk24RGB picture.
    const TPixelKind From = PixelKind();
    if (Kind == pk8p && (From == pkCMYK || From == pkRGB48 || From == pkCIELab)) {
        ConvertTo(pk24RGB);
        if (PixelKind() != pk24RGB) return;
    }

    const int W = Width(), H = Height();
    TPicture Target;
    Target.MemoryThreshold = MemoryThreshold;
    Target.FLocation = FLocation;
    Target.SetRowAlignment(FRowAlignment);
    Target.OneBitMethod = OneBitMethod;
    if (!Target.Define(W, H, Kind)) return; // no memory: the picture stays as it was

    std::unique_ptr<TQuantizer> Quantizer;
    if (Kind == pk8p) {
        if (PixelKind() == pk1g) {
            Target.FPalette[0] = MakeRGB(0, 0, 0);
            Target.FPalette[1] = MakeRGB(255, 255, 255);
        } else if (PixelKind() == pk24RGB) {
            Quantizer = std::make_unique<TQuantizer>(*this, QuantizeColors);
            const std::vector<TRGBPixel>& Palette = Quantizer->Palette();
            std::copy(Palette.begin(), Palette.end(), Target.FPalette.begin());
        } else {
            for (int i = 0; i < 256; ++i)
                Target.FPalette[size_t(i)] = MakeRGB(uint8_t(i), uint8_t(i), uint8_t(i));
        }
    }

    {
        TModeScope ReadOnly(*this, 1);
        TModeScope WriteOnly(Target, 2);
        TRowConverter Converter(*this, Kind, Quantizer.get());
        const int TargetRowLength = Target.RowLength();
        for (int y = 0; y < H; ++y)
            Converter.Convert(RowPointer(y), Target.RowPointer(y), TargetRowLength, y);
    }

    std::unique_ptr<TPicture> Alpha = std::move(FAlpha);
    const bool Opaque = FAlphaAllOpaque;
    TakeFrom(Target);
    FAlpha = std::move(Alpha);
    FAlphaAllOpaque = Opaque;
}

// In a canvas bitmap only 1 -> 24 bits, 24 -> 1 bit and 24 -> 8-bit grey exist; the bitmap
// object stays the same (a drawing surface may hold it), only its format and pixels change.
// Other kinds are left alone: the next query reads the kind from the bitmap again.
void TPicture::ConvertInBitmap(TPixelKind Kind) {
    if (!FBitmap) return;
    TBitmap& Bitmap = *FBitmap;
    const TPixelKind From = PixelKind();
    const int W = Bitmap.Width(), H = Bitmap.Height();
    if (W <= 0 || H <= 0) {
        if (Kind == pk1g) {
            Bitmap.SetFormat(1);
            Bitmap.ColorTable = {MakeRGB(0, 0, 0), MakeRGB(255, 255, 255)};
        } else if (Kind == pk24RGB) {
            Bitmap.SetFormat(24);
            Bitmap.ColorTable.clear();
        }
    } else if (From == pk1g && Kind == pk24RGB) {
        const TBitmap Old = Bitmap;
        Bitmap.SetFormat(24);
        Bitmap.ColorTable.clear();
        std::vector<TRGBPixel> Line(static_cast<size_t>(W));
        for (int y = 0; y < H; ++y) {
            RowToRGB(Old.ScanLine(y), pk1g, nullptr, 0, W, Line.data());
            std::memcpy(Bitmap.ScanLine(y), Line.data(), size_t(W) * 3);
        }
    } else if (From == pk24RGB && (Kind == pk1g || Kind == pk8g)) {
        TPicture Work;
        Work.MemoryThreshold = std::numeric_limits<int64_t>::max();
        Work.FLocation = stInMemory;
        Work.OneBitMethod = OneBitMethod;
        if (!Work.Define(W, H, pk24RGB)) return;
        for (int y = 0; y < H; ++y)
            std::memcpy(Work.RowPointer(y), Bitmap.ScanLine(y), size_t(W) * 3);
        Work.ConvertTo(Kind);
        if (Work.PixelKind() != Kind) return;
        Bitmap.SetFormat(Kind == pk1g ? 1 : 8);
        if (Kind == pk1g) {
            Bitmap.ColorTable = {MakeRGB(0, 0, 0), MakeRGB(255, 255, 255)};
        } else {
            Bitmap.ColorTable.resize(256);
            for (int i = 0; i < 256; ++i)
                Bitmap.ColorTable[size_t(i)] = MakeRGB(uint8_t(i), uint8_t(i), uint8_t(i));
        }
        const size_t Bytes = size_t(std::min(Bitmap.BytesPerLine(), Work.RowLength()));
        for (int y = 0; y < H; ++y) std::memcpy(Bitmap.ScanLine(y), Work.RowPointer(y), Bytes);
    }
    SyncWithBitmap();
}

} // namespace korvo
