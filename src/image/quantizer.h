// TQuantizer: chooses a palette of at most N colours for one picture and maps colours to the
// indexes of that palette. Used by conversion to pk8p and by the palette writers.
#pragma once

#include "image/picture.h"
#include "image/pixel.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace korvo {

class TNeuralQuantizer;
class TBoxQuantizer;

/// Builds a palette for one picture, then maps colours to palette indexes.
///
/// The way is chosen from the picture:
///  - grey pictures (pk24RGB whose every pixel has blue = green = red, pk8p whose every palette
///    entry is grey, and every kind other than pk24RGB and pk8p): a grey ramp of N entries,
///    entry q = trunc(256 / N x q);
///  - pk24RGB with at most N distinct colours: exactly those colours, in order of first
///    appearance (rows top to bottom, pixels left to right);
///  - pk24RGB with more colours: a self-organising neural network (N >= 128, N entries) or
///    variance-based splitting of a 32 x 32 x 32 histogram (N < 128, at most N entries, each
///    channel a multiple of 8);
///  - other pk8p pictures: their first N palette entries.
///
/// All work is done by the constructor. Each colour is mapped by itself (no dithering).
/// The object keeps no reference to the picture.
class TQuantizer {
public:
    /// Builds the palette of Source for ColorCount colours (clamped to 1..256). Reads the rows
    /// through RowPointer in read-only mode, so a temp-file picture is left unchanged; the
    /// caller must not hold a RowPointer of Source across the call.
    TQuantizer(TPicture& Source, int ColorCount);
    ~TQuantizer();
    TQuantizer(const TQuantizer&) = delete;
    TQuantizer& operator=(const TQuantizer&) = delete;

    /// N: the colour count asked for, after clamping.
    int ColorCount() const { return FColorCount; }

    /// The entries produced, in palette order: N for a grey ramp or the neural network, the
    /// distinct colours for an exact palette, the boxes for box splitting (possibly fewer than
    /// N), min(N, 256) for a pk8p picture. Entries of a caller's colour map beyond these are
    /// the caller's to fill.
    const std::vector<TRGBPixel>& Palette() const { return FPalette; }

    /// True when the picture was found grey; a writer may then store a grey file type, and
    /// MapColor returns grey levels on the N-step ramp.
    bool IsGrey() const { return FGrey; }

    /// The palette index of Colour:
    ///  - exact palette: the index of that colour, -1 when the colour is not in the picture;
    ///  - grey picture: trunc(red x N / 256);
    ///  - neural network or box splitting: an index below N (the nearest neuron, or the box
    ///    that holds the colour's histogram cell, 0 for cells no box holds);
    ///  - non-grey pk8p picture: the first index of its 256-entry palette with that colour,
    ///    256 when none has it.
    /// Values outside 0..N-1 mean "not in the palette"; stored in a byte, -1 becomes 255.
    int MapColor(TRGBPixel Colour) const;

private:
    enum class TWay { None, GreyRamp, Exact, Neural, Boxes, SourcePalette };

    bool CollectExactPalette(TPicture& Source);

    int FColorCount = 256;
    bool FGrey = false;
    TWay FWay = TWay::None;
    std::vector<TRGBPixel> FPalette;
    // Exact palette: open-addressing table from a colour (24 bits) to its index.
    std::vector<int32_t> FExactKeys;
    std::vector<int16_t> FExactIndexes;
    // pk8p picture: its whole palette, searched by MapColor.
    std::vector<TRGBPixel> FSourcePalette;
    std::unique_ptr<TNeuralQuantizer> FNeural;
    std::unique_ptr<TBoxQuantizer> FBoxes;
};

} // namespace korvo
