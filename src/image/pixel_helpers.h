// Questions about a picture's pixels that several writers and the quantizer ask: its palette,
// its distinct colours, whether it is grey; and a guard for reading rows without writing them.
#pragma once

#include "image/picture.h"
#include "image/pixel.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvo {

/// Reads the rows of a picture without writing them back: a temp-file picture is left as it
/// is and no row is written out. Writes back the row mapped before (in the picture's own mode),
/// switches to read-only mode, and on exit drops the mapped row and restores the mode. Hold no
/// RowPointer of the picture across the guard's start or end.
class TReadOnlyRows {
public:
    explicit TReadOnlyRows(TPicture& Picture);
    ~TReadOnlyRows();
    TReadOnlyRows(const TReadOnlyRows&) = delete;
    TReadOnlyRows& operator=(const TReadOnlyRows&) = delete;

    /// Row y, valid until the next Row or RowPointer call on the picture.
    const uint8_t* Row(int y) { return FPicture.RowPointer(y); }

private:
    TPicture& FPicture;
    uint8_t FSavedMode;
};

/// The 256 palette entries of a pk8p picture (as RowToRGB reads them); all black for the
/// other kinds.
std::array<TRGBPixel, 256> PaletteOf(const TPicture& Picture);

/// The distinct colours of the picture in the order first met (rows top to bottom, pixels left
/// to right), as RowToRGB reads them. The scan stops at the colour after Limit, so the result
/// holds Limit + 1 colours exactly when the picture has more than Limit.
std::vector<TRGBPixel> DistinctColours(TPicture& Picture, size_t Limit);

/// True when every pixel has equal red, green and blue: always for pk1g, pk8g and pkGrey16;
/// pk24RGB and pk8p pictures by their pixels (a pk8p picture's unused entries do not count);
/// false for the other kinds.
bool IsGreyPicture(TPicture& Picture);

} // namespace korvo
