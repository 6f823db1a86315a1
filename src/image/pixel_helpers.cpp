// Questions about a picture's pixels shared by the writers and the quantizer.
#include "image/pixel_helpers.h"

#include "image/pixel_rows.h"

#include <algorithm>

namespace korvo {

// Writes back any row already mapped while the picture is still in its own mode, and only then
// switches modes. This order lets that row follow the picture's usual write rules.
TReadOnlyRows::TReadOnlyRows(TPicture& Picture)
    : FPicture(Picture), FSavedMode(Picture.RowAccessMode) {
    FPicture.ReleaseMappedRow();
    FPicture.RowAccessMode = 1;
}

// Drops the row mapped during the read-only scan before the saved mode returns, so that row is
// released under read-only mode and is never written out.
TReadOnlyRows::~TReadOnlyRows() {
    FPicture.ReleaseMappedRow();
    FPicture.RowAccessMode = FSavedMode;
}

// Entries at or past PaletteCount stay black. With 256 entries, any pixel byte is a valid index.
std::array<TRGBPixel, 256> PaletteOf(const TPicture& Picture) {
    std::array<TRGBPixel, 256> Palette{};
    if (Picture.PixelKind() == pk8p)
        for (int i = 0; i < 256 && i < Picture.PaletteCount(); ++i)
            Palette[size_t(i)] = Picture.PaletteEntry(i);
    return Palette;
}

// Each pixel runs a linear search of the colours found so far. For example, with Limit 2 and
// colours A, B, C, the scan returns right after C is added, holding three colours.
std::vector<TRGBPixel> DistinctColours(TPicture& Picture, size_t Limit) {
    std::vector<TRGBPixel> Found;
    const int W = Picture.Width(), H = Picture.Height();
    const auto Palette = PaletteOf(Picture);
    // Clamping to zero keeps a negative width from becoming a huge unsigned size.
    std::vector<TRGBPixel> Line(static_cast<size_t>(std::max(W, 0)));
    TReadOnlyRows Rows(Picture);
    for (int y = 0; y < H; ++y) {
        RowToRGB(Rows.Row(y), Picture.PixelKind(), Palette.data(), 0, W, Line.data());
        for (const TRGBPixel& c : Line) {
            if (std::find(Found.begin(), Found.end(), c) != Found.end()) continue;
            Found.push_back(c);
            if (Found.size() > Limit) return Found;
        }
    }
    return Found;
}

bool IsGreyPicture(TPicture& Picture) {
    const TPixelKind Kind = Picture.PixelKind();
    if (Kind == pk1g || Kind == pk8g || Kind == pkGrey16) return true;
    if (Kind != pk8p && Kind != pk24RGB) return false;
    const int W = Picture.Width(), H = Picture.Height();
    const auto Palette = PaletteOf(Picture);
    TReadOnlyRows Rows(Picture);
    for (int y = 0; y < H; ++y) {
        const uint8_t* p = Rows.Row(y);
        if (Kind == pk24RGB) {
            for (int x = 0; x < W; ++x, p += 3)
                if (p[0] != p[1] || p[1] != p[2]) return false;
        } else {
            // Entries past PaletteCount read as black, which is grey, so out-of-range indexes
            // never fail the test.
            for (int x = 0; x < W; ++x) {
                const TRGBPixel c = Palette[p[x]];
                if (c.r != c.g || c.g != c.b) return false;
            }
        }
    }
    return true;
}

} // namespace korvo
