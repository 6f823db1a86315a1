// TQuantizer: the choice of the way, exact palettes, grey ramps, the neural network and box
// splitting, and the index of a colour.
#include "image/quantizer.h"

#include "support/picture_builders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace korvo {
namespace {

using test::GetRGB;
using test::SetRGB;

// A pk24RGB picture whose pixel (x, y) is Colour(x, y).
template <typename F>
std::unique_ptr<TPicture> MakeRGBPicture(int W, int H, F Colour, bool InTempFile = false) {
    auto p = std::make_unique<TPicture>();
    if (InTempFile) {
        p->MemoryThreshold = 0;
        p->SetLocation(stInTempFile);
    }
    p->Define(W, H, pk24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) SetRGB(*p, x, y, Colour(x, y));
    return p;
}

int Distance(TRGBPixel a, TRGBPixel b) {
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

// A picture with no more colours than asked gets exactly its colours, in order of first
// appearance, and every colour maps to its own entry; others map to -1.
TEST(QuantizerTest, FewColoursGiveTheExactPalette) {
    struct Case {
        int Colours, Asked;
    } Cases[] = {{1, 1}, {4, 4}, {3, 128}, {256, 256}, {200, 16}};
    for (const Case& c : Cases) {
        SCOPED_TRACE(std::to_string(c.Colours) + " colours, " + std::to_string(c.Asked) + " asked");
        auto Nth = [](int i) { return MakeRGB(uint8_t(255 - i), uint8_t(i), uint8_t(i / 3)); };
        // Colours appear in order 0, 1, ... along a diagonal walk; every pixel repeats one.
        auto p =
            MakeRGBPicture(c.Colours, 3, [&](int x, int y) { return Nth((x + y) % c.Colours); });
        TQuantizer Q(*p, c.Asked);
        EXPECT_FALSE(Q.IsGrey());
        if (c.Colours > c.Asked) {
            EXPECT_NE(Q.Palette().size(), size_t(c.Colours));
            continue;
        }
        ASSERT_EQ(Q.Palette().size(), size_t(c.Colours));
        for (int i = 0; i < c.Colours; ++i) {
            EXPECT_EQ(Q.Palette()[size_t(i)], Nth(i)) << i;
            EXPECT_EQ(Q.MapColor(Nth(i)), i);
        }
        EXPECT_EQ(Q.MapColor(MakeRGB(1, 2, 3)), -1);
    }
}

TEST(QuantizerTest, GreyPicturesGetTheGreyRamp) {
    struct Case {
        TPixelKind Kind;
        int Asked;
        uint8_t LastEntry;
        int WhiteIndex;
    } Cases[] = {
        {pk24RGB, 256, 255, 255}, {pk24RGB, 255, 254, 254}, {pk24RGB, 16, 240, 15},
        {pk8g, 256, 255, 255},    {pkGrey16, 2, 128, 1},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(std::string(PixelKindName(c.Kind)) + " " + std::to_string(c.Asked));
        // Only two grey levels: still the ramp, not the two exact colours.
        auto p = MakeRGBPicture(
            5, 2, [](int x, int) { return x % 2 ? MakeRGB(255, 255, 255) : MakeRGB(0, 0, 0); });
        p->ConvertTo(c.Kind);
        TQuantizer Q(*p, c.Asked);
        EXPECT_TRUE(Q.IsGrey());
        ASSERT_EQ(Q.Palette().size(), size_t(c.Asked));
        EXPECT_EQ(Q.Palette().back(), MakeRGB(c.LastEntry, c.LastEntry, c.LastEntry));
        EXPECT_EQ(Q.MapColor(MakeRGB(0, 0, 0)), 0);
        EXPECT_EQ(Q.MapColor(MakeRGB(255, 255, 255)), c.WhiteIndex);
    }
}

TEST(QuantizerTest, PalettePictureHandsOverItsPalette) {
    TPicture p;
    p.Define(4, 1, pk8p);
    p.SetPaletteEntry(0, MakeRGB(10, 20, 30));
    p.SetPaletteEntry(5, MakeRGB(200, 100, 50));
    TQuantizer Q(p, 16);
    EXPECT_FALSE(Q.IsGrey());
    ASSERT_EQ(Q.Palette().size(), 16u);
    EXPECT_EQ(Q.Palette()[0], MakeRGB(10, 20, 30));
    EXPECT_EQ(Q.Palette()[5], MakeRGB(200, 100, 50));
    EXPECT_EQ(Q.MapColor(MakeRGB(200, 100, 50)), 5);
    EXPECT_EQ(Q.MapColor(MakeRGB(0, 0, 0)), 1);   // the first of the unused black entries
    EXPECT_EQ(Q.MapColor(MakeRGB(1, 1, 2)), 256); // not in the palette

    TPicture Grey;
    Grey.Define(4, 1, pk8p);
    for (int i = 0; i < 256; ++i)
        Grey.SetPaletteEntry(i, MakeRGB(uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i)));
    TQuantizer G(Grey, 256);
    EXPECT_TRUE(G.IsGrey());
    EXPECT_EQ(G.Palette()[0], MakeRGB(255, 255, 255));  // the picture's own palette
    EXPECT_EQ(G.MapColor(MakeRGB(255, 255, 255)), 255); // grey pictures map to grey levels
}

// A smooth picture with thousands of colours: every pixel maps to a close entry, and every
// entry maps to an entry of its own colour. Memory and temp-file pictures learn the same.
TEST(QuantizerTest, NeuralNetworkLearnsManyColours) {
    auto Smooth = [](int x, int y) {
        return MakeRGB(uint8_t(x * 255 / 99), uint8_t(y * 255 / 59), uint8_t((x + y) * 255 / 158));
    };
    struct Case {
        int W, H, Asked, MeanError;
    } Cases[] = {{100, 60, 256, 18}, {100, 60, 128, 22}, {20, 20, 256, 9}};
    for (const Case& c : Cases) {
        SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " for " +
                     std::to_string(c.Asked));
        auto p = MakeRGBPicture(c.W, c.H, Smooth);
        TQuantizer Q(*p, c.Asked);
        ASSERT_EQ(Q.Palette().size(), size_t(c.Asked));
        for (const TRGBPixel& Entry : Q.Palette()) {
            const int i = Q.MapColor(Entry);
            ASSERT_TRUE(i >= 0 && i < c.Asked);
            EXPECT_EQ(Q.Palette()[size_t(i)], Entry);
        }
        int64_t Error = 0;
        for (int y = 0; y < c.H; ++y)
            for (int x = 0; x < c.W; ++x) {
                const int i = Q.MapColor(Smooth(x, y));
                ASSERT_TRUE(i >= 0 && i < c.Asked);
                Error += Distance(Q.Palette()[size_t(i)], Smooth(x, y));
            }
        EXPECT_LE(Error / (c.W * c.H), c.MeanError);

        auto InFile = MakeRGBPicture(c.W, c.H, Smooth, true);
        ASSERT_EQ(InFile->Location(), stInTempFile);
        TQuantizer F(*InFile, c.Asked);
        EXPECT_EQ(F.Palette(), Q.Palette());
        EXPECT_EQ(GetRGB(*InFile, 3, 2), Smooth(3, 2)); // the source is left unchanged
    }
}

TEST(QuantizerTest, BoxSplittingGivesEightTimesTheBoxMeans) {
    // Many colours inside one histogram cell: one box, one entry, every colour of it maps to 0.
    auto OneCell = MakeRGBPicture(
        8, 2, [](int x, int y) { return MakeRGB(uint8_t(200 + x), uint8_t(100 + y), 50); });
    TQuantizer One(*OneCell, 4);
    ASSERT_EQ(One.Palette().size(), 1u);
    EXPECT_EQ(One.Palette()[0], MakeRGB(200, 96, 48));
    EXPECT_EQ(One.MapColor(MakeRGB(207, 103, 55)), 0);

    // A white half and a smooth half: white gets a box of its own, 248 in each channel; no
    // entry passes 248.
    auto Halves = MakeRGBPicture(64, 32, [](int x, int y) {
        return x < 32 ? MakeRGB(255, 255, 255)
                      : MakeRGB(uint8_t(x * 4), uint8_t(y * 8), uint8_t((x + y) * 2));
    });
    TQuantizer Q(*Halves, 64);
    ASSERT_GT(Q.Palette().size(), 1u);
    ASSERT_LE(Q.Palette().size(), 64u);
    for (const TRGBPixel& Entry : Q.Palette())
        EXPECT_TRUE(Entry.r <= 248 && Entry.g <= 248 && Entry.b <= 248);
    EXPECT_EQ(Q.Palette()[size_t(Q.MapColor(MakeRGB(255, 255, 255)))], MakeRGB(248, 248, 248));
    int64_t Error = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 32; x < 64; ++x) {
            const TRGBPixel c = GetRGB(*Halves, x, y);
            Error += Distance(Q.Palette()[size_t(Q.MapColor(c))], c);
        }
    EXPECT_LE(Error / (32 * 32), 24);
}

TEST(QuantizerTest, ColourCountIsClamped) {
    auto p = MakeRGBPicture(
        20, 20, [](int x, int y) { return MakeRGB(uint8_t(x * 12), uint8_t(y * 12), 7); });
    TQuantizer None(*p, 0);
    EXPECT_EQ(None.ColorCount(), 1);
    EXPECT_EQ(None.Palette().size(), 1u);
    EXPECT_EQ(None.MapColor(MakeRGB(9, 9, 9)), 0);
    TQuantizer Many(*p, 1000);
    EXPECT_EQ(Many.ColorCount(), 256);
    EXPECT_EQ(Many.Palette().size(), 256u);
}

} // namespace
} // namespace korvo
