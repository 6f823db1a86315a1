// BMP codec: round trips over every depth and header kind, hand-built files for the layout
// rules, RLE decoding, alpha, 1-bit colour palettes, and damaged or absurd files.
#include "bmp_test_util.h"

#include "io/bmp/bmp_internal.h"
#include "support/picture_builders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace korvo::test {
namespace {

using namespace bmp;

// Header fields of a written file.
int InfoSizeOf(const std::vector<uint8_t>& f) {
    // The info header starts right after the 14-byte file header and opens with its own size. A
    // value of 12 means the short core header, which the round-trip cases expect for header kind
    // 2.
    return int(Get32(f.data() + 14));
}
int BitCountOf(const std::vector<uint8_t>& f) {
    // The core header has its own field layout, so the bit count is read at ChBitCount there and
    // at IhBitCount for every longer header.
    return Get16(f.data() + 14 + (InfoSizeOf(f) == 12 ? ChBitCount : IhBitCount));
}
uint32_t CompressionOf(const std::vector<uint8_t>& f) {
    // A core header has no compression field, so it is reported as 0 (uncompressed) without
    // reading any byte.
    return InfoSizeOf(f) == 12 ? 0 : Get32(f.data() + 14 + IhCompression);
}

TRGBPixel Grey(int v) {
    return MakeRGB(uint8_t(v), uint8_t(v), uint8_t(v));
}

/// A source picture for a written depth: pk1g for 1 bit, pk8p with distinct palette colours
/// and index rows holding both runs and literals for 4 and 8 bits, colour gradients above.
std::unique_ptr<TPicture> SourceFor(int Bits, int W, int H) {
    // Bit x sits in byte x >> 3, most significant bit first, so x = 9 sets 0x40 of byte 1. The
    // test (x * y + x) % 3 == 0 marks x = 0, 3, 6, 9, 12 on row 0. Starting from TPattern::Zero
    // leaves every other bit clear.
    if (Bits == 1) {
        auto p = MakePicture(pk1g, W, H, TPattern::Zero);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if ((x * y + x) % 3 == 0) p->RowPointer(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
        p->ReleaseMappedRow();
        return p;
    }
    if (Bits == 4 || Bits == 8) {
        // The picture is pk8p whatever the written depth, so indexes are reduced modulo 2, 16 or
        // 256 colours to fit the depth under test.
        const int Colours = 1 << Bits;
        auto p = MakePicture(pk8p, W, H, TPattern::Zero);
        // All 256 entries are filled and each differs from the others, because green is 255 - i.
        // Comparing colours alone would then also catch a wrong index.
        for (int i = 0; i < 256; ++i)
            p->SetPaletteEntry(
                i, MakeRGB(uint8_t(i * 3 % 256), uint8_t(255 - i), uint8_t(i * 7 % 256)));
        for (int y = 0; y < H; ++y) {
            uint8_t* Row = p->RowPointer(y);
            for (int x = 0; x < W; ++x)
                Row[x] = uint8_t(x < W / 2 ? (x / 4 + y) % Colours : (x * 7 + y * 3) % Colours);
        }
        p->ReleaseMappedRow();
        return p;
    }
    // Depths above 8 use an RGB picture with the default pattern of MakePicture. Only 32 bits adds
    // an alpha plane.
    auto p = MakePicture(pk24RGB, W, H);
    if (Bits == 32) {
        TPicture* a = p->AlphaPlane();
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                a->RowPointer(y)[x] = uint8_t(x == 0 ? 0 : x == 1 ? 255 : x * 40 + y * 60);
        a->ReleaseMappedRow();
    }
    return p;
}

/// Same size, kind, colours, palette indexes and alpha.
void ExpectSamePicture(TPicture& Want, TPicture& Got) {
    // These are assertions rather than expectations, so a size or kind mismatch stops before the
    // pixel loop indexes past the smaller picture.
    ASSERT_EQ(Got.Width(), Want.Width());
    ASSERT_EQ(Got.Height(), Want.Height());
    ASSERT_EQ(Got.PixelKind(), Want.PixelKind());
    for (int y = 0; y < Want.Height(); ++y)
        for (int x = 0; x < Want.Width(); ++x) {
            const TRGBPixel a = Want.PixelAsRGB(x, y), b = Got.PixelAsRGB(x, y);
            ASSERT_TRUE(a == b) << "pixel " << x << "," << y;
            if (Want.PixelKind() == pk8p) {
                // For palette pictures the raw index must also match, not just the colour it maps
                // to.
                ASSERT_EQ(Got.RowPointer(y)[x], Want.RowPointer(y)[x]);
            }
        }
    ASSERT_EQ(Got.HasAlphaPlane(), Want.HasAlphaPlane());
    if (!Want.HasAlphaPlane()) return;
    for (int y = 0; y < Want.Height(); ++y) {
        // Alpha rows are compared byte for byte over Width bytes only, so any row padding is
        // ignored.
        ASSERT_EQ(0, std::memcmp(Got.AlphaPlane()->RowPointer(y), Want.AlphaPlane()->RowPointer(y),
                                 size_t(Want.Width())));
    }
}

TEST(BmpRoundTrip, EveryDepthAndHeaderKindIsExact) {
    // HeaderKind 1, 2 and 3 ask for 40-, 12- and 64-byte headers. Kind 0 is written with a 40-byte
    // header. WantCompression is 1 for RLE8 and 2 for RLE4.
    struct TCase {
        uint8_t HeaderKind;
        int Bits;
        uint8_t Rle;
        int W, H;
        int WantHeaderSize;
        uint32_t WantCompression;
    };
    // Widths of 600 exceed what one count byte holds, so runs and literals must be split across
    // several codes. Kind 2 with Rle set expects compression 0, because a core header cannot
    // record compression.
    const TCase Cases[] = {
        {1, 1, 0, 13, 3, 40, 0}, {2, 1, 0, 13, 3, 12, 0},  {3, 1, 0, 1, 1, 64, 0},
        {1, 4, 0, 5, 3, 40, 0},  {2, 4, 0, 9, 2, 12, 0},   {3, 4, 0, 7, 3, 64, 0},
        {1, 4, 1, 37, 4, 40, 2}, {3, 4, 1, 600, 2, 64, 2}, {2, 4, 1, 5, 2, 12, 0},
        {1, 8, 0, 5, 3, 40, 0},  {2, 8, 0, 3, 2, 12, 0},   {0, 8, 0, 6, 2, 40, 0},
        {1, 8, 1, 37, 4, 40, 1}, {3, 8, 1, 600, 3, 64, 1}, {1, 8, 1, 1, 1, 40, 1},
        {1, 24, 0, 1, 1, 40, 0}, {2, 24, 0, 5, 3, 12, 0},  {3, 24, 0, 6, 2, 64, 0},
        {1, 32, 0, 5, 3, 40, 0}, {3, 32, 0, 2, 2, 64, 0},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE("kind " + std::to_string(c.HeaderKind) + " bits " + std::to_string(c.Bits) +
                     " rle " + std::to_string(c.Rle) + " " + std::to_string(c.W) + "x" +
                     std::to_string(c.H));
        auto Source = SourceFor(c.Bits, c.W, c.H);
        TIOParams Out;
        Out.BmpHeaderKind = c.HeaderKind;
        Out.BmpRunLength = c.Rle;
        Out.BmpUseAlpha = 1;
        // SampleBits and ChannelCount choose the written depth. Paletted depths pass their own bit
        // count with one channel. 24 and 32 pass 8 bits with three channels, and the alpha plane
        // of the 32-bit source lifts them to 32.
        Out.SampleBits = c.Bits <= 8 ? c.Bits : 8;
        Out.ChannelCount = c.Bits <= 8 ? 1 : 3;
        TIOStatus WriteStatus;
        const std::vector<uint8_t> File = WriteBmpBytes(*Source, Out, &WriteStatus);
        ASSERT_EQ(WriteStatus.StopFlag, 0) << WriteStatus.Reason;
        // 26 bytes is the file header plus the smallest (core) header, so the header reads that
        // follow stay inside the buffer.
        ASSERT_GT(File.size(), 26u);
        EXPECT_EQ(InfoSizeOf(File), c.WantHeaderSize);
        EXPECT_EQ(BitCountOf(File), c.Bits);
        EXPECT_EQ(CompressionOf(File), c.WantCompression);
        EXPECT_EQ(Get32(File.data() + FhFileSize), File.size());
        if (c.WantCompression) {
            // Compressed pixel data must finish with the end-of-bitmap escape, so the last two
            // bytes, read big-endian here, must equal 1.
            EXPECT_EQ(File[File.size() - 2] * 256 + File.back(), 1);
        } // 0,1

        TIOParams In;
        // KeepNativeFormat returns pk1g and pk8p as stored, rather than converting to pk24RGB, so
        // ExpectSamePicture can compare indexes.
        In.KeepNativeFormat = 1;
        In.BmpUseAlpha = 1;
        TBmpRead r = ReadBmpBytes(File, In);
        ASSERT_EQ(r.Status.StopFlag, 0) << r.Status.Reason;
        EXPECT_FALSE(r.Status.Partial) << r.Status.Reason;
        ExpectSamePicture(*Source, *r.Picture);
        // A file written for kind 0 carries a 40-byte header and therefore reads back as kind 1.
        EXPECT_EQ(r.Params.BmpHeaderKind, c.HeaderKind == 0 ? 1 : c.HeaderKind);
        // Kind 2 with RLE asked for writes uncompressed data, so the reader reports BmpRunLength 0
        // there.
        EXPECT_EQ(r.Params.BmpRunLength, c.WantCompression ? 1 : 0);
        EXPECT_EQ(r.Params.SampleBits, c.Bits > 8 ? 8 : c.Bits);
    }
}

TEST(BmpWrite, DepthFollowsSampleBitsChannelsAndAlpha) {
    struct TCase {
        int SampleBits, ChannelCount;
        bool AlphaPlane;
        uint8_t UseAlpha;
        int WantBits;
    };
    // SampleBits 5 and four channels still give 24 bits when there is no alpha plane. An alpha
    // plane lifts 8/3 to 32 whether or not BmpUseAlpha is set. A one-channel request stays at 8
    // bits despite the plane.
    const TCase Cases[] = {
        {8, 3, false, 0, 24}, {5, 3, false, 0, 24}, {8, 4, false, 0, 24},
        {8, 1, false, 0, 8},  {4, 1, false, 0, 4},  {1, 1, false, 0, 1},
        {8, 3, true, 0, 32},  {8, 3, true, 1, 32},  {16, 1, true, 0, 8},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(std::to_string(c.SampleBits) + "/" + std::to_string(c.ChannelCount) +
                     (c.AlphaPlane ? " alpha" : "") + " use " + std::to_string(c.UseAlpha));
        // The 32-bit source has alpha 0 in column 0 and 255 in column 1, which the byte checks
        // below rely on.
        auto Picture = SourceFor(c.AlphaPlane ? 32 : 24, 3, 2);
        TIOParams p;
        p.SampleBits = c.SampleBits;
        p.ChannelCount = c.ChannelCount;
        p.BmpUseAlpha = c.UseAlpha;
        const std::vector<uint8_t> File = WriteBmpBytes(*Picture, p);
        ASSERT_GT(File.size(), 54u);
        EXPECT_EQ(BitCountOf(File), c.WantBits);
        if (c.WantBits == 32) {
            // Bottom row first: file pixel 0 is picture pixel (0, 1), whose alpha is 0.
            const uint8_t* Pixels = File.data() + Get32(File.data() + FhPixelOffset);
            // Without BmpUseAlpha the file is still 32 bits, but the fourth byte is written as
            // 255. Pixel 1 has plane alpha 255, so it reads 255 either way.
            EXPECT_EQ(Pixels[3], c.UseAlpha ? 0 : 255);
            EXPECT_EQ(Pixels[7], 255);
        }
    }
}

TEST(BmpWrite, GreyPictureForEightBitsKeepsItsGreys) {
    auto Picture = MakePicture(pk8g, 7, 3);
    TIOParams p;
    p.ChannelCount = 1; // as after reading a grey JPEG
    const std::vector<uint8_t> File = WriteBmpBytes(*Picture, p);
    EXPECT_EQ(BitCountOf(File), 8);
    // Only the colours are compared, because the kind read back is not fixed by this test.
    TBmpRead r = ReadBmpBytes(File);
    ASSERT_EQ(r.Status.StopFlag, 0) << r.Status.Reason;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x) {
            EXPECT_TRUE(r.Picture->PixelAsRGB(x, y) == Picture->PixelAsRGB(x, y));
        }
}

TEST(BmpResolution, PixelsPerMetreAndDotsPerInch) {
    // The reader rounds pixels per metre times 0.0254. For example, 3780 gives 96.01, so 96; 11811
    // gives 299.99, so 300; and 2835 gives 72.01, so 72. Zero stays 0.
    const struct { int32_t Ppm, Dpi; } Cases[] = {{3780, 96}, {0, 0}, {11811, 300}, {2835, 72}};
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.Ppm);
        TBmpFile f;
        f.PixelsPerMetre = c.Ppm;
        // One 24-bit pixel takes 3 bytes, plus one pad byte to reach the 4-byte row length.
        f.Pixels = {1, 2, 3, 0};
        TBmpRead r = ReadBmpBytes(BuildBmp(f));
        EXPECT_EQ(r.Params.ResolutionX, c.Dpi);
        EXPECT_EQ(r.Params.ResolutionY, c.Dpi);
    }
    auto Picture = SourceFor(24, 1, 1);
    TIOParams p;
    p.SetResolutionX(300);
    p.SetResolutionY(96);
    const std::vector<uint8_t> File = WriteBmpBytes(*Picture, p);
    // Writing divides dots per inch by 0.0254 and rounds: 300 gives 11811.02, so 11811, and 96
    // gives 3779.5, so 3780.
    EXPECT_EQ(GetI32(File.data() + 14 + IhXPelsPerMeter), 11811);
    EXPECT_EQ(GetI32(File.data() + 14 + IhYPelsPerMeter), 3780);
}

// Hand-built files: row order, header kinds, colour maps and bit fields.
TEST(BmpRead, HandBuiltFilesDecodeAsTheFormatSays) {
    const TRGBPixel A = MakeRGB(1, 2, 3), B = MakeRGB(4, 5, 6), C = MakeRGB(7, 8, 9),
                    D = MakeRGB(10, 11, 12), E = MakeRGB(13, 14, 15), F = MakeRGB(16, 17, 18);
    // Each row holds three pixels in blue, green, red byte order plus three pad bytes, for 12
    // bytes. The first stored row holds A, B, C.
    const std::vector<uint8_t> Rows24 = {3,  2,  1,  6,  5,  4,  9,  8,  7,  0, 0, 0,
                                         12, 11, 10, 15, 14, 13, 18, 17, 16, 0, 0, 0};
    struct TCase {
        const char* Name;
        TBmpFile File;
        std::vector<TRGBPixel> Want; // top row first
        uint8_t WantHeaderKind;
        int WantSampleBits;
    };
    // The TBmpFile fields in order are header size, width, height, bit count, compression, pixels
    // per metre, palette, colours used, masks and pixels. Headers of 108, 124 and 56 bytes report
    // kind 0, 40 reports 1, 12 reports 2 and 64 reports 3. In the 4-bit case 0x21 yields indexes 2
    // then 1, giving C, B, then 0 gives A. The core case leaves colours used at 0, so all 256
    // three-byte entries are read.
    const std::vector<TCase> Cases = {
        {"24-bit bottom-up: the first file row is the bottom row",
         {40, 3, 2, 24, 0, 0, {}, 0, {}, Rows24},
         {D, E, F, A, B, C},
         1,
         8},
        {"24-bit top-down (negative height)",
         {40, 3, -2, 24, 0, 0, {}, 0, {}, Rows24},
         {A, B, C, D, E, F},
         1,
         8},
        {"V4 header, 8 bits, colour map after the header",
         {108, 2, 1, 8, 0, 0, {A, B, C}, 3, {}, {2, 0, 0, 0}},
         {C, A},
         0,
         8},
        {"V5 header, 8 bits", {124, 2, 1, 8, 0, 0, {A, B}, 2, {}, {1, 1, 0, 0}}, {B, B}, 0, 8},
        {"OS/2 1.x header with a 3-byte colour map",
         {12, 3, 1, 8, 0, 0, std::vector<TRGBPixel>(256, A), 0, {}, {0, 0, 0, 0}},
         {A, A, A},
         2,
         8},
        {"OS/2 2.x header, 4 bits",
         {64, 3, 1, 4, 0, 0, {A, B, C}, 3, {}, {0x21, 0x00, 0, 0}},
         {C, B, A},
         3,
         4},
        {"16 bits, default 5-5-5",
         {40, 3, 1, 16, 0, 0, {}, 0, {}, {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0, 0}},
         {MakeRGB(248, 0, 0), MakeRGB(0, 248, 0), MakeRGB(0, 0, 248)},
         1,
         5},
        {"16 bits, 5-6-5 bit fields after a 40-byte header",
         {40, 2, 1, 16, 3, 0, {}, 0, {0xF800, 0x07E0, 0x001F}, {0xE0, 0x07, 0x1F, 0xF8}},
         {MakeRGB(0, 252, 0), MakeRGB(248, 0, 248)},
         1,
         5},
        {"32 bits, bit fields in a V4 header, red in the low byte",
         {108, 1, 1, 32, 3, 0, {}, 0, {0x000000FF, 0x0000FF00, 0x00FF0000}, {10, 20, 30, 0}},
         {MakeRGB(10, 20, 30)},
         0,
         8},
        {"32 bits, 10-10-10 bit fields keep the top bits",
         {56,
          1,
          1,
          32,
          3,
          0,
          {},
          0,
          {0x3FF00000, 0x000FFC00, 0x000003FF},
          {0xFF, 0x03, 0x00, 0x20}}, // red 512, green 0, blue 1023
         {MakeRGB(128, 0, 255)},
         0,
         8},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        TBmpRead r = ReadBmpBytes(BuildBmp(c.File));
        ASSERT_EQ(r.Status.StopFlag, 0) << r.Status.Reason;
        EXPECT_FALSE(r.Status.Partial) << r.Status.Reason;
        EXPECT_EQ(r.Params.BmpHeaderKind, c.WantHeaderKind);
        // 16-bit files report 5 sample bits. Channels are shifted up with zero low bits, not
        // replicated: in 5-5-5, 0x7C00 is red 31, giving 31 << 3 = 248. In 5-6-5, 0x07E0 is green
        // 63, giving 252.
        EXPECT_EQ(r.Params.SampleBits, c.WantSampleBits);
        // Every hand-built file here is expected as pk24RGB, because KeepNativeFormat is not set.
        ASSERT_EQ(r.Picture->PixelKind(), pk24RGB);
        const int W = r.Picture->Width();
        ASSERT_EQ(size_t(W * r.Picture->Height()), c.Want.size());
        for (size_t i = 0; i < c.Want.size(); ++i) {
            // Want is row-major with the top row first, so entry i is pixel (i % W, i / W). The
            // 10-bit case reads 0x200003FF: red 512 >> 2 = 128 and blue 1023 >> 2 = 255.
            const TRGBPixel Got = r.Picture->PixelAsRGB(int(i) % W, int(i) / W);
            EXPECT_TRUE(Got == c.Want[i])
                << "pixel " << i << ": " << int(Got.r) << "," << int(Got.g) << "," << int(Got.b);
        }
    }
}

TEST(BmpRead, RunLengthDecoding) {
    struct TCase {
        const char* Name;
        uint16_t Bits;
        int W, H;
        std::vector<uint8_t> Data;
        std::vector<uint8_t> Want; // indexes, top row first
        // Partial means the picture was produced but the data stopped before every row was
        // decoded. Clipped runs and an end of bitmap reached early do not count as partial.
        bool WantPartial;
    };
    // In the first case, 4,1 fills the bottom row with index 1. Then 0,0 ends the line. Then 0,3
    // is a three-byte literal 2,3,4 plus one pad byte to keep the data even. Finally 0,1 ends the
    // bitmap, leaving the top row's last pixel 0.
    const std::vector<TCase> Cases = {
        {"RLE8 runs, literal with pad, end of bitmap",
         8,
         4,
         2,
         {4, 1, 0, 0, 0, 3, 2, 3, 4, 0, 0, 1},
         {2, 3, 4, 0, 1, 1, 1, 1},
         false},
        {"RLE8 delta moves right and up",
         8,
         4,
         2,
         {0, 2, 2, 1, 1, 9, 0, 1},
         {0, 0, 9, 0, 0, 0, 0, 0},
         false},
        {"RLE8 early end of bitmap leaves zeros", 8, 2, 2, {0, 1}, {0, 0, 0, 0}, false},
        {"RLE8 rows running out end the picture", 8, 1, 1, {1, 2, 0, 0, 1, 3, 0, 0}, {2}, false},
        {"RLE8 last row full without escapes", 8, 2, 1, {2, 5}, {5, 5}, false},
        // Runs that pass the row end are clipped, not damage: encoders pad rows that way.
        {"RLE8 run past the row end is clipped", 8, 3, 1, {5, 7, 0, 0, 0, 1}, {7, 7, 7}, false},
        {"RLE8 literal past the row end is clipped",
         8,
         2,
         2,
         {0, 4, 1, 2, 3, 4, 0, 0, 1, 5},
         {5, 0, 1, 2},
         true}, // partial: the data stop inside the last row
        {"RLE8 delta past the last row", 8, 2, 2, {0, 2, 0, 200, 1, 1}, {0, 0, 0, 0}, false},
        {"RLE8 data ends early", 8, 2, 2, {2, 3, 0, 0}, {0, 0, 3, 3}, true},
        {"RLE8 literal cut by the end of data", 8, 4, 1, {0, 4, 1, 2}, {1, 2, 0, 0}, true},
        {"RLE4 run alternates nibbles", 4, 3, 1, {3, 0x12, 0, 0}, {1, 2, 1}, false},
        {"RLE4 odd literal with pad",
         4,
         5,
         1,
         {0, 5, 0x12, 0x34, 0x50, 0, 0, 1},
         {1, 2, 3, 4, 5},
         false},
        {"RLE4 run past the row end is clipped", 4, 2, 1, {9, 0x34, 0, 1}, {3, 4}, false},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        TBmpFile f;
        // Heights are positive, so decoding starts at the bottom row. In the delta case, 0,2,2,1
        // moves 2 right and 1 up to the top row, where 1,9 writes a single 9 at x = 2.
        f.Width = c.W;
        f.Height = c.H;
        f.BitCount = c.Bits;
        // Compression must match the bit count: RLE8 for 8 bits and RLE4 for 4 bits.
        f.Compression = c.Bits == 8 ? BiRle8 : BiRle4;
        // The colour map is greys at ten times the index. The indexes checked through colours stay
        // at 5 or below, so Grey never wraps there.
        for (int i = 0; i < (1 << c.Bits); ++i) f.Palette.push_back(Grey(i * 10));
        f.Pixels = c.Data;
        TIOParams p;
        p.KeepNativeFormat = 1;
        TBmpRead r = ReadBmpBytes(BuildBmp(f), p);
        ASSERT_EQ(r.Status.StopFlag, 0) << r.Status.Reason;
        // In "literal past the row end", the 4-pixel literal keeps 1,2 on the bottom row and drops
        // 3,4. The data then end after 1,5 on the top row, which is why that case is partial.
        EXPECT_EQ(r.Status.Partial, c.WantPartial) << r.Status.Reason;
        EXPECT_EQ(r.Params.BmpRunLength, 1);
        ASSERT_EQ(r.Picture->PixelKind(), pk8p);
        for (size_t i = 0; i < c.Want.size(); ++i)
            EXPECT_EQ(r.Picture->RowPointer(int(i) / c.W)[int(i) % c.W], c.Want[i])
                << "pixel " << i;
        // The same file read without the native kind gives the colours of the map.
        TBmpRead Rgb = ReadBmpBytes(BuildBmp(f));
        ASSERT_EQ(Rgb.Picture->PixelKind(), pk24RGB);
        // Only the top-left pixel is checked through the map. Its colour is Grey of ten times the
        // index found above.
        EXPECT_TRUE(Rgb.Picture->PixelAsRGB(0, 0) == Grey(c.Want[0] * 10));
    }
}

TEST(BmpRead, ThirtyTwoBitAlpha) {
    // 2 x 2 pixels, fourth bytes as given in file order (bottom row first unless top-down).
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Alpha;
        bool TopDown;
        uint8_t UseAlpha;
        bool WantPlane;
    };
    const TCase Cases[] = {
        {"all zero: an unused byte", {0, 0, 0, 0}, false, 1, false},
        {"all opaque", {255, 255, 255, 255}, false, 1, false},
        {"mixed, bottom-up", {0, 255, 128, 7}, false, 1, true},
        {"mixed, top-down", {0, 255, 128, 7}, true, 1, true},
        {"mixed, alpha not asked for", {0, 255, 128, 7}, false, 0, false},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        TBmpFile f;
        f.Width = 2;
        f.Height = c.TopDown ? -2 : 2;
        f.BitCount = 32;
        // Pixel i is stored as blue i, green i + 10, red i + 20, followed by its fourth byte, so
        // each pixel's colour is unique.
        for (int i = 0; i < 4; ++i)
            f.Pixels.insert(f.Pixels.end(),
                            {uint8_t(i), uint8_t(i + 10), uint8_t(i + 20), c.Alpha[size_t(i)]});
        TIOParams p;
        p.BmpUseAlpha = c.UseAlpha;
        TBmpRead r = ReadBmpBytes(BuildBmp(f), p);
        ASSERT_EQ(r.Status.StopFlag, 0) << r.Status.Reason;
        // All-zero fourth bytes count as unused and all-255 as opaque, so neither makes a plane.
        // Mixed values make one only when BmpUseAlpha is set.
        ASSERT_EQ(r.Picture->HasAlphaPlane(), c.WantPlane);
        for (int i = 0; i < 4; ++i) {
            // With a positive height, file pixels 0 and 1 are the bottom row (y = 1). Top-down
            // files store row 0 first.
            const int y = c.TopDown ? i / 2 : 1 - i / 2, x = i % 2;
            EXPECT_TRUE(r.Picture->PixelAsRGB(x, y) ==
                        MakeRGB(uint8_t(i + 20), uint8_t(i + 10), uint8_t(i)));
            if (c.WantPlane) {
                EXPECT_EQ(r.Picture->AlphaPlane()->RowPointer(y)[x], c.Alpha[size_t(i)]);
            }
        }
        if (c.WantPlane) {
            EXPECT_FALSE(r.Picture->AlphaPlane()->AlphaAllOpaque());
        }
    }
}

TEST(BmpOneBit, ColourPalettesReadWithTheirColours) {
    const TRGBPixel Black = Grey(0), White = Grey(255), Red = MakeRGB(200, 0, 0),
                    Blue = MakeRGB(0, 0, 90);
    struct TCase {
        TRGBPixel P0, P1;
        TPixelKind WantKind;
    };
    const TCase Cases[] = {
        {Black, White, pk1g}, {White, Black, pk1g}, {Red, Blue, pk8p}, {Black, Red, pk8p}};
    for (const TCase& c : Cases) {
        SCOPED_TRACE(PixelKindName(c.WantKind));
        TBmpFile f;
        f.Width = 3;
        f.BitCount = 1;
        f.Palette = {c.P0, c.P1};
        f.Pixels = {0xA0, 0, 0, 0}; // bits 1 0 1
        TBmpRead r = ReadBmpBytes(BuildBmp(f));
        ASSERT_EQ(r.Status.StopFlag, 0) << r.Status.Reason;
        ASSERT_EQ(r.Picture->PixelKind(), c.WantKind);
        // With the white-then-black map, set bits mean black, and PixelAsRGB still reports the map
        // colour rather than the raw bit.
        EXPECT_TRUE(r.Picture->PixelAsRGB(0, 0) == c.P1);
        EXPECT_TRUE(r.Picture->PixelAsRGB(1, 0) == c.P0);
        EXPECT_TRUE(r.Picture->PixelAsRGB(2, 0) == c.P1);
        EXPECT_EQ(r.Params.SampleBits, 1);
        EXPECT_EQ(r.Params.PaletteSize(), 2);
    }
}

TEST(BmpOneBit, TwoColourPicturesWriteTheirColours) {
    const TRGBPixel Red = MakeRGB(255, 0, 0), Navy = MakeRGB(0, 0, 128), Black = Grey(0),
                    White = Grey(255);
    struct TCase {
        const char* Name;
        std::vector<TRGBPixel> Colours; // painted in turn over the pixels
        TRGBPixel Entry0, Entry1;
        TPixelKind WantKind;
    };
    const TCase Cases[] = {
        {"red and navy: the darker first", {Red, Navy}, Navy, Red, pk8p},
        {"black and white", {White, Black}, Black, White, pk1g},
        {"one colour pairs with black", {Red}, Black, Red, pk8p},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        auto Picture = MakePicture(pk24RGB, 11, 3, TPattern::Zero);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 11; ++x)
                SetRGB(*Picture, x, y, c.Colours[size_t(x * y + x) % c.Colours.size()]);
        TIOParams p;
        p.SampleBits = 1;
        p.ChannelCount = 1;
        const std::vector<uint8_t> File = WriteBmpBytes(*Picture, p);
        ASSERT_EQ(BitCountOf(File), 1);
        // The colour map follows the 14-byte file header and the 40-byte info header, with 4 bytes
        // per entry.
        const uint8_t* Map = File.data() + 14 + 40;
        EXPECT_TRUE((TRGBPixel{Map[0], Map[1], Map[2]}) == c.Entry0);
        EXPECT_TRUE((TRGBPixel{Map[4], Map[5], Map[6]}) == c.Entry1);
        // Writing reports the two-entry palette back through the params it was given.
        ASSERT_EQ(p.PaletteSize(), 2);
        TBmpRead r = ReadBmpBytes(File);
        ASSERT_EQ(r.Status.StopFlag, 0) << r.Status.Reason;
        EXPECT_EQ(r.Picture->PixelKind(), c.WantKind);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 11; ++x) {
                ASSERT_TRUE(r.Picture->PixelAsRGB(x, y) == Picture->PixelAsRGB(x, y));
            }
    }
    // Many colours fall back to black and white.
    auto Gradient = MakePicture(pk24RGB, 5, 2);
    TIOParams p;
    p.SampleBits = 1;
    TBmpRead r = ReadBmpBytes(WriteBmpBytes(*Gradient, p));
    // The default pattern holds more than two colours, so a 1-bit write falls back to a black and
    // white palette and reads back as pk1g.
    EXPECT_EQ(r.Picture->PixelKind(), pk1g);
}

// Files whose header cannot be right fail before the picture is touched.
TEST(BmpRead, AbsurdHeadersFailAndLeaveThePicture) {
    struct TCase {
        const char* Name;
        TBmpFile File;
        std::vector<std::pair<size_t, uint32_t>> Patch32; // (offset, value) after building
    };
    TBmpFile Small;
    Small.Width = 2;
    Small.Height = 2;
    Small.Pixels.assign(16, 0x55);
    // Each case starts from a copy of Small, the valid 2 x 2 file, with one field changed.
    auto With = [&](auto Change) {
        TBmpFile f = Small;
        Change(f);
        return f;
    };
    const std::vector<TCase> Cases = {
        {"not BM", Small, {{0, 0x00004D41}}},
        {"negative width", With([](TBmpFile& f) { f.Width = -5; }), {}},
        {"most negative height", With([](TBmpFile& f) { f.Height = INT32_MIN; }), {}},
        {"more pixels than the limit", With([](TBmpFile& f) { f.Width = f.Height = 60000; }), {}},
        {"30000 x 30000 from 16 bytes", With([](TBmpFile& f) { f.Width = f.Height = 30000; }), {}},
        {"20000 x 20000 RLE8 from 16 bytes",
         With([](TBmpFile& f) {
             f.Width = f.Height = 20000;
             f.BitCount = 8;
             f.Compression = BiRle8;
         }),
         {}},
        {"header size past the end", Small, {{14, 5000}}},
        {"header size too small", Small, {{14, 8}}},
        {"bit count 7", With([](TBmpFile& f) { f.BitCount = 7; }), {}},
        {"RLE8 on 24 bits", With([](TBmpFile& f) { f.Compression = BiRle8; }), {}},
        {"JPEG inside", With([](TBmpFile& f) { f.Compression = 4; }), {}},
        {"pixel offset past the end", Small, {{FhPixelOffset, 100000}}},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> Bytes = BuildBmp(c.File);
        // Patches are applied after building, so fields that BuildBmp derives, such as the
        // signature, header size and pixel offset, can be made wrong.
        for (auto [Offset, Value] : c.Patch32) Put32(Bytes.data() + Offset, Value);
        // Before and Copy are built identically. A read that fails must leave Before equal to
        // Copy, meaning no pixel of the target was touched.
        auto Before = MakePicture(pk24RGB, 3, 3);
        auto Copy = MakePicture(pk24RGB, 3, 3);
        TBmpRead r = ReadBmpBytes(Bytes, {}, Before.get());
        EXPECT_EQ(r.Status.StopFlag, 1);
        EXPECT_FALSE(r.Status.Reason.empty());
        EXPECT_TRUE(SamePixels(*Before, *Copy));
    }
    // Empty and one-byte streams.
    const std::vector<uint8_t> Whole = BuildBmp(Small);
    // 0 and 1 bytes hold no signature, 13 cuts the 14-byte file header, and 17 ends inside the
    // info header size field.
    for (size_t n : {0u, 1u, 13u, 17u}) {
        TBmpRead r =
            ReadBmpBytes(std::vector<uint8_t>(Whole.begin(), Whole.begin() + std::ptrdiff_t(n)));
        EXPECT_EQ(r.Status.StopFlag, 1) << n;
    }
}

// A file cut anywhere: no crash; rows the file still holds are right, the others are 0, even
// when the picture read into held pixels of the same size before.
TEST(BmpRead, TruncatedFilesGivePartialPicturesWithZeroRows) {
    struct TCase {
        const char* Name;
        TBmpFile File;
    };
    std::vector<uint8_t> Pixels8, Pixels1;
    // 5 pixels at 8 bits pad to 8-byte rows, 9 pixels at 1 bit use 2 data bytes padded to 4, and 3
    // pixels at 24 bits use 9 bytes padded to 12.
    for (int i = 0; i < 4 * 8; ++i) Pixels8.push_back(uint8_t(i % 3 + 1));
    for (int i = 0; i < 4 * 4; ++i) Pixels1.push_back(uint8_t(0x5A + i));
    std::vector<uint8_t> Pixels24(4 * 12);
    for (size_t i = 0; i < Pixels24.size(); ++i) Pixels24[i] = uint8_t(i * 5 + 1);
    const TCase Cases[] = {
        {"24 bits", {40, 3, 4, 24, 0, 0, {}, 0, {}, Pixels24}},
        {"8 bits", {40, 5, 4, 8, 0, 0, {Grey(0), Grey(50), Grey(100), Grey(150)}, 4, {}, Pixels8}},
        {"1 bit white-black (inverted)", {40, 9, 4, 1, 0, 0, {Grey(255), Grey(0)}, 2, {}, Pixels1}},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> Full = BuildBmp(c.File);
        TBmpRead Whole = ReadBmpBytes(Full);
        ASSERT_EQ(Whole.Status.StopFlag, 0);
        TPicture& Want = *Whole.Picture;
        const size_t Offset = Get32(Full.data() + FhPixelOffset);
        const size_t RowLen = c.File.Pixels.size() / 4;
        const size_t DataBytes = (size_t(c.File.Width) * c.File.BitCount + 7) / 8;
        for (size_t Cut = 0; Cut < Full.size(); ++Cut) {
            SCOPED_TRACE("cut at " + std::to_string(Cut));
            std::vector<uint8_t> Bytes(Full.begin(), Full.begin() + std::ptrdiff_t(Cut));
            TPicture Stale;
            Stale.Define(Want.Width(), Want.Height(), Want.PixelKind());
            // The stale picture has the same size and kind and is filled with 255, so any row the
            // reader leaves unwritten would show through instead of 0.
            Stale.FillAll(255);
            TBmpRead r = ReadBmpBytes(Bytes, {}, &Stale);
            // Cuts inside the headers or colour map may stop the read entirely. In that case only
            // a reason is required.
            if (r.Status.StopFlag) {
                EXPECT_FALSE(r.Status.Reason.empty());
                continue;
            }
            // Only the padding of the last row missing is no loss.
            EXPECT_EQ(r.Status.Partial, Cut < Full.size() - (RowLen - DataBytes));
            if (r.Status.Partial) {
                EXPECT_FALSE(r.Status.Reason.empty());
            }
            ASSERT_EQ(Stale.Width(), Want.Width());
            ASSERT_EQ(Stale.PixelKind(), Want.PixelKind());
            for (int FileRow = 0; FileRow < 4; ++FileRow) {
                // Stored rows go bottom first, so file row 0 is picture row 3.
                const int y = 3 - FileRow;
                const size_t RowStart = Offset + size_t(FileRow) * RowLen;
                for (int x = 0; x < Want.Width(); ++x) {
                    // Rows stored entirely before the cut must match the full read. Rows starting
                    // at or after it must be 0. The row the cut splits is not checked.
                    if (RowStart + RowLen <= Cut) {
                        ASSERT_TRUE(Stale.PixelAsRGB(x, y) == Want.PixelAsRGB(x, y))
                            << x << "," << y;
                    } else if (RowStart >= Cut) {
                        ASSERT_TRUE(Stale.PixelAsRGB(x, y) == Grey(0)) << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(BmpRead, HeaderOnlyAndNoFileHeaderModes) {
    TBmpFile f;
    f.Width = 3;
    f.Height = 2;
    f.BitCount = 8;
    f.Palette = {Grey(10), Grey(20)};
    f.ColorsUsed = 2;
    // Rows are 4 bytes for width 3. The bottom row holds indexes 1,0,1 and the top row 0,1,0,
    // which the colour checks at the end follow.
    f.Pixels = {1, 0, 1, 0, 0, 1, 0, 0};
    const std::vector<uint8_t> File = BuildBmp(f);

    // Header only: the facts, no picture.
    TIOParams p;
    TIOStatus Status;
    TProgressContext Context;
    Context.Status = &Status;
    TPicture Picture;
    TDibReadOptions Options;
    // HeaderOnly fills size, sample bits, channels and palette into the params but leaves the
    // picture empty.
    Options.HeaderOnly = true;
    TMemoryStream Stream(File);
    ReadDib(Stream, Picture, p, Context, Options);
    EXPECT_EQ(Status.StopFlag, 0);
    EXPECT_TRUE(Picture.IsEmpty());
    EXPECT_EQ(p.PixelWidth, 3);
    EXPECT_EQ(p.PixelHeight, 2);
    EXPECT_EQ(p.SampleBits, 8);
    EXPECT_EQ(p.ChannelCount, 1);
    EXPECT_EQ(p.PaletteSize(), 2);

    // No file header: the stream starts at the info header, pixels follow the colour map.
    std::vector<uint8_t> Dib(File.begin() + FileHeaderSize, File.end());
    TMemoryStream DibStream(Dib);
    // Options is reset so HeaderOnly from the first read does not carry over. The params p are
    // reused as filled by that read.
    Options = {};
    Options.NoFileHeader = true;
    ReadDib(DibStream, Picture, p, Context, Options);
    ASSERT_EQ(Status.StopFlag, 0) << Status.Reason;
    ASSERT_EQ(Picture.Width(), 3);
    EXPECT_TRUE(Picture.PixelAsRGB(0, 1) == Grey(20));
    EXPECT_TRUE(Picture.PixelAsRGB(1, 1) == Grey(10));
    EXPECT_TRUE(Picture.PixelAsRGB(1, 0) == Grey(20));
}

TEST(BmpRead, ZeroWidthOrHeightReadsTheHeaderOnly) {
    TBmpFile f;
    f.Width = 0;
    f.Height = 5;
    // A zero width is not an error: the header is read, the picture stays empty and the height is
    // still reported.
    TBmpRead r = ReadBmpBytes(BuildBmp(f));
    EXPECT_EQ(r.Status.StopFlag, 0);
    EXPECT_TRUE(r.Picture->IsEmpty());
    EXPECT_EQ(r.Params.PixelHeight, 5);
}

TEST(BmpWrite, ShortWriteStopsAndLeavesZeroSizes) {
    // A stream that takes only the first N bytes.
    class TShortStream : public TMemoryStream {
    public:
        explicit TShortStream(size_t Room) : FRoom(Room) {}
        size_t Write(const void* Buffer, size_t Count) override {
            // Once the position reaches Room, the space left clamps to 0 instead of wrapping. For
            // example, with Room 200, position 190 and Count 30, 10 bytes are taken.
            const size_t n = std::min(Count, FRoom - std::min(FRoom, size_t(Position())));
            // Returning fewer bytes than asked is how the codec learns that the write fell short.
            return TMemoryStream::Write(Buffer, n);
        }

    private:
        size_t FRoom;
    };
    auto Picture = MakePicture(pk24RGB, 10, 10);
    TIOParams p;
    // A 10 x 10 24-bit file needs 54 header bytes plus 10 rows of 32 bytes, 374 in all, so 200
    // bytes of room cut it inside the pixels.
    TShortStream Stream(200);
    TIOStatus Status;
    TProgressContext Context;
    Context.Status = &Status;
    BmpCodec().Write(Stream, *Picture, p, Context);
    EXPECT_EQ(Status.StopFlag, 1);
    EXPECT_FALSE(Status.Reason.empty());
    // The file size field is still 0 after the failed write, so a cut file does not claim a full
    // size.
    EXPECT_EQ(Get32(Stream.Data().data() + FhFileSize), 0u);
}

} // namespace
} // namespace korvo::test
