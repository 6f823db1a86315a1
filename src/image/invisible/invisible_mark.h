// The invisible mark: a 32-bit ID hidden in a picture's luminance, which survives lossy
// re-encoding, resizing, cropping and a small turn, and its detector.
#pragma once

#include "image/picture.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace korvo {

/// The pixel kinds whose luminance the mark is read from and written to.
constexpr bool CanCarryInvisibleMark(TPixelKind Kind) {
    return Kind == pk24RGB || Kind == pk8g;
}

/// How an embedding went.
struct TInvisibleEmbedding {
    bool Done = false;
    std::string Problem; ///< why not, when not Done
    /// The peak signal-to-noise ratio of the marked picture against the picture before, in
    /// decibels (infinite when nothing changed).
    double Psnr = 0;
};

/// Marks Picture (pk24RGB or pk8g; any size of at least 16 x 16) with Id (1..4294967295)
/// under Key (empty: the default key). The mark is a keyed pattern tiled over the picture's
/// luminance, stronger where the picture is busy and faint on flat areas, added equally to
/// every colour channel. Rows are visited one at a time, so pictures kept in a temporary
/// file are marked in place. Nothing changes when Done is false.
TInvisibleEmbedding EmbedInvisibleMark(TPicture& Picture, uint32_t Id, std::string_view Key);

/// What the detector found.
struct TInvisibleDetection {
    bool Found = false; ///< a mark made with the key was read and its check passed
    uint32_t Id = 0;    ///< the ID when Found, else 0
    /// How clearly the mark was read, 0 to 1: for a found mark the share of coded bits that
    /// agree with the ID read, rescaled so that 0 is chance and 1 all of them; without a mark,
    /// 0.
    double Confidence = 0;
    /// The sync pattern's peak in standard deviations of the correlation (the detector's
    /// statistic), and the geometry it was found at: the size of the picture relative to the
    /// one marked, after normalising both, and the turn in degrees (counter-clockwise).
    double SyncScore = 0, Scale = 0, Angle = 0;
};

/// The shorter edge a picture needs for detection: a reader that can decode at a reduced
/// size (JPEG's 1/2 to 1/8 scaling) may stop at the smallest size whose shorter edge is at
/// least this.
constexpr int InvisibleDetectionEdge = 512;

/// Looks for a mark made with Key (empty: the default key) in Picture (pk24RGB or pk8g; other
/// kinds and pictures under 16 x 16 are reported as not marked).
TInvisibleDetection DetectInvisibleMark(TPicture& Picture, std::string_view Key);

} // namespace korvo
