// Anchors and the opacity percentage.
#include "app/tool/placement.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace korvo {

namespace {

constexpr std::array<std::string_view, AnchorCount> Names = {
    "top-left", "top",         "top-right", "left",        "center",
    "right",    "bottom-left", "bottom",    "bottom-right"};

// Differences of two sizes stay in the int range; C++ division truncates toward zero.
int Clamp(int64_t v) {
    return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

} // namespace

TAnchorPosition AnchorPosition(TAnchor Anchor, int W, int H, int W0, int H0) {
    const int64_t dx = int64_t(W0) - W, dy = int64_t(H0) - H;
    const int Column = int(Anchor) % 3, Row = int(Anchor) / 3;
    const int64_t Left = Column == 0 ? 0 : Column == 1 ? dx / 2 : dx;
    const int64_t Top = Row == 0 ? 0 : Row == 1 ? dy / 2 : dy;
    return {Clamp(Left), Clamp(Top)};
}

void PlaceCurrentLayer(TLayerView& View, TAnchor Anchor) {
    TLayer& Layer = View.CurrentLayer();
    const TLayer& Base = View.GetLayer(0);
    const TAnchorPosition Position =
        AnchorPosition(Anchor, Layer.EffectiveWidth(), Layer.EffectiveHeight(),
                       Base.EffectiveWidth(), Base.EffectiveHeight());
    Layer.Left = Position.Left;
    Layer.Top = Position.Top;
    View.Redraw();
}

std::string_view AnchorName(TAnchor Anchor) {
    return size_t(Anchor) < Names.size() ? Names[size_t(Anchor)] : std::string_view();
}

std::optional<TAnchor> AnchorFromName(std::string_view Name) {
    for (size_t i = 0; i < Names.size(); ++i)
        if (Names[i] == Name) return TAnchor(i);
    return std::nullopt;
}

std::string PercentText(int Position) {
    return std::to_string(std::clamp(Position, 0, 255) * 100 / 255) + "%";
}

} // namespace korvo
