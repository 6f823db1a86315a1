// PictureToRGBA: expands any pixel kind to RGBA rows.
#include "io/rgba_dump.h"

#include "image/pixel_helpers.h"
#include "image/pixel_rows.h"

namespace korvo {

// The header's contract is kept here by converting one row at a time, so the only extra memory
// besides the result is a single row of RGB pixels.
std::vector<uint8_t> PictureToRGBA(TPicture& Picture, bool ZeroTransparent) {
    if (Picture.IsEmpty()) return {};
    const int Width = Picture.Width(), Height = Picture.Height();
    const TPixelKind Kind = Picture.PixelKind();
    const std::array<TRGBPixel, 256> Palette = PaletteOf(Picture);
    TPicture* Alpha = Picture.HasAlphaPlane() ? Picture.AlphaPlane() : nullptr;

    std::vector<uint8_t> Out(size_t(Width) * size_t(Height) * 4);
    // One scratch row of Width converted pixels is reused for every y.
    std::vector<TRGBPixel> Row(static_cast<size_t>(Width));
    for (int y = 0; y < Height; ++y) {
        RowToRGB(Picture.RowPointer(y), Kind, Palette.data(), 0, Width, Row.data());
        const uint8_t* a = Alpha ? Alpha->RowPointer(y) : nullptr;
        // Output rows are packed with no padding, so row y starts at byte y * Width * 4; with
        // Width 3, row 1 starts at byte 12.
        uint8_t* o = Out.data() + size_t(y) * size_t(Width) * 4;
        for (int x = 0; x < Width; ++x, o += 4) {
            const uint8_t A = a ? a[x] : 255;
            const bool Clear = ZeroTransparent && A == 0;
            o[0] = Clear ? 0 : Row[size_t(x)].r;
            o[1] = Clear ? 0 : Row[size_t(x)].g;
            o[2] = Clear ? 0 : Row[size_t(x)].b;
            o[3] = A;
        }
    }
    // This is called once after the loop rather than per row, for the picture and then for its
    // alpha plane.
    Picture.ReleaseMappedRow();
    if (Alpha) Alpha->ReleaseMappedRow();
    return Out;
}

} // namespace korvo
