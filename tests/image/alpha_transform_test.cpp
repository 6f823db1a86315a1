// Resizing and turning pictures with alpha: sizes, direction, and colour that never bleeds
// out of transparent pixels.
#include "image/alpha_transform.h"

#include "support/picture_builders.h"

#include <gtest/gtest.h>

namespace korvo {
namespace {

using test::GetRGB;
using test::SetRGB;

uint8_t AlphaOf(TPicture& p, int x, int y) {
    const uint8_t v = p.AlphaPlane()->RowPointer(y)[x];
    p.AlphaPlane()->ReleaseMappedRow();
    return v;
}

// A W x H picture: transparent white everywhere but an opaque red block at x0..x1, y0..y1.
void RedBlock(TPicture& p, int W, int H, int x0, int y0, int x1, int y1) {
    p.Define(W, H, pk24RGB);
    p.FillAll(RGBToColor(255, 255, 255));
    TPicture& Alpha = *p.AlphaPlane();
    Alpha.FillAll(0);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            SetRGB(p, x, y, MakeRGB(255, 0, 0));
            Alpha.RowPointer(y)[x] = 255;
            Alpha.ReleaseMappedRow();
        }
    Alpha.RecheckOpaque();
}

TEST(AlphaTransformTest, ResamplingKeepsEdgesInTheMarksOwnColour) {
    TPicture Mark, Scaled;
    RedBlock(Mark, 40, 20, 10, 5, 29, 14);
    for (const auto& [W, H] : {std::pair{20, 10}, {100, 50}, {7, 3}}) {
        SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H));
        ASSERT_TRUE(ResampleWithAlpha(Mark, Scaled, W, H));
        ASSERT_EQ(Scaled.Width(), W);
        ASSERT_EQ(Scaled.Height(), H);
        ASSERT_TRUE(Scaled.HasAlphaPlane());
        int Partial = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const uint8_t a = AlphaOf(Scaled, x, y);
                if (a == 0) continue;
                Partial += a < 255;
                // No white from the transparent surroundings creeps into the edges.
                const TRGBPixel c = GetRGB(Scaled, x, y);
                EXPECT_GE(c.r, 250) << x << "," << y;
                EXPECT_LE(c.g, 5) << x << "," << y;
            }
        EXPECT_GT(Partial, 0) << "the edges are soft";
        EXPECT_GE(AlphaOf(Scaled, W / 2, H / 2), 240);
        EXPECT_EQ(AlphaOf(Scaled, 0, 0), 0);
    }
    EXPECT_FALSE(ResampleWithAlpha(Mark, Scaled, 0, 5));
}

TEST(AlphaTransformTest, TurningIsCounterClockwiseAndSizedToTheTurnedBox) {
    // An opaque 40 x 10 bar with a red block at its right end.
    TPicture Bar, Turned;
    Bar.Define(40, 10, pk24RGB);
    Bar.FillAll(RGBToColor(0, 0, 255));
    for (int y = 0; y < 10; ++y)
        for (int x = 30; x < 40; ++x) SetRGB(Bar, x, y, MakeRGB(255, 0, 0));

    ASSERT_TRUE(RotateWithAlpha(Bar, Turned, 90));
    ASSERT_EQ(Turned.Width(), 10);
    ASSERT_EQ(Turned.Height(), 40);
    // Counter-clockwise as seen: the right end is now at the top.
    EXPECT_EQ(GetRGB(Turned, 5, 3).r, 255);
    EXPECT_EQ(GetRGB(Turned, 5, 36).b, 255);
    EXPECT_EQ(AlphaOf(Turned, 5, 20), 255);

    ASSERT_TRUE(RotateWithAlpha(Bar, Turned, 30));
    int W = 0, H = 0;
    RotatedSize(40, 10, 30, W, H);
    EXPECT_EQ(Turned.Width(), W);
    EXPECT_EQ(Turned.Height(), H);
    EXPECT_EQ(W, 40);                              // 40 cos 30 + 10 sin 30 = 39.6
    EXPECT_EQ(H, 29);                              // 40 sin 30 + 10 cos 30 = 28.7
    EXPECT_EQ(AlphaOf(Turned, 0, 0), 0);           // the corners are transparent
    EXPECT_EQ(AlphaOf(Turned, W / 2, H / 2), 255); // the middle is the bar
    EXPECT_EQ(GetRGB(Turned, W - 6, 5).r, 255);    // the red end rose to the upper right

    ASSERT_TRUE(RotateWithAlpha(Bar, Turned, 0));
    EXPECT_TRUE(test::SamePixels(Bar, Turned));
}

} // namespace
} // namespace korvo
