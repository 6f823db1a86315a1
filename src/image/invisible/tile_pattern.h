// The tile of the invisible mark: a square of TileSize x TileSize pixels of the normalised
// picture, divided into cells of CellSize x CellSize; each cell carries one chip (+1 or -1) of
// either the sync pattern, the same for every ID, or a coded payload bit. Which cell carries
// what, and the chips' signs, come from the key.
#pragma once

#include "image/invisible/payload_code.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace korvo::invisible {

/// The shorter edge of the normalised picture the mark lives in, in pixels.
constexpr int GridSize = 512;
/// The tile's edge in normalised pixels (a power of two: the detector's transforms need it).
constexpr int TileSize = 64;
/// A cell's edge in normalised pixels, and cells on a tile's edge.
constexpr int CellSize = 2;
constexpr int TileCells = TileSize / CellSize;
/// Cells that carry each coded bit in one tile; the rest carry the sync pattern.
constexpr int CellsPerBit = 4;
constexpr int PayloadCells = CodedBits * CellsPerBit;
constexpr int SyncCells = TileCells * TileCells - PayloadCells;
static_assert(SyncCells > 0);

/// The key the mark is made with when the user gives none.
constexpr std::string_view DefaultKey = "korvo-watermark";

/// A 64-bit number from the key's text (FNV-1a, then mixed): everything keyed starts here.
uint64_t KeySeed(std::string_view Key);

/// The keyed layout of the tile.
class TTileLayout {
public:
    explicit TTileLayout(uint64_t Seed);

    /// Per cell (row by row): -1 for a sync cell, else the coded bit it carries.
    const std::vector<int16_t>& CellBit() const { return FCellBit; }
    /// Per cell: the chip's sign (+1 or -1), which multiplies the sync value or the bit's
    /// +1 (bit 1) or -1 (bit 0).
    const std::vector<int8_t>& CellSign() const { return FCellSign; }

    /// The tile of chips (TileSize x TileSize, row by row), each cell's chip spread over its
    /// pixels and smoothed (cyclically) so that little of it lies where JPEG quantises most.
    /// With Coded (CodedBits values 0 or 1) the payload cells carry them; without, only the
    /// sync cells are drawn and payload cells are 0.
    std::vector<float> Render(const std::vector<uint8_t>* Coded) const;

private:
    std::vector<int16_t> FCellBit;
    std::vector<int8_t> FCellSign;
};

/// Smooths a cyclic TileSize x TileSize tile in place with the kernel [1 2 1] / 4 on each axis:
/// the shape every chip is given.
void SmoothTile(std::vector<float>& Tile);

} // namespace korvo::invisible
