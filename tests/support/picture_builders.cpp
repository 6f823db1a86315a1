// Builders for test pictures.
#include "support/picture_builders.h"

#include <cstring>
#include <vector>

namespace korvo::test {

std::unique_ptr<TPicture> MakePicture(TPixelKind Kind, int Width, int Height, TPattern Pattern) {
    auto Picture = std::make_unique<TPicture>();
    Picture->Define(Width, Height, Kind);
    // Bytes that a row's pixels fill, rounded up to a whole byte: 10 pixels at 1 bit give (10 + 7)
    // / 8 = 2. The product is taken in 64 bits so that wide pictures do not overflow, and bytes
    // past Used are left unwritten.
    const int Used = int((int64_t(Width) * BitsPerPixelOf(Kind) + 7) / 8);
    for (int y = 0; y < Height; ++y) {
        uint8_t* Row = Picture->RowPointer(y);
        for (int i = 0; i < Used; ++i)
            Row[i] = Pattern == TPattern::Zero ? 0 : uint8_t(i * 7 + y * 13);
        if (Kind == pk32f) // keep floats finite and in 0..1
            for (int x = 0; x < Width; ++x) {
                // Overwrites the gradient bytes with one float per pixel, stepping 0.0, 0.1 … 1.0
                // as x + y runs through 0 to 10 and then repeating.
                float f = float((x + y) % 11) / 10.0f;
                std::memcpy(Row + 4 * x, &f, 4);
            }
    }
    Picture->ReleaseMappedRow();
    return Picture;
}

void SetRGB(TPicture& Picture, int x, int y, TRGBPixel Colour) {
    // Copies exactly three bytes in TRGBPixel's own byte order, with no bounds check, so x and y
    // must lie inside a pk24RGB picture.
    std::memcpy(Picture.RowPointer(y) + 3 * x, &Colour, 3);
    Picture.ReleaseMappedRow();
}

TRGBPixel GetRGB(TPicture& Picture, int x, int y) {
    TRGBPixel p;
    std::memcpy(&p, Picture.RowPointer(y) + 3 * x, 3);
    return p;
}

bool SamePixels(TPicture& a, TPicture& b) {
    // Checking the kinds first lets the byte count taken from a hold for b as well.
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelKind() != b.PixelKind())
        return false;
    // Only the bytes that pixels fill are compared, so row padding never causes a mismatch.
    const size_t Used = size_t((int64_t(a.Width()) * a.BitsPerPixel() + 7) / 8);
    std::vector<uint8_t> Row(Used);
    for (int y = 0; y < a.Height(); ++y) {
        // a's row is copied out before b's row is fetched, so no pointer into a is held across the
        // call on b.
        std::memcpy(Row.data(), a.RowPointer(y), Used);
        if (std::memcmp(Row.data(), b.RowPointer(y), Used) != 0) return false;
    }
    return true;
}

} // namespace korvo::test
