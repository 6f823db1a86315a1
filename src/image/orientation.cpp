// Turning a picture upright as the orientation tag of EXIF and TIFF files says.
#include "image/orientation.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

namespace korvo {

namespace {

/// One plane (the pixels or the alpha plane) gathered into a packed buffer, one byte a pixel
/// for 1-bit pictures, so that any source pixel can be reached whatever the storage.
struct TPlane {
    int Width = 0, Height = 0;
    size_t PixelBytes = 0; // 0: 1 bit a pixel
    std::vector<uint8_t> Data;
};

TPlane Gather(TPicture& Picture) {
    TPlane Plane;
    Plane.Width = Picture.Width();
    Plane.Height = Picture.Height();
    Plane.PixelBytes = size_t(Picture.BitsPerPixel() / 8);
    const size_t Step = Plane.PixelBytes ? Plane.PixelBytes : 1;
    const size_t RowBytes = size_t(Plane.Width) * Step;
    Plane.Data.resize(RowBytes * size_t(Plane.Height));
    for (int y = 0; y < Plane.Height; ++y) {
        const uint8_t* Row = Picture.RowPointer(y);
        uint8_t* Out = Plane.Data.data() + RowBytes * size_t(y);
        if (Plane.PixelBytes) {
            std::memcpy(Out, Row, RowBytes);
        } else {
            for (int x = 0; x < Plane.Width; ++x) Out[x] = (Row[x >> 3] >> (7 - (x & 7))) & 1;
        }
    }
    Picture.ReleaseMappedRow();
    return Plane;
}

} // namespace

void StoredPixelOf(int Orientation, int W, int H, int x, int y, int& sx, int& sy) {
    switch (Orientation) {
    case 2:
        sx = W - 1 - x;
        sy = y;
        break;
    case 3:
        sx = W - 1 - x;
        sy = H - 1 - y;
        break;
    case 4:
        sx = x;
        sy = H - 1 - y;
        break;
    case 5:
        sx = y;
        sy = x;
        break;
    case 6:
        sx = y;
        sy = H - 1 - x;
        break;
    case 7:
        sx = W - 1 - y;
        sy = H - 1 - x;
        break;
    case 8:
        sx = W - 1 - y;
        sy = x;
        break;
    default:
        sx = x;
        sy = y;
        break;
    }
}

namespace {

/// Writes the turned plane into Picture, which already has the turned size and kind. Rows are
/// done in bands: for each x, the band's pixels come from neighbouring source pixels, so the
/// source is read in short runs instead of one pixel a source row (a quarter turn).
void Scatter(const TPlane& Plane, int Orientation, TPicture& Picture) {
    constexpr int Band = 16;
    const int DW = Picture.Width(), DH = Picture.Height();
    const size_t Step = Plane.PixelBytes ? Plane.PixelBytes : 1;
    const size_t RowBytes = size_t(Plane.Width) * Step;
    const int RowLength = Picture.RowLength();
    auto OffsetOf = [&](int x, int y) {
        int sx, sy;
        StoredPixelOf(Orientation, Plane.Width, Plane.Height, x, y, sx, sy);
        return ptrdiff_t(RowBytes * size_t(sy) + Step * size_t(sx));
    };
    // Moving one pixel along a turned row, or one row down, moves the source by a fixed step.
    const ptrdiff_t Along = OffsetOf(DW > 1 ? 1 : 0, 0) - OffsetOf(0, 0);
    const ptrdiff_t Down = OffsetOf(0, DH > 1 ? 1 : 0) - OffsetOf(0, 0);
    uint8_t* Rows[Band];
    for (int y0 = 0; y0 < DH; y0 += Band) {
        const int n = std::min(Band, DH - y0);
        for (int j = 0; j < n; ++j) {
            Rows[j] = Picture.PinRow(y0 + j);
            std::memset(Rows[j], 0, size_t(RowLength));
        }
        const ptrdiff_t Start = OffsetOf(0, y0);
        for (int x = 0; x < DW; ++x) {
            const uint8_t* In = Plane.Data.data() + (Start + Along * x);
            for (int j = 0; j < n; ++j, In += Down) {
                if (Plane.PixelBytes == 3) {
                    std::memcpy(Rows[j] + 3 * size_t(x), In, 3);
                } else if (Plane.PixelBytes) {
                    std::memcpy(Rows[j] + Step * size_t(x), In, Step);
                } else if (*In) {
                    Rows[j][x >> 3] |= uint8_t(0x80 >> (x & 7));
                }
                if (j + 1 == n) break; // no step past the band's last source pixel
            }
        }
        for (int j = 0; j < n; ++j) Picture.UnpinRow(y0 + j);
    }
    Picture.ReleaseMappedRow();
}

} // namespace

bool ApplyOrientation(TPicture& Picture, int Orientation) {
    if (Orientation < 2 || Orientation > 8 || Picture.IsEmpty()) return true;
    try {
        const TPixelKind Kind = Picture.PixelKind();
        const TPlane Pixels = Gather(Picture);
        TPlane Alpha;
        const bool HasAlpha = Picture.HasAlphaPlane();
        if (HasAlpha) Alpha = Gather(*Picture.AlphaPlane());
        std::vector<TRGBPixel> Palette;
        for (int i = 0; i < Picture.PaletteCount(); ++i) Palette.push_back(Picture.PaletteEntry(i));

        const bool Swap = OrientationSwapsSides(Orientation);
        const int DW = Swap ? Pixels.Height : Pixels.Width;
        const int DH = Swap ? Pixels.Width : Pixels.Height;
        if (!Picture.Define(DW, DH, Kind) || Picture.IsEmpty()) return false;
        for (size_t i = 0; i < Palette.size(); ++i) Picture.SetPaletteEntry(int(i), Palette[i]);
        Scatter(Pixels, Orientation, Picture);
        if (HasAlpha) {
            TPicture* Plane = Picture.AlphaPlane();
            if (Plane && Plane->Width() == DW && Plane->Height() == DH) {
                Scatter(Alpha, Orientation, *Plane);
                Plane->RecheckOpaque();
            }
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace korvo
