// DrawScaled: sampling, clipping, blending rules, renderers of every kind, filtered path.
#include "image/draw_scaled.h"

#include "support/picture_builders.h"

#include <gtest/gtest.h>

namespace korvo {
namespace {

using test::GetRGB;
using test::MakePicture;
using test::SamePixels;
using test::SetRGB;

// A source whose pixel (x, y) has red x and green y, so the sampled position can be read back.
std::unique_ptr<TPicture> CoordinatePicture(int Width, int Height) {
    // Every pixel is overwritten right after creation, so red equals x and green equals y. A 10 x
    // 10 source gives values 0..9, which keeps the uint8_t casts exact, and blue stays 200 as a
    // marker that the pixel was copied unchanged.
    auto p = MakePicture(pk24RGB, Width, Height, test::TPattern::Zero);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) SetRGB(*p, x, y, MakeRGB(uint8_t(x), uint8_t(y), 200));
    return p;
}

// The request spans the whole source and scales it into the given destination rectangle. All other
// request fields keep the values a default-constructed TDrawRequest gives them.
TDrawRequest Whole(TPicture& Source, int DstX, int DstY, int DstW, int DstH) {
    TDrawRequest r;
    r.SrcW = Source.Width(), r.SrcH = Source.Height();
    r.DstX = DstX, r.DstY = DstY, r.DstW = DstW, r.DstH = DstH;
    return r;
}

TEST(DrawScaledTest, NearestNeighbourSamplesFromTheTopLeftCorner) {
    struct Case {
        int DstX, DstY, DstW, DstH; // destination rectangle of a 10 x 10 source
        int x, y;                   // destination pixel
        int SourceX, SourceY;       // expected source pixel
    } Cases[] = {
        {0, 0, 20, 20, 19, 19, 9, 9}, // enlarged by 2
        {0, 0, 20, 20, 1, 1, 0, 0},
        {0, 0, 5, 5, 3, 2, 6, 4},     // reduced by 2: column x from 2x
        {-5, -5, 20, 20, 0, 0, 2, 2}, // negative origin: from trunc(5 x 0.5) on
        {-3, 0, 10, 10, 0, 0, 3, 0},
        {25, 25, 20, 20, 29, 29, 2, 2}, // cut at the right and bottom edge
    };
    // Each case draws into a new 30 x 30 destination, so no case sees pixels left by another.
    // Trace for the reduced case: destination column 3 samples source 2 x 3 = 6 and row 2 samples
    // 4. The negative origin puts destination pixel 0 five pixels into the 20-wide image, and 5 x
    // 0.5 = 2.5 truncates to source 2. In the last case, pixel 29 is 4 pixels into a rectangle
    // that starts at 25, so it samples 4 x 0.5 = 2, and the rest of that rectangle falls outside
    // the picture.
    for (const Case& c : Cases) {
        SCOPED_TRACE(testing::Message()
                     << c.DstX << "," << c.DstY << " " << c.DstW << "x" << c.DstH);
        auto Source = CoordinatePicture(10, 10);
        TPicture Dest;
        Dest.Define(30, 30, pk24RGB);
        DrawScaled(*Source, Dest, Whole(*Source, c.DstX, c.DstY, c.DstW, c.DstH));
        EXPECT_EQ(GetRGB(Dest, c.x, c.y), MakeRGB(uint8_t(c.SourceX), uint8_t(c.SourceY), 200));
    }
}

TEST(DrawScaledTest, BlendWeightIsTheMinimumOfOpacityAndAlpha) {
    struct Case {
        int Opacity, Alpha;
        bool UseAlpha, MarkOpaque;
        TRGBPixel Expected; // white drawn over black
    } Cases[] = {
        {255, -1, true, false, MakeRGB(255, 255, 255)},  // no plane: exact copy
        {255, 255, true, false, MakeRGB(254, 254, 254)}, // plane of 255s not marked opaque
        {255, 255, true, true, MakeRGB(255, 255, 255)},  // marked opaque: copy
        {128, 200, true, false, MakeRGB(127, 127, 127)}, // a = 128
        {150, 200, true, false, MakeRGB(149, 149, 149)},
        {255, 0, true, false, MakeRGB(0, 0, 0)},
        {0, 255, true, false, MakeRGB(0, 0, 0)},
        {128, 0, false, false, MakeRGB(127, 127, 127)}, // alpha ignored
    };
    // The expectations fit 255 x a / 256 truncated, where a is the smaller of opacity and alpha.
    // With a = 128 that is 127.5, giving 127. An unmarked plane of 255s gives 254, and opacity 150
    // with alpha 200 gives 149. A weight of 0 leaves the black destination untouched.
    for (const Case& c : Cases) {
        SCOPED_TRACE(testing::Message() << "opacity " << c.Opacity << " alpha " << c.Alpha);
        TPicture Source, Dest;
        Source.Define(3, 2, pk24RGB);
        Source.FillAll(RGBToColor(255, 255, 255));
        // Alpha -1 leaves the source's alpha plane alone, so only the opacity decides.
        if (c.Alpha >= 0) {
            Source.AlphaPlane()->FillAll(c.Alpha);
            Source.AlphaPlane()->SetAlphaAllOpaque(c.MarkOpaque);
        }
        Dest.Define(3, 2, pk24RGB);
        TDrawRequest r = Whole(Source, 0, 0, 3, 2);
        r.Opacity = c.Opacity;
        // With UseAlpha false, the alpha of 0 in the last case has no effect, and opacity 128
        // alone gives 127.
        r.UseAlpha = c.UseAlpha;
        DrawScaled(Source, Dest, r);
        EXPECT_EQ(GetRGB(Dest, 2, 1), c.Expected);
    }
    // Black over white at full weight reaches black.
    TPicture Black, White;
    Black.Define(2, 2, pk24RGB);
    // The plane is marked as not all opaque, yet drawing black over white must still reach exactly
    // 0, not stop one level short.
    Black.AlphaPlane()->SetAlphaAllOpaque(false);
    White.Define(2, 2, pk24RGB);
    White.FillAll(RGBToColor(255, 255, 255));
    DrawScaled(Black, White, Whole(Black, 0, 0, 2, 2));
    EXPECT_EQ(GetRGB(White, 1, 1), MakeRGB(0, 0, 0));
}

TEST(DrawScaledTest, EverySourceKindIsDrawnAsItsColour) {
    // The loop walks the enum values from pk1g up to PixelKindCount. Each kind's reference colour
    // comes from PixelAsRGB, so the draw must agree with the picture's own conversion.
    for (int k = pk1g; k < PixelKindCount; ++k) {
        const auto Kind = TPixelKind(k);
        SCOPED_TRACE(PixelKindName(Kind));
        auto Source = MakePicture(Kind, 7, 3);
        if (Kind == pk8p)
            for (int i = 0; i < 256; ++i) Source->SetPaletteEntry(i, MakeRGB(uint8_t(i), 3, 9));
        for (int Opacity : {255, 100}) {
            TPicture Dest;
            Dest.Define(14, 6, pk24RGB);
            Dest.FillAll(RGBToColor(10, 20, 30));
            TDrawRequest r = Whole(*Source, 0, 0, 14, 6);
            r.Opacity = Opacity;
            DrawScaled(*Source, Dest, r);
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 14; ++x) {
                    // A 7 x 3 source drawn at 14 x 6 is enlarged by exactly 2, so destination (x,
                    // y) samples source (x / 2, y / 2).
                    TRGBPixel s = Source->PixelAsRGB(x / 2, y / 2);
                    TRGBPixel Expected = Opacity == 255 ? s
                                                        : MakeRGB(BlendChannel(10, s.r, Opacity),
                                                                  BlendChannel(20, s.g, Opacity),
                                                                  BlendChannel(30, s.b, Opacity));
                    // The first mismatch ends the whole test instead of reporting all 84 pixels of
                    // each kind.
                    ASSERT_EQ(GetRGB(Dest, x, y), Expected) << x << "," << y;
                }
        }
    }
}

TEST(DrawScaledTest, UniformRowsAndTempFilePicturesGiveTheSameResult) {
    auto Source = CoordinatePicture(9, 5);
    // Alpha 180 on a plane not marked opaque, together with opacity 200, sends every pixel through
    // the blending path.
    Source->AlphaPlane()->FillAll(180);
    Source->AlphaPlane()->SetAlphaAllOpaque(false);
    // The rectangle starts 2 pixels left of the picture and reaches rows 1..17. It scales 9 x 5 to
    // 23 x 17, so source pixels repeat unevenly, and part of the rectangle is cut off at the left
    // edge.
    TDrawRequest r = Whole(*Source, -2, 1, 23, 17);
    r.Opacity = 200;
    TPicture Reference;
    Reference.Define(20, 20, pk24RGB);
    Reference.FillAll(RGBToColor(50, 60, 70));
    DrawScaled(*Source, Reference, r);

    TPicture Uniform;
    Uniform.Define(20, 20, pk24RGB);
    Uniform.FillAll(RGBToColor(50, 60, 70));
    TDrawRequest Duplicating = r;
    Duplicating.RowsUniform = true;
    DrawScaled(*Source, Uniform, Duplicating);
    EXPECT_TRUE(SamePixels(Uniform, Reference));

    TPicture FileSource, FileDest;
    FileSource.MemoryThreshold = FileDest.MemoryThreshold = 0;
    FileSource.SetLocation(stInTempFile);
    FileSource.CopyFrom(*Source);
    FileDest.SetLocation(stInTempFile);
    FileDest.Define(20, 20, pk24RGB);
    FileDest.FillAll(RGBToColor(50, 60, 70));
    ASSERT_EQ(FileDest.Location(), stInTempFile);
    // This draw uses the RowsUniform request with file-kept pictures and must match the in-memory
    // reference.
    DrawScaled(FileSource, FileDest, Duplicating);
    EXPECT_TRUE(SamePixels(FileDest, Reference));
}

TEST(DrawScaledTest, ClipRectTablesAndDisplaySettings) {
    auto Source = CoordinatePicture(4, 4);
    TPicture Dest;
    Dest.Define(8, 8, pk24RGB);
    TDrawRequest r = Whole(*Source, 0, 0, 8, 8);
    // The clip covers destination columns and rows 2..3, so pixels 1 and 4 keep the zero
    // background. At twice the size, destination 3 samples source 3 / 2 = 1, which gives (1, 1,
    // 200).
    r.ClipRect = TRect{2, 2, 3, 3};
    TDrawTables Tables;
    DrawScaled(*Source, Dest, r, &Tables);
    EXPECT_EQ(GetRGB(Dest, 1, 1), MakeRGB(0, 0, 0));
    EXPECT_EQ(GetRGB(Dest, 3, 3), MakeRGB(1, 1, 200));
    EXPECT_EQ(GetRGB(Dest, 4, 4), MakeRGB(0, 0, 0));
    // Columns lists the source column for each destination column inside the clip: 2 / 2 and 3 / 2
    // both give 1.
    EXPECT_EQ(Tables.Columns, (std::vector<int>{1, 1}));
    DrawScaled(*Source, Dest, r, &Tables); // reused tables give the same picture
    EXPECT_EQ(GetRGB(Dest, 2, 2), MakeRGB(1, 1, 200));

    // A display range stretches grey values; a contrast moves colours away from 128.
    TPicture Grey, Out;
    Grey.Define(2, 1, pk8g);
    Grey.RowPointer(0)[0] = 100, Grey.RowPointer(0)[1] = 150;
    // The display range maps 100 to 0 and 200 to 255. Grey 150 is halfway, 50 x 255 / 100 = 127.5,
    // which gives 127.
    Grey.DisplayRangeLow = 100, Grey.DisplayRangeHigh = 200;
    Out.Define(2, 1, pk24RGB);
    DrawScaled(Grey, Out, Whole(Grey, 0, 0, 2, 1));
    EXPECT_EQ(GetRGB(Out, 0, 0), MakeRGB(0, 0, 0));
    EXPECT_EQ(GetRGB(Out, 1, 0), MakeRGB(127, 127, 127));
    TPicture Colour;
    Colour.Define(1, 1, pk24RGB);
    SetRGB(Colour, 0, 0, MakeRGB(138, 128, 118));
    Colour.DisplayContrast = 10; // factor 2
    DrawScaled(Colour, Out, Whole(Colour, 0, 0, 1, 1));
    // Each channel moves twice its distance away from 128: 138 becomes 148, 118 becomes 108, and
    // 128 stays.
    EXPECT_EQ(GetRGB(Out, 0, 0), MakeRGB(148, 128, 108));
}

TEST(DrawScaledTest, FilteredPathKeepsFlatAreasFlat) {
    for (TResampleFilter Filter : {rfTriangle, rfHermite, rfBell, rfBSpline, rfLanczos3, rfMitchell,
                                   rfNearest, rfBilinear, rfBicubic}) {
        SCOPED_TRACE(int(Filter));
        TPicture Source, Dest;
        Source.Define(6, 4, pk24RGB);
        Source.FillAll(RGBToColor(90, 120, 150));
        Dest.Define(20, 20, pk24RGB);
        // The rectangle covers x 1..15 and y 1..9, so (15, 9) is its last pixel and (16, 10) lies
        // just outside. A flat source must stay flat up to the edge for every filter.
        TDrawRequest r = Whole(Source, 1, 1, 15, 9);
        r.Filter = Filter;
        DrawScaled(Source, Dest, r);
        EXPECT_EQ(GetRGB(Dest, 8, 5), MakeRGB(90, 120, 150));
        EXPECT_EQ(GetRGB(Dest, 15, 9), MakeRGB(90, 120, 150));
        EXPECT_EQ(GetRGB(Dest, 16, 10), MakeRGB(0, 0, 0));
    }
    // Projections keep a one-pixel black line of a 1-bit picture when reducing.
    TPicture Page, Out;
    Page.Define(16, 16, pk1g);
    Page.FillAll(1);
    // One black row, row 5, runs across a white 16 x 16 page. Reducing by 4 maps source rows 4..7
    // to output row 1, so the thin line must survive there, while rows 8..11 are all white and
    // give output row 2.
    Page.FillBox(0, 5, 15, 5, 0);
    Out.Define(4, 4, pk24RGB);
    TDrawRequest r = Whole(Page, 0, 0, 4, 4);
    r.Filter = rfProjectBW;
    DrawScaled(Page, Out, r);
    EXPECT_EQ(GetRGB(Out, 2, 1), MakeRGB(0, 0, 0));
    EXPECT_EQ(GetRGB(Out, 2, 2), MakeRGB(255, 255, 255));
}

} // namespace
} // namespace korvo
