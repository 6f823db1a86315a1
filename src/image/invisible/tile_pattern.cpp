// The keyed tile layout.
#include "image/invisible/tile_pattern.h"

#include <numeric>

namespace korvo::invisible {

namespace {

// SplitMix64: a small generator whose every output is a good hash of its counter.
uint64_t SplitMix(uint64_t& State) {
    uint64_t z = (State += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace

uint64_t KeySeed(std::string_view Key) {
    uint64_t Hash = 14695981039346656037ull;
    for (const unsigned char c : Key) Hash = (Hash ^ c) * 1099511628211ull;
    return SplitMix(Hash);
}

TTileLayout::TTileLayout(uint64_t Seed) {
    constexpr int Cells = TileCells * TileCells;
    uint64_t State = Seed;
    // A keyed shuffle of the cells: the first PayloadCells carry the coded bits in turn, so each
    // bit's cells are spread over the tile; the others carry the sync pattern.
    std::vector<int> Order(Cells);
    std::iota(Order.begin(), Order.end(), 0);
    for (int i = Cells - 1; i > 0; --i)
        std::swap(Order[size_t(i)], Order[size_t(SplitMix(State) % uint64_t(i + 1))]);
    FCellBit.assign(Cells, -1);
    for (int i = 0; i < PayloadCells; ++i)
        FCellBit[size_t(Order[size_t(i)])] = int16_t(i % CodedBits);
    FCellSign.resize(Cells);
    for (int i = 0; i < Cells; ++i) FCellSign[size_t(i)] = (SplitMix(State) & 1) ? 1 : -1;
}

std::vector<float> TTileLayout::Render(const std::vector<uint8_t>* Coded) const {
    std::vector<float> Tile(size_t(TileSize) * TileSize);
    for (int cy = 0; cy < TileCells; ++cy)
        for (int cx = 0; cx < TileCells; ++cx) {
            const size_t Cell = size_t(cy * TileCells + cx);
            const int Bit = FCellBit[Cell];
            float Chip = FCellSign[Cell];
            if (Bit >= 0) Chip = Coded ? ((*Coded)[size_t(Bit)] ? Chip : -Chip) : 0.0f;
            for (int y = 0; y < CellSize; ++y)
                for (int x = 0; x < CellSize; ++x)
                    Tile[size_t((cy * CellSize + y) * TileSize + cx * CellSize + x)] = Chip;
        }
    SmoothTile(Tile);
    return Tile;
}

void SmoothTile(std::vector<float>& Tile) {
    std::vector<float> Out(Tile.size());
    const auto At = [&](const std::vector<float>& t, int x, int y) {
        return t[size_t(((y + TileSize) % TileSize) * TileSize + (x + TileSize) % TileSize)];
    };
    for (int y = 0; y < TileSize; ++y)
        for (int x = 0; x < TileSize; ++x)
            Out[size_t(y * TileSize + x)] =
                0.25f * At(Tile, x - 1, y) + 0.5f * At(Tile, x, y) + 0.25f * At(Tile, x + 1, y);
    for (int y = 0; y < TileSize; ++y)
        for (int x = 0; x < TileSize; ++x)
            Tile[size_t(y * TileSize + x)] =
                0.25f * At(Out, x, y - 1) + 0.5f * At(Out, x, y) + 0.25f * At(Out, x, y + 1);
}

} // namespace korvo::invisible
