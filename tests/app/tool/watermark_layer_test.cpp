// The watermark text layer: GBK measuring, the picture's size, where lines are drawn, and the
// transparent background keeping a white text.
#include "app/tool/watermark_layer.h"

#include "image/effects.h"
#include "support/picture_builders.h"
#include "tool_doubles.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvo {
namespace {

using test::FakeTextSurface;

TEST(WatermarkLayerTest, LinesAndGbkLengths) {
    EXPECT_EQ(GbkLength("ABC"), 3);
    EXPECT_EQ(GbkLength("水印"), 4);
    EXPECT_EQ(GbkLength("水印 A"), 6);
    EXPECT_EQ(GbkLength("\xF0\x9F\x98\x80"), 2); // no GBK form: counted as one wide glyph
    EXPECT_EQ(GbkLength("a\xFF"), 2);            // a stray byte counts one

    using TLines = std::vector<std::string>;
    EXPECT_EQ(SplitLines(""), TLines{});
    EXPECT_EQ(SplitLines("AB\r\nCDEF"), (TLines{"AB", "CDEF"}));
    EXPECT_EQ(SplitLines("AB\n"), (TLines{"AB", ""}));
    EXPECT_EQ(SplitLines("A\rB\n\nC"), (TLines{"A", "B", "", "C"}));
    EXPECT_EQ(TrimText(" \r\n AB\nCD \n\n"), "AB\nCD");
    EXPECT_EQ(TrimText(" \n "), "");
}

TEST(WatermarkLayerTest, SizeAndDrawPositions) {
    const int wA = FakeTextSurface::Advance, hA = PointsToPixels(9) + 2;
    struct TCase {
        const char* Text;
        int Width, Height;
        std::vector<int> DrawnAt; // y of each drawn line
    } Cases[] = {
        {"ABC", 3 * wA, hA, {0}},
        {"水印", 4 * wA, hA, {0}},
        {"AB\nCDEF", 4 * wA, 3 * hA, {0, hA}},
        // A trailing empty line is measured (one more line) but trimmed before drawing.
        {"ABC\n", 3 * wA, 3 * hA, {0}},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Text);
        TLayerView View;
        View.Picture().Define(200, 100, pk24RGB);
        FakeTextSurface Surface;
        const int Index = AddWatermarkLayer(View, Surface, SplitLines(c.Text),
                                            SplitLines(TrimText(c.Text)), TWatermarkStyle());
        EXPECT_EQ(Index, 1);
        EXPECT_EQ(View.CurrentLayerIndex(), 1);
        const TLayer& Layer = View.GetLayer(1);
        EXPECT_EQ(Layer.Picture->Width(), c.Width);
        EXPECT_EQ(Layer.Picture->Height(), c.Height);
        EXPECT_EQ(Layer.Left, 0);
        EXPECT_EQ(Layer.Top, 0);
        EXPECT_EQ(Layer.Opacity, 255);
        ASSERT_EQ(Surface.Texts.size(), c.DrawnAt.size());
        for (size_t i = 0; i < c.DrawnAt.size(); ++i) {
            EXPECT_EQ(Surface.Texts[i].x, 0);
            EXPECT_EQ(Surface.Texts[i].y, c.DrawnAt[i]);
        }
        EXPECT_EQ(Surface.Fonts.back().Name, "Arial");
        EXPECT_EQ(Surface.Fonts.back().Size, 9);
    }
}

TEST(WatermarkLayerTest, BackgroundColoursAndKey) {
    // Transparent background with a white font: the text is drawn in (255, 255, 250) and
    // survives the key, the white fill becomes transparent.
    {
        TLayerView View;
        View.Picture().Define(200, 100, pk24RGB);
        FakeTextSurface Surface;
        TWatermarkStyle Style;
        Style.TransparentBackground = true;
        Style.BackgroundColor = RGBToColor(255, 255, 0); // ignored when transparent
        Style.Font.Color = 16777215;
        AddWatermarkLayer(View, Surface, {"AB"}, {"AB"}, Style);
        TPicture& Mark = *View.GetLayer(1).Picture;
        ASSERT_EQ(Surface.Texts.size(), 1u);
        EXPECT_EQ(Surface.Texts[0].Color, RGBToColor(255, 255, 250));
        EXPECT_FALSE(Surface.Fonts.back().Antialias);
        ASSERT_TRUE(Mark.HasAlphaPlane());
        TPicture& Alpha = *Mark.AlphaPlane();
        EXPECT_EQ(Alpha.RowPointer(0)[0], 255);                          // text
        EXPECT_EQ(Alpha.RowPointer(0)[FakeTextSurface::Advance - 1], 0); // gap between glyphs
        EXPECT_EQ(test::GetRGB(Mark, 0, 0), (TRGBPixel{250, 255, 255}));
    }
    // Opaque yellow background: the fill is yellow, no alpha appears.
    {
        TLayerView View;
        View.Picture().Define(200, 100, pk24RGB);
        FakeTextSurface Surface;
        TWatermarkStyle Style;
        Style.BackgroundColor = RGBToColor(255, 255, 0);
        AddWatermarkLayer(View, Surface, {"AB"}, {"AB"}, Style);
        TPicture& Mark = *View.GetLayer(1).Picture;
        EXPECT_FALSE(Mark.HasAlphaPlane() && !Mark.AlphaAllOpaque());
        EXPECT_EQ(test::GetRGB(Mark, FakeTextSurface::Advance - 1, 0), (TRGBPixel{0, 255, 255}));
        EXPECT_EQ(test::GetRGB(Mark, 0, 0), (TRGBPixel{0, 0, 0}));
    }
    // An outer glow grows the picture by the shadow margin.
    {
        TLayerView View;
        View.Picture().Define(200, 100, pk24RGB);
        FakeTextSurface Surface;
        TWatermarkStyle Style;
        Style.TransparentBackground = true;
        Style.OuterGlow = true;
        AddWatermarkLayer(View, Surface, {"AB"}, {"AB"}, Style);
        const int Margin = int(ShadowMargin(1, 2, 2));
        EXPECT_EQ(View.GetLayer(1).Picture->Width(), 2 * FakeTextSurface::Advance + Margin);
    }
}

// Drawn at a factor: the letters at the factor's size, alpha from the glyphs, and the outer
// glow's reach and offset grown by the factor too, also where the radius is so wide that the
// glow is blurred smaller and enlarged.
TEST(WatermarkLayerTest, DrawnAtAFactorScalesLettersAndGlows) {
    struct TCase {
        double Factor;
        int Range, Offset;
    } Cases[] = {{1, 1, 2}, {4, 2, 1}, {10, 5, 2}};
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Factor);
        FakeTextSurface Surface;
        TWatermarkStyle Style;
        Style.TransparentBackground = true;
        Style.Font.Color = RGBToColor(255, 0, 0);
        Style.OuterGlow = true;
        Style.OuterRange = c.Range, Style.OuterLeft = c.Offset, Style.OuterTop = c.Offset;
        Style.OuterColor = RGBToColor(0, 0, 255);
        TPicture Out;
        ASSERT_TRUE(DrawWatermarkAt(Surface, {"AB"}, Style, c.Factor, Out));
        const int Px = int(std::lround(12 * c.Factor)), Adv = std::max(2, Px / 2);
        const int Offset = int(std::lround(c.Offset * c.Factor));
        const int m = int(ShadowMargin(c.Range * c.Factor, Offset, Offset)), h = m / 2;
        ASSERT_EQ(Out.Width(), 2 * Adv + m);
        ASSERT_EQ(Out.Height(), Px + 2 + m);
        ASSERT_TRUE(Out.HasAlphaPlane());
        TPicture& Alpha = *Out.AlphaPlane();
        // Inside a letter: the text colour, opaque; between the letters the glow shows.
        const int Mid = h + (Px + 2) / 2;
        EXPECT_EQ(Alpha.RowPointer(Mid)[h + 1], 255);
        EXPECT_EQ(test::GetRGB(Out, h + 1, Mid), (TRGBPixel{0, 0, 255}));
        EXPECT_EQ(test::GetRGB(Out, h + Adv - 1, Mid).r, 0);
        // The glow reaches about 1.5 radii beyond the text's right edge, past its offset.
        int Reach = 0;
        for (int x = h + 2 * Adv - 2; x < Out.Width(); ++x)
            if (Alpha.RowPointer(Mid)[x] >= 16) Reach = x - (h + 2 * Adv - 2);
        const double Sigma = c.Range * c.Factor;
        EXPECT_GE(Reach, Offset + 0.9 * Sigma);
        EXPECT_LE(Reach, Offset + 2.2 * Sigma + 1);
        // Shifted down: the glow is stronger just below the text than just above it.
        EXPECT_LT(Alpha.RowPointer(h - 1)[h + 1], Alpha.RowPointer(h + Px + 2)[h + 1]);
    }
    // Past the size limits: refused with the reason.
    FakeTextSurface Surface;
    TPicture Out;
    std::string Problem;
    EXPECT_FALSE(DrawWatermarkAt(Surface, {"ABCDEFGH"}, TWatermarkStyle{}, 2000, Out, &Problem));
    EXPECT_NE(Problem.find("larger than"), std::string::npos);
}

} // namespace
} // namespace korvo
