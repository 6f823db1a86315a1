// Turning pictures upright by the orientation tag of EXIF and TIFF files.
#include "image/orientation.h"

#include "support/picture_builders.h"

#include <gtest/gtest.h>

namespace korvo {
namespace {

// A 3 x 2 picture whose pixels carry their own coordinates; each orientation must show the
// stored pixel the EXIF standard puts at each corner.
TEST(Orientation, EveryOrientationMapsCorners) {
    const int W = 3, H = 2;
    auto Make = [&] {
        auto p = test::MakePicture(pk24RGB, W, H, test::TPattern::Zero);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) test::SetRGB(*p, x, y, MakeRGB(uint8_t(x), uint8_t(y), 9));
        return p;
    };
    // Stored pixel (x, y) shown at the top-left and top-right corners after the turn.
    const struct {
        int Orientation, TopLeftX, TopLeftY, TopRightX, TopRightY;
    } Cases[] = {
        {1, 0, 0, 2, 0}, {2, 2, 0, 0, 0}, {3, 2, 1, 0, 1}, {4, 0, 1, 2, 1},
        {5, 0, 0, 0, 1}, {6, 0, 1, 0, 0}, {7, 2, 1, 2, 0}, {8, 2, 0, 2, 1},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.Orientation);
        auto p = Make();
        ASSERT_TRUE(ApplyOrientation(*p, c.Orientation));
        const bool Swap = c.Orientation >= 5;
        ASSERT_EQ(p->Width(), Swap ? H : W);
        ASSERT_EQ(p->Height(), Swap ? W : H);
        const TRGBPixel TL = test::GetRGB(*p, 0, 0), TR = test::GetRGB(*p, p->Width() - 1, 0);
        EXPECT_EQ(TL.r, c.TopLeftX);
        EXPECT_EQ(TL.g, c.TopLeftY);
        EXPECT_EQ(TR.r, c.TopRightX);
        EXPECT_EQ(TR.g, c.TopRightY);
    }
}

TEST(Orientation, OneBitPixelsAndAlphaTurnToo) {
    auto p = test::MakePicture(pk1g, 9, 3, test::TPattern::Zero);
    p->RowPointer(0)[1] = 0x80; // pixel (8, 0) white
    TPicture* Alpha = p->AlphaPlane();
    Alpha->RowPointer(2)[0] = 7;          // alpha of (0, 2)
    ASSERT_TRUE(ApplyOrientation(*p, 6)); // 90 degrees clockwise: (x, y) -> (H-1-y, x)
    ASSERT_EQ(p->Width(), 3);
    ASSERT_EQ(p->Height(), 9);
    EXPECT_EQ(p->RowPointer(8)[0], 0x20); // (8, 0) -> (2, 8)
    EXPECT_EQ(p->RowPointer(0)[0], 0x00);
    ASSERT_TRUE(p->HasAlphaPlane());
    EXPECT_EQ(p->AlphaPlane()->RowPointer(0)[0], 7); // (0, 2) -> (0, 0)
    EXPECT_EQ(p->AlphaPlane()->RowPointer(0)[1], 255);
}

} // namespace
} // namespace korvo
