// Anchor arithmetic, placing the current layer, and the opacity percentage.
#include "app/tool/placement.h"

#include <gtest/gtest.h>

namespace korvo {
namespace {

TEST(PlacementTest, AnchorPositionsTruncateTowardZero) {
    struct TCase {
        TAnchor Anchor;
        int W, H, W0, H0;
        TAnchorPosition Expected;
    } Cases[] = {
        {anCenter, 120, 31, 800, 600, {340, 284}},
        {anBottomRight, 120, 31, 800, 600, {680, 569}},
        {anCenter, 121, 30, 800, 600, {339, 285}},
        {anCenter, 803, 30, 800, 600, {-1, 285}}, // -3 div 2 is -1, not -2
        {anRight, 803, 30, 800, 600, {-3, 285}},
        {anTopLeft, 803, 900, 800, 600, {0, 0}},
        {anTop, 120, 31, 800, 600, {340, 0}},
        {anTopRight, 120, 31, 800, 600, {680, 0}},
        {anLeft, 120, 31, 800, 600, {0, 284}},
        {anBottomLeft, 120, 31, 800, 600, {0, 569}},
        {anBottom, 120, 31, 800, 600, {340, 569}},
        {anBottomRight, 0, 0, 2147483647, 1, {2147483647, 1}},
        {anBottomRight, 2147483647, 2147483647, -2147483647 - 1, 0, {-2147483647 - 1, -2147483647}},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(std::string(AnchorName(c.Anchor)) + " " + std::to_string(c.W) + "x" +
                     std::to_string(c.H));
        EXPECT_EQ(AnchorPosition(c.Anchor, c.W, c.H, c.W0, c.H0), c.Expected);
    }
}

TEST(PlacementTest, PlaceUsesEffectiveSizesAndAnchorNamesRoundTrip) {
    TLayerView View;
    View.Picture().Define(800, 600, pk24RGB);
    View.AddLayer();
    View.Picture().Define(100, 20, pk24RGB);
    View.CurrentLayer().DisplayWidth = 120; // shown wider than its picture
    View.CurrentLayer().DisplayHeight = 31;
    PlaceCurrentLayer(View, anCenter);
    EXPECT_EQ(View.CurrentLayer().Left, 340);
    EXPECT_EQ(View.CurrentLayer().Top, 284);

    View.SetCurrentLayer(0); // layer 0 against itself stays at the origin
    PlaceCurrentLayer(View, anBottomRight);
    EXPECT_EQ(View.GetLayer(0).Left, 0);
    EXPECT_EQ(View.GetLayer(0).Top, 0);

    for (int i = 0; i < AnchorCount; ++i)
        EXPECT_EQ(AnchorFromName(AnchorName(TAnchor(i))), TAnchor(i));
    EXPECT_FALSE(AnchorFromName("middle"));
}

// Per-picture placement: with no margin it is the anchor table itself; a margin keeps the mark
// that far from the edges it is anchored to, in pixels or in percent of the shorter edge.
TEST(PlacementTest, MarkPositionsFollowEachPicturesOwnSize) {
    struct TCase {
        TAnchor Anchor;
        const char* Margin;
        int MarkW, MarkH, W, H;
        TAnchorPosition Expected;
    } Cases[] = {
        {anCenter, "0", 120, 31, 800, 600, {340, 284}},
        {anBottomRight, "0", 120, 31, 800, 600, {680, 569}},
        {anBottomRight, "3%", 120, 31, 800, 600, {662, 551}}, // 3 % of 600 is 18
        {anBottomRight, "3%", 120, 31, 600, 800, {462, 751}}, // portrait: still 18
        {anTopLeft, "10", 120, 31, 800, 600, {10, 10}},
        {anTop, "10", 120, 31, 800, 600, {340, 10}},          // centred across
        {anRight, "2.5%", 120, 31, 4000, 3000, {3805, 1484}}, // 75 px, centred down
        {anBottomLeft, "0", 803, 30, 800, 600, {0, 570}},
        {anCenter, "50", 803, 30, 800, 600, {-1, 285}}, // no margin on centred axes
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(std::string(AnchorName(c.Anchor)) + " " + c.Margin);
        TPlacement p;
        p.Anchor = c.Anchor;
        SetMargin(p, *ParseLength(c.Margin));
        const auto Positions = MarkPositions(p, c.MarkW, c.MarkH, c.W, c.H);
        ASSERT_EQ(Positions.size(), 1u);
        EXPECT_EQ(Positions[0], c.Expected);
        if (std::string(c.Margin) == "0") {
            EXPECT_EQ(Positions[0], AnchorPosition(c.Anchor, c.MarkW, c.MarkH, c.W, c.H));
        }
    }
}

TEST(PlacementTest, DraggedMarksKeepTheirSpotAndTilesCoverThePicture) {
    // Dropped anywhere, the mark is stored against its nearest anchor and comes back to the
    // same pixel on the same picture, and to the same relative spot on a larger one.
    for (const auto& [Left, Top] : {std::pair{30, 40}, {600, 500}, {350, 10}, {-20, 300}}) {
        TPlacement p;
        PlaceAt(p, Left, Top, 100, 40, 800, 600);
        SCOPED_TRACE(std::string(AnchorName(p.Anchor)));
        EXPECT_EQ(MarkPositions(p, 100, 40, 800, 600)[0], (TAnchorPosition{Left, Top}));
        const TAnchorPosition Twice = MarkPositions(p, 200, 80, 1600, 1200)[0];
        EXPECT_NEAR(Twice.Left, 2 * Left, 2);
        EXPECT_NEAR(Twice.Top, 2 * Top, 2);
    }
    TPlacement p;
    PlaceAt(p, 690, 550, 100, 40, 800, 600);
    EXPECT_EQ(p.Anchor, anBottomRight);
    EXPECT_EQ(p.OffsetX.Text(), "1.67%");
    EXPECT_EQ(p.OffsetY.Text(), "1.67%");

    // A tiled mark: copies on a grid that covers every corner, odd rows shifted half a step.
    p = TPlacement{};
    p.TileGap = TLength{20, false};
    const auto Copies = MarkPositions(p, 100, 40, 800, 600);
    const auto Covered = [&](int x, int y) {
        for (const TAnchorPosition& c : Copies)
            if (x >= c.Left && x < c.Left + 100 && y >= c.Top && y < c.Top + 40) return true;
        return false;
    };
    int Hits = 0;
    for (int y = 0; y < 600; y += 60) // every row band meets a copy
        for (int x = 0; x < 800; x += 120) Hits += Covered(x, y) || Covered(x, y + 20);
    EXPECT_GT(Hits, 30);
    for (const auto& [x, y] : {std::pair{0, 0}, {799, 0}, {0, 599}, {799, 599}})
        EXPECT_TRUE(Covered(x, y) || Covered(x, y - 30) || Covered(x - 60, y)) << x << "," << y;
    for (const TAnchorPosition& c : Copies) {
        EXPECT_GT(c.Left + 100, 0);
        EXPECT_LT(c.Left, 800);
    }
    EXPECT_EQ(Copies.size(), MarkPositions(p, 100, 40, 800, 600).size());
}

TEST(PlacementTest, LengthsAndSettingsRoundTrip) {
    EXPECT_EQ(ParseLength("12"), (TLength{12, false}));
    EXPECT_EQ(ParseLength("2.5%"), (TLength{2.5, true}));
    EXPECT_EQ(ParseLength("-3%", true), (TLength{-3, true}));
    for (const char* Bad : {"", "%", "-3", "3px", "1e3", "nan", "1%%"})
        EXPECT_FALSE(ParseLength(Bad)) << Bad;
    EXPECT_EQ((TLength{3, true}).Pixels(1000), 30);
    EXPECT_EQ((TLength{7, false}).Pixels(1000), 7);

    TPlacement p;
    p.Mode = pmFixed, p.Anchor = anBottomLeft, p.ScalePercent = 25, p.Angle = -30;
    p.OffsetX = {3, true}, p.OffsetY = {12, false}, p.TileGap = TLength{5, true};
    TSettings s;
    StorePlacement(p, s);
    EXPECT_EQ(PlacementFromSettings(s), p);
    // Values that cannot be read keep the defaults; a file without the section is the default.
    s.LayoutAnchor = "middle", s.LayoutScale = "lots", s.LayoutAngle = "400";
    const TPlacement Read = PlacementFromSettings(s);
    EXPECT_EQ(Read.Anchor, anCenter);
    EXPECT_EQ(Read.ScalePercent, 0);
    EXPECT_EQ(Read.Angle, 90);
    EXPECT_EQ(PlacementFromSettings(TSettings{}), TPlacement{});
}

TEST(PlacementTest, PercentTextFloors) {
    const std::pair<int, const char*> Cases[] = {{0, "0%"},     {1, "0%"},    {3, "1%"},
                                                 {128, "50%"},  {200, "78%"}, {254, "99%"},
                                                 {255, "100%"}, {-5, "0%"},   {999, "100%"}};
    for (const auto& [Position, Text] : Cases) EXPECT_EQ(PercentText(Position), Text) << Position;
}

} // namespace
} // namespace korvo
