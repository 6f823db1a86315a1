// ConvertTo: the rule of every pair of pixel kinds, the two reductions to pk1g, conversions to
// pk8p, temp-file pictures and the canvas-bitmap location.
#include "image/picture.h"

#include "support/picture_builders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace korvo {
namespace {

using test::SamePixels;

constexpr TPixelKind AllKinds[] = {pk1g,  pk8p,   pk8g,    pkGrey16, pk24RGB,
                                   pk32f, pkCMYK, pkRGB48, pkCIELab};

// Stores a 16-bit value low byte first, the order that Get16 reads back and that the pkGrey16 and
// pkRGB48 rows hold.
void Put16(uint8_t* p, unsigned v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
unsigned Get16(const uint8_t* p) {
    return p[0] | p[1] << 8;
}

// Writes the test colour of each kind at (x, y): R 200, G 100, B 50 for the colour kinds and
// grey 200 (or 0.5) for the grey kinds.
void PutSample(TPicture& p, int x, int y) {
    // PutSample releases this row at the end, so pictures kept in a temporary file get their
    // mapped row back after each write.
    uint8_t* Row = p.RowPointer(y);
    switch (p.PixelKind()) {
    case pk1g:
        // Pixel 0 is the highest bit of each byte: x = 1 sets 0x40 in byte 0, and ReadPixel reads
        // the same order. The bit is ORed in, so the rest of the byte keeps what Define left
        // there.
        Row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        break;
    case pk8p:
        Row[x] = 3;
        break;
    case pk8g:
        Row[x] = 200;
        break;
    case pkGrey16:
        // High byte 200 (0xC8A0 is 51360 = 200 x 256 + 160), which is why pkGrey16 -> pk8g gives
        // 200 and pkGrey16 -> pk32f gives 51360 / 65535.
        Put16(Row + 2 * x, 0xC8A0);
        break;
    case pk24RGB:
        // The bytes lie in B, G, R order, the order ReadPixel reverses at pk24RGB.
        std::memcpy(Row + 3 * x, "\x32\x64\xC8", 3);
        break;
    case pk32f: {
        // 0.5 gives 127 after the integer conversions in the table (0.5 x 255 = 127.5 and 0.5 x
        // 65535 = 32767.5, both cut down).
        float f = 0.5f;
        std::memcpy(Row + 4 * x, &f, 4);
        break;
    }
    case pkCMYK:
        std::memcpy(Row + 4 * x, "\xFF\x7F\x3F\xC8", 4);
        break;
    case pkRGB48:
        // The high bytes are 200, 100 and 50 (51455 / 256 = 200.99, 12928 / 256 = 50.5), so
        // pkRGB48 -> pk24RGB gives exactly (200, 100, 50).
        Put16(Row + 6 * x, 51455);
        Put16(Row + 6 * x + 2, 25600);
        Put16(Row + 6 * x + 4, 12928);
        break;
    case pkCIELab:
        std::memcpy(Row + 3 * x, "\x87\x28\x1E", 3);
        break;
    case pkNoFormat:
        break;
    }
    p.ReleaseMappedRow();
}

// A 2 x 3 picture, black except the sample colour at (1, 0) and (0, 2).
std::unique_ptr<TPicture> MakeSource(TPixelKind Kind, bool InTempFile = false) {
    auto p = std::make_unique<TPicture>();
    if (InTempFile) {
        // A threshold of 0 and the temp-file location put the pixels in a temporary file; the main
        // loop then checks that ConvertTo keeps that location.
        p->MemoryThreshold = 0;
        p->SetLocation(stInTempFile);
    }
    p->Define(2, 3, Kind);
    // Palette entry 3 is the index PutSample writes for pk8p, so the sample pixel reads as (200,
    // 100, 50) through the palette.
    if (Kind == pk8p) p->SetPaletteEntry(3, MakeRGB(200, 100, 50));
    PutSample(*p, 1, 0);
    PutSample(*p, 0, 2);
    return p;
}

// A pixel as numbers in the units of its kind (bit; index; grey; R, G, B; f; C, M, Y, K ...).
std::vector<double> ReadPixel(TPicture& p, int x, int y) {
    const uint8_t* q = p.RowPointer(y);
    switch (p.PixelKind()) {
    case pk1g:
        return {double((q[x >> 3] >> (7 - (x & 7))) & 1)};
    case pk8p:
    case pk8g:
        return {double(q[x])};
    case pkGrey16:
        return {double(Get16(q + 2 * x))};
    case pk24RGB:
        // Reversed from the stored B, G, R order, so the result is R, G, B like the table's
        // expectations.
        return {double(q[3 * x + 2]), double(q[3 * x + 1]), double(q[3 * x])};
    case pk32f: {
        float f;
        std::memcpy(&f, q + 4 * x, 4);
        return {f};
    }
    case pkCMYK:
        return {double(q[4 * x]), double(q[4 * x + 1]), double(q[4 * x + 2]), double(q[4 * x + 3])};
    case pkRGB48:
        return {double(Get16(q + 6 * x)), double(Get16(q + 6 * x + 2)),
                double(Get16(q + 6 * x + 4))};
    case pkCIELab:
        // L is unsigned, while a and b are read as signed bytes.
        return {double(q[3 * x]), double(int8_t(q[3 * x + 1])), double(int8_t(q[3 * x + 2]))};
    case pkNoFormat:
        break;
    }
    return {};
}

// The tolerance of 1e-6 makes integer kinds match exactly; pk32f expectations are cast to float in
// the table so they match the stored single-precision value. ASSERT_EQ on the size ends only this
// helper, not the test.
void ExpectPixel(TPicture& p, int x, int y, const std::vector<double>& Expected) {
    const std::vector<double> Got = ReadPixel(p, x, y);
    ASSERT_EQ(Got.size(), Expected.size());
    for (size_t i = 0; i < Got.size(); ++i)
        EXPECT_NEAR(Got[i], Expected[i], 1e-6) << "channel " << i << " at " << x << "," << y;
}

std::string PairName(TPixelKind From, TPixelKind To) {
    return std::string(PixelKindName(From)) + " -> " + PixelKindName(To);
}

// The direct rules: the sample pixel of each source kind, converted, in memory and in a
// temporary file, with the alpha plane left as it was.
TEST(ConvertTest, DirectRulesGiveTheExpectedPixels) {
    // (42.52 + 71.52 + 3.61) / 255 = 117.65 / 255, about 0.461, the float grey of the sample
    // colour.
    const double Grey709 = (200 * 0.2126 + 100 * 0.7152 + 50 * 0.0722) / 255;
    // Each 16-bit channel is first scaled down by 256, so 51455 counts as 200.99 and not 200.
    const double Grey709From48 =
        (51455 * 0.2126 / 256 + 25600 * 0.7152 / 256 + 12928 * 0.0722 / 256) / 255;
    struct Case {
        TPixelKind From, To;
        std::vector<double> Expected;
    } Cases[] = {
        {pk1g, pk8p, {1}},
        {pk1g, pk8g, {255}},
        {pk1g, pkGrey16, {65535}},
        {pk1g, pk24RGB, {255, 255, 255}},
        {pk1g, pk32f, {1.0}},
        {pk1g, pkRGB48, {65535, 65535, 65535}},
        {pk8p, pk1g, {1}},
        {pk8p, pk8g, {117}},
        {pk8p, pkGrey16, {30184}},
        {pk8p, pk24RGB, {200, 100, 50}},
        {pk8p, pk32f, {Grey709}},
        {pk8p, pkRGB48, {51400, 25700, 12850}},
        {pk8g, pk1g, {1}},
        {pk8g, pk8p, {200}},
        {pk8g, pkGrey16, {51400}},
        {pk8g, pk24RGB, {200, 200, 200}},
        {pk8g, pk32f, {float(200 / 255.0)}},
        {pk8g, pkRGB48, {51400, 51400, 51400}},
        {pkGrey16, pk1g, {1}},
        {pkGrey16, pk8p, {200}},
        {pkGrey16, pk8g, {200}},
        {pkGrey16, pk24RGB, {200, 200, 200}},
        {pkGrey16, pk32f, {float(51360 / 65535.0)}},
        {pkGrey16, pkRGB48, {51360, 51360, 51360}},
        {pk24RGB, pk1g, {1}},
        {pk24RGB, pk8p, {1}}, // exact palette: black, then the colour
        {pk24RGB, pk8g, {117}},
        {pk24RGB, pkGrey16, {30184}},
        {pk24RGB, pk32f, {float(Grey709)}},
        {pk24RGB, pkCMYK, {255, 127, 63, 200}},
        {pk24RGB, pkRGB48, {51400, 25700, 12850}},
        {pk32f, pk1g, {1}},
        {pk32f, pk8p, {127}},
        {pk32f, pk8g, {127}},
        {pk32f, pkGrey16, {32767}},
        {pk32f, pk24RGB, {127, 127, 127}},
        {pk32f, pkRGB48, {32767, 32767, 32767}},
        {pkCMYK, pk24RGB, {200, 99, 49}},
        {pkRGB48, pk8g, {117}},
        {pkRGB48, pkGrey16, {30130}},
        {pkRGB48, pk24RGB, {200, 100, 50}},
        {pkRGB48, pk32f, {float(Grey709From48)}},
    };
    // Every case runs twice, once in memory and once in a temporary file.
    for (bool InTempFile : {false, true})
        for (const Case& c : Cases) {
            SCOPED_TRACE(PairName(c.From, c.To) + (InTempFile ? " (temp file)" : ""));
            auto p = MakeSource(c.From, InTempFile);
            // Alpha at (1, 2) is not a sample pixel; the value 77 only checks that conversion
            // leaves the alpha plane untouched.
            p->AlphaPlane()->RowPointer(2)[1] = 77;
            p->ConvertTo(c.To);
            ASSERT_EQ(p->PixelKind(), c.To);
            ASSERT_EQ(p->Location(), InTempFile ? stInTempFile : stInMemory);
            ExpectPixel(*p, 1, 0, c.Expected);
            ExpectPixel(*p, 0, 2, c.Expected);
            EXPECT_EQ(p->AlphaPlane()->RowPointer(2)[1], 77);
        }
}

TEST(ConvertTest, LabAndCMYKFormsFollowThePixelHelpers) {
    auto Lab = MakeSource(pkCIELab);
    Lab->ConvertTo(pk24RGB);
    // The expectation comes from the LabToRGB helper, so this checks the picture conversion
    // against the pixel helper and not against fixed numbers.
    const TRGBPixel Back = LabToRGB(TLabPixel{0x87, 0x28, 0x1E});
    ExpectPixel(*Lab, 1, 0, {double(Back.r), double(Back.g), double(Back.b)});

    auto Rgb = MakeSource(pk24RGB);
    Rgb->ConvertTo(pkCIELab);
    const TLabPixel Form = RGBToLab(MakeRGB(200, 100, 50));
    ExpectPixel(*Rgb, 1, 0, {double(Form.L), double(Form.a), double(Form.b)});

    // Black has no largest channel: ki is 1, and it comes back black.
    auto Black = MakeSource(pk24RGB);
    Black->ConvertTo(pkCMYK);
    ExpectPixel(*Black, 0, 0, {0, 0, 0, 1});
    Black->ConvertTo(pk24RGB);
    ExpectPixel(*Black, 0, 0, {0, 0, 0});
}

// Every rule that goes via pk24RGB gives what the two conversions give one after the other.
TEST(ConvertTest, IndirectRulesGoThroughRGB) {
    struct Case {
        TPixelKind From, To;
        uint8_t OneBitMethod;
    };
    std::vector<Case> Cases;
    // Grey kinds reach CMYK and Lab only via RGB.
    for (TPixelKind From : {pk1g, pk8p, pk8g, pkGrey16, pk32f})
        for (TPixelKind To : {pkCMYK, pkCIELab}) Cases.push_back({From, To, 1});
    // CMYK and Lab go to every other kind via RGB; pk24RGB itself is a direct rule and is left
    // out.
    for (TPixelKind From : {pkCMYK, pkCIELab})
        for (TPixelKind To : AllKinds)
            if (To != From && To != pk24RGB) Cases.push_back({From, To, 1});
    for (TPixelKind To : {pk8p, pkCMYK, pkCIELab}) Cases.push_back({pkRGB48, To, 1});
    // Both reductions to pk1g are covered, method 1 and method 0 (the ordered dither, as the Bayer
    // test sets it).
    Cases.push_back({pkRGB48, pk1g, 1});
    Cases.push_back({pkRGB48, pk1g, 0});
    for (const Case& c : Cases) {
        SCOPED_TRACE(PairName(c.From, c.To) + " method " + std::to_string(c.OneBitMethod));
        auto Direct = MakeSource(c.From);
        auto Stepwise = MakeSource(c.From);
        Direct->OneBitMethod = Stepwise->OneBitMethod = c.OneBitMethod;
        Direct->ConvertTo(c.To);
        Stepwise->ConvertTo(pk24RGB);
        Stepwise->ConvertTo(c.To);
        ASSERT_EQ(Direct->PixelKind(), c.To);
        EXPECT_TRUE(SamePixels(*Direct, *Stepwise));
        // Palettes are also compared entry by entry, since for pk8p targets equal indexes could
        // still stand for different colours.
        for (int i = 0; i < Direct->PaletteCount(); ++i)
            EXPECT_EQ(Direct->PaletteEntry(i), Stepwise->PaletteEntry(i)) << "entry " << i;
    }
}

TEST(ConvertTest, ColoursReduceToGreyByTheLibraryWeights) {
    struct Case {
        TRGBPixel Colour;
        int Grey8, Grey16;
    } Cases[] = {
        {MakeRGB(255, 255, 255), 255, 65535},
        {MakeRGB(255, 0, 0), 53, 13893},
        {MakeRGB(0, 255, 0), 181, 46726},
        {MakeRGB(0, 0, 255), 20, 4915},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Grey8);
        TPicture p8, p16;
        // The same colour goes to a one-pixel picture of each grey depth, so both weightings are
        // checked on one input.
        for (TPicture* p : {&p8, &p16}) {
            p->Define(1, 1, pk24RGB);
            test::SetRGB(*p, 0, 0, c.Colour);
        }
        p8.ConvertTo(pk8g);
        p16.ConvertTo(pkGrey16);
        EXPECT_EQ(p8.RowPointer(0)[0], c.Grey8);
        EXPECT_EQ(Get16(p16.RowPointer(0)), unsigned(c.Grey16));
    }
}

TEST(ConvertTest, GreyKindsBecomePaletteWithTheGreyRamp) {
    for (TPixelKind From : {pk8g, pkGrey16, pk32f}) {
        SCOPED_TRACE(PixelKindName(From));
        TPicture p;
        p.Define(256, 1, pk8g);
        for (int x = 0; x < 256; ++x) p.RowPointer(0)[x] = uint8_t(x);
        // Other grey kinds are built from the pk8g ramp so they hold the same 256 greys before
        // going to pk8p.
        if (From != pk8g) {
            p.ConvertTo(From);
            p.QuantizeColors = 4; // the ramp does not depend on the quantizer
        }
        p.ConvertTo(pk8p);
        ASSERT_EQ(p.PixelKind(), pk8p);
        for (int x = 0; x < 256; ++x) {
            EXPECT_EQ(p.RowPointer(0)[x], x);
            EXPECT_EQ(p.PaletteEntry(x), MakeRGB(uint8_t(x), uint8_t(x), uint8_t(x)));
        }
    }
    TPicture Bits;
    Bits.Define(9, 1, pk1g);
    // Byte 1, highest bit: in a 9-pixel row that bit is pixel 8, so pixel 7 (last bit of byte 0)
    // stays black.
    Bits.RowPointer(0)[1] = 0x80; // pixel 8 white
    Bits.ConvertTo(pk8p);
    EXPECT_EQ(Bits.RowPointer(0)[7], 0);
    EXPECT_EQ(Bits.RowPointer(0)[8], 1);
    EXPECT_EQ(Bits.PaletteEntry(0), MakeRGB(0, 0, 0));
    EXPECT_EQ(Bits.PaletteEntry(1), MakeRGB(255, 255, 255));
}

// Conversion of a colour picture to pk8p uses the quantizer with QuantizeColors colours.
TEST(ConvertTest, ColourPictureBecomesPaletteThroughTheQuantizer) {
    auto p = test::MakePicture(pk24RGB, 40, 30);
    p->QuantizeColors = 16;
    p->ConvertTo(pk8p);
    ASSERT_EQ(p->PixelKind(), pk8p);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            // A quantizer limited to 16 colours must leave every index below 16.
            const int Index = p->RowPointer(y)[x];
            ASSERT_LT(Index, 16);
            const TRGBPixel Entry = p->PaletteEntry(Index);
            EXPECT_TRUE(Entry.r <= 248 && Entry.g <= 248 && Entry.b <= 248); // box means x 8
        }
}

TEST(ConvertTest, ThresholdReductionUsesTheMeanGrey) {
    // A uniform picture: every grey equals the threshold, so everything is white.
    TPicture Uniform;
    Uniform.Define(13, 3, pk24RGB);
    Uniform.FillAll(RGBToColor(10, 20, 30));
    // With every grey equal to the mean, the reduction uses "at least the threshold" for white.
    Uniform.ConvertTo(pk1g);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(Uniform.RowPointer(y)[0], 0xFF);
        // 0xF8 sets the top five bits, pixels 8 to 12; the three padding bits stay clear.
        EXPECT_EQ(Uniform.RowPointer(y)[1], 0xF8); // 13 pixels, padding stays 0
    }
    // Row means 100 and 0 give the threshold 50: grey 50 is white, 49 black.
    TPicture Steps;
    Steps.Define(3, 2, pk8g);
    // Row 1 stays black, so the row means are (50 + 49 + 201) / 3 = 100 and 0, giving the
    // threshold 50.
    std::memcpy(Steps.RowPointer(0), "\x32\x31\xC9", 3); // 50, 49, 201
    Steps.ConvertTo(pk1g);
    // 0xA0 sets the bits for pixels 0 and 2: 50 and 201 are white, 49 is black.
    EXPECT_EQ(Steps.RowPointer(0)[0], 0xA0);
    EXPECT_EQ(Steps.RowPointer(1)[0], 0x00);
}

// Grey 40 dithered: white where the Bayer value M[x mod 8][y mod 8] is below 10.
TEST(ConvertTest, OrderedDitherFollowsTheBayerMatrix) {
    constexpr uint8_t M[8][8] = {
        {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
        {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
        {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
        {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
    };
    for (TPixelKind From : {pk8g, pkGrey16, pk24RGB, pk32f, pkRGB48, pk8p}) {
        SCOPED_TRACE(PixelKindName(From));
        TPicture p;
        // Ten columns and nine rows go past 8 in each direction, so the matrix's wrap-around is
        // tested too.
        p.Define(10, 9, pk8g);
        p.FillAll(40);
        if (From == pk32f) {
            p.ConvertTo(pk32f);
            p.FillAll(40.5 / 255); // the float dither reads trunc(f x 255) as the grey
        } else if (From != pk8g) {
            p.ConvertTo(From);
        }
        p.OneBitMethod = 0;
        p.ConvertTo(pk1g);
        ASSERT_EQ(p.PixelKind(), pk1g);
        // The matrix is indexed by column first, M[x % 8][y % 8], as the comment above the test
        // gives it.
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 10; ++x)
                EXPECT_EQ(p.PixelAsRGB(x, y).r == 255, M[x % 8][y % 8] < 10) << x << "," << y;
    }
}

// Out-of-range and NaN floats are read as 0..1 instead of overflowing the integer conversion.
TEST(ConvertTest, FloatsOutsideTheRangeAreClamped) {
    const float Values[] = {-3.0f, 7.5f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity()};
    // -3 clamps to 0, 7.5 to 255, NaN reads as 0 and infinity as 255; the green channel is checked
    // because every target kind gives it through PixelAsRGB.
    const int Expected[] = {0, 255, 0, 255};
    for (TPixelKind To : {pk8g, pkGrey16, pk24RGB, pkRGB48, pk8p}) {
        SCOPED_TRACE(PixelKindName(To));
        TPicture p;
        p.Define(4, 1, pk32f);
        std::memcpy(p.RowPointer(0), Values, sizeof Values);
        p.ConvertTo(To);
        for (int x = 0; x < 4; ++x) EXPECT_EQ(p.PixelAsRGB(x, 0).g, Expected[x]) << x;
    }
}

TEST(ConvertTest, CanvasBitmapConvertsInPlace) {
    // 1 bit -> 24 bits, in the same bitmap object.
    TBitmap Bits(10, 2, 1);
    // Palette entry 0 black and entry 1 white, so a set bit reads as white.
    Bits.ColorTable = {MakeRGB(0, 0, 0), MakeRGB(255, 255, 255)};
    // 0x40 is the second-highest bit, pixel 1 of row 1.
    Bits.ScanLine(1)[0] = 0x40; // pixel (1, 1) white
    TPicture p;
    p.WrapVclBitmap(&Bits, true);
    p.AlphaPlane()->RowPointer(0)[3] = 9;
    p.ConvertTo(pk24RGB);
    EXPECT_EQ(p.PixelKind(), pk24RGB);
    EXPECT_EQ(Bits.BitCount(), 24);
    // Ten 24-bit pixels take 30 bytes, padded to the next multiple of 4, 32.
    EXPECT_EQ(p.RowLength(), 32);
    EXPECT_EQ(p.PixelAsRGB(1, 1), MakeRGB(255, 255, 255));
    EXPECT_EQ(p.PixelAsRGB(0, 1), MakeRGB(0, 0, 0));
    EXPECT_EQ(p.AlphaPlane()->RowPointer(0)[3], 9);

    // 24 bits -> 8-bit grey, and -> 1 bit by the threshold.
    std::memcpy(Bits.ScanLine(0), "\x32\x64\xC8", 3); // (200, 100, 50) at (0, 0)
    p.ConvertTo(pk8g);
    EXPECT_EQ(p.PixelKind(), pk8g);
    EXPECT_EQ(Bits.BitCount(), 8);
    // The (200, 100, 50) pixel gives the same grey 117 as the in-memory rule; the white pixel from
    // the 1-bit step stays 255.
    EXPECT_EQ(p.RowPointer(0)[0], 117);
    EXPECT_EQ(p.RowPointer(1)[1], 255);

    TBitmap Colour(3, 1, 24);
    // Black, white and a mid grey of 128.
    std::memcpy(Colour.ScanLine(0), "\x00\x00\x00\xFF\xFF\xFF\x80\x80\x80", 9);
    TPicture q;
    q.WrapVclBitmap(&Colour, true);
    q.ConvertTo(pk1g);
    EXPECT_EQ(q.PixelKind(), pk1g);
    EXPECT_EQ(Colour.BitCount(), 1);
    // The mean grey is (0 + 255 + 128) / 3 = 127.67, cut to 127; 128 reaches it, so pixels 1 and 2
    // are white, bits 0x40 and 0x20.
    EXPECT_EQ(Colour.ScanLine(0)[0], 0x60); // mean 127: black, white, white

    // No other conversion exists there: the kind stays what the bitmap holds.
    q.ConvertTo(pkCMYK);
    q.ConvertTo(pk8g);
    // Neither call changes the kind, so after the CMYK and pk8g requests the bitmap is still 1
    // bit.
    EXPECT_EQ(q.PixelKind(), pk1g);

    // An empty bitmap only switches its format.
    TBitmap Empty(0, 0, 8);
    TPicture e;
    e.WrapVclBitmap(&Empty, true);
    // With no pixels to convert, only the bitmap's bit count follows the requested kind.
    e.ConvertTo(pk1g);
    EXPECT_EQ(Empty.BitCount(), 1);
    e.ConvertTo(pk24RGB);
    EXPECT_EQ(Empty.BitCount(), 24);
}

} // namespace
} // namespace korvo
