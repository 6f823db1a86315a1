// TQtTextSurface on the offscreen platform: sizes at 96 dpi, font matching, real Chinese glyphs.
#include "app/qt/qt_text_surface.h"

#include "support/picture_builders.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include <cstdlib>

namespace korvo {
namespace {

// Dark pixels of a picture's rows as a string of '#' and '.', to compare glyph shapes.
std::string Shape(TPicture& p) {
    std::string s;
    // Rows are read top to bottom and each row left to right, so two pictures of the same size
    // give strings that compare cell by cell; a grey below 128 counts as dark.
    for (int y = 0; y < p.Height(); ++y)
        for (int x = 0; x < p.Width(); ++x) s += GreyOf(p.PixelAsRGB(x, y)) < 128 ? '#' : '.';
    return s;
}

TEST(QtTextSurfaceTest, SizesFollowPointsAt96DpiAndArialHasItsMetrics) {
    // At 96 dpi a point is 96/72 = 4/3 pixels: 9 points give 12 pixels and 12 points give 16.
    EXPECT_EQ(PointsToPixels(9), 12);
    EXPECT_EQ(PointsToPixels(12), 16);
    TQtTextSurface Surface;
    TFontSpec Arial;
    Surface.SetFont(Arial);
    QFont Font("Arial");
    Font.setPixelSize(12);
    EXPECT_EQ(QFontInfo(Font).family(), "Liberation Sans"); // metric-compatible with Arial
    // Arial's "A" advances 1366/2048 em: 8 pixels at 12 pixels; "ABC" 24.67, rounded.
    EXPECT_EQ(Surface.TextWidth("A"), 8);
    EXPECT_EQ(Surface.TextWidth("ABC"), 25);
    EXPECT_GT(Surface.TextHeight("A"), 12);
    // 18 points is 18 × 4/3 = 24 pixels, so the width must equal Liberation Sans set to 24 pixels
    // directly.
    Arial.Size = 18;
    Surface.SetFont(Arial);
    EXPECT_EQ(Surface.TextWidth("A"), QFontMetrics([] {
                                          QFont f("Liberation Sans");
                                          f.setPixelSize(24);
                                          return f;
                                      }())
                                          .horizontalAdvance("A"));
}

TEST(QtTextSurfaceTest, DrawsIntoEveryKindWithItsCellBackground) {
    for (TPixelKind Kind : {pk24RGB, pk1g, pk8g}) {
        SCOPED_TRACE(PixelKindName(Kind));
        TQtTextSurface Surface;
        TFontSpec Font;
        Font.Size = 24;
        Font.Color = RGBToColor(0, 0, 0);
        // Antialiasing is off, so glyph pixels are drawn solid black and the grey threshold in
        // Shape can count them.
        Font.Antialias = false;
        Surface.SetFont(Font);
        TPicture p;
        p.Define(60, 40, Kind);
        // The whole 60×40 picture is filled white first, so any dark pixel counted afterwards can
        // only come from the black glyph.
        Surface.FillRect(p, 0, 0, 59, 39, RGBToColor(255, 255, 255));
        EXPECT_EQ(p.PixelAsRGB(30, 20), MakeRGB(255, 255, 255));
        Surface.TextOut(p, 2, 2, "H", RGBToColor(255, 255, 255));
        EXPECT_EQ(p.Width(), 60);
        EXPECT_EQ(p.PixelKind(), Kind);
        const std::string s = Shape(p);
        EXPECT_GT(std::count(s.begin(), s.end(), '#'), 20);
        // The corner lies outside the glyph, so it must stay white after the text is drawn over
        // its white cell background.
        EXPECT_EQ(p.PixelAsRGB(59, 39), MakeRGB(255, 255, 255));
    }
}

TEST(QtTextSurfaceTest, ChineseTextHasRealGlyphs) {
    TQtTextSurface Surface;
    TFontSpec Font;
    Font.Size = 24;
    Font.Antialias = false;
    Surface.SetFont(Font);
    std::string Shapes[2];
    const char* Texts[2] = {"水", "印"};
    for (int i = 0; i < 2; ++i) {
        TPicture p;
        // Each picture is sized to the text's measured width and height, so the glyph is drawn
        // from (0, 0) and fills it.
        p.Define(Surface.TextWidth(Texts[i]), Surface.TextHeight(Texts[i]), pk24RGB);
        Surface.TextOut(p, 0, 0, Texts[i], RGBToColor(255, 255, 255));
        Shapes[i] = Shape(p);
        EXPECT_GT(std::count(Shapes[i].begin(), Shapes[i].end(), '#'), 30);
    }
    // A missing glyph would be drawn as the same empty box for both characters.
    EXPECT_NE(Shapes[0], Shapes[1]);
}

} // namespace
} // namespace korvo

int main(int argc, char** argv) {
    // The final 0 keeps any QT_QPA_PLATFORM already set; otherwise the tests run offscreen and
    // need no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication App(argc, argv);
    // QGuiApplication takes argc by reference and removes the options it knows, so Google Test
    // only parses what is left.
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
