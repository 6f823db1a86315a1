// Effects: the Gaussian kernel and blur, the transparent colour key, the soft and inner shadows.
#include "image/effects.h"

#include "support/picture_builders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace korvo {
namespace {

using test::GetRGB;
using test::MakePicture;
using test::SamePixels;
using test::SetRGB;

constexpr TRGBPixel White = MakeRGB(255, 255, 255);
constexpr TRGBPixel Black = MakeRGB(0, 0, 0);

uint8_t AlphaAt(TPicture& p, int x, int y) {
    return p.AlphaPlane()->RowPointer(y)[x];
}
void SetAlpha(TPicture& p, int x, int y, uint8_t a) {
    p.AlphaPlane()->RowPointer(y)[x] = a;
    p.AlphaPlane()->ReleaseMappedRow();
}
bool BitAt(TPicture& p, int x, int y) {
    return (p.RowPointer(y)[x >> 3] >> (7 - (x & 7))) & 1;
}

// A pk24RGB picture filled with Fill and a fully transparent alpha plane.
std::unique_ptr<TPicture> TransparentPicture(int W, int H, TRGBPixel Fill = Black) {
    auto p = MakePicture(pk24RGB, W, H, test::TPattern::Zero);
    p->FillAll(PixelToColor(Fill));
    p->AlphaPlane()->FillAll(0);
    return p;
}

// The blur written out as stated: every output sample from the clamped taps of its line,
// rows first, then each column on its own.
void ReferenceBlur(TPicture& p, double Radius) {
    const TGaussianKernel k = MakeGaussianKernel(Radius);
    const int n = k.HalfWidth, W = p.Width(), H = p.Height();
    const int C = p.PixelKind() == pk24RGB ? 3 : 1;
    std::vector<std::vector<uint8_t>> v(static_cast<size_t>(H));
    for (int y = 0; y < H; ++y) v[size_t(y)].assign(p.RowPointer(y), p.RowPointer(y) + W * C);
    auto Pass = [&](auto Get, auto Set, int L) {
        for (int c = 0; c < C; ++c) {
            std::vector<uint8_t> Out(static_cast<size_t>(L));
            for (int x = 0; x < L; ++x) {
                uint32_t Acc = 32768;
                for (int j = -n; j <= n; ++j)
                    Acc += uint32_t(k.Weight(j)) * Get(std::clamp(x + j, 0, L - 1), c);
                Out[size_t(x)] = uint8_t((Acc >> 16) & 255);
            }
            for (int x = 0; x < L; ++x) Set(x, c, Out[size_t(x)]);
        }
    };
    for (int y = 0; y < H; ++y)
        Pass([&](int x, int c) { return v[size_t(y)][size_t(x * C + c)]; },
             [&](int x, int c, uint8_t b) { v[size_t(y)][size_t(x * C + c)] = b; }, W);
    for (int x = 0; x < W; ++x)
        Pass([&](int y, int c) { return v[size_t(y)][size_t(x * C + c)]; },
             [&](int y, int c, uint8_t b) { v[size_t(y)][size_t(x * C + c)] = b; }, H);
    for (int y = 0; y < H; ++y) {
        std::memcpy(p.RowPointer(y), v[size_t(y)].data(), size_t(W * C));
        p.ReleaseMappedRow();
    }
}

TEST(GaussianKernelTest, WeightsAndHalfWidth) {
    struct Case {
        double Radius;
        int HalfWidth;
        std::vector<int> Weights; // k[0], k[1], ... k[n + 1]
    } Cases[] = {
        {1, 4, {26145, 15858, 3538, 290, 9, 0}},
        {2, 9, {13073, 11536, 7929, 4244, 1769, 574, 145, 29, 4, 1, 0}},
        {0.3, 1, {65033, 251, 0}},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Radius);
        const TGaussianKernel k = MakeGaussianKernel(c.Radius);
        EXPECT_EQ(k.HalfWidth, c.HalfWidth);
        int Sum = 0;
        for (int i = -100; i <= 100; ++i) {
            EXPECT_EQ(k.Weight(i), k.Weight(-i));
            Sum += k.Weight(i);
        }
        EXPECT_NEAR(Sum, 65536, 4);
        for (size_t i = 0; i < c.Weights.size(); ++i) EXPECT_EQ(k.Weight(int(i)), c.Weights[i]);
    }
}

// The row-ring vertical pass and the padded horizontal pass must give the bytes of the plain
// clamped filter, for both kinds, odd widths, pictures shorter than the kernel and pictures
// kept in a temporary file.
TEST(GaussianBlurTest, MatchesTheClampedFilterInEveryLocation) {
    struct Case {
        TPixelKind Kind;
        int W, H;
        double Radius;
        bool TempFile;
    } Cases[] = {
        {pk8g, 13, 11, 1, false},  {pk24RGB, 7, 9, 2, false}, {pk8g, 5, 3, 2.5, false},
        {pk24RGB, 1, 1, 1, false}, {pk8g, 31, 17, 1.5, true}, {pk24RGB, 9, 4, 3, true},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(testing::Message() << PixelKindName(c.Kind) << " " << c.W << "x" << c.H << " r"
                                        << c.Radius << (c.TempFile ? " file" : ""));
        auto p = MakePicture(c.Kind, c.W, c.H);
        auto Expected = MakePicture(c.Kind, c.W, c.H);
        if (c.TempFile) {
            p->MemoryThreshold = 0;
            p->SetLocation(stInTempFile);
            ASSERT_EQ(p->Location(), stInTempFile);
        }
        ReferenceBlur(*Expected, c.Radius);
        GaussianBlur(*p, c.Radius);
        EXPECT_TRUE(SamePixels(*p, *Expected));
    }
}

TEST(GaussianBlurTest, LeavesOtherKindsAndNonPositiveRadiiAlone) {
    struct Case {
        TPixelKind Kind;
        double Radius;
    } Cases[] = {{pk8g, 0}, {pk8g, -1}, {pk24RGB, 0}, {pk1g, 1}, {pk8p, 1}, {pkGrey16, 1}};
    for (const Case& c : Cases) {
        SCOPED_TRACE(PixelKindName(c.Kind));
        auto p = MakePicture(c.Kind, 9, 5);
        auto Before = MakePicture(c.Kind, 9, 5);
        GaussianBlur(*p, c.Radius);
        EXPECT_TRUE(SamePixels(*p, *Before));
    }
}

TEST(GaussianBlurTest, ReportsRowsThenColumnsOfTheWholeWork) {
    auto p = MakePicture(pk8g, 3, 2);
    std::vector<int> Reports;
    GaussianBlur(*p, 1, [&](int Percent) { Reports.push_back(Percent); });
    // rows y x 100 / 5, then columns (2 + x) x 100 / 5
    EXPECT_EQ(Reports, (std::vector<int>{0, 20, 40, 60, 80}));
}

TEST(SetTransparentColorsTest, KeysPixelsInsideTheBox) {
    struct Case {
        TRGBPixel Pixel, Min, Max;
        uint8_t Expected; // alpha written: 0 when the pixel is keyed, else 255
    } Cases[] = {
        {White, White, White, 0},
        {MakeRGB(255, 255, 254), White, White, 255},
        {MakeRGB(10, 20, 30), MakeRGB(10, 20, 30), MakeRGB(10, 20, 30), 0},
        {MakeRGB(10, 20, 30), MakeRGB(1, 0, 0), MakeRGB(10, 20, 29), 255},
        {MakeRGB(100, 100, 100), MakeRGB(50, 150, 50), MakeRGB(150, 50, 150), 255}, // min > max
        {MakeRGB(100, 100, 100), MakeRGB(50, 50, 50), MakeRGB(150, 150, 150), 0},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(testing::Message()
                     << int(c.Pixel.r) << "," << int(c.Pixel.g) << "," << int(c.Pixel.b));
        auto p = MakePicture(pk24RGB, 3, 2, test::TPattern::Zero);
        SetRGB(*p, 1, 1, c.Pixel);
        SetTransparentColors(*p, c.Min, c.Max, 0);
        EXPECT_EQ(AlphaAt(*p, 1, 1), c.Expected);
        EXPECT_EQ(AlphaAt(*p, 0, 0), 255); // black lies outside every box above
        EXPECT_EQ(p->AlphaPlane()->AlphaAllOpaque(), c.Expected == 255);
        EXPECT_EQ(GetRGB(*p, 1, 1), c.Pixel);
    }
}

TEST(SetTransparentColorsTest, OneBitPicturesKeyBlackOrWhiteByTheMinimumRed) {
    struct Case {
        uint8_t MinRed;
        bool KeyedBit; // the bit value whose pixels get the alpha
    } Cases[] = {{0, false}, {1, true}, {255, true}};
    for (const Case& c : Cases) {
        SCOPED_TRACE(int(c.MinRed));
        auto p = MakePicture(pk1g, 10, 2); // gradient bytes: a mix of set and clear bits
        // The maximum is ignored: 0 would match nothing if the box were evaluated.
        SetTransparentColors(*p, MakeRGB(c.MinRed, 0, 0), Black, 77);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 10; ++x)
                EXPECT_EQ(AlphaAt(*p, x, y), BitAt(*p, x, y) == c.KeyedBit ? 77 : 255);
    }
}

TEST(SetTransparentColorsTest, OtherKindsGetAnOpaquePlaneAndProgressEndsPast100) {
    auto p = MakePicture(pk8g, 4, 10);
    std::vector<int> Reports;
    SetTransparentColors(*p, Black, White, 0, [&](int Percent) { Reports.push_back(Percent); });
    ASSERT_TRUE(p->HasAlphaPlane());
    EXPECT_TRUE(p->AlphaPlane()->AlphaAllOpaque());
    // 100 / 9.5 per row
    EXPECT_EQ(Reports, (std::vector<int>{10, 21, 31, 42, 52, 63, 73, 84, 94, 105}));
}

TEST(ShadowMarginTest, FollowsRadiusAndOffsets) {
    struct Case {
        double Radius;
        int OffsetX, OffsetY;
        int64_t Margin;
    } Cases[] = {
        {1, 0, 0, 5},
        {2, 3, -1, 16},
        {0, 0, 0, 1},
        {-3, 0, 0, 1},
        {1.99, 0, 0, 9},
        {5, -5, 2, 35},
        {0, INT_MIN, 0, 4294967296},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Radius);
        EXPECT_EQ(ShadowMargin(c.Radius, c.OffsetX, c.OffsetY), c.Margin);
    }
}

TEST(AddSoftShadowTest, SinglePixelHaloFollowsTheKernel) {
    auto p = TransparentPicture(11, 11);
    const TRGBPixel Own = MakeRGB(1, 2, 3), Glow = MakeRGB(255, 128, 64);
    SetRGB(*p, 5, 5, Own);
    SetAlpha(*p, 5, 5, 255);
    AddSoftShadow(*p, 1, 0, 0, false, RGBToColor(255, 128, 64));
    ASSERT_EQ(p->Width(), 11);
    // Alpha around the pixel, rows and columns -2..2; the centre keeps its own alpha.
    const int Expected[5][5] = {{1, 3, 6, 3, 1},
                                {3, 15, 25, 15, 3},
                                {6, 25, 255, 25, 6},
                                {3, 15, 25, 15, 3},
                                {1, 3, 6, 3, 1}};
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 11; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const bool Near = std::abs(x - 5) <= 2 && std::abs(y - 5) <= 2;
            const int a = Near ? Expected[y - 3][x - 3] : 0;
            EXPECT_EQ(AlphaAt(*p, x, y), a);
            EXPECT_EQ(GetRGB(*p, x, y), x == 5 && y == 5 ? Own : a ? Glow : Black);
        }
    EXPECT_FALSE(p->AlphaPlane()->AlphaAllOpaque());
}

// The growth puts the old content at (m div 2, m div 2); the halo centre follows the offsets.
TEST(AddSoftShadowTest, GrowsByTheMarginAndShiftsTheHalo) {
    struct Case {
        double Radius;
        int OffsetX, OffsetY;
        int Margin;
        bool InBitmap; // a picture living in a canvas bitmap, as a drawn text layer does
    } Cases[] = {{1, 0, 0, 5, false}, {2, 3, -1, 16, false}, {2, 3, -1, 16, true}};
    for (const Case& c : Cases) {
        SCOPED_TRACE(testing::Message() << c.Radius << " " << c.InBitmap);
        auto p = TransparentPicture(20, 12, White);
        SetRGB(*p, 2, 1, Black);
        SetAlpha(*p, 2, 1, 255);
        if (c.InBitmap) {
            p->VclBitmapOf();
            ASSERT_EQ(p->Location(), stTBitmap);
        }
        AddSoftShadow(*p, c.Radius, c.OffsetX, c.OffsetY, true, RGBToColor(0, 0, 255));
        ASSERT_EQ(p->Width(), 20 + c.Margin);
        ASSERT_EQ(p->Height(), 12 + c.Margin);
        const int h = c.Margin / 2, x0 = 2 + h, y0 = 1 + h;
        EXPECT_EQ(AlphaAt(*p, x0, y0), 255);
        EXPECT_EQ(GetRGB(*p, x0, y0), Black);
        // The old white, transparent background stays white where no halo reaches it.
        EXPECT_EQ(GetRGB(*p, h + 19, h + 11), White);
        EXPECT_EQ(AlphaAt(*p, h + 19, h + 11), 0);
        EXPECT_EQ(GetRGB(*p, 0, 0), Black); // new border: black and transparent
        EXPECT_EQ(AlphaAt(*p, 0, 0), 0);
        // The halo is symmetric around the shifted centre.
        const int cx = x0 + c.OffsetX, cy = y0 + c.OffsetY;
        const uint8_t Left = AlphaAt(*p, cx - 2, cy), Right = AlphaAt(*p, cx + 2, cy);
        EXPECT_GT(Left, 0);
        EXPECT_EQ(Left, Right);
        EXPECT_EQ(AlphaAt(*p, cx, cy - 2), AlphaAt(*p, cx, cy + 2));
        EXPECT_EQ(GetRGB(*p, cx + 2, cy), MakeRGB(0, 0, 255));
    }
}

TEST(AddSoftShadowTest, CompositionPerPixelKind) {
    // pk1g: black halo whatever the colour; the shape pixel keeps its white bit.
    auto Bits = MakePicture(pk1g, 9, 9, test::TPattern::Zero);
    Bits->FillAll(1);
    Bits->AlphaPlane()->FillAll(0);
    SetAlpha(*Bits, 4, 4, 255);
    AddSoftShadow(*Bits, 1, 0, 0, false, RGBToColor(255, 255, 255));
    EXPECT_TRUE(BitAt(*Bits, 4, 4));
    EXPECT_FALSE(BitAt(*Bits, 5, 4));
    EXPECT_EQ(AlphaAt(*Bits, 5, 4), 25);
    EXPECT_TRUE(BitAt(*Bits, 8, 4)); // beyond the halo
    EXPECT_EQ(AlphaAt(*Bits, 8, 4), 0);

    // pk8g: no composition; the plane is left blurred, the shape's own alpha included.
    auto Grey = MakePicture(pk8g, 9, 9);
    auto GreyBefore = MakePicture(pk8g, 9, 9);
    Grey->AlphaPlane()->FillAll(0);
    SetAlpha(*Grey, 4, 4, 255);
    AddSoftShadow(*Grey, 1, 0, 0, false, RGBToColor(255, 0, 0));
    EXPECT_TRUE(SamePixels(*Grey, *GreyBefore));
    EXPECT_EQ(AlphaAt(*Grey, 4, 4), 41);
    EXPECT_EQ(AlphaAt(*Grey, 5, 4), 25);

    // A semi-transparent picture pixel keeps its alpha and colour inside the halo.
    auto Rgb = TransparentPicture(9, 9);
    const TRGBPixel Own = MakeRGB(9, 9, 9);
    SetAlpha(*Rgb, 4, 4, 255);
    SetRGB(*Rgb, 5, 4, Own);
    SetAlpha(*Rgb, 5, 4, 100);
    AddSoftShadow(*Rgb, 1, 0, 0, false, RGBToColor(255, 0, 0));
    EXPECT_EQ(AlphaAt(*Rgb, 5, 4), 100);
    EXPECT_EQ(GetRGB(*Rgb, 5, 4), Own);
    EXPECT_EQ(GetRGB(*Rgb, 6, 4), MakeRGB(255, 0, 0));
}

TEST(AddSoftShadowTest, OffsetsBeyondThePictureClipTheHalo) {
    struct Case {
        int OffsetX, OffsetY;
    } Cases[] = {{7, 0}, {0, -7}, {100, 0}, {-100, 3}, {INT_MAX, 0}};
    for (const Case& c : Cases) {
        SCOPED_TRACE(testing::Message() << c.OffsetX << "," << c.OffsetY);
        auto p = TransparentPicture(7, 7);
        SetAlpha(*p, 3, 3, 255);
        AddSoftShadow(*p, 0, c.OffsetX, c.OffsetY, false, RGBToColor(255, 0, 0));
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 7; ++x) EXPECT_EQ(AlphaAt(*p, x, y), x == 3 && y == 3 ? 255 : 0);
    }
}

TEST(AddSoftShadowTest, RefusesAGrowthPastTheSizeLimits) {
    auto p = TransparentPicture(4, 4);
    auto Before = TransparentPicture(4, 4);
    AddSoftShadow(*p, 1e300, 0, 0, true, 0);
    EXPECT_TRUE(SamePixels(*p, *Before));
    EXPECT_TRUE(SamePixels(*p->AlphaPlane(), *Before->AlphaPlane()));
}

TEST(AddInnerShadowTest, TintMovesEachChannel255Of256TowardsTheColour) {
    struct Case {
        TRGBPixel Pixel;
        TColor Shadow;
        uint8_t Alpha; // shape alpha everywhere (radius 0: the mask is this alpha)
        TRGBPixel Expected;
    } Cases[] = {
        {Black, RGBToColor(255, 255, 255), 0, MakeRGB(254, 254, 254)},
        {White, RGBToColor(0, 0, 0), 0, Black},
        {MakeRGB(10, 200, 100), RGBToColor(255, 0, 100), 255, MakeRGB(10, 200, 100)},
        {MakeRGB(10, 200, 100), RGBToColor(255, 0, 100), 128, MakeRGB(131, 100, 100)},
        {MakeRGB(100, 100, 100), RGBToColor(0, 0, 0), 1, Black},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(int(c.Alpha));
        auto p = MakePicture(pk24RGB, 3, 3, test::TPattern::Zero);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) SetRGB(*p, x, y, c.Pixel);
        p->AlphaPlane()->FillAll(c.Alpha);
        AddInnerShadow(*p, 0, 0, 0, c.Shadow);
        EXPECT_EQ(GetRGB(*p, 1, 1), c.Expected);
        EXPECT_EQ(AlphaAt(*p, 1, 1), c.Alpha);
        EXPECT_FALSE(p->AlphaPlane()->AlphaAllOpaque());
    }
}

// An opaque picture without alpha plane: the blur against the transparent margin tints a band
// along the border, strongest at the border; an offset moves the band to the shapes' left.
TEST(AddInnerShadowTest, TintsABandAlongTheEdges) {
    auto Red = [](TPicture& p, int x, int y) { return GetRGB(p, x, y).r; };
    auto p = MakePicture(pk24RGB, 20, 20, test::TPattern::Zero);
    AddInnerShadow(*p, 1, 0, 0, RGBToColor(255, 0, 0));
    EXPECT_FALSE(p->AlphaPlane()->AlphaAllOpaque());
    EXPECT_EQ(AlphaAt(*p, 0, 0), 255);
    EXPECT_GT(Red(*p, 0, 10), Red(*p, 1, 10));
    EXPECT_GT(Red(*p, 1, 10), 0);
    EXPECT_EQ(Red(*p, 0, 10), Red(*p, 19, 10));
    EXPECT_EQ(Red(*p, 10, 10), 0);
    EXPECT_GT(Red(*p, 0, 0), Red(*p, 0, 10)); // corners see less alpha than edges

    auto q = MakePicture(pk24RGB, 20, 20, test::TPattern::Zero);
    AddInnerShadow(*q, 1, 5, 0, RGBToColor(255, 0, 0));
    EXPECT_EQ(Red(*q, 0, 10), 254); // the mask moved right: nothing of it at the left edge
    EXPECT_GT(Red(*q, 4, 10), 0);
    EXPECT_GT(Red(*q, 5, 10), 0);
    EXPECT_EQ(Red(*q, 19, 10), 0); // the right edge lost its tint
    EXPECT_EQ(Red(*q, 10, 0), Red(*p, 10, 0));
}

TEST(AddInnerShadowTest, OtherKindsKeepTheirPixels) {
    for (TPixelKind Kind : {pk1g, pk8g, pk8p}) {
        SCOPED_TRACE(PixelKindName(Kind));
        auto p = MakePicture(Kind, 9, 6);
        auto Before = MakePicture(Kind, 9, 6);
        std::vector<int> Reports;
        AddInnerShadow(*p, 1, 2, 2, RGBToColor(255, 0, 0),
                       [&](int Percent) { Reports.push_back(Percent); });
        EXPECT_TRUE(SamePixels(*p, *Before));
        EXPECT_FALSE(p->AlphaPlane()->AlphaAllOpaque());
        EXPECT_EQ(Reports.size(), size_t((9 + 9) + (6 + 9))); // the mask's rows and columns
    }
}

} // namespace
} // namespace korvo
