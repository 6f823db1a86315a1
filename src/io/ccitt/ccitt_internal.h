// Changing-element lists shared by the fax encoder and decoder. A row is described by
// the positions where its colour changes (changes at even indexes turn to black, odd ones
// to white), in non-decreasing order: the encoder's lists are strictly increasing, the
// decoder keeps zero-length runs as coded. The list ends with ChangeSentinels copies of
// the row width so that lookups past the last change need no bounds tests.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvo::ccitt {

inline constexpr size_t ChangeSentinels = 3;

/// Widest row the coders take, which keeps every position (and sums of them) in int32.
inline constexpr uint32_t MaxFaxWidth = uint32_t(1) << 28;

/// Appends the sentinels that close a change list.
inline void CloseChanges(uint32_t Width, std::vector<int32_t>& Changes) {
    for (size_t i = 0; i < ChangeSentinels; ++i) Changes.push_back(static_cast<int32_t>(Width));
}

/// The change list of an all-white row (the reference before a group 4 strip's first row).
inline void SetWhiteChanges(uint32_t Width, std::vector<int32_t>& Changes) {
    Changes.clear();
    CloseChanges(Width, Changes);
}

/// Change list of a packed row (1 = black, MSB = leftmost), bits past Width ignored.
inline void FindChanges(const uint8_t* Row, uint32_t Width, std::vector<int32_t>& Changes) {
    Changes.clear();
    const size_t Bytes = (static_cast<size_t>(Width) + 7) / 8;
    uint8_t Flip = 0; // 0xFF while the current colour is black
    for (size_t i = 0; i < Bytes; ++i) {
        uint8_t Mask = 0xFF;
        if (i + 1 == Bytes && (Width & 7) != 0)
            Mask = static_cast<uint8_t>(0xFF << (8 - (Width & 7)));
        // Bits that differ from the current colour; the first of them is the next change.
        auto Diff = static_cast<uint8_t>((Row[i] ^ Flip) & Mask);
        while (Diff != 0) {
            const int Lead = std::countl_zero(Diff);
            Changes.push_back(static_cast<int32_t>(i * 8 + static_cast<size_t>(Lead)));
            Flip = static_cast<uint8_t>(~Flip);
            Diff = static_cast<uint8_t>(~Diff & (0xFF >> (Lead + 1)) & Mask);
        }
    }
    CloseChanges(Width, Changes);
}

/// Index of b1 in a reference change list: the first change right of a0 that turns to the
/// colour opposite Colour (0 white, 1 black). Start is any earlier answer (or 0); a0 must
/// be below the row width.
inline size_t FindB1(const std::vector<int32_t>& Ref, size_t Start, int32_t a0, int Colour) {
    size_t k = Start;
    while (k > 0 && Ref[k - 1] > a0) --k;
    while (Ref[k] <= a0) ++k;
    // Changes at even indexes turn to black, odd ones to white.
    if (static_cast<int>(k & 1) != Colour) ++k;
    return k;
}

} // namespace korvo::ccitt
