// TPicture: row layout, the three locations, alpha plane, copies, canvas changes, raw streams.
#include "image/picture.h"

#include "support/picture_builders.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <stdexcept>

namespace korvo {
namespace {

using test::GetRGB;
using test::MakePicture;
using test::SamePixels;
using test::SetRGB;

// Rows are padded to the alignment, counted in bits, and the cases show it. pk1g at width 33 holds
// 33 bits, which rounds up to 64 bits, or 8 bytes. pk32f at width 3 holds 12 bytes (96 bits),
// which rounds to 128 bits, or 16 bytes. pkRGB48 at alignment 8 needs no padding: 3 × 6 = 18
// bytes.
TEST(PictureTest, RowLengthFollowsKindWidthAndAlignment) {
    struct Case {
        TPixelKind Kind;
        int Width, Alignment, Expected;
    } Cases[] = {
        {pk24RGB, 1, 32, 4},  {pk1g, 33, 32, 8},      {pk8g, 5, 32, 8}, {pkGrey16, 3, 32, 8},
        {pkCIELab, 2, 32, 8}, {pkRGB48, 3, 8, 18},    {pk1g, 9, 8, 2},  {pkCMYK, 1, 16, 4},
        {pk32f, 3, 64, 16},   {pkNoFormat, 9, 32, 0},
    };
    for (const Case& c : Cases) {
        // The trace names the kind and width, so a failing row of the table can be found.
        SCOPED_TRACE(std::string(PixelKindName(c.Kind)) + " width " + std::to_string(c.Width));
        EXPECT_EQ(TPicture::RowLengthFor(c.Width, c.Kind, c.Alignment), c.Expected);
        TPicture p;
        p.SetRowAlignment(c.Alignment);
        p.Define(c.Width, 2, c.Kind);
        // Define must give the same length as the static RowLengthFor; a picture of pkNoFormat has
        // rows of length 0.
        EXPECT_EQ(p.RowLength(), c.Kind == pkNoFormat ? 0 : c.Expected);
    }
    // A row too long to count in an int is reported as -1 instead of a wrapped-round length.
    EXPECT_EQ(TPicture::RowLengthFor(INT_MAX, pkRGB48), -1);
}

// Pixels are zero after Define in memory and in a temporary file, also after stale contents.
TEST(PictureTest, DefineGivesZeroPixelsInEveryLocation) {
    // Each location is first filled with a colour and then redefined at another width, so leftover
    // bytes would show up as non-zero.
    for (TStorageKind Location : {stInMemory, stInTempFile}) {
        SCOPED_TRACE(int(Location));
        TPicture p;
        // A threshold of 0 pushes any allocation out of memory into the temporary file.
        if (Location == stInTempFile) p.MemoryThreshold = 0;
        p.SetLocation(Location);
        p.Define(7, 5, pk24RGB);
        ASSERT_EQ(p.Location(), Location);
        p.FillAll(RGBToColor(1, 2, 3));
        p.Define(9, 5, pk24RGB); // a new size re-allocates
        for (int y = 0; y < 5; ++y) {
            const uint8_t* Row = p.RowPointer(y);
            // Every byte of the row is checked, padding included: 9 pixels of 3 bytes is 27 bytes,
            // padded to 28.
            for (int i = 0; i < p.RowLength(); ++i) ASSERT_EQ(Row[i], 0) << y << "," << i;
        }
    }
}

// Row 0 sits at the highest address. Width 3 of pk24RGB gives 9 bytes, padded to 12, so the top
// row lies 3 × 12 = 36 bytes above the bottom row, and the bottom row starts the buffer on a
// 32-byte boundary.
TEST(PictureTest, MemoryRowsAreBottomUpAndAligned) {
    TPicture p;
    p.Define(3, 4, pk24RGB);
    ASSERT_EQ(p.Location(), stInMemory);
    uint8_t* Top = p.RowPointer(0);
    uint8_t* Bottom = p.RowPointer(3);
    EXPECT_EQ(Top - Bottom, 3 * p.RowLength());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Bottom) % 32, 0u);
}

// In a temp-file picture, RowPointer maps one row at a time, and mapping another row may release
// it. PinRow keeps a row's memory valid until UnpinRow.
TEST(PictureTest, TempFileRowsRoundTripAndPinnedRowsStayValid) {
    TPicture p;
    p.MemoryThreshold = 0;
    p.Define(5, 6, pk8g);
    ASSERT_EQ(p.Location(), stInTempFile);
    for (int y = 0; y < 6; ++y) std::memset(p.RowPointer(y), 10 + y, size_t(p.RowLength()));
    uint8_t* Pinned = p.PinRow(2);
    Pinned[0] = 99;
    // Mapping every row here would evict an unpinned row. Index 1 is checked because index 0 of
    // row 2 now holds 99.
    for (int y = 0; y < 6; ++y) EXPECT_EQ(p.RowPointer(y)[1], 10 + y);
    EXPECT_EQ(Pinned[0], 99); // still valid after other rows were mapped
    p.UnpinRow(2);
    // Unpinning keeps the change made through the pinned pointer.
    EXPECT_EQ(p.RowPointer(2)[0], 99);

    TPicture Copy;
    Copy.MemoryThreshold = 0;
    Copy.SetLocation(stInTempFile);
    Copy.CopyFrom(p); // file to file
    TPicture InMemory;
    // With no location set, the copy goes into memory, so this covers the path from file to
    // memory.
    InMemory.CopyFrom(p);
    EXPECT_TRUE(SamePixels(Copy, p));
    EXPECT_TRUE(SamePixels(InMemory, p));
}

// Define reports a size whose byte count overflows by returning false. The old width and pixels
// must survive such a call.
TEST(PictureTest, OverflowingSizesAreRefusedAndLeaveThePictureAlone) {
    auto p = MakePicture(pk24RGB, 4, 4);
    EXPECT_FALSE(p->Define(INT_MAX, INT_MAX, pk24RGB));
    EXPECT_FALSE(p->Define(1 << 30, 1 << 20, pkRGB48));
    EXPECT_EQ(p->Width(), 4);
    // The first byte of the bottom row still holds what the builder wrote before the refused
    // calls.
    EXPECT_EQ(p->RowPointer(3)[0], uint8_t(3 * 13));
    EXPECT_GT(DefaultMemoryThreshold(), 0);
    // The threshold is 64-bit: a machine with more than 8 GiB free must not overflow it.
    static_assert(sizeof(TPicture::MemoryThreshold) == 8);
}

// AlphaPlane() makes the plane on first call, as an opaque pk8g picture of the same size.
// HasAlphaPlane() stays false until then.
TEST(PictureTest, AlphaPlaneIsCreatedOpaqueAndHasNoPlaneOfItsOwn) {
    TPicture p;
    p.Define(5, 3, pk24RGB);
    EXPECT_FALSE(p.HasAlphaPlane());
    TPicture* a = p.AlphaPlane();
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->IsAlphaPlane());
    EXPECT_TRUE(a->AlphaAllOpaque());
    EXPECT_EQ(a->PixelKind(), pk8g);
    EXPECT_EQ(a->RowPointer(2)[4], 255);
    // An alpha plane has no alpha plane of its own.
    EXPECT_EQ(a->AlphaPlane(), nullptr);
    a->RowPointer(0)[0] = 7;
    // Writing through RowPointer does not update the opaque flag; RecheckOpaque scans the plane
    // again.
    a->RecheckOpaque();
    EXPECT_FALSE(a->AlphaAllOpaque());
    p.Define(6, 3, pk24RGB);
    EXPECT_FALSE(p.HasAlphaPlane()); // a new size drops the plane
}

// All four expected values fit floor((pixel × alpha + background × (256 − alpha)) / 256). In the
// last case, red is floor(255 × 128 / 256) = 127 and green is floor(255 × 128 / 256) = 127, so
// full alpha on white still gives 254.
TEST(PictureTest, FlatteningBlendsOntoTheColourWithFloorRounding) {
    struct Case {
        TRGBPixel Pixel;
        uint8_t Alpha;
        TColor Background;
        TRGBPixel Expected;
    } Cases[] = {
        {MakeRGB(255, 255, 255), 255, 0, MakeRGB(254, 254, 254)},
        {MakeRGB(0, 0, 0), 255, RGBToColor(255, 255, 255), MakeRGB(0, 0, 0)},
        {MakeRGB(10, 200, 30), 0, RGBToColor(1, 2, 3), MakeRGB(1, 2, 3)},
        {MakeRGB(255, 0, 100), 128, RGBToColor(0, 255, 100), MakeRGB(127, 127, 100)},
    };
    for (const Case& c : Cases) {
        TPicture p;
        p.Define(1, 1, pk24RGB);
        SetRGB(p, 0, 0, c.Pixel);
        p.AlphaPlane()->RowPointer(0)[0] = c.Alpha;
        // The true argument blends onto the given colour before the plane is removed.
        p.DiscardAlphaPlane(true, c.Background);
        EXPECT_FALSE(p.HasAlphaPlane());
        EXPECT_EQ(GetRGB(p, 0, 0), c.Expected) << int(c.Alpha);
    }
}

// Growing a 10 × 10 picture to 15 × 15 with placement arguments 1, 1 puts the old pixels at offset
// (15 − 10) / 2 = 2, rounded down. They then cover 2..11, and the new border is 0 in both the
// pixels and the alpha plane.
TEST(PictureTest, ChangeCanvasSizeAlignsOldPixelsAndFillsAlpha) {
    TPicture p;
    p.Define(10, 10, pk8g);
    p.FillAll(9);
    p.AlphaPlane()->FillAll(200);
    p.ChangeCanvasSize(15, 15, 0, 0, 1, 1);
    ASSERT_EQ(p.Width(), 15);
    ASSERT_EQ(p.AlphaPlane()->Width(), 15);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 15; ++x) {
            bool Inside = x >= 2 && x <= 11 && y >= 2 && y <= 11;
            ASSERT_EQ(p.RowPointer(y)[x], Inside ? 9 : 0) << x << "," << y;
            ASSERT_EQ(p.AlphaPlane()->RowPointer(y)[x], Inside ? 200 : 0);
        }
    // The new border is transparent, so the plane is no longer opaque.
    EXPECT_FALSE(p.AlphaPlane()->AlphaAllOpaque());

    // Shrinking to the right/bottom keeps the last columns and rows.
    auto q = MakePicture(pk24RGB, 6, 4);
    TRGBPixel Corner = GetRGB(*q, 5, 3);
    // With placement arguments 2, 2 the offset is 2 − 6 = −4 across and 2 − 4 = −2 down, so the
    // old pixel (5, 3) ends at (1, 1).
    q->ChangeCanvasSize(2, 2, 0, 0, 2, 2);
    EXPECT_EQ(q->Width(), 2);
    EXPECT_EQ(GetRGB(*q, 1, 1), Corner);
}

TEST(PictureTest, ShiftRegionAndCopyBlockClipAtTheEdges) {
    TPicture p;
    p.Define(6, 6, pk8g);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) p.RowPointer(y)[x] = uint8_t(10 * y + x);
    // Pixels moved past the picture's edge are dropped, and places left empty take the last
    // argument, 255.
    p.ShiftRegion(2, 2, 4, 4, -1, -1, 255);
    EXPECT_EQ(p.RowPointer(0)[0], 33); // (3,3) landed at (0,0); (2,2) fell off
    EXPECT_EQ(p.RowPointer(1)[1], 44);
    EXPECT_EQ(p.RowPointer(2)[2], 255); // vacated and not covered
    EXPECT_EQ(p.RowPointer(5)[5], 55);  // outside the region: untouched

    // pk1g to pk1g is bit-exact at odd offsets; pk1g into pk24RGB gives black and white.
    TPicture Bits, Target, Colour;
    Bits.Define(13, 1, pk1g);
    Bits.RowPointer(0)[0] = 0b10110010;
    Bits.RowPointer(0)[1] = 0b11000000;
    Target.Define(16, 1, pk1g);
    // The first byte of each row holds its leftmost pixels, in the high bit. The block copies
    // source bits 3..12, which read 1,0,0,1,0,1,1,0,0,0, onto target bits 5..14, giving 00000100
    // and 10110000.
    Bits.CopyBlock(Target, 3, 0, 5, 0, 10, 1);
    EXPECT_EQ(Target.RowPointer(0)[0], 0b00000100);
    EXPECT_EQ(Target.RowPointer(0)[1], 0b10110000);
    Colour.Define(4, 1, pk24RGB);
    // A set bit becomes white and a clear bit black: the source's first two bits are 1 and 0.
    Bits.CopyBlock(Colour, 0, 0, 0, 0, 4, 1);
    EXPECT_EQ(GetRGB(Colour, 0, 0), MakeRGB(255, 255, 255));
    EXPECT_EQ(GetRGB(Colour, 1, 0), MakeRGB(0, 0, 0));
}

// FillAll takes a double read per kind: a grey level, a TColor or a float. PixelAsRGB converts
// back. pkGrey16 0x1234 keeps its high byte 0x12, and pk32f 0.5 gives 127.
TEST(PictureTest, FillAllAndPixelAsRGBFollowEachKind) {
    struct Case {
        TPixelKind Kind;
        double Value;
        TRGBPixel Expected;
        bool Opaque;
    } Cases[] = {
        {pk1g, 1, MakeRGB(255, 255, 255), true},
        {pk8g, 255, MakeRGB(255, 255, 255), true},
        {pk8g, 77, MakeRGB(77, 77, 77), false},
        {pkGrey16, 0x1234, MakeRGB(0x12, 0x12, 0x12), false},
        {pk24RGB, double(RGBToColor(255, 128, 64)), MakeRGB(255, 128, 64), false},
        {pk24RGB, double(RGBToColor(255, 255, 255)), MakeRGB(255, 255, 255), true},
        {pk32f, 0.5, MakeRGB(127, 127, 127), false},
        {pkCMYK, double(RGBToColor(200, 100, 0)), MakeRGB(200, 99, 0), false}, // m = 127
        {pkRGB48, double(RGBToColor(1, 2, 3)), MakeRGB(1, 2, 3), false},
        {pkCIELab, double(RGBToColor(255, 255, 255)), MakeRGB(255, 255, 255), true},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(PixelKindName(c.Kind));
        TPicture p;
        p.Define(3, 2, c.Kind);
        p.FillAll(c.Value);
        EXPECT_EQ(p.PixelAsRGB(2, 1), c.Expected);
        EXPECT_EQ(p.AlphaAllOpaque(), c.Opaque);
    }
    TPicture Palette;
    Palette.Define(2, 1, pk8p);
    Palette.SetPaletteEntry(5, MakeRGB(9, 8, 7));
    // SetPaletteEntry ignores index 256; the palette of pk8p still holds 256 entries.
    Palette.SetPaletteEntry(256, MakeRGB(1, 1, 1)); // out of range: ignored
    Palette.FillAll(5);
    EXPECT_EQ(Palette.PixelAsRGB(1, 0), MakeRGB(9, 8, 7));
    EXPECT_EQ(Palette.PaletteCount(), 256);
}

// Each byte is complemented: 100 becomes 155, and untouched black pixels become white.
TEST(PictureTest, InvertBitsGivesTheNegative) {
    TPicture p;
    p.Define(3, 1, pk24RGB);
    SetRGB(p, 1, 0, MakeRGB(0, 100, 255));
    p.InvertBits();
    EXPECT_EQ(GetRGB(p, 1, 0), MakeRGB(255, 155, 0));
    EXPECT_EQ(GetRGB(p, 0, 0), MakeRGB(255, 255, 255));
}

// The raw stream carries pixels, palette, alpha plane with its opaque flag, and the QuantizeColors
// and DisplayContrast settings. It begins with a 12-byte magic.
TEST(PictureTest, RawStreamRoundTripsPaletteAlphaAndSettings) {
    auto p = MakePicture(pk8p, 13, 7);
    p->SetPaletteEntry(3, MakeRGB(1, 2, 3));
    p->AlphaPlane()->RowPointer(4)[5] = 17;
    p->AlphaPlane()->SetAlphaAllOpaque(false);
    p->QuantizeColors = 64;
    p->DisplayContrast = -3;
    TMemoryStream Stream;
    ASSERT_TRUE(p->WriteRawStream(Stream));
    ASSERT_EQ(std::memcmp(Stream.Data().data(), "TPICTURE_RAW", 12), 0);

    Stream.Seek(0);
    TPicture q;
    ASSERT_TRUE(q.ReadRawStream(Stream));
    EXPECT_TRUE(SamePixels(*p, q));
    EXPECT_EQ(q.PaletteEntry(3), MakeRGB(1, 2, 3));
    ASSERT_TRUE(q.HasAlphaPlane());
    EXPECT_EQ(q.AlphaPlane()->RowPointer(4)[5], 17);
    EXPECT_FALSE(q.AlphaPlane()->AlphaAllOpaque());
    EXPECT_EQ(q.QuantizeColors, 64);
    EXPECT_EQ(q.DisplayContrast, -3);
    // Reading consumes the stream exactly to its end.
    EXPECT_EQ(Stream.Position(), Stream.Size());
}

TEST(PictureTest, RawStreamRefusesDamagedInputAndKeepsThePicture) {
    auto Good = MakePicture(pk24RGB, 5, 4);
    TMemoryStream Written;
    Good->WriteRawStream(Written);
    const std::vector<uint8_t> Bytes = Written.Data();
    // Header offsets (no palette): version 12, count 16, width 20, height 24, kind 28,
    // alignment 71, rows from 75.
    auto Patched = [&](size_t Offset, std::vector<uint8_t> Value) {
        std::vector<uint8_t> b = Bytes;
        std::copy(Value.begin(), Value.end(), b.begin() + long(Offset));
        return b;
    };
    struct Case {
        const char* Name;
        std::vector<uint8_t> Data;
    } Cases[] = {
        {"wrong magic", Patched(0, {'X'})},
        {"negative version", Patched(12, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"palette count beyond 256", Patched(16, {0x01, 0x02, 0, 0})},
        {"negative width", Patched(20, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"huge height", Patched(24, {0xFF, 0xFF, 0xFF, 0x7F})},
        {"kind out of range", Patched(28, {10})},
        {"odd alignment", Patched(71, {3, 0, 0, 0})},
        {"truncated rows", std::vector<uint8_t>(Bytes.begin(), Bytes.end() - 20)},
        {"missing alpha byte", std::vector<uint8_t>(Bytes.begin(), Bytes.end() - 1)},
        {"header only", std::vector<uint8_t>(Bytes.begin(), Bytes.begin() + 30)},
    };
    for (Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        auto Target = MakePicture(pk8g, 3, 3);
        auto Before = MakePicture(pk8g, 3, 3);
        TMemoryStream Stream(c.Data);
        EXPECT_FALSE(Target->ReadRawStream(Stream));
        // A refused read must leave the target as it was, compared here with an identical fresh
        // picture.
        EXPECT_TRUE(SamePixels(*Target, *Before));
    }
}

// In stTBitmap, the picture reads the bitmap's own memory, so drawing on the bitmap and resizing
// it both show through. The alpha plane follows the new size, keeps its old values and fills the
// new area with 255.
TEST(PictureTest, BitmapLocationFollowsTheBitmapAndRefusesOtherKinds) {
    TBitmap Bitmap(4, 3, 24);
    TPicture p;
    p.WrapVclBitmap(&Bitmap, true);
    EXPECT_EQ(p.Location(), stTBitmap);
    EXPECT_EQ(p.PixelKind(), pk24RGB);
    p.AlphaPlane()->RowPointer(0)[0] = 5;
    Bitmap.ScanLine(2)[3] = 77; // drawn on from outside
    EXPECT_EQ(p.RowPointer(2)[3], 77);
    Bitmap.SetSize(6, 5);
    EXPECT_EQ(p.Width(), 6);
    EXPECT_EQ(p.Height(), 5);
    EXPECT_EQ(p.AlphaPlane()->Width(), 6);
    EXPECT_EQ(p.AlphaPlane()->RowPointer(0)[0], 5);
    EXPECT_EQ(p.AlphaPlane()->RowPointer(4)[5], 255);

    TPicture q;
    q.SetLocation(stTBitmap);
    // Kinds that a bitmap cannot hold make Define throw std::runtime_error, naming the kind in the
    // message.
    for (TPixelKind Kind : {pk32f, pkCMYK, pkRGB48, pkCIELab}) {
        try {
            q.Define(2, 2, Kind);
            ADD_FAILURE() << "no exception for " << PixelKindName(Kind);
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string(PixelKindName(Kind)) +
                                                 " pixel format not allowed when "
                                                 "Location=stTBitmap");
        }
    }
}

TEST(PictureTest, SetLocationKeepsPixelsPaletteAndAlpha) {
    auto Original = MakePicture(pk8p, 9, 5);
    Original->SetPaletteEntry(200, MakeRGB(4, 5, 6));
    auto p = MakePicture(pk8p, 9, 5);
    p->SetPaletteEntry(200, MakeRGB(4, 5, 6));
    p->AlphaPlane()->RowPointer(1)[1] = 3;
    // The picture is moved through all three locations in turn, and pixels, palette entry and
    // alpha must survive each move.
    for (TStorageKind Location : {stInTempFile, stTBitmap, stInMemory}) {
        SCOPED_TRACE(int(Location));
        // The threshold decides between memory and file whenever pixels are allocated.
        p->MemoryThreshold = Location == stInTempFile ? 0 : INT64_MAX;
        p->SetLocation(Location);
        EXPECT_EQ(p->Location(), Location);
        EXPECT_TRUE(SamePixels(*p, *Original));
        EXPECT_EQ(p->PaletteEntry(200), MakeRGB(4, 5, 6));
        EXPECT_EQ(p->AlphaPlane()->RowPointer(1)[1], 3);
    }
    // A bitmap of another depth copied in: 16-bit 5-6-5 becomes pk24RGB.
    TBitmap Wide(2, 1, 16);
    Wide.ScanLine(0)[0] = 0x1F; // blue 31
    Wide.ScanLine(0)[1] = 0xF8; // red 31
    TPicture FromBitmap;
    FromBitmap.CopyFrom(Wide);
    EXPECT_EQ(FromBitmap.PixelKind(), pk24RGB);
    EXPECT_EQ(FromBitmap.PixelAsRGB(0, 0), MakeRGB(248, 0, 248));
}

} // namespace
} // namespace korvo
