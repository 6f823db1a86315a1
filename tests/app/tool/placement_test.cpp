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

TEST(PlacementTest, PercentTextFloors) {
    const std::pair<int, const char*> Cases[] = {{0, "0%"},     {1, "0%"},    {3, "1%"},
                                                 {128, "50%"},  {200, "78%"}, {254, "99%"},
                                                 {255, "100%"}, {-5, "0%"},   {999, "100%"}};
    for (const auto& [Position, Text] : Cases) EXPECT_EQ(PercentText(Position), Text) << Position;
}

} // namespace
} // namespace korvo
