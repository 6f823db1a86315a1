// Laying a mark out and stamping it: the stamp draws exactly what merging the mark as a layer
// draws, and the transparent parts of a turned mark are skipped.
#include "app/tool/mark.h"

#include "image/draw_scaled.h"
#include "support/picture_builders.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvo {
namespace {

// A 37 x 23 mark of varied colours whose alpha runs from 0 to 255 across and down.
std::shared_ptr<TPicture> SoftMark() {
    auto Mark = std::shared_ptr<TPicture>(test::MakePicture(pk24RGB, 37, 23));
    TPicture& Alpha = *Mark->AlphaPlane();
    for (int y = 0; y < 23; ++y) {
        for (int x = 0; x < 37; ++x) Alpha.RowPointer(y)[x] = uint8_t((x * 7 + y * 11) % 256);
        Alpha.ReleaseMappedRow();
    }
    Alpha.RecheckOpaque();
    return Mark;
}

TEST(MarkTest, StampingDrawsWhatTheLayerMergeDraws) {
    const struct {
        int Opacity;
        bool UseAlpha, Opaque;
    } Cases[] = {{255, true, false},  {130, true, false}, {255, false, false},
                 {130, false, false}, {255, true, true},  {0, true, false}};
    for (const auto& c : Cases) {
        SCOPED_TRACE(std::to_string(c.Opacity) + (c.UseAlpha ? " alpha" : "") +
                     (c.Opaque ? " opaque" : ""));
        TMark Mark{SoftMark(), c.Opacity};
        if (c.Opaque) Mark.Picture->AlphaPlane()->FillAll(255);
        if (c.Opaque) Mark.Picture->AlphaPlane()->RecheckOpaque();
        TPlacement p;
        p.TileGap = TLength{3, false}; // copies cut by every edge
        const TMarkLayout Layout = LayOutMark(Mark, p, 100, 70);
        ASSERT_GT(Layout.Positions.size(), 6u);

        auto Stamped = test::MakePicture(pk24RGB, 100, 70);
        auto Merged = test::MakePicture(pk24RGB, 100, 70);
        StampMark(Layout, *Stamped, c.UseAlpha);
        for (const TAnchorPosition& At : Layout.Positions) {
            TDrawRequest R;
            R.SrcW = R.DstW = 37, R.SrcH = R.DstH = 23;
            R.DstX = At.Left, R.DstY = At.Top;
            R.Opacity = c.Opacity;
            R.UseAlpha = c.UseAlpha;
            DrawScaled(*Layout.Picture, *Merged, R);
        }
        EXPECT_TRUE(test::SamePixels(*Stamped, *Merged));
    }
}

TEST(MarkTest, LayoutsScaleTurnAndSkipTransparentCorners) {
    TMark Mark{SoftMark(), 255};
    Mark.Picture->AlphaPlane()->FillAll(255);
    Mark.Picture->AlphaPlane()->RecheckOpaque();
    TPlacement p;
    p.ScalePercent = 50;
    p.Angle = 45;
    TMarkLayouts Layouts(Mark, p);
    const TMarkLayout& L = Layouts.For(300, 200); // 100 wide before turning
    ASSERT_TRUE(L.Picture);
    EXPECT_NEAR(L.Picture->Width(), (100 + 62) * 0.7071, 2); // 100 x 62 turned by 45 degrees
    ASSERT_EQ(L.Spans.size(), size_t(L.Picture->Height()));
    const auto [First, Last] = L.Spans.front();
    EXPECT_GT(First, 0); // the top row holds only the corner of the turned mark
    EXPECT_LT(Last - First, L.Picture->Width() / 2);
    EXPECT_EQ(&Layouts.For(300, 200), &Layouts.For(300, 200)); // kept for the size
}

// A mark that can be drawn at its final size is drawn there (and only turned afterwards); when
// it cannot, or nothing scales it, the picture is resampled as before.
TEST(MarkTest, ScaledMarksAreDrawnAtTheirSize) {
    struct TCase {
        double Scale, Angle;
        bool Draws;
        int Calls, W, H; // the layout picture's size
    } Cases[] = {
        {50, 0, true, 1, 100, 62},  // drawn at 100 / 37 of its size
        {50, 90, true, 1, 62, 100}, // then turned
        {50, 0, false, 1, 100, 62}, // drawing refused: resampled
        {0, 0, true, 0, 37, 23},    // not scaled: never drawn afresh
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(testing::Message() << c.Scale << " " << c.Angle << " " << c.Draws);
        TMark Mark{SoftMark(), 255};
        std::vector<double> Factors;
        Mark.DrawAt = [&](double Factor, TPicture& Out) {
            Factors.push_back(Factor);
            if (!c.Draws) return false;
            Out.Define(int(std::lround(37 * Factor)), int(std::lround(23 * Factor)), pk24RGB);
            Out.FillAll(RGBToColor(0, 255, 0));
            Out.AlphaPlane()->FillAll(255);
            return true;
        };
        TPlacement p;
        p.ScalePercent = c.Scale, p.Angle = c.Angle;
        const TMarkLayout L = LayOutMark(Mark, p, 300, 200);
        ASSERT_TRUE(L.Picture);
        ASSERT_EQ(Factors.size(), size_t(c.Calls));
        if (c.Calls) {
            EXPECT_DOUBLE_EQ(Factors[0], 100.0 / 37);
        }
        EXPECT_NEAR(L.Picture->Width(), c.W, 1);
        EXPECT_NEAR(L.Picture->Height(), c.H, 1);
        const TRGBPixel Centre =
            test::GetRGB(*L.Picture, L.Picture->Width() / 2, L.Picture->Height() / 2);
        EXPECT_EQ(Centre == (TRGBPixel{0, 255, 0}), c.Draws && c.Calls);
    }
}

} // namespace
} // namespace korvo
