// The pixel questions the writers and the quantizer share: distinct colours, the grey test and
// reading the rows of temp-file pictures without writing them.
#include "image/pixel_helpers.h"

#include "support/picture_builders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvo {
namespace {

using test::GetRGB;
using test::SetRGB;

const TRGBPixel Red = MakeRGB(255, 0, 0), Grey = MakeRGB(9, 9, 9), Blue = MakeRGB(0, 0, 255);

// A 3 x 2 pk24RGB picture: row 0 is Red Grey Red, row 1 Blue Grey Blue.
std::unique_ptr<TPicture> ThreeColours() {
    auto p = test::MakePicture(pk24RGB, 3, 2, test::TPattern::Zero);
    const TRGBPixel Rows[2][3] = {{Red, Grey, Red}, {Blue, Grey, Blue}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) SetRGB(*p, x, y, Rows[y][x]);
    return p;
}

// Colours come in the order first met, and the scan stops one colour past the limit.
TEST(PixelHelpers, DistinctColoursInOrderUpToOnePastTheLimit) {
    auto p = ThreeColours();
    const struct {
        size_t Limit;
        std::vector<TRGBPixel> Expected;
    } Cases[] = {
        {0, {Red}},
        {1, {Red, Grey}},
        {2, {Red, Grey, Blue}},
        {3, {Red, Grey, Blue}},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE("limit " + std::to_string(c.Limit));
        EXPECT_EQ(DistinctColours(*p, c.Limit), c.Expected);
    }
    // A palette picture counts the colours of its pixels, not of its palette; pk1g has two.
    auto Indexed = test::MakePicture(pk8p, 4, 1, test::TPattern::Zero);
    for (int i = 0; i < 256; ++i) Indexed->SetPaletteEntry(i, MakeRGB(uint8_t(i), 0, 0));
    Indexed->RowPointer(0)[2] = 7;
    EXPECT_EQ(DistinctColours(*Indexed, 5),
              (std::vector<TRGBPixel>{MakeRGB(0, 0, 0), MakeRGB(7, 0, 0)}));
    auto Bits = test::MakePicture(pk1g, 9, 1, test::TPattern::Zero);
    Bits->RowPointer(0)[1] = 0x80; // pixel 8 white
    EXPECT_EQ(DistinctColours(*Bits, 5),
              (std::vector<TRGBPixel>{MakeRGB(0, 0, 0), MakeRGB(255, 255, 255)}));
}

TEST(PixelHelpers, GreyPictures) {
    auto GreyRGB = test::MakePicture(pk24RGB, 2, 2, test::TPattern::Zero);
    SetRGB(*GreyRGB, 1, 1, Grey);
    auto ColourRGB = test::MakePicture(pk24RGB, 2, 2, test::TPattern::Zero);
    SetRGB(*ColourRGB, 1, 1, Red);
    // A palette picture is judged by the entries its pixels use.
    auto GreyPixels = test::MakePicture(pk8p, 2, 1, test::TPattern::Zero);
    GreyPixels->SetPaletteEntry(0, Grey);
    GreyPixels->SetPaletteEntry(5, Red);
    auto ColourPixels = test::MakePicture(pk8p, 2, 1, test::TPattern::Zero);
    ColourPixels->SetPaletteEntry(5, Red);
    ColourPixels->RowPointer(0)[1] = 5;
    struct {
        const char* Name;
        std::unique_ptr<TPicture> Picture;
        bool Grey;
    } Cases[] = {
        {"grey pk24RGB", std::move(GreyRGB), true},
        {"coloured pk24RGB", std::move(ColourRGB), false},
        {"pk8p using grey entries", std::move(GreyPixels), true},
        {"pk8p using a colour", std::move(ColourPixels), false},
        {"pk1g", test::MakePicture(pk1g, 3, 1), true},
        {"pk8g", test::MakePicture(pk8g, 3, 1), true},
        {"pkGrey16", test::MakePicture(pkGrey16, 3, 1), true},
        {"pkCMYK", test::MakePicture(pkCMYK, 3, 1), false},
    };
    for (auto& c : Cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(IsGreyPicture(*c.Picture), c.Grey);
    }
}

// Rows of a temp-file picture read under the guard are not written back; a row changed before
// the guard is written back first, so it is not lost when the guard maps another row.
TEST(PixelHelpers, ReadOnlyRowsKeepTheTempFileAsItWas) {
    TPicture p;
    p.MemoryThreshold = 0;
    p.SetLocation(stInTempFile);
    ASSERT_TRUE(p.Define(2, 3, pk24RGB));
    ASSERT_EQ(p.Location(), stInTempFile);
    SetRGB(p, 0, 0, Red);
    p.RowPointer(1)[0] = 42; // mapped, changed, not yet released
    {
        TReadOnlyRows Rows(p);
        EXPECT_EQ(Rows.Row(0)[2], 255);
        const_cast<uint8_t*>(Rows.Row(2))[0] = 99; // a change the guard must drop
        Rows.Row(1);
    }
    EXPECT_EQ(p.RowAccessMode, 3);
    EXPECT_EQ(p.RowPointer(1)[0], 42);
    EXPECT_EQ(p.RowPointer(2)[0], 0);
    EXPECT_EQ(GetRGB(p, 0, 0), Red);
}

} // namespace
} // namespace korvo
