// The GIF reader and writer on files made in code: pixel kinds, transparency, pixels the data
// leaves undefined, size checks, frame composition and disposal, and write-read round trips.
#include "gif_test_util.h"
#include "image/quantizer.h"
#include "io/rgba_dump.h"
#include "support/picture_builders.h"

#include <gtest/gtest.h>

#include <array>

namespace korvo {
namespace {

using test::LoadGif;
using test::MakeGif;
using test::TGifFile;
using test::TGifFrame;

// These colours serve both as table entries and as expected pixels.
constexpr TRGBPixel Black = MakeRGB(0, 0, 0), White = MakeRGB(255, 255, 255),
                    Red = MakeRGB(255, 0, 0), Green = MakeRGB(0, 255, 0), Blue = MakeRGB(0, 0, 255);

using TRGBA = std::array<uint8_t, 4>;

// Reads a row-major buffer of four bytes per pixel. For width 3, pixel (2, 1) starts at (1 * 3 +
// 2) * 4 = 20.
TRGBA PixelAt(const std::vector<uint8_t>& Rgba, int Width, int x, int y) {
    const size_t i = (size_t(y) * size_t(Width) + size_t(x)) * 4;
    return {Rgba[i], Rgba[i + 1], Rgba[i + 2], Rgba[i + 3]};
}

TRGBA Opaque(TRGBPixel c) {
    return {c.r, c.g, c.b, 255};
}
// Fully transparent pixels compare equal to this when read with PictureToRGBA(..., true). The
// undefined-pixel test shows that the call without that flag keeps the colour under alpha 0.
constexpr TRGBA Clear = {0, 0, 0, 0};

// Indexes are row-major with one entry per pixel. Fields not set here keep their defaults, so the
// frame has no control extension unless a test turns it on.
TGifFrame Frame(int Left, int Top, int W, int H, std::vector<uint8_t> Indexes) {
    TGifFrame f;
    f.Left = Left;
    f.Top = Top;
    f.Width = W;
    f.Height = H;
    f.Indexes = std::move(Indexes);
    return f;
}

// The screen has the frame's size and the frame sits at the origin.
TGifFile SingleFrame(std::vector<TRGBPixel> Table, int W, int H, std::vector<uint8_t> Indexes) {
    TGifFile File;
    File.ScreenWidth = W;
    File.ScreenHeight = H;
    File.GlobalTable = std::move(Table);
    File.Frames.push_back(Frame(0, 0, W, H, std::move(Indexes)));
    return File;
}

// --- reading ---

TEST(GifRead, PixelKindFollowsTheColourTable) {
    // Only a two-entry table of black then white reads as pk1g, so white first becomes RGB. The
    // native flag keeps a four-colour table as pk8p instead of expanding it.
    struct TCase {
        const char* Name;
        std::vector<TRGBPixel> Table;
        bool Native;
        TPixelKind Kind;
    } Cases[] = {
        {"black and white", {Black, White}, false, pk1g},
        {"black and white, native", {Black, White}, true, pk1g},
        {"two other colours", {Red, Blue}, false, pk24RGB},
        {"white first", {White, Black}, false, pk24RGB},
        {"four colours", {Red, Green, Blue, White}, false, pk24RGB},
        {"four colours, native", {Red, Green, Blue, White}, true, pk8p},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        // Indexes 0 and 1 are valid in every table of the cases.
        const std::vector<uint8_t> Indexes = {0, 1, 1, 0, 1, 0};
        auto Load = LoadGif(MakeGif(SingleFrame(c.Table, 3, 2, Indexes)), 0, c.Native);
        ASSERT_EQ(Load->Status.StopFlag, 0) << Load->Status.Reason;
        EXPECT_FALSE(Load->Status.Partial);
        EXPECT_EQ(Load->Picture.PixelKind(), c.Kind);
        EXPECT_EQ(Load->Frames, 1);
        EXPECT_EQ(Load->Params.FrameCount, 1);
        // The palette size reports the table's entries even when the picture was expanded to RGB.
        EXPECT_EQ(Load->Params.PaletteSize(), int(c.Table.size()));
        EXPECT_FALSE(Load->Picture.HasAlphaPlane());
        const std::vector<uint8_t> Rgba = PictureToRGBA(Load->Picture);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(PixelAt(Rgba, 3, i % 3, i / 3), Opaque(c.Table[Indexes[size_t(i)]])) << i;
    }
}

TEST(GifRead, TransparentIndexMakesAnAlphaPlaneOnlyWhereUsed) {
    for (bool Used : {true, false}) {
        SCOPED_TRACE(Used);
        // When Used is false the last pixel takes index 2, so the transparent index 3 appears
        // nowhere.
        TGifFile File =
            SingleFrame({Red, Green, Blue, White}, 2, 2, {0, 1, 2, uint8_t(Used ? 3 : 2)});
        File.Frames[0].Control = true;
        File.Frames[0].Transparent = 3;
        auto Load = LoadGif(MakeGif(File));
        ASSERT_EQ(Load->Status.StopFlag, 0);
        // The transparency flag and colour come from the control extension whether or not a pixel
        // uses index 3. The alpha plane follows pixel use.
        EXPECT_EQ(Load->Params.GifHasTransparency, 1);
        EXPECT_EQ(Load->Params.GifTransparentColor, White);
        ASSERT_EQ(Load->Picture.HasAlphaPlane(), Used);
        const std::vector<uint8_t> Rgba = PictureToRGBA(Load->Picture, true);
        EXPECT_EQ(PixelAt(Rgba, 2, 0, 0), Opaque(Red));
        EXPECT_EQ(PixelAt(Rgba, 2, 1, 1), Used ? Clear : Opaque(Blue));
    }
}

TEST(GifRead, UndefinedPixelsTakeEntryZeroAndAreTransparentInATransparentFrame) {
    // Index 3 past a 2-entry table; pixels the data never reaches (the data is cut).
    std::vector<uint8_t> Indexes(64, 1);
    const TRGBA SeeThroughRed = {255, 0, 0, 0};
    // Index 3 lies past the two-entry table, so this pixel takes entry 0, red. With Transparent =
    // 0 it keeps red but gets alpha 0.
    Indexes[5] = 3;
    for (bool Transparent : {false, true}) {
        SCOPED_TRACE(Transparent);
        TGifFile File = SingleFrame({Red, Green}, 8, 8, Indexes);
        File.Frames[0].Control = true;
        // -1 means the control extension names no transparent index.
        File.Frames[0].Transparent = Transparent ? 0 : -1;
        auto Full = LoadGif(MakeGif(File));
        ASSERT_EQ(Full->Status.StopFlag, 0);
        const std::vector<uint8_t> Rgba = PictureToRGBA(Full->Picture);
        EXPECT_EQ(PixelAt(Rgba, 8, 5, 0), Transparent ? SeeThroughRed : Opaque(Red));
        EXPECT_EQ(PixelAt(Rgba, 8, 4, 0), Opaque(Green));

        // Literal codes for the first 3 pixels, then the data ends without an end code.
        test::TCodePacker Codes(2);
        for (int Code : {4, 1, 1, 1}) Codes.Put(Code, 3);
        File.Frames[0].RawData = Codes.Data();
        auto Cut = LoadGif(MakeGif(File));
        ASSERT_EQ(Cut->Status.StopFlag, 0);
        // The read goes on after the data runs out and flags the picture partial instead of
        // failing.
        EXPECT_TRUE(Cut->Status.Partial);
        const std::vector<uint8_t> CutRgba = PictureToRGBA(Cut->Picture);
        EXPECT_EQ(PixelAt(CutRgba, 8, 2, 0), Opaque(Green));
        // Pixel 3 onward is never decoded, so it takes entry 0 just like an index outside the
        // table.
        EXPECT_EQ(PixelAt(CutRgba, 8, 3, 0), Transparent ? SeeThroughRed : Opaque(Red));
        EXPECT_EQ(PixelAt(CutRgba, 8, 7, 7), Transparent ? SeeThroughRed : Opaque(Red));
    }
}

TEST(GifRead, AFrameWithoutColourTableReadsAsAGreyRamp) {
    // With no table, indexes read as grey levels. For these four indexes the ramp steps by 85: 0,
    // 85, 170, 255.
    TGifFile File = SingleFrame({}, 4, 1, {0, 1, 2, 3});
    auto Load = LoadGif(MakeGif(File));
    ASSERT_EQ(Load->Status.StopFlag, 0) << Load->Status.Reason;
    const std::vector<uint8_t> Rgba = PictureToRGBA(Load->Picture);
    for (int x = 0; x < 4; ++x) {
        const uint8_t v = uint8_t(x * 85);
        EXPECT_EQ(PixelAt(Rgba, 4, x, 0), (TRGBA{v, v, v, 255})) << x;
    }
}

TEST(GifRead, BadFilesFailCleanlyBeforeAllocating) {
    // Only the descriptor's size changes. The frame's data stays the few codes below, so the file
    // claims far more pixels than its data holds.
    auto Bytes = [](TGifFile File, int W, int H) {
        File.Frames[0].Width = W;
        File.Frames[0].Height = H;
        std::vector<uint8_t> Data = MakeGif(File);
        return Data;
    };
    TGifFile Small = SingleFrame({Black, White}, 2, 2, {0, 1, 1, 0});
    test::TCodePacker Few(2);
    // Five codes: clear, three pixels, then the end code.
    for (int Code : {4, 1, 1, 1, 5}) Few.Put(Code, 3);
    Small.Frames[0].RawData = Few.Data();
    std::vector<uint8_t> NotGif = MakeGif(Small);
    NotGif[0] = 'J';
    std::vector<uint8_t> Header = MakeGif(Small);
    // This cuts the file inside the 13 bytes of header and screen descriptor.
    Header.resize(10);
    // The same 5 codes followed by a frame of 4500 bytes of data: the bytes after a frame's
    // terminator give it nothing.
    TGifFile SmallThenLong = Small;
    test::TCodePacker Clears(2);
    // 12000 clear codes at 3 bits each make 36000 bits, or 4500 bytes.
    for (int i = 0; i < 12000; ++i) Clears.Put(4, 3);
    SmallThenLong.Frames.push_back(Frame(0, 0, 1, 1, {}));
    SmallThenLong.Frames[1].RawData = Clears.Data();
    TGifFile EmptyThenLong = SmallThenLong;
    // Frame 0's data shrinks to two bytes while the long second frame stays.
    EmptyThenLong.Frames[0].RawData = {2, 0};
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Data;
        const char* Reason;
    } Cases[] = {
        {"signature", NotGif, "not a GIF file"},
        {"header cut", Header, "file ends in the GIF header"},
        {"65535 x 65535 from 5 codes", Bytes(Small, 65535, 65535), "picture too large"},
        {"60000 x 10000 from 5 codes", Bytes(Small, 60000, 10000),
         "image data too short for the picture size"},
        {"3000 x 3000 from 5 codes, a long frame after", Bytes(SmallThenLong, 3000, 3000),
         "image data too short for the picture size"},
        {"2 x 2 from no data, a long frame after", Bytes(EmptyThenLong, 2, 2),
         "image data too short for the picture size"},
        {"zero width", Bytes(Small, 0, 5), "image has no pixels"},
    };
    // Every refusal leaves the picture empty: the checks run before any pixels are allocated.
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        auto Load = LoadGif(c.Data);
        EXPECT_EQ(Load->Status.StopFlag, 1);
        EXPECT_EQ(Load->Status.Reason, c.Reason);
        EXPECT_TRUE(Load->Picture.IsEmpty());
    }

    // A large frame coded in few bytes is a valid file: no plainer rule refuses it.
    const int W = 4000, H = 3000;
    // 12,000,000 pixels of one index compress to under 100000 bytes. So the too-short check must
    // allow very high compression.
    TGifFile Large = SingleFrame({Red, Blue}, W, H, std::vector<uint8_t>(size_t(W) * H, 1));
    const std::vector<uint8_t> LargeData = MakeGif(Large);
    EXPECT_LT(LargeData.size(), size_t(100000));
    auto Load = LoadGif(LargeData);
    ASSERT_EQ(Load->Status.StopFlag, 0) << Load->Status.Reason;
    EXPECT_FALSE(Load->Status.Partial);
    EXPECT_EQ(Load->Picture.Width(), W);
    EXPECT_EQ(Load->Picture.PixelAsRGB(W - 1, H - 1), Blue);

    // Cut short inside its data, with no terminator: read in part.
    const std::vector<uint8_t> Cut(LargeData.begin(), LargeData.end() - 200);
    auto CutLoad = LoadGif(Cut);
    ASSERT_EQ(CutLoad->Status.StopFlag, 0) << CutLoad->Status.Reason;
    EXPECT_TRUE(CutLoad->Status.Partial);
    EXPECT_EQ(CutLoad->Picture.Width(), W);
    EXPECT_EQ(CutLoad->Picture.PixelAsRGB(0, 0), Blue);
}

// --- animation ---

/// Screen 4 x 4 over black: frame 0 a red 2 x 2 block top left; frame 1 a green 2 x 2 block
/// bottom right (one pixel transparent), disposed to the background before frame 2; frame 2 a
/// blue top row,
/// restored to the previous picture; frame 3 one white pixel in the corner.
TGifFile Animation() {
    // Frames 0 and 3 have no control extension. Frame 1's transparent index 0 lets its last pixel
    // show what lies beneath.
    TGifFile File;
    File.ScreenWidth = File.ScreenHeight = 4;
    File.GlobalTable = {Black, Red, Green, Blue, White};
    File.Comments = {"first", "second"};
    File.Frames.push_back(Frame(0, 0, 2, 2, {1, 1, 1, 1}));
    File.Frames.push_back(Frame(2, 2, 2, 2, {2, 2, 2, 0}));
    File.Frames[1].Control = true;
    File.Frames[1].Transparent = 0;
    File.Frames[1].Disposal = 2;
    File.Frames.push_back(Frame(0, 0, 4, 1, {3, 3, 3, 3}));
    File.Frames[2].Control = true;
    File.Frames[2].Disposal = 3;
    File.Frames[2].Delay = 25;
    File.Frames.push_back(Frame(3, 3, 1, 1, {4}));
    return File;
}

TEST(GifAnimation, FramesComposeExactlyOnTheScreenWithTheirDisposal) {
    const std::vector<uint8_t> Data = MakeGif(Animation());
    // _ marks screen pixels that no frame covers at that point, which read back fully transparent.
    const TRGBA R = Opaque(Red), G = Opaque(Green), B = Opaque(Blue), W = Opaque(White), _ = Clear;
    // Frame 2 is drawn after frame 1 was disposed to the background, so the green is gone. Frame 3
    // follows frame 2's restore to the picture from before it, which brings the red back and drops
    // the blue row.
    const std::array<TRGBA, 16> Expected[] = {
        {R, R, _, _, R, R, _, _, _, _, _, _, _, _, _, _},
        {R, R, _, _, R, R, _, _, _, _, G, G, _, _, G, _},
        {B, B, B, B, R, R, _, _, _, _, _, _, _, _, _, _},
        {R, R, _, _, R, R, _, _, _, _, _, _, _, _, _, W},
    };
    // k = 4 asks for one frame past the last of the four.
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        auto Load = LoadGif(Data, k);
        ASSERT_EQ(Load->Status.StopFlag, 0) << Load->Status.Reason;
        EXPECT_EQ(Load->Frames, 4);
        EXPECT_EQ(Load->Params.GifFrameCount, 4);
        // The index reported is the requested k, 4 included.
        EXPECT_EQ(Load->Params.GifFrameIndex, k); // the wanted index, not the last one read
        // Comments of the file once, however many times it was read.
        EXPECT_EQ(Load->Params.GifComments, (std::vector<std::string>{"first", "second"}));
        ASSERT_EQ(Load->Picture.Width(), 4);
        ASSERT_EQ(Load->Picture.Height(), 4);
        const std::vector<uint8_t> Rgba = PictureToRGBA(Load->Picture, true);
        const auto& Want = Expected[std::min(k, 3)]; // past the last frame: the last frame
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(PixelAt(Rgba, 4, i % 4, i / 4), Want[size_t(i)]) << i;
    }
}

// The screen is checked on its own: 60000 x 60000 is refused even though every frame is 1 x 1.
TEST(GifAnimation, AHugeScreenUnderTinyFramesIsRefused) {
    TGifFile File;
    File.ScreenWidth = File.ScreenHeight = 60000;
    File.GlobalTable = {Black, White};
    File.Frames = {Frame(0, 0, 1, 1, {1}), Frame(5, 5, 1, 1, {0})};
    auto Load = LoadGif(MakeGif(File));
    EXPECT_EQ(Load->Status.StopFlag, 1);
    EXPECT_EQ(Load->Status.Reason, "logical screen too large");
}

// --- writing ---

struct TWritten {
    std::vector<uint8_t> Bytes;
    TIOStatus Status;
};

// Calls WriteGif directly with the status wired into the context. The bytes are returned even
// after a failure.
TWritten Write(TPicture& Picture, TIOParams& Params) {
    TWritten Out;
    TMemoryStream Stream;
    TProgressContext Context;
    Context.Status = &Out.Status;
    WriteGif(Stream, Picture, Params, Context);
    Out.Bytes = Stream.Data();
    return Out;
}

/// A W x H picture of Kind with exactly Colours distinct values (grey levels for grey kinds).
std::unique_ptr<TPicture> ColourPicture(TPixelKind Kind, int W, int H, int Colours) {
    auto P = std::make_unique<TPicture>();
    P->Define(W, H, Kind);
    // Every palette entry is distinct because its green 255 - i differs for each i.
    for (int i = 0; i < 256 && Kind == pk8p; ++i)
        P->SetPaletteEntry(i, MakeRGB(uint8_t(i * 3), uint8_t(255 - i), uint8_t(i * 7)));
    for (int y = 0; y < H; ++y) {
        uint8_t* Row = P->RowPointer(y);
        for (int x = 0; x < W; ++x) {
            const int v = (y * W + x) % Colours;
            switch (Kind) {
            case pk1g:
                if (v) Row[x >> 3] |= uint8_t(0x80 >> (x & 7));
                break;
            case pk8p:
                Row[x] = uint8_t(v);
                break;
            case pk8g:
                // This spreads the levels over 0 to 255. For Colours 7 they are 0, 42, 85, 127,
                // 170, 212 and 255.
                Row[x] = uint8_t(v * 255 / std::max(Colours - 1, 1));
                break;
            default:
                reinterpret_cast<TRGBPixel*>(Row)[x] =
                    MakeRGB(uint8_t(v * 37), uint8_t(v * 11 + 5), uint8_t(255 - v));
            }
        }
    }
    return P;
}

TEST(GifWrite, PicturesWithinTheTableRoundTripExactly) {
    struct TCase {
        TPixelKind Kind;
        int W, H, Colours, SampleBits;
        bool Interlaced;
    } Cases[] = {
        {pk24RGB, 16, 16, 256, 8, false}, {pk24RGB, 7, 3, 16, 4, true},
        {pk24RGB, 1, 1, 1, 8, false},     {pk24RGB, 33, 9, 200, 16, false}, // 16 clamps to 8
        {pk8p, 19, 5, 256, 8, true},      {pk8p, 5, 5, 4, 2, false},
        {pk8g, 9, 9, 256, 8, false},      {pk8g, 9, 9, 7, 4, false}, // grey, not a ramp
        {pk1g, 13, 4, 2, 1, false},       {pk1g, 8, 8, 2, 8, true},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(std::string(PixelKindName(c.Kind)) + " " + std::to_string(c.W) + "x" +
                     std::to_string(c.H) + " bits " + std::to_string(c.SampleBits));
        auto Picture = ColourPicture(c.Kind, c.W, c.H, c.Colours);
        TIOParams Params;
        Params.SampleBits = c.SampleBits;
        Params.GifInterlaced = c.Interlaced ? 1 : 0;
        const TWritten Out = Write(*Picture, Params);
        ASSERT_EQ(Out.Status.StopFlag, 0) << Out.Status.Reason;
        // Byte 10 of the screen descriptor packs the table flag 0x80 with the colour resolution
        // and table size, each Bits - 1. SampleBits 16 clamps to 8, giving 0xF7, and 4 gives 0xB3.
        const int Bits = std::clamp(c.SampleBits, 1, 8);
        EXPECT_EQ(Out.Bytes[10], 0x80 | (Bits - 1) << 4 | (Bits - 1));
        auto Load = LoadGif(Out.Bytes);
        ASSERT_EQ(Load->Status.StopFlag, 0) << Load->Status.Reason;
        EXPECT_FALSE(Load->Status.Partial);
        EXPECT_EQ(PictureToRGBA(Load->Picture), PictureToRGBA(*Picture));
        if (c.SampleBits == 1) {
            EXPECT_EQ(Load->Picture.PixelKind(), pk1g);
            // The code size byte sits at offset 37, and 2 is the smallest minimum code size GIF
            // allows, even for a two-colour image.
            const size_t Lzw = 13 + 6 + 8 + 10; // header, table, control, descriptor
            EXPECT_EQ(Out.Bytes[Lzw], 2);       // code size byte
        }
    }
}

TEST(GifWrite, AlphaBelow255TakesTheLastIndex) {
    for (int SampleBits : {8, 1}) {
        SCOPED_TRACE(SampleBits);
        auto Picture = ColourPicture(SampleBits == 8 ? pk24RGB : pk1g, 17, 15, 255);
        TPicture& Alpha = *Picture->AlphaPlane();
        for (int y = 0; y < 15; ++y)
            for (int x = 0; x < 17; ++x)
                Alpha.RowPointer(y)[x] = uint8_t((x + y) % 3 ? 255 : (x % 2 ? 254 : 0));
        TIOParams Params;
        Params.SampleBits = SampleBits;
        const TWritten Out = Write(*Picture, Params);
        ASSERT_EQ(Out.Status.StopFlag, 0) << Out.Status.Reason;
        EXPECT_EQ(Params.GifHasTransparency, 1);
        // 8 bits: 255 colours and index 255; a 1-bit picture goes to 2 bits, index 3.
        const int Bits = SampleBits == 8 ? 8 : 2, Transparent = (1 << Bits) - 1;
        EXPECT_EQ(Out.Bytes[10], 0x80 | (Bits - 1) << 4 | (Bits - 1));
        // The control extension follows the table. At 8 bits it starts at 13 + 768 = 781. Its
        // fourth byte holds the transparency flag in bit 0, and its seventh byte holds the index.
        const size_t Gce = 13 + 3 * (size_t(1) << Bits);
        EXPECT_EQ(Out.Bytes[Gce + 3] & 1, 1);
        EXPECT_EQ(Out.Bytes[Gce + 6], Transparent);
        auto Load = LoadGif(Out.Bytes);
        ASSERT_EQ(Load->Status.StopFlag, 0) << Load->Status.Reason;
        std::vector<uint8_t> Expected = PictureToRGBA(*Picture);
        for (size_t i = 0; i < Expected.size(); i += 4)
            if (Expected[i + 3] < 255) std::fill_n(Expected.begin() + ptrdiff_t(i), 4, 0);
        EXPECT_EQ(PictureToRGBA(Load->Picture, true), Expected);
    }
}

TEST(GifWrite, ManyColoursReadBackAsTheQuantizedColours) {
    for (int SampleBits : {8, 5}) { // the neural network, the box splitting
        SCOPED_TRACE(SampleBits);
        auto Picture = test::MakePicture(pk24RGB, 61, 47);
        TIOParams Params;
        Params.SampleBits = SampleBits;
        const TWritten Out = Write(*Picture, Params);
        ASSERT_EQ(Out.Status.StopFlag, 0);
        auto Load = LoadGif(Out.Bytes);
        ASSERT_EQ(Load->Status.StopFlag, 0);
        // The expected colours come from a fresh quantizer over the same picture. This holds only
        // while quantizing gives the same palette and mapping each time.
        TQuantizer Quantizer(*Picture, 1 << SampleBits);
        for (int y = 0; y < 47; ++y)
            for (int x = 0; x < 61; ++x) {
                const int Index = Quantizer.MapColor(Picture->PixelAsRGB(x, y));
                ASSERT_EQ(Load->Picture.PixelAsRGB(x, y), Quantizer.Palette()[size_t(Index)])
                    << x << "," << y;
            }
    }
}

TEST(GifWrite, TwoColoursAtOneBitPutTheDarkerFirst) {
    // Row 0 alternates red and blue and row 1 is all red. So both colours appear and the writer
    // must order them.
    auto Picture = ColourPicture(pk24RGB, 4, 2, 1);
    for (int x = 0; x < 4; ++x) test::SetRGB(*Picture, x, 0, x % 2 ? Blue : Red);
    for (int x = 0; x < 4; ++x) test::SetRGB(*Picture, x, 1, Red);
    TIOParams Params;
    Params.SampleBits = 1;
    const TWritten Out = Write(*Picture, Params);
    auto Load = LoadGif(Out.Bytes);
    // Read as pk1g, the two entries come back black and white, with the darker colour's pixels
    // black.
    ASSERT_EQ(Load->Picture.PixelKind(), pk1g);
    EXPECT_EQ(Load->Picture.PixelAsRGB(0, 0), White); // red is the lighter colour
    EXPECT_EQ(Load->Picture.PixelAsRGB(1, 0), Black);
}

TEST(GifWrite, ScreenCommentsAndTrailer) {
    auto Picture = ColourPicture(pk24RGB, 3, 3, 5);
    TIOParams Params;
    const TWritten Bare = Write(*Picture, Params);
    const std::vector<uint8_t> End(Bare.Bytes.end() - 4, Bare.Bytes.end());
    // Even with no comments, an empty comment extension comes right before the trailer 0x3B.
    EXPECT_EQ(End, (std::vector<uint8_t>{0x21, 0xFE, 0x00, 0x3B}));

    // A comment longer than one sub-block is split and reads back whole.
    const std::string Long(600, 'c');
    Params.GifComments = {"short", Long};
    Params.GifVersion = "GIF87a"; // the extensions need 89a
    const TWritten Out = Write(*Picture, Params);
    // The requested GIF87a is replaced by GIF89a because extensions are written.
    EXPECT_EQ(std::string(Out.Bytes.begin(), Out.Bytes.begin() + 6), "GIF89a");
    auto Load = LoadGif(Out.Bytes);
    EXPECT_EQ(Load->Params.GifComments, (std::vector<std::string>{"short", Long}));

    // An image placed off the corner gets a screen that holds it.
    Params.GifLeft = 3;
    Params.GifTop = 2;
    const TWritten Placed = Write(*Picture, Params);
    EXPECT_EQ(std::vector<uint8_t>(Placed.Bytes.begin() + 6, Placed.Bytes.begin() + 10),
              (std::vector<uint8_t>{6, 0, 5, 0}));
    auto Moved = LoadGif(Placed.Bytes);
    EXPECT_EQ(Moved->Params.GifLeft, 3);
    // The loaded picture holds only the image's own 3 x 3 pixels, not the enlarged screen, and the
    // offset comes back in GifLeft.
    EXPECT_EQ(PictureToRGBA(Moved->Picture), PictureToRGBA(*Picture));
}

/// Takes the first Limit bytes written and refuses the rest.
class TFullStream : public TMemoryStream {
public:
    explicit TFullStream(size_t Limit) : FLimit(Limit) {}
    size_t Write(const void* Buffer, size_t Count) override {
        // Room falls to 0 once Size reaches the limit. Write then returns less than Count, which
        // the writer has to notice.
        const size_t Room = FLimit > size_t(Size()) ? FLimit - size_t(Size()) : 0;
        return TMemoryStream::Write(Buffer, std::min(Count, Room));
    }

private:
    size_t FLimit;
};

TEST(GifWrite, AShortWriteFails) {
    auto Picture = ColourPicture(pk24RGB, 40, 40, 100);
    // Each limit cuts the output at a different point, the first of them inside the header.
    for (size_t Limit : {size_t(5), size_t(400), size_t(1000)}) {
        SCOPED_TRACE(Limit);
        TIOParams Params;
        TFullStream Stream(Limit);
        TIOStatus Status;
        TProgressContext Context;
        Context.Status = &Status;
        WriteGif(Stream, *Picture, Params, Context);
        EXPECT_EQ(Status.StopFlag, 1);
        EXPECT_EQ(Status.Reason, "cannot write the GIF file (disk full?)");
    }
}

} // namespace
} // namespace korvo
