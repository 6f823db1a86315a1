// Anchors and the opacity percentage.
#include "app/tool/placement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace korvo {

namespace {

// Indexed by the TAnchor value, so the order must stay that of the enum, row by row; AnchorName
// and AnchorFromName both depend on it.
constexpr std::array<std::string_view, AnchorCount> Names = {
    "top-left", "top",         "top-right", "left",        "center",
    "right",    "bottom-left", "bottom",    "bottom-right"};

// Differences of two sizes stay in the int range; C++ division truncates toward zero.
int Clamp(int64_t v) {
    // Values are limited to the int32 range rather than wrapped, so a position far off the picture
    // stays far off and keeps its sign.
    return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

} // namespace

// The anchor's value mod 3 is its column and div 3 its row, and each picks none, half or all of
// the size difference. For anCenter (4) and a 100 x 50 layer over 301 x 200: dx 201 gives Left
// 100, and dy 150 gives Top 75. A 400-wide layer gives dx -99 and Left -49.
TAnchorPosition AnchorPosition(TAnchor Anchor, int W, int H, int W0, int H0) {
    const int64_t dx = int64_t(W0) - W, dy = int64_t(H0) - H;
    const int Column = int(Anchor) % 3, Row = int(Anchor) / 3;
    const int64_t Left = Column == 0 ? 0 : Column == 1 ? dx / 2 : dx;
    const int64_t Top = Row == 0 ? 0 : Row == 1 ? dy / 2 : dy;
    return {Clamp(Left), Clamp(Top)};
}

// Both layers are measured by their effective sizes, and both coordinates are set before the one
// redraw.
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

// A value outside the nine gives an empty name, which AnchorFromName maps to no anchor.
std::string_view AnchorName(TAnchor Anchor) {
    return size_t(Anchor) < Names.size() ? Names[size_t(Anchor)] : std::string_view();
}

// The comparison is exact and case-sensitive, and the index found is the anchor's value.
std::optional<TAnchor> AnchorFromName(std::string_view Name) {
    for (size_t i = 0; i < Names.size(); ++i)
        if (Names[i] == Name) return TAnchor(i);
    return std::nullopt;
}

// A percentage is taken of ShorterEdge and then rounded half away from zero: 2.5% of 1080 is 27,
// and -1.5 pixels is -2. The result is held to ±1e9.
int TLength::Pixels(int ShorterEdge) const {
    const double v = Percent ? Value * ShorterEdge / 100 : Value;
    return int(std::clamp<double>(std::lround(v), -1e9, 1e9));
}

// %g keeps six significant digits, so 2.5 percent is written "2.5%" and 12 pixels "12".
std::string TLength::Text() const {
    char Buffer[64];
    std::snprintf(Buffer, sizeof Buffer, "%g%s", Value, Percent ? "%" : "");
    return Buffer;
}

// The percent sign is taken off the end first. After that only signs, digits and points may
// remain, which keeps out exponents, spaces, "inf" and "nan". strtod must use every character, so
// "1.2.3" and "5-" fail, and magnitudes over 1e6 are refused. "-3%" is read only with
// AllowNegative, and "%" alone is left empty and fails.
std::optional<TLength> ParseLength(std::string_view Text, bool AllowNegative) {
    TLength Length;
    if (!Text.empty() && Text.back() == '%') {
        Length.Percent = true;
        Text.remove_suffix(1);
    }
    const std::string Number(Text);
    if (Number.empty() || Number.find_first_not_of("+-0123456789.") != std::string::npos)
        return std::nullopt;
    char* End = nullptr;
    Length.Value = std::strtod(Number.c_str(), &End);
    if (End != Number.c_str() + Number.size() || !std::isfinite(Length.Value) ||
        (!AllowNegative && Length.Value < 0) || std::fabs(Length.Value) > 1e6)
        return std::nullopt;
    return Length;
}

// The zero on a centred axis keeps Margin's unit. For anTop (column 1, row 0) and "5%", OffsetX is
// 0% and OffsetY 5%; anCenter gets 0 on both.
void SetMargin(TPlacement& Placement, const TLength& Margin) {
    const int Column = int(Placement.Anchor) % 3, Row = int(Placement.Anchor) / 3;
    Placement.OffsetX = Column == 1 ? TLength{0, Margin.Percent} : Margin;
    Placement.OffsetY = Row == 1 ? TLength{0, Margin.Percent} : Margin;
}

namespace {

// The position on one axis of a picture Size long for a mark Mark long: Side 0 the near
// edge, 1 the centre, 2 the far edge; Offset as TPlacement says.
int64_t AxisPosition(int Side, int64_t Size, int64_t Mark, int64_t Offset) {
    // Size 1000, Mark 200, Offset 30 give 30 at the near edge, (800 / 2) + 30 = 430 at the centre,
    // and 1000 - 200 - 30 = 770 at the far edge. The centre's halving truncates toward zero when
    // the mark is the larger.
    if (Side == 0) return Offset;
    if (Side == 1) return (Size - Mark) / 2 + Offset;
    return Size - Mark - Offset;
}

// Steps of a grid that covers 0..Size with copies Mark long, Step apart, one at Start.
std::vector<int64_t> GridStarts(int64_t Start, int64_t Step, int64_t Mark, int64_t Size) {
    // The first copy that reaches into the picture: Start + k Step + Mark > 0 for the least k.
    const int64_t Need = -Mark - Start; // k Step must exceed this
    // k is the least integer with k Step > Need, found by dividing non-negative numbers only. For
    // Start 500, Step 300, Mark 200 and Size 1000: Need is -700 and k = -(699 / 300) = -2, so the
    // starts are -100, 200, 500 and 800, and the copy at -100 ends at 100, inside the picture.
    // Step must be positive.
    const int64_t k = Need >= 0 ? Need / Step + 1 : -((-Need - 1) / Step);
    std::vector<int64_t> Starts;
    // Every copy that starts before Size reaches into the picture; the first start at or past Size
    // ends the row.
    for (int64_t p = Start + k * Step; p < Size; p += Step) Starts.push_back(p);
    return Starts;
}

} // namespace

// Offsets and the gap are turned into pixels of this picture's shorter edge, so a percentage
// scales with each picture.
std::vector<TAnchorPosition> MarkPositions(const TPlacement& Placement, int MarkW, int MarkH, int W,
                                           int H) {
    const int Shorter = std::min(W, H);
    const int Column = int(Placement.Anchor) % 3, Row = int(Placement.Anchor) / 3;
    const int64_t Left = AxisPosition(Column, W, MarkW, Placement.OffsetX.Pixels(Shorter));
    const int64_t Top = AxisPosition(Row, H, MarkH, Placement.OffsetY.Pixels(Shorter));
    if (!Placement.TileGap) return {{Clamp(Left), Clamp(Top)}};
    // The grid runs through the anchored copy; rows alternate by half a step.
    const int64_t Gap = std::max(0, Placement.TileGap->Pixels(Shorter));
    const int64_t StepX = std::max<int64_t>(1, MarkW + Gap),
                  StepY = std::max<int64_t>(1, MarkH + Gap);
    std::vector<TAnchorPosition> Positions;
    const std::vector<int64_t> Rows = GridStarts(Top, StepY, MarkH, H);
    for (const int64_t y : Rows) {
        // Rows are numbered from the anchored copy's row and are negative above it. In C++ -1 % 2
        // is -1, so the != 0 test shifts odd rows on both sides and never the anchored row; with
        // StepX 300 the shift is 150.
        const int64_t RowIndex = (y - Top) / StepY;
        const int64_t Shift = (RowIndex % 2 != 0) ? StepX / 2 : 0;
        // Each row's grid is worked out again from its shifted start, so shifted rows still cover
        // the width from the left edge.
        for (const int64_t x : GridStarts(Left + Shift, StepX, MarkW, W))
            Positions.push_back({Clamp(x), Clamp(y)});
    }
    return Positions;
}

// The mark's centre picks a third of the picture on each axis. For W 900, Left 700, MarkW 100: the
// centre is 750 and 2250 >= 1800, so the far edge. The offset is 900 - 100 - 700 = 100 pixels,
// which on a 600-pixel shorter edge is round(1666.67) / 100 = 16.67%, and Pixels(600) gives 100
// again.
void PlaceAt(TPlacement& Placement, int Left, int Top, int MarkW, int MarkH, int W, int H) {
    // The nearest of the nine anchor positions, each axis on its own.
    const auto Side = [](int64_t Position, int64_t Mark, int64_t Size) {
        const int64_t Centre = Position + Mark / 2;
        return Centre * 3 < Size ? 0 : Centre * 3 < 2 * Size ? 1 : 2;
    };
    const int Column = Side(Left, MarkW, W), Row = Side(Top, MarkH, H);
    // Row times 3 plus column is the enum's order.
    Placement.Anchor = TAnchor(Row * 3 + Column);
    // At least 1, so an empty picture divides by 1.
    const double Shorter = std::max(1, std::min(W, H));
    const auto Offset = [&](int Side, int64_t Position, int64_t Mark, int64_t Size) {
        const int64_t Pixels = Side == 0   ? Position
                               : Side == 1 ? Position - (Size - Mark) / 2
                                           : Size - Mark - Position;
        // Hundredths of a percent: fine enough to land within a pixel on any picture.
        return TLength{std::round(Pixels * 10000.0 / Shorter) / 100, true};
    };
    Placement.OffsetX = Offset(Column, Left, MarkW, W);
    Placement.OffsetY = Offset(Row, Top, MarkH, H);
}

// Anything but "fixed" is relative, and the margins may be negative. The scale's number is taken
// as a percentage with or without its sign; it must be above 0 and is capped at MaxScalePercent.
// An angle with a percent sign is ignored, and any other angle is held to -90..90. An empty tile
// setting means no tiling, and one that cannot be read or is negative also gives none.
TPlacement PlacementFromSettings(const TSettings& Settings) {
    TPlacement p;
    p.Mode = Settings.LayoutPlace == "fixed" ? pmFixed : pmRelative;
    p.Anchor = AnchorFromName(Settings.LayoutAnchor).value_or(anCenter);
    p.OffsetX = ParseLength(Settings.LayoutMarginX, true).value_or(TLength{0, true});
    p.OffsetY = ParseLength(Settings.LayoutMarginY, true).value_or(TLength{0, true});
    if (const auto Scale = ParseLength(Settings.LayoutScale); Scale && Scale->Value > 0)
        p.ScalePercent = std::min(Scale->Value, MaxScalePercent);
    if (const auto Angle = ParseLength(Settings.LayoutAngle, true); Angle && !Angle->Percent)
        p.Angle = std::clamp(Angle->Value, -90.0, 90.0);
    if (!Settings.LayoutTile.empty()) p.TileGap = ParseLength(Settings.LayoutTile);
    return p;
}

// A scale of 0 is stored empty, which PlacementFromSettings reads back as 0. The angle is stored
// as a plain number, since a percent angle would be ignored on reading.
void StorePlacement(const TPlacement& Placement, TSettings& Settings) {
    Settings.LayoutPlace = Placement.Mode == pmFixed ? "fixed" : "relative";
    Settings.LayoutAnchor = std::string(AnchorName(Placement.Anchor));
    Settings.LayoutMarginX = Placement.OffsetX.Text();
    Settings.LayoutMarginY = Placement.OffsetY.Text();
    Settings.LayoutScale =
        Placement.ScalePercent > 0 ? TLength{Placement.ScalePercent, true}.Text() : "";
    Settings.LayoutAngle = TLength{Placement.Angle, false}.Text();
    Settings.LayoutTile = Placement.TileGap ? Placement.TileGap->Text() : "";
}

// The clamp comes first, so the product is at most 25500.
std::string PercentText(int Position) {
    return std::to_string(std::clamp(Position, 0, 255) * 100 / 255) + "%";
}

} // namespace korvo
