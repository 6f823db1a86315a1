// Stamping marks onto JPEG files while keeping their other blocks: untouched blocks keep
// their coefficients, marked MCUs hold what a full decode, merge and encode with the file's
// own tables gives, both ways of writing agree, orientation and metadata are kept, damaged
// files fail without output.
#include "image/draw_scaled.h"
#include "io/jpeg/jpeg_blocks.h"
#include "jpeg_coefficients.h"
#include "jpeg_test_util.h"
#include "libjpeg_reference.h"
#include "support/file_bytes.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>

#include <jpeglib.h>

namespace korvo {
namespace {

// --- libjpeg used directly: the full decode-merge-encode yardstick --------------------------

using test::DecodeBgr;
using test::ReadCoefficients;
using test::TCoefficients;
using test::TestErrorExit;
using test::TTestError;

/// Options of a file made for a test.
struct TEncodeSettings {
    // Space, Quality, H0 and V0 are used only when Like is null. H0 and V0 set the sampling of
    // component 0 alone, so the defaults 2 and 2 give the 4:2:0 layout; the other components keep
    // what jpeg_set_colorspace gives them.
    J_COLOR_SPACE Space = JCS_YCbCr;
    int H0 = 2, V0 = 2;
    int Quality = 85;
    // Restart interval in MCUs; 0 writes no restart markers.
    int Restart = 0;
    // Sets optimize_coding, so libjpeg builds Huffman tables from this picture's own statistics
    // instead of the standard tables.
    bool Optimize = false;
    /// AC tables of sixteen symbols whose codes fill the whole code space: no room for more.
    bool FullAcTables = false;
    // Not owned. When set, Space, Quality, H0 and V0 are ignored, so the result's coefficient grid
    // lines up with the file Like was read from.
    const TCoefficients* Like = nullptr; // take its colour space, sampling and tables
};

struct TEncode {
    jpeg_compress_struct Info;
    TTestError Error;
    unsigned char* Buffer;
    unsigned long Size;
};

// Returns false only when setjmp comes back a second time from a longjmp on Job.Error.Jump. It
// never destroys the compressor itself: Encode does that on both outcomes, which is why the state
// lives in TEncode and not on this function's stack.
bool EncodeInto(TEncode& Job, TPicture& Picture, const TEncodeSettings& S) {
    Job.Info.err = jpeg_std_error(&Job.Error.Pub);
    Job.Error.Pub.error_exit = &TestErrorExit;
    // Placed before jpeg_create_compress so that an error raised by any later libjpeg call returns
    // here.
    if (setjmp(Job.Error.Jump)) return false;
    jpeg_create_compress(&Job.Info);
    jpeg_mem_dest(&Job.Info, &Job.Buffer, &Job.Size);
    jpeg_compress_struct& I = Job.Info;
    I.image_width = JDIMENSION(Picture.Width());
    I.image_height = JDIMENSION(Picture.Height());
    // The rows are handed over exactly as the picture stores them, three bytes per pixel in the
    // BGR order that JCS_EXT_BGR names.
    I.input_components = 3;
    I.in_color_space = JCS_EXT_BGR;
    // Must come after in_color_space, since the defaults depend on it. Every setting below
    // overrides them, so the order of these calls matters.
    jpeg_set_defaults(&I);
    if (const TCoefficients* L = S.Like) {
        jpeg_set_colorspace(&I, L->Space);
        // All four quantisation slots are copied. A zero entry becomes 1 because a zero divisor
        // cannot be coded. Scale 100 keeps each value as given, and FALSE for force_baseline lets
        // values above 255 through unclipped.
        for (int t = 0; t < 4; ++t) {
            unsigned Basic[64];
            for (int k = 0; k < 64; ++k) Basic[k] = L->Quant[t][k] ? L->Quant[t][k] : 1;
            jpeg_add_quant_table(&I, t, Basic, 100, FALSE);
        }
        // Copying each component's sampling and table index keeps the block layout identical to
        // the input's, which lets ExpectBlocks compare block (c, by, bx) of both files directly.
        for (int c = 0; c < L->Components; ++c) {
            I.comp_info[c].h_samp_factor = L->H[c];
            I.comp_info[c].v_samp_factor = L->V[c];
            I.comp_info[c].quant_tbl_no = L->QuantIndex[c];
        }
    } else {
        jpeg_set_colorspace(&I, S.Space);
        // TRUE limits table entries to 255, so the file stays baseline.
        jpeg_set_quality(&I, S.Quality, TRUE);
        I.comp_info[0].h_samp_factor = S.H0;
        I.comp_info[0].v_samp_factor = S.V0;
    }
    // bits[0] is unused by libjpeg. One code of every length from 1 to 16 fills the code space
    // completely, so no symbol outside these sixteen can be given a code. The tests pair this
    // option with the flat fixture.
    if (S.FullAcTables) {
        // One code of each length 1 to 16 (the last 1111111111111110).
        const uint8_t Symbols[16] = {0x00, 0xF0, 0x01, 0x02, 0x11, 0x03, 0x21, 0x12,
                                     0x04, 0x31, 0x41, 0x05, 0x13, 0x22, 0x51, 0x61};
        for (int t = 0; t < 2; ++t) {
            JHUFF_TBL* Table = I.ac_huff_tbl_ptrs[t];
            std::memset(Table->bits, 0, sizeof(Table->bits));
            for (int l = 1; l <= 16; ++l) Table->bits[l] = 1;
            std::memcpy(Table->huffval, Symbols, sizeof(Symbols));
        }
    }
    I.restart_interval = unsigned(S.Restart);
    I.optimize_coding = S.Optimize ? TRUE : FALSE;
    // Fixes the forward DCT to libjpeg's accurate integer method, so reference coefficients don't
    // depend on the library's default choice.
    I.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&I, TRUE);
    // Writes one scanline per call, indexed by next_scanline, until the whole height is consumed.
    while (I.next_scanline < I.image_height) {
        JSAMPROW Row = Picture.RowPointer(int(I.next_scanline));
        jpeg_write_scanlines(&I, &Row, 1);
    }
    jpeg_finish_compress(&I);
    return true;
}

// Returns an empty vector on failure. The compressor is destroyed on both outcomes, and the buffer
// that jpeg_mem_dest allocated is released with std::free after its bytes are copied.
std::vector<uint8_t> Encode(TPicture& Picture, const TEncodeSettings& S) {
    auto Job = std::make_unique<TEncode>();
    const bool Ok = EncodeInto(*Job, Picture, S);
    jpeg_destroy_compress(&Job->Info);
    std::vector<uint8_t> Out;
    if (Ok) Out.assign(Job->Buffer, Job->Buffer + Job->Size);
    std::free(Job->Buffer);
    return Out;
}

// --- marks and the stamp --------------------------------------------------------------------

/// A mark picture with a pattern that shows any misplacement; with alpha, its left quarter is
/// fully transparent and the rest ramps up.
std::unique_ptr<TPicture> MakeMark(int Width, int Height, bool WithAlpha, bool Smooth = false) {
    // Without Smooth, the middle channel alternates between 250 and 10 by the parity of x ^ y. A
    // shift of one pixel then flips every sample, while the outer channels ramp across columns and
    // down rows. For example, with width 40, column 20 gets 20 * 255 / 40 = 127.
    auto Mark = std::make_unique<TPicture>();
    Mark->Define(Width, Height, pk24RGB);
    for (int y = 0; y < Height; ++y) {
        auto* Row = reinterpret_cast<TRGBPixel*>(Mark->RowPointer(y));
        for (int x = 0; x < Width; ++x)
            Row[x] = MakeRGB(uint8_t(x * 255 / Width),
                             uint8_t(Smooth        ? 255 - y * 255 / Height
                                     : (x ^ y) & 1 ? 250
                                                   : 10),
                             uint8_t(Smooth ? 128 : y * 255 / Height));
    }
    // With width 40, columns 0 to 9 get alpha 0, column 10 gets 70 and column 39 gets 99. The
    // largest possible value is 60 + 189 = 249, so no pixel is fully opaque.
    if (WithAlpha) {
        TPicture& Alpha = *Mark->AlphaPlane();
        for (int y = 0; y < Height; ++y) {
            uint8_t* A = Alpha.RowPointer(y);
            for (int x = 0; x < Width; ++x) A[x] = x < Width / 4 ? 0 : uint8_t(60 + x % 190);
        }
        // Clearing the all-opaque flag matters: TouchedMcus reads the plane only when this flag is
        // off.
        Alpha.SetAlphaAllOpaque(false);
    }
    return Mark;
}

struct TStampRun {
    TIOStatus Status;
    TIOParams Params;
    TJpegBlocksResult Result;
    std::vector<uint8_t> Bytes;
};

// Output bytes are taken even when the stamp fails, so the failure test can check that nothing was
// written.
TStampRun Stamp(const std::vector<uint8_t>& File, const std::vector<TJpegMark>& Marks,
                TJpegBlocksMethod Method) {
    TStampRun Run;
    TSpanStream In(File.data(), File.size());
    TMemoryStream Out;
    TProgressContext Context;
    Context.Status = &Run.Status;
    TJpegBlocksOptions Options;
    Options.Method = Method;
    StampJpegBlocks(In, Out, Marks, Run.Params, Context, Options, &Run.Result);
    Run.Bytes = Out.Data();
    return Run;
}

/// The MCU size of a file, and which MCUs the marks (in stored coordinates) weigh on.
struct TMcuGrid {
    // The 8 by 8 default stays for single-component files. Otherwise the MCU spans 8 times the
    // largest sampling factor, for example 16 by 16 for 4:2:0.
    int Width = 8, Height = 8, PerRow = 0, Rows = 0;
    std::set<std::pair<int, int>> Touched; // (row, column)
};

TMcuGrid TouchedMcus(const TCoefficients& File, const std::vector<TJpegMark>& Marks) {
    TMcuGrid Grid;
    // A grey file is coded non-interleaved, one block per MCU, whatever sampling factor its single
    // component declares.
    if (File.Components > 1) {
        for (int c = 0; c < File.Components; ++c) {
            Grid.Width = std::max(Grid.Width, 8 * File.H[c]);
            Grid.Height = std::max(Grid.Height, 8 * File.V[c]);
        }
    }
    // Ceiling divisions: a width of 227 with 16-wide MCUs gives 15 per row.
    Grid.PerRow = (File.Width + Grid.Width - 1) / Grid.Width;
    Grid.Rows = (File.Height + Grid.Height - 1) / Grid.Height;
    for (const TJpegMark& Mark : Marks) {
        TPicture& P = *Mark.Picture;
        for (int y = 0; y < P.Height(); ++y)
            for (int x = 0; x < P.Width(); ++x) {
                const int px = Mark.Left + x, py = Mark.Top + y;
                // Pixels falling outside the picture are skipped, so a mark hanging over an edge
                // counts only the MCUs it covers inside.
                if (px < 0 || py < 0 || px >= File.Width || py >= File.Height) continue;
                // The weight is the smaller of the mark's opacity and its alpha value, and only a
                // positive weight touches an MCU. The transparent quarter of Corner therefore
                // touches nothing, while Middle, drawn with UseAlpha false, counts its whole area.
                int a = Mark.Opacity;
                if (Mark.UseAlpha && P.HasAlphaPlane() && !P.AlphaAllOpaque())
                    a = std::min<int>(a, P.AlphaPlane()->RowPointer(y)[x]);
                if (a > 0) Grid.Touched.insert({py / Grid.Height, px / Grid.Width});
            }
    }
    return Grid;
}

/// The full yardstick: decode the whole file, draw the marks, encode with the file's own
/// colour space, sampling and tables.
TCoefficients MergedReference(const std::vector<uint8_t>& File, const TCoefficients& Like,
                              const std::vector<TJpegMark>& Marks) {
    // Each mark is drawn at its own size (source size equals destination size) with the same
    // opacity and alpha choice the stamp receives.
    TPicture Picture;
    EXPECT_TRUE(DecodeBgr(File, Picture));
    for (const TJpegMark& Mark : Marks) {
        TDrawRequest R;
        R.SrcW = R.DstW = Mark.Picture->Width();
        R.SrcH = R.DstH = Mark.Picture->Height();
        R.DstX = Mark.Left, R.DstY = Mark.Top;
        R.Opacity = Mark.Opacity;
        R.UseAlpha = Mark.UseAlpha;
        DrawScaled(*Mark.Picture, Picture, R);
    }
    // Huffman tables and the restart interval are not carried over. Only this encode's
    // coefficients are compared, and those depend on the colour space, sampling, quantisation and
    // DCT alone.
    TEncodeSettings S;
    S.Like = &Like;
    return ReadCoefficients(Encode(Picture, S));
}

/// Checks a stamped file against its input block by block: untouched MCUs unchanged, touched
/// ones equal to the merged yardstick; the frame and tables are the input's.
void ExpectBlocks(const TCoefficients& In, const TCoefficients& Out, const TCoefficients& Merged,
                  const TMcuGrid& Grid) {
    ASSERT_EQ(Out.Components, In.Components);
    EXPECT_EQ(Out.Width, In.Width);
    EXPECT_EQ(Out.Height, In.Height);
    EXPECT_EQ(Out.Space, In.Space);
    EXPECT_EQ(Out.Restart, In.Restart);
    EXPECT_EQ(std::memcmp(Out.Quant, In.Quant, sizeof(In.Quant)), 0);
    int Changed = 0, Wrong = 0, Lost = 0;
    for (int c = 0; c < In.Components; ++c) {
        EXPECT_EQ(Out.H[c], In.H[c]);
        EXPECT_EQ(Out.V[c], In.V[c]);
        EXPECT_EQ(Out.QuantIndex[c], In.QuantIndex[c]);
        // In an interleaved file, component c has H[c] by V[c] blocks per MCU, so block (by, bx)
        // lies in MCU (by / V, bx / H). For 4:2:0, luma block (5, 3) maps to MCU (2, 1), and
        // chroma block (5, 3) maps to MCU (5, 3).
        const int bh = In.Components == 1 ? 1 : In.H[c], bv = In.Components == 1 ? 1 : In.V[c];
        for (int by = 0; by < In.High[c]; ++by)
            for (int bx = 0; bx < In.Wide[c]; ++bx) {
                const bool Touched = Grid.Touched.count({by / bv, bx / bh}) != 0;
                const JCOEF* Got = Out.Block(c, by, bx);
                if (Touched) {
                    // 128 bytes are the 64 two-byte JCOEF values of one block. Changed must end
                    // above zero, so a stamp that leaves every block alone cannot pass by agreeing
                    // with the input.
                    Wrong += std::memcmp(Got, Merged.Block(c, by, bx), 128) != 0;
                    Changed += std::memcmp(Got, In.Block(c, by, bx), 128) != 0;
                } else {
                    Lost += std::memcmp(Got, In.Block(c, by, bx), 128) != 0;
                }
            }
    }
    EXPECT_EQ(Lost, 0) << "untouched blocks changed";
    EXPECT_EQ(Wrong, 0) << "marked blocks differ from a full decode, merge and encode";
    EXPECT_GT(Changed, 0) << "the marks changed nothing";
}

/// Decoded pixels equal outside the touched MCUs and their neighbours.
void ExpectPixelsKept(const std::vector<uint8_t>& In, const std::vector<uint8_t>& Out,
                      const TMcuGrid& Grid) {
    // Pixels in the 3 by 3 neighbourhood of a touched MCU are skipped, because upsampled chroma
    // can reach across MCU edges and change pixels whose own blocks are unchanged.
    test::TReferenceImage A, B;
    ASSERT_TRUE(test::ReferenceDecode(In, A));
    ASSERT_TRUE(test::ReferenceDecode(Out, B));
    ASSERT_EQ(A.Width, B.Width);
    ASSERT_EQ(A.Height, B.Height);
    int Different = 0;
    for (int y = 0; y < A.Height; ++y)
        for (int x = 0; x < A.Width; ++x) {
            bool Near = false;
            // An r + dr or c + dc of -1 just misses in the set, so the picture's edge needs no
            // special case.
            const int r = y / Grid.Height, c = x / Grid.Width;
            for (int dr = -1; dr <= 1 && !Near; ++dr)
                for (int dc = -1; dc <= 1 && !Near; ++dc)
                    Near = Grid.Touched.count({r + dr, c + dc}) != 0;
            if (Near) continue;
            // Rgb holds three bytes per pixel, rows packed one after another.
            const size_t i = (size_t(y) * size_t(A.Width) + size_t(x)) * 3;
            Different += std::memcmp(&A.Rgb[i], &B.Rgb[i], 3) != 0;
        }
    EXPECT_EQ(Different, 0);
}

// Empty when the test data directory is absent; each caller asserts the bytes are non-empty.
std::vector<uint8_t> TestFile(const std::string& Name) {
    const auto Dir = test::TestDataDir();
    return Dir ? test::ReadFileBytes(*Dir + "/jpeg/" + Name) : std::vector<uint8_t>();
}

/// A photograph-like fixture (the flower test picture) coded as the settings say.
std::vector<uint8_t> Fixture(const TEncodeSettings& S, bool Flat = false) {
    // Flat gives a 64 by 48 picture of uniform grey 128, with every channel byte set by the
    // memset.
    TPicture Picture;
    if (Flat) {
        Picture.Define(64, 48, pk24RGB);
        Picture.FillAll(0);
        for (int y = 0; y < 48; ++y) std::memset(Picture.RowPointer(y), 128, 64 * 3);
    } else {
        const std::vector<uint8_t> Source = TestFile("pil-flower.jpg");
        // An empty result makes the case fail at its ASSERT_FALSE(File.empty()).
        if (Source.empty() || !DecodeBgr(Source, Picture)) return {};
    }
    return Encode(Picture, S);
}

struct TBlocksCase {
    const char* Name;
    std::function<std::vector<uint8_t>()> Make;
    // Expected value of CopiedBits under jbAuto; under jbCoefficients it is always expected false.
    bool CopiesBits; // under jbAuto
};

TEST(JpegBlocksTest, UntouchedBlocksKeptAndMarkedBlocksAsAFullMerge) {
    KORVO_REQUIRE_DIR(test::TestDataDir(), "test pictures");
    TEncodeSettings Restart;
    Restart.Restart = 5; // intervals that end inside MCU rows
    TEncodeSettings Full;
    Full.H0 = Full.V0 = 1;
    TEncodeSettings Optimized;
    Optimized.Optimize = true;
    TEncodeSettings FullTables;
    FullTables.FullAcTables = true;
    const TBlocksCase Cases[] = {
        {"4:2:0", [&] { return Fixture(TEncodeSettings()); }, true},
        {"4:2:0, optimised tables", [] { return TestFile("pil-hopper.jpg"); }, true},
        {"4:4:4", [&] { return Fixture(Full); }, true},
        {"4:4:4, optimised tables", [] { return TestFile("ir-iptc.jpg"); }, true},
        {"4:2:2", [] { return TestFile("pil-iptc.jpg"); }, true},
        {"grey, odd size", [] { return TestFile("vips-cd1.1.jpg"); }, true},
        {"4:2:0, odd size", [] { return TestFile("ljt-testorig.jpg"); }, true},
        {"RGB coded", [] { return TestFile("pil-rgb.jpg"); }, true},
        {"restart intervals", [&] { return Fixture(Restart); }, true},
        {"progressive", [] { return TestFile("ir-progressive-cat.jpg"); }, false},
        {"arithmetic", [] { return TestFile("ljt-testimgari.jpg"); }, false},
        {"tables lacking codes", [&] { return Fixture(Optimized, true); }, true},
        {"tables without room for codes", [&] { return Fixture(FullTables, true); }, false},
    };
    // Each case stamps the same four marks with both methods and checks block equality and decoded
    // pixels against the same yardstick.
    for (const TBlocksCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const std::vector<uint8_t> File = Case.Make();
        ASSERT_FALSE(File.empty());
        const TCoefficients In = ReadCoefficients(File);
        ASSERT_GT(In.Components, 0);
        // One mark over the bottom-right corner (partly outside, alpha with a transparent
        // quarter), one over the top-left corner at half opacity, one inside the picture
        // (upsampling reaches its MCUs from every side) drawn without its alpha plane, and a
        // column through the picture's height (taller pictures are recoded in several bands).
        auto Corner = MakeMark(40, 20, true);
        auto Top = MakeMark(21, 13, false);
        auto Middle = MakeMark(13, 9, true, true); // its alpha plane left out
        auto Tall = MakeMark(9, 400, false, true);
        // Fields are in the order picture, left, top, opacity and optional use-alpha. Corner, at
        // 40 by 20, reaches 10 columns and 8 rows past the bottom-right edge. Of Top, at 21 by 13,
        // only 14 by 8 pixels lie inside, and Tall starts 20 rows above the picture.
        const std::vector<TJpegMark> Marks = {
            {Corner.get(), In.Width - 30, In.Height - 12, 255},
            {Top.get(), -7, -5, 128},
            {Middle.get(), In.Width / 2 - 5, In.Height / 2 - 3, 255, false},
            {Tall.get(), In.Width / 3, -20, 255},
        };
        const TMcuGrid Grid = TouchedMcus(In, Marks);
        const TCoefficients Merged = MergedReference(File, In, Marks);
        ASSERT_GT(Merged.Components, 0);
        for (TJpegBlocksMethod Method : {jbAuto, jbCoefficients}) {
            SCOPED_TRACE(Method == jbAuto ? "auto" : "coefficients");
            const TStampRun Run = Stamp(File, Marks, Method);
            ASSERT_EQ(Run.Status.StopFlag, 0) << Run.Status.Reason;
            // The fallback reason is printed when a case that should copy bits falls back, or the
            // reverse.
            EXPECT_EQ(Run.Result.CopiedBits, Method == jbAuto && Case.CopiesBits)
                << Run.Result.FallbackReason;
            // The count must equal the set built by TouchedMcus, so an MCU reached only by
            // zero-weight pixels must not be stamped.
            EXPECT_EQ(Run.Result.McusStamped, int64_t(Grid.Touched.size()));
            const TCoefficients Out = ReadCoefficients(Run.Bytes);
            ExpectBlocks(In, Out, Merged, Grid);
            ExpectPixelsKept(File, Run.Bytes, Grid);
        }
    }
}

// Mark coordinates are given in the upright picture. The expected picture is therefore the decode
// with orientation applied and the mark drawn on it, and the output is read twice: unturned to
// check the tag, turned to compare pixels.
TEST(JpegBlocksTest, OrientedFilesKeepTheirTagAndShowTheMarkWhereItWasPlaced) {
    KORVO_REQUIRE_DIR(test::TestDataDir(), "test pictures");
    for (const char* Name : {"pil-hopper_orientation_3.jpg", "pil-hopper_orientation_6.jpg",
                             "pil-hopper_orientation_8.jpg", "vips-rotation-6.jpg"}) {
        SCOPED_TRACE(Name);
        const std::vector<uint8_t> File = TestFile(Name);
        ASSERT_FALSE(File.empty());
        auto Mark = MakeMark(48, 24, false, true);
        // A 48 by 24 mark at (9, 70) ends at (57, 94), inside the upright size of every file
        // listed.
        const int Left = 9, Top = 70;
        TJpegGeometry Geometry;
        TSpanStream Header(File.data(), File.size());
        ASSERT_TRUE(ReadJpegGeometry(Header, Geometry));
        const std::vector<TJpegMark> Marks = {{Mark.get(), Left, Top, 255}};

        // The picture as it is seen, with the mark drawn where it was placed.
        TIOParams Params;
        Params.JpegApplyExifOrientation = 1;
        TPicture Expected;
        ASSERT_EQ(test::ReadJpeg(File, Expected, Params).StopFlag, 0);
        TDrawRequest R;
        R.SrcW = R.DstW = 48, R.SrcH = R.DstH = 24, R.DstX = Left, R.DstY = Top;
        DrawScaled(*Mark, Expected, R);

        for (TJpegBlocksMethod Method : {jbAuto, jbCoefficients}) {
            const TStampRun Run = Stamp(File, Marks, Method);
            ASSERT_EQ(Run.Status.StopFlag, 0) << Run.Status.Reason;
            TIOParams OutParams;
            OutParams.JpegApplyExifOrientation = 0;
            TPicture Stored;
            ASSERT_EQ(test::ReadJpeg(Run.Bytes, Stored, OutParams).StopFlag, 0);
            // The orientation read back unturned must equal the one ReadJpegGeometry found in the
            // input, proving the tag was kept.
            EXPECT_EQ(OutParams.TiffOrientation, Geometry.Orientation);
            OutParams.JpegApplyExifOrientation = 1;
            TPicture Upright;
            ASSERT_EQ(test::ReadJpeg(Run.Bytes, Upright, OutParams).StopFlag, 0);
            ASSERT_EQ(Upright.Width(), Expected.Width());
            ASSERT_EQ(Upright.Height(), Expected.Height());
            // The mark's own rectangle: a misplaced or misturned mark scores far below this.
            TPicture A, B;
            A.Define(48, 24, pk24RGB);
            B.Define(48, 24, pk24RGB);
            Upright.CopyBlock(A, Left, Top, 0, 0, 48, 24);
            Expected.CopyBlock(B, Left, Top, 0, 0, 48, 24);
            EXPECT_GE(test::Psnr(test::AsRgb(A), test::AsRgb(B)), 25);
            // The whole-picture bound checks that the area around the mark stays close to the
            // expected picture too.
            EXPECT_GE(test::Psnr(test::AsRgb(Upright), test::AsRgb(Expected)), 35);
        }
    }
}

TEST(JpegBlocksTest, MetadataAsTheJpegWriterWritesItOrientationKept) {
    KORVO_REQUIRE_DIR(test::TestDataDir(), "test pictures");
    const std::vector<uint8_t> File = TestFile("pil-hopper_orientation_6.jpg");
    auto Mark = MakeMark(16, 16, false);
    const std::vector<TJpegMark> Marks = {{Mark.get(), 0, 0, 255}};
    // The normal path's markers: read without turning (a missing resolution becomes the
    // default, as the dispatcher makes it), written back.
    TIOParams Normal;
    TPicture Picture;
    ASSERT_EQ(test::ReadJpeg(File, Picture, Normal).StopFlag, 0);
    // A resolution below 2 counts as absent and is replaced by DefaultResolution before writing.
    if (Normal.ResolutionX < 2) Normal.SetResolutionX(DefaultResolution);
    if (Normal.ResolutionY < 2) Normal.SetResolutionY(DefaultResolution);
    const test::TRun Written = test::WriteJpeg(Picture, Normal);
    TIOParams NormalBack;
    ASSERT_EQ(test::ReadJpeg(Written.Bytes, Picture, NormalBack).StopFlag, 0);
    // Exif must be present in the normal path's output, or the marker comparison below would check
    // little.
    ASSERT_EQ(NormalBack.ExifPresent, 1);

    for (TJpegBlocksMethod Method : {jbAuto, jbCoefficients}) {
        const TStampRun Run = Stamp(File, Marks, Method);
        ASSERT_EQ(Run.Status.StopFlag, 0) << Run.Status.Reason;
        TIOParams Back;
        ASSERT_EQ(test::ReadJpeg(Run.Bytes, Picture, Back).StopFlag, 0);
        EXPECT_EQ(Back.TiffOrientation, 6);
        EXPECT_EQ(Back.ResolutionX, NormalBack.ResolutionX);
        EXPECT_EQ(Back.ExifMake, NormalBack.ExifMake);
        // Same number of markers, in the same order, with identical codes and payloads.
        ASSERT_EQ(Back.JpegMarkers.size(), NormalBack.JpegMarkers.size());
        for (size_t i = 0; i < Back.JpegMarkers.size(); ++i) {
            EXPECT_EQ(Back.JpegMarkers[i].Code, NormalBack.JpegMarkers[i].Code);
            EXPECT_TRUE(Back.JpegMarkers[i].Data == NormalBack.JpegMarkers[i].Data) << i;
        }
    }
}

TEST(JpegBlocksTest, DamagedAndRefusedFilesFailWithAReasonAndWriteNothing) {
    KORVO_REQUIRE_DIR(test::TestDataDir(), "test pictures");
    const std::vector<uint8_t> File = TestFile("pil-hopper.jpg");
    ASSERT_FALSE(File.empty());
    std::vector<uint8_t> Truncated(File.begin(),
                                   File.begin() + std::ptrdiff_t(File.size() * 6 / 10));
    std::vector<uint8_t> BadCode = File;
    // Thirty-two one bits (stuffed) form no code of the file's tables.
    for (size_t i = 0; i < 4; ++i) BadCode[File.size() / 2 + i] = i % 2 ? 0x00 : 0xFF;
    const std::vector<uint8_t> NotJpeg(200, 0x42);
    const std::vector<uint8_t> Cmyk = TestFile("pil-pil_sample_cmyk.jpg"); // refused
    auto Mark = MakeMark(16, 16, false);
    const std::vector<TJpegMark> Marks = {{Mark.get(), 100, 100, 255}};
    // The library's own decoder passes over a bad code silently, so the coefficient path
    // sees that damage no more than the JPEG reader does.
    const struct {
        const std::vector<uint8_t>* File;
        TJpegBlocksMethod Method;
    } Cases[] = {{&Truncated, jbAuto}, {&Truncated, jbCoefficients}, {&BadCode, jbAuto},
                 {&NotJpeg, jbAuto},   {&NotJpeg, jbCoefficients},   {&Cmyk, jbAuto}};
    for (const auto& Case : Cases) {
        const TStampRun Run = Stamp(*Case.File, Marks, Case.Method);
        EXPECT_EQ(Run.Status.StopFlag, 1);
        EXPECT_FALSE(Run.Status.Reason.empty());
        EXPECT_TRUE(Run.Bytes.empty());
    }
}

// For orientation 6 the upright size swaps stored width and height (308 by 231 becomes 231 by
// 308); orientations 1 and 3 keep them. Progressive and arithmetic files can keep blocks but not
// copy bits, and the CMYK file can do neither.
TEST(JpegBlocksTest, GeometryFromTheHeaderAlone) {
    KORVO_REQUIRE_DIR(test::TestDataDir(), "test pictures");
    struct TCase {
        const char* Name;
        int Width, Height, Orientation, UprightWidth, UprightHeight;
        bool Keep, Copy;
    } const Cases[] = {
        {"vips-rotation-6.jpg", 308, 231, 6, 231, 308, true, false}, // progressive
        {"pil-hopper_orientation_3.jpg", 128, 128, 3, 128, 128, true, true},
        {"pil-hopper_gray.jpg", 128, 128, 1, 128, 128, true, true},
        {"ljt-testimgari.jpg", 227, 149, 1, 227, 149, true, false},
        {"pil-pil_sample_cmyk.jpg", 100, 100, 1, 100, 100, false, false},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const std::vector<uint8_t> File = TestFile(Case.Name);
        TSpanStream Stream(File.data(), File.size());
        TJpegGeometry G;
        ASSERT_TRUE(ReadJpegGeometry(Stream, G));
        EXPECT_EQ(G.StoredWidth, Case.Width);
        EXPECT_EQ(G.StoredHeight, Case.Height);
        EXPECT_EQ(G.Orientation, Case.Orientation);
        EXPECT_EQ(G.UprightWidth, Case.UprightWidth);
        EXPECT_EQ(G.UprightHeight, Case.UprightHeight);
        EXPECT_EQ(G.CanKeepBlocks, Case.Keep);
        EXPECT_EQ(G.CanCopyBits, Case.Copy);
        // The reason is empty exactly when both capabilities hold.
        EXPECT_EQ(G.Reason.empty(), Case.Keep && Case.Copy);
    }
    const std::vector<uint8_t> NotJpeg(500, 0);
    TSpanStream Stream(NotJpeg.data(), NotJpeg.size());
    TJpegGeometry G;
    std::string Reason;
    // 500 zero bytes carry no JPEG start marker, so the call fails and fills the optional reason
    // string.
    EXPECT_FALSE(ReadJpegGeometry(Stream, G, &Reason));
    EXPECT_FALSE(Reason.empty());
}

} // namespace
} // namespace korvo
