// Placement of the current layer at one of nine anchors over layer 0, and the opacity
// percentage shown beside the track bar.
#pragma once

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

/// floor(Position x 100 / 255) followed by "%": 0 -> "0%", 128 -> "50%", 255 -> "100%".
/// Positions outside 0..255 are limited to it.
std::string PercentText(int Position);

} // namespace korvo
