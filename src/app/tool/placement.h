// Placement of the current layer at one of nine anchors over layer 0, and the opacity
// percentage shown beside the track bar.
#pragma once

#include "app/settings/settings.h"
#include "layers/layer_view.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvo {

/// The nine anchor buttons, row by row (radio buttons 6, 1, 9, 5, 2, 8, 4, 3, 7 of the form).
enum TAnchor : uint8_t {
    anTopLeft,
    anTop,
    anTopRight,
    anLeft,
    anCenter,
    anRight,
    anBottomLeft,
    anBottom,
    anBottomRight,
};
constexpr int AnchorCount = 9;

/// Left and Top of a W x H layer at an anchor over a W0 x H0 layer 0: centres use
/// (W0 - W) / 2 truncated toward zero; a larger layer gets negative values.
struct TAnchorPosition {
    int Left = 0, Top = 0;
    friend bool operator==(const TAnchorPosition&, const TAnchorPosition&) = default;
};
TAnchorPosition AnchorPosition(TAnchor Anchor, int W, int H, int W0, int H0);

/// Moves the current layer of View to the anchor and redraws (layer 0 against itself goes to
/// 0, 0).
void PlaceCurrentLayer(TLayerView& View, TAnchor Anchor);

/// The command-line names: "top-left", "top", "top-right", "left", "center", "right",
/// "bottom-left", "bottom", "bottom-right".
std::string_view AnchorName(TAnchor Anchor);
std::optional<TAnchor> AnchorFromName(std::string_view Name);

/// A length in pixels or in percent of a picture's shorter edge: "12", "3%", "2.5%".
struct TLength {
    double Value = 0;
    bool Percent = false;
    /// Whole pixels for a picture whose shorter edge is ShorterEdge (rounded to nearest).
    int Pixels(int ShorterEdge) const;
    /// "12" or "2.5%", as ParseLength reads it.
    std::string Text() const;
    friend bool operator==(const TLength&, const TLength&) = default;
};
/// Reads "N" (pixels) or "N%" (percent); N a decimal number, negative only when allowed.
std::optional<TLength> ParseLength(std::string_view Text, bool AllowNegative = false);

/// Relative: the mark is laid out on every picture against that picture's own size (the
/// default). Fixed: it keeps the pixel position it has over the preview picture.
enum TPlaceMode : uint8_t { pmRelative, pmFixed };

/// How a mark is laid out on each picture.
struct TPlacement {
    TPlaceMode Mode = pmRelative;
    TAnchor Anchor = anCenter;
    /// Per axis, for an anchor at an edge the mark's distance from that edge, inwards; for a
    /// centred axis its offset from the centre, right and down positive.
    TLength OffsetX{0, true}, OffsetY{0, true};
    /// The mark's width in percent of the picture's shorter edge; 0 keeps the drawn size.
    double ScalePercent = 0;
    /// Degrees the mark is turned about its centre, counter-clockwise, -90..90.
    double Angle = 0;
    /// Repeat the mark over the whole picture on a grid, this far apart; every other row
    /// is shifted by half a step.
    std::optional<TLength> TileGap;
    friend bool operator==(const TPlacement&, const TPlacement&) = default;
};

/// The largest --scale: ten times the shorter edge.
constexpr double MaxScalePercent = 1000;

/// Sets the margin: the distance from the edges on the axes where the anchor is at an edge;
/// the centred axes get no offset.
void SetMargin(TPlacement& Placement, const TLength& Margin);

/// Top-left corners of the mark's copies on a W x H picture, for a mark of MarkW x MarkH: one
/// at the anchor, or a grid covering the picture when tiled. Copies may reach past the edges.
std::vector<TAnchorPosition> MarkPositions(const TPlacement& Placement, int MarkW, int MarkH, int W,
                                           int H);

/// The anchor nearest to a mark dropped at Left, Top on a W x H picture, and the offsets (in
/// percent of the shorter edge) that put it back there: what dragging the mark stores.
void PlaceAt(TPlacement& Placement, int Left, int Top, int MarkW, int MarkH, int W, int H);

/// The placement the [layout] settings describe; a value that cannot be read keeps the
/// default. And back: the settings that describe Placement.
TPlacement PlacementFromSettings(const TSettings& Settings);
void StorePlacement(const TPlacement& Placement, TSettings& Settings);

/// floor(Position x 100 / 255) followed by "%": 0 -> "0%", 128 -> "50%", 255 -> "100%".
/// Positions outside 0..255 are limited to it.
std::string PercentText(int Position);

} // namespace korvo
