// PNG codec: round trips of every layout the writer makes, the chunks it writes (the metadata
// chunks eXIf, iCCP and XMP's iTXt among them), tRNS of every colour type, truncated, oversized
// and damaged files, and short writes.
#include "io/png/png_codec.h"
#include "io/png/png_internal.h"

#include "support/photo_fixture.h"
#include "support/picture_builders.h"
#include "support/picture_rgba.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvo::test {
namespace {

// Picture is held on the heap so that Load can swap in a caller-made target; destroying a TLoaded
// deletes whichever picture it holds.
struct TLoaded {
    std::unique_ptr<TPicture> Picture = std::make_unique<TPicture>();
    TIOParams Params;
    TIOStatus Status;
};

// Encodes Picture into memory. With StatusOut the caller judges the outcome; without it the write
// is expected to succeed. The bytes are returned either way.
std::vector<uint8_t> Save(TPicture& Picture, TIOParams& Params, TIOStatus* StatusOut = nullptr) {
    TMemoryStream Stream;
    TIOStatus Status;
    TProgressContext Context;
    Context.Status = &Status;
    PngCodec().Write(Stream, Picture, Params, Context);
    if (StatusOut)
        *StatusOut = Status;
    else
        EXPECT_EQ(Status.StopFlag, 0) << Status.Reason;
    return Stream.Data();
}

TLoaded Load(const std::vector<uint8_t>& Bytes, bool Native = false, TPicture* Target = nullptr) {
    TLoaded r;
    // Takes ownership: the default picture is deleted and Target will be deleted with r, so
    // callers pass a picture made with new and never delete it themselves.
    if (Target) r.Picture.reset(Target);
    // The round-trip table shows what this changes: grey 8 is expected back as pk8g with it and as
    // pk24RGB without it.
    r.Params.KeepNativeFormat = Native;
    TProgressContext Context;
    Context.Status = &r.Status;
    ReadPngFromMemory(Bytes.data(), Bytes.size(), *r.Picture, r.Params, Context);
    return r;
}

// The data of the first chunk of a type, or nothing.
std::vector<uint8_t> Chunk(const std::vector<uint8_t>& File, const char* Type) {
    // Starts past the 8-byte signature. Each chunk is a 4-byte length, a 4-byte type, the data and
    // a 4-byte CRC, hence 12 + Length per step: IHDR with Length 13 at offset 8 leads to the next
    // chunk at 33. A chunk running past the end stops the search.
    for (size_t p = 8; p + 12 <= File.size();) {
        const size_t Length = size_t(File[p]) << 24 | size_t(File[p + 1]) << 16 |
                              size_t(File[p + 2]) << 8 | File[p + 3];
        if (p + 12 + Length > File.size()) break;
        if (std::memcmp(&File[p + 4], Type, 4) == 0)
            return {File.begin() + long(p + 8), File.begin() + long(p + 8 + Length)};
        p += 12 + Length;
    }
    return {};
}

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// RecheckOpaque runs after every row is written and the mapped row released, so it sees the final
// values; in the round-trip table, a plane of all 255 is expected to be written without alpha.
void FillAlpha(TPicture& Picture, const std::function<uint8_t(int, int)>& Value) {
    TPicture* Alpha = Picture.AlphaPlane();
    for (int y = 0; y < Picture.Height(); ++y) {
        uint8_t* Row = Alpha->RowPointer(y);
        for (int x = 0; x < Picture.Width(); ++x) Row[x] = Value(x, y);
    }
    Alpha->ReleaseMappedRow();
    Alpha->RecheckOpaque();
}

std::unique_ptr<TPicture> ColourPicture(int W, int H,
                                        const std::function<TRGBPixel(int, int)>& Colour) {
    auto Picture = MakePicture(pk24RGB, W, H, TPattern::Zero);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) SetRGB(*Picture, x, y, Colour(x, y));
    return Picture;
}

// Picks from six colours by (x + 2y) mod 6, so a picture holds at most six colours; (1, 2) gives
// index 5, which is (90, 40, 160).
TRGBPixel FewColours(int x, int y) {
    static const TRGBPixel Colours[] = {MakeRGB(200, 10, 10), MakeRGB(10, 200, 10),
                                        MakeRGB(10, 10, 200), MakeRGB(250, 250, 0),
                                        MakeRGB(0, 0, 0),     MakeRGB(90, 40, 160)};
    return Colours[(x + 2 * y) % 6];
}

// Red, green and blue are equal, and the value wraps at 256 through the uint8_t cast: (12, 6)
// gives 204 + 30 = 234.
TRGBPixel GreyLevel(int x, int y) {
    const uint8_t v = uint8_t(x * 17 + y * 5);
    return MakeRGB(v, v, v);
}

// Channels and Bits go to the writer as ChannelCount and SampleBits. Depth and ColourType are the
// bytes expected at offsets 24 and 25 of the written file. LoadedKind and LoadedAlpha are what the
// read must give.
struct TRoundTrip {
    const char* Name;
    std::function<std::unique_ptr<TPicture>()> Build;
    int32_t Channels, Bits;
    bool Interlaced, Native;
    int Depth, ColourType; // expected in the file's header
    TPixelKind LoadedKind;
    bool LoadedAlpha;
    int Quantize; // 0: exact; otherwise the picture as its own pk8p conversion to this many colours
};

TEST(PngCodec, RoundTripsEveryWrittenLayout) {
    const auto Gradient = [](TPixelKind Kind, int W, int H) {
        // Each call of the returned function builds a fresh picture, so every case starts from
        // untouched pixels.
        return [=] { return MakePicture(Kind, W, H); };
    };
    const auto WithAlpha = [](std::function<std::unique_ptr<TPicture>()> Build,
                              std::function<uint8_t(int, int)> Value) {
        return [=] {
            auto Picture = Build();
            FillAlpha(*Picture, Value);
            return Picture;
        };
    };
    const auto AlphaRamp = [](int x, int y) { return uint8_t(x * 37 + y * 11); };
    const auto AlphaHoles = [](int x, int y) { return uint8_t((x + y) % 3 == 0 ? 0 : 255); };
    const auto Palette = [] {
        auto Picture = MakePicture(pk8p, 17, 9);
        // All 256 entries are set, so whatever index a pixel holds maps to a defined colour.
        for (int i = 0; i < 256; ++i)
            Picture->SetPaletteEntry(i, MakeRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)));
        return Picture;
    };
    const auto Grey = [] { return ColourPicture(13, 7, GreyLevel); };
    const auto Few = [] { return ColourPicture(13, 7, FewColours); };

    // Colour types follow PNG: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGB with alpha. The
    // two-colour and black-and-white pictures are expected at depth 1, as a palette and as 1-bit
    // grey respectively.
    const TRoundTrip Cases[] = {
        {"rgb", Gradient(pk24RGB, 13, 7), 3, 8, false, false, 8, 2, pk24RGB, false, 0},
        {"rgb 1x1", Gradient(pk24RGB, 1, 1), 3, 8, false, false, 8, 2, pk24RGB, false, 0},
        {"rgb interlaced", Gradient(pk24RGB, 13, 7), 3, 8, true, false, 8, 2, pk24RGB, false, 0},
        {"rgba", WithAlpha(Gradient(pk24RGB, 13, 7), AlphaRamp), 4, 8, false, false, 8, 6, pk24RGB,
         true, 0},
        {"rgba interlaced", WithAlpha(Gradient(pk24RGB, 13, 7), AlphaRamp), 4, 8, true, false, 8, 6,
         pk24RGB, true, 0},
        {"all-opaque alpha plane", WithAlpha(Gradient(pk24RGB, 5, 4), [](int, int) { return 255; }),
         4, 8, false, false, 8, 2, pk24RGB, false, 0},
        {"grey 1-bit", Gradient(pk1g, 13, 7), 1, 1, false, false, 1, 0, pk1g, false, 0},
        {"grey 1-bit interlaced", Gradient(pk1g, 13, 7), 1, 1, true, false, 1, 0, pk1g, false, 0},
        {"grey 8 native", Gradient(pk8g, 13, 7), 1, 8, false, true, 8, 0, pk8g, false, 0},
        {"grey 8 widened", Gradient(pk8g, 13, 7), 1, 8, true, false, 8, 0, pk24RGB, false, 0},
        {"grey 16 native", Gradient(pkGrey16, 13, 7), 1, 16, false, true, 16, 0, pkGrey16, false,
         0},
        {"grey 16 interlaced", Gradient(pkGrey16, 13, 7), 1, 16, true, true, 16, 0, pkGrey16, false,
         0},
        {"palette native", Palette, 1, 8, false, true, 8, 3, pk8p, false, 0},
        {"palette interlaced", Palette, 1, 8, true, false, 8, 3, pk24RGB, false, 0},
        {"grey colour picture", Grey, 1, 8, false, false, 8, 0, pk24RGB, false, 0},
        {"grey colour picture 16", Grey, 1, 16, false, false, 16, 0, pk24RGB, false, 0},
        {"two colours",
         [] {
             return ColourPicture(11, 5, [](int x, int y) {
                 return (x + y) % 2 ? MakeRGB(255, 0, 0) : MakeRGB(0, 0, 255);
             });
         },
         1, 1, false, false, 1, 3, pk24RGB, false, 0},
        {"black and white colour picture",
         [] {
             return ColourPicture(11, 5, [](int x, int y) {
                 return (x * y) % 3 ? MakeRGB(255, 255, 255) : MakeRGB(0, 0, 0);
             });
         },
         1, 1, false, false, 1, 0, pk1g, false, 0},
        {"grey with alpha", WithAlpha(Grey, AlphaRamp), 1, 8, false, false, 8, 4, pk24RGB, true, 0},
        {"grey+alpha source", WithAlpha(Grey, AlphaRamp), 2, 8, true, false, 8, 4, pk24RGB, true,
         0},
        {"palette with binary alpha", WithAlpha(Few, AlphaHoles), 1, 8, false, false, 8, 3, pk24RGB,
         true, 255},
        {"quantized palette", Few, 1, 8, false, false, 8, 3, pk24RGB, false, 256},
        {"palette source, partial alpha", WithAlpha(Few, AlphaRamp), 1, 8, false, false, 8, 6,
         pk24RGB, true, 0},
    };
    for (const TRoundTrip& c : Cases) {
        SCOPED_TRACE(c.Name);
        auto Original = c.Build();
        TIOParams Params;
        Params.ChannelCount = c.Channels;
        Params.SampleBits = c.Bits;
        Params.PngInterlaced = c.Interlaced;
        const std::vector<uint8_t> File = Save(*Original, Params);
        // IHDR data sits at bytes 16 to 28 (width, height, depth at 24, colour type at 25,
        // compression, filter, interlace at 28), with its CRC up to byte 32, so a larger file
        // holds at least one more chunk.
        ASSERT_GT(File.size(), 33u);
        EXPECT_EQ(File[24], c.Depth);
        EXPECT_EQ(File[25], c.ColourType);
        EXPECT_EQ(File[28], c.Interlaced ? 1 : 0);

        // The read's Params must report the depth and interlace from IHDR and the original's
        // width.
        TLoaded r = Load(File, c.Native);
        ASSERT_EQ(r.Status.StopFlag, 0) << r.Status.Reason;
        EXPECT_FALSE(r.Status.Partial);
        EXPECT_EQ(r.Params.SampleBits, c.Depth);
        EXPECT_EQ(r.Params.PngInterlaced, c.Interlaced ? 1 : 0);
        EXPECT_EQ(r.Params.PixelWidth, Original->Width());
        ASSERT_EQ(r.Picture->PixelKind(), c.LoadedKind);
        EXPECT_EQ(r.Picture->HasAlphaPlane(), c.LoadedAlpha);
        // Bits past the last pixel of a 1-bit row are not pixels (the builder leaves a pattern
        // there, the file holds 0): those pictures are compared through their RGBA below.
        if (c.LoadedKind == Original->PixelKind() && c.Quantize == 0 && c.LoadedKind != pk1g) {
            EXPECT_TRUE(SamePixels(*Original, *r.Picture));
        }
        // Expected is what the read should look like: the original itself or, in quantized cases,
        // the original converted to pk8p with Quantize colours. Comparing as RGBA still checks
        // cases whose kind changes on load, such as grey widened to pk24RGB.
        TPicture Expected;
        Expected.CopyFrom(*Original);
        if (c.Quantize) {
            Expected.QuantizeColors = c.Quantize;
            Expected.ConvertTo(pk8p);
        }
        EXPECT_EQ(PictureToRGBA(Expected), PictureToRGBA(*r.Picture));
    }
}

TEST(PngCodec, WritesAndReadsTextPhysicalSizeAndBackground) {
    auto Picture = MakePicture(pk24RGB, 6, 3);
    TIOParams Params;
    Params.SetResolutionX(300);
    Params.SetResolutionY(72);
    Params.PngBackground = MakeRGB(10, 20, 30);
    // The read expects only Title and Comment back, so the entry with an empty keyword is dropped
    // and the newline in the last value is kept.
    Params.PngTextKeys = {"Title", "", "Comment"};
    Params.PngTextValues = {"A watermark", "dropped: no keyword", "line one\nline two"};
    const std::vector<uint8_t> File = Save(*Picture, Params);

    const std::vector<uint8_t> Phys = Chunk(File, "pHYs");
    ASSERT_EQ(Phys.size(), 9u);
    // 300 dots per inch is 300 / 0.0254 = 11811.02, stored as 11811 pixels per metre; 72 gives
    // 2834.6, rounded to 2835.
    EXPECT_EQ(BigEndian32(&Phys[0]), 11811u);
    EXPECT_EQ(BigEndian32(&Phys[4]), 2835u);
    EXPECT_EQ(Phys[8], 1); // metre
    const std::vector<uint8_t> Bkgd = Chunk(File, "bKGD");
    // For a colour picture, bKGD holds three 16-bit big-endian samples, so 10, 20 and 30 each get
    // a zero high byte.
    EXPECT_EQ(Bkgd, (std::vector<uint8_t>{0, 10, 0, 20, 0, 30}));

    TLoaded r = Load(File);
    ASSERT_EQ(r.Status.StopFlag, 0) << r.Status.Reason;
    EXPECT_EQ(r.Params.ResolutionX, 300);
    EXPECT_EQ(r.Params.ResolutionY, 72);
    EXPECT_EQ(r.Params.PngTextKeys, (std::vector<std::string>{"Title", "Comment"}));
    EXPECT_EQ(r.Params.PngTextValues,
              (std::vector<std::string>{"A watermark", "line one\nline two"}));

    // Without a pHYs chunk the resolution is the default.
    Params.SetResolutionX(0);
    TLoaded NoPhys = Load(Save(*Picture, Params));
    // ResolutionY was still 72 in Params, yet both read back 300, so with X at 0 the writer is
    // expected to leave out pHYs entirely.
    EXPECT_EQ(NoPhys.Params.ResolutionX, 300);
    EXPECT_EQ(NoPhys.Params.ResolutionY, 300);
}

/// An ICC profile libpng accepts: the header of an RGB display profile and one tag whose data
/// do not compress well (libpng reads no iCCP chunk shorter than 92 bytes).
std::vector<uint8_t> SmallIccProfile() {
    std::vector<uint8_t> p(400, 0);
    p[2] = 400 >> 8, p[3] = 400 & 255;       // size
    p[8] = 2, p[9] = 0x10;                   // version 2.1
    std::memcpy(&p[12], "mntrRGB XYZ ", 12); // class, colour space, connection space
    std::memcpy(&p[36], "acsp", 4);          // signature
    const uint8_t D50[12] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
    std::memcpy(&p[68], D50, 12); // illuminant
    p[131] = 1;                   // one tag: "zzzz" at 144, 256 bytes
    std::memcpy(&p[132], "zzzz\0\0\0\x90\0\0\x01\0", 12);
    for (size_t i = 144; i < p.size(); ++i) p[i] = uint8_t(i * 7919 >> 3);
    return p;
}

// The EXIF block (eXIf), the colour profile (iCCP) and the XMP packet (iTXt) go both ways; a
// block read goes back byte for byte; XMP is no text chunk of its own; a profile libpng finds
// malformed is left out without failing the file.
TEST(PngCodec, MetadataChunksGoBothWays) {
    auto Picture = MakePicture(pk24RGB, 6, 3);
    TIOParams Params;
    // The camera fields set here are what the ExifMake and GpsLatitudeRef checks below expect
    // back.
    SetCameraFields(Params, 1);
    Params.IccProfile = SmallIccProfile();
    Params.XmpPacket = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>korvo</x:xmpmeta>";
    const std::vector<uint8_t> File = Save(*Picture, Params);
    EXPECT_FALSE(Chunk(File, "eXIf").empty());
    EXPECT_FALSE(Chunk(File, "iCCP").empty());

    TLoaded r = Load(File);
    ASSERT_EQ(r.Status.StopFlag, 0) << r.Status.Reason;
    EXPECT_EQ(r.Params.ExifMake, "Apple");
    EXPECT_EQ(r.Params.GpsLatitudeRef, "N");
    EXPECT_EQ(r.Params.IccProfile, Params.IccProfile);
    EXPECT_EQ(r.Params.XmpPacket, Params.XmpPacket);
    EXPECT_TRUE(r.Params.PngTextKeys.empty());
    ASSERT_FALSE(r.Params.ExifBlock.empty());
    // The block read must equal the eXIf chunk's data byte for byte.
    EXPECT_EQ(Chunk(File, "eXIf"), r.Params.ExifBlock);

    // Written again: the block as read, the packet once.
    const std::vector<uint8_t> Again = Save(*r.Picture, r.Params);
    EXPECT_EQ(Chunk(Again, "eXIf"), r.Params.ExifBlock);
    TLoaded r2 = Load(Again);
    EXPECT_EQ(r2.Params.XmpPacket, Params.XmpPacket);
    EXPECT_TRUE(r2.Params.PngTextKeys.empty());

    // Bytes 0 to 3 hold the declared size: with byte 2 at 1 and byte 3 now 200, it declares 456
    // bytes while the buffer holds 400.
    Params.IccProfile[3] = 200; // a size the profile does not have
    TIOStatus Status;
    const std::vector<uint8_t> Bad = Save(*Picture, Params, &Status);
    EXPECT_EQ(Status.StopFlag, 0) << Status.Reason;
    EXPECT_TRUE(Chunk(Bad, "iCCP").empty());
    // The rest of the metadata is still written when the profile is dropped.
    EXPECT_EQ(Load(Bad).Params.ExifMake, "Apple");
}

TEST(PngCodec, FilterAndDeflateLevelKeepPixels) {
    auto Picture = MakePicture(pk24RGB, 40, 20);
    size_t StoredSize = 0;
    for (int Filter : {0, 1, 2, 7}) {
        for (int Level : {0, 9}) {
            SCOPED_TRACE("filter " + std::to_string(Filter) + " level " + std::to_string(Level));
            TIOParams Params;
            Params.PngFilterKind = uint8_t(Filter);
            Params.PngDeflateLevel = Level;
            const std::vector<uint8_t> File = Save(*Picture, Params);
            // Level 0 is the first pass of the inner loop, so StoredSize is set before the level 9
            // file of the same filter is compared with it.
            if (Level == 0)
                StoredSize = File.size();
            else
                EXPECT_LT(File.size(), StoredSize);
            TLoaded r = Load(File);
            EXPECT_TRUE(SamePixels(*Picture, *r.Picture));
        }
    }
}

// A PNG made directly with libpng: grey, colour or palette rows with a tRNS chunk.
std::vector<uint8_t> PngWithTrns(int ColourType, int Depth, int W, int H,
                                 const std::function<unsigned(int, int)>& Sample,
                                 png_color_16 Trans) {
    std::vector<uint8_t> Out;
    png_structp Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop Info = png_create_info_struct(Png);
    // The write callback appends each block libpng emits to Out, which it reaches through the io
    // pointer; no flush function is given.
    png_set_write_fn(
        Png, &Out,
        [](png_structp p, png_bytep Data, size_t n) {
            auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), Data, Data + n);
        },
        nullptr);
    png_set_IHDR(Png, Info, png_uint_32(W), png_uint_32(H), Depth, ColourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color Palette[256];
    png_byte IndexAlpha[256];
    for (int i = 0; i < 256; ++i) {
        Palette[i] = png_color{png_byte(i), png_byte(255 - i), 7};
        // Only the first 12 alpha entries go into tRNS below. PNG treats indices past the tRNS
        // length as opaque, and the test's expected alpha relies on this.
        IndexAlpha[i] = png_byte(i * 16);
    }
    if (ColourType == PNG_COLOR_TYPE_PALETTE) {
        // PLTE gets 1 << Depth entries: 16 at depth 4 and 256 at depth 8.
        png_set_PLTE(Png, Info, Palette, 1 << Depth);
        png_set_tRNS(Png, Info, IndexAlpha, 12, nullptr);
    } else {
        png_set_tRNS(Png, Info, nullptr, 0, &Trans);
    }
    png_write_info(Png, Info);
    const int Channels = ColourType == PNG_COLOR_TYPE_RGB ? 3 : 1;
    // Leaves room for two bytes per sample per channel plus slack, which covers 16-bit rows and
    // packed rows of any depth below 8.
    std::vector<uint8_t> Row(size_t(W * Channels * 2 + 8));
    for (int y = 0; y < H; ++y) {
        std::fill(Row.begin(), Row.end(), 0);
        for (int x = 0; x < W; ++x) {
            const unsigned v = Sample(x, y);
            // Packs Depth-bit samples most significant first: at Depth 2, x = 5 starts at bit 10,
            // so it goes into byte 1 shifted left by 8 − 2 − 2 = 4.
            if (Depth < 8) {
                const int Bit = x * Depth;
                Row[size_t(Bit / 8)] |= uint8_t(v << (8 - Depth - Bit % 8));
            } else if (Depth == 8) {
                // Channel c takes byte c of the sample, so red holds the low byte and blue the
                // third.
                for (int c = 0; c < Channels; ++c)
                    Row[size_t(x * Channels + c)] = uint8_t(v >> (8 * c));
            } else {
                Row[size_t(2 * x)] = uint8_t(v >> 8);
                Row[size_t(2 * x + 1)] = uint8_t(v);
            }
        }
        png_write_row(Png, Row.data());
    }
    png_write_end(Png, Info);
    png_destroy_write_struct(&Png, &Info);
    return Out;
}

TEST(PngCodec, TransparencyChunkOfEveryColourTypeBecomesAlpha) {
    struct TCase {
        const char* Name;
        int ColourType, Depth;
        bool Native;
        TPixelKind Kind;
        unsigned Modulo; // samples are (x + 3y) mod Modulo (times Scale)
        unsigned Scale;
        unsigned Transparent;
    };
    const TCase Cases[] = {
        {"grey 1", PNG_COLOR_TYPE_GRAY, 1, false, pk1g, 2, 1, 1},
        {"grey 2", PNG_COLOR_TYPE_GRAY, 2, false, pk24RGB, 4, 1, 2},
        {"grey 4", PNG_COLOR_TYPE_GRAY, 4, false, pk24RGB, 16, 1, 5},
        {"grey 8", PNG_COLOR_TYPE_GRAY, 8, false, pk24RGB, 256, 1, 7},
        {"grey 8 native", PNG_COLOR_TYPE_GRAY, 8, true, pk8g, 256, 1, 7},
        {"grey 16", PNG_COLOR_TYPE_GRAY, 16, false, pk24RGB, 40, 1000, 3000},
        {"grey 16 native", PNG_COLOR_TYPE_GRAY, 16, true, pkGrey16, 40, 1000, 3000},
        {"rgb 8", PNG_COLOR_TYPE_RGB, 8, false, pk24RGB, 30, 0x010203, 0x0f1e2d},
        {"palette 4", PNG_COLOR_TYPE_PALETTE, 4, false, pk24RGB, 16, 1, 0},
        {"palette 8 native", PNG_COLOR_TYPE_PALETTE, 8, true, pk8p, 20, 1, 0},
    };
    const int W = 9, H = 5;
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        // For rgb 8, Scale 0x010203 times 15 is the transparent 0x0f1e2d, reached where x + 3y is
        // 15, e.g. at (3, 4). For grey 16, 3000 = 3 × 1000 is reached at (3, 0) and (0, 1).
        const auto Sample = [&](int x, int y) { return unsigned(x + 3 * y) % c.Modulo * c.Scale; };
        png_color_16 Trans{};
        Trans.gray = png_uint_16(c.Transparent);
        // Colour rows hold the sample's low byte as red (see PngWithTrns).
        Trans.red = png_uint_16(c.Transparent & 0xff);
        // Green is the sample's second byte and blue its third, matching the channel order
        // PngWithTrns writes; grey cases use only Trans.gray.
        Trans.green = png_uint_16((c.Transparent >> 8) & 0xff);
        Trans.blue = png_uint_16(c.Transparent >> 16);
        TLoaded r = Load(PngWithTrns(c.ColourType, c.Depth, W, H, Sample, Trans), c.Native);
        ASSERT_EQ(r.Status.StopFlag, 0) << r.Status.Reason;
        ASSERT_EQ(r.Picture->PixelKind(), c.Kind);
        ASSERT_TRUE(r.Picture->HasAlphaPlane());
        TPicture& Alpha = *r.Picture->AlphaPlane();
        // Every case has some sample equal to the transparent value, or a palette index under 12,
        // so the plane cannot be all opaque.
        EXPECT_FALSE(Alpha.AlphaAllOpaque());
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const unsigned v = Sample(x, y);
                // Palette indices below 12 take alpha index × 16 from tRNS and the rest take 255;
                // other colour types are 0 only where the sample equals the tRNS value.
                const unsigned Expected = c.ColourType == PNG_COLOR_TYPE_PALETTE
                                              ? (v < 12 ? v * 16 : 255)
                                              : (v == c.Transparent ? 0 : 255);
                ASSERT_EQ(Alpha.RowPointer(y)[x], Expected) << x << "," << y;
            }
        // Colours stay as the file has them (grey levels scaled to 8 bits).
        if (c.ColourType == PNG_COLOR_TYPE_GRAY && c.Kind == pk24RGB) {
            // Grey levels below 16 bits scale as v × 255 / Max, so 5 at depth 4 gives 5 × 255 / 15
            // = 85; 16-bit levels keep their high byte.
            const unsigned Max = c.Depth == 16 ? 65535 : (1u << c.Depth) - 1;
            for (int x = 0; x < W; ++x) {
                const unsigned v = Sample(x, 1);
                EXPECT_EQ(GetRGB(*r.Picture, x, 1).g, c.Depth == 16 ? v >> 8 : v * 255 / Max);
            }
        }
    }
}

// The bytes of a picture written without compression, so a cut falls in the middle of the rows.
std::vector<uint8_t> StoredFile(TPicture& Picture, bool Interlaced) {
    TIOParams Params;
    Params.PngDeflateLevel = 0;
    Params.PngInterlaced = Interlaced;
    // Four channels only when the picture has an alpha plane, so the file's layout follows the
    // pass's WithAlpha choice.
    Params.ChannelCount = Picture.HasAlphaPlane() ? 4 : 3;
    return Save(Picture, Params);
}

TEST(PngCodec, TruncatedFileKeepsDecodedRowsAndZeroesTheRest) {
    // Shared by all four passes, and each pass fills or discards its alpha plane before writing.
    auto Original = MakePicture(pk24RGB, 64, 64);
    for (bool Interlaced : {false, true}) {
        for (bool WithAlpha : {false, true}) {
            SCOPED_TRACE(std::string(Interlaced ? "interlaced" : "plain") +
                         (WithAlpha ? " rgba" : " rgb"));
            if (WithAlpha)
                FillAlpha(*Original, [](int x, int y) { return uint8_t(x + y + 1); });
            else
                Original->DiscardAlphaPlane();
            std::vector<uint8_t> File = StoredFile(*Original, Interlaced);
            File.resize(File.size() / 2);
            // The target held a picture of the same size: none of it may show through.
            auto* Target = new TPicture;
            Target->Define(64, 64, pk24RGB);
            Target->FillAll(77); // no written pixel has three equal bytes
            TLoaded r = Load(File, false, Target);
            EXPECT_EQ(r.Status.StopFlag, 0);
            EXPECT_TRUE(r.Status.Partial);
            EXPECT_EQ(r.Status.Reason, "file is truncated");
            ASSERT_EQ(r.Picture->Width(), 64);
            ASSERT_EQ(r.Picture->Height(), 64);
            EXPECT_EQ(r.Picture->HasAlphaPlane(), WithAlpha);
            // Only without interlacing are rows decoded in order, so only then must the first row
            // be complete and the last still zero; interlaced passes spread each row's pixels over
            // several passes.
            if (!Interlaced) {
                EXPECT_EQ(std::memcmp(r.Picture->RowPointer(0), Original->RowPointer(0), 64 * 3),
                          0);
                const uint8_t* Last = r.Picture->RowPointer(63);
                EXPECT_TRUE(std::all_of(Last, Last + 64 * 3, [](uint8_t b) { return b == 0; }));
            }
            // Every pixel is either decoded (as written) or still 0.
            for (int y = 0; y < 64; ++y) {
                std::vector<uint8_t> Want(Original->RowPointer(y),
                                          Original->RowPointer(y) + 64 * 3);
                const uint8_t* Row = r.Picture->RowPointer(y);
                for (int x = 0; x < 64; ++x) {
                    const bool Decoded = std::memcmp(Row + 3 * x, &Want[size_t(3 * x)], 3) == 0;
                    const bool Zero = Row[3 * x] == 0 && Row[3 * x + 1] == 0 && Row[3 * x + 2] == 0;
                    ASSERT_TRUE(Decoded || Zero) << x << "," << y;
                }
            }
        }
    }
    // Cut inside the header: nothing to show, a failure.
    std::vector<uint8_t> Header = StoredFile(*Original, false);
    // 20 bytes keep the signature, IHDR's length and type, and half of the width.
    Header.resize(20);
    TLoaded r = Load(Header);
    EXPECT_EQ(r.Status.StopFlag, 1);
    EXPECT_FALSE(r.Status.Reason.empty());
}

// A signature and an IHDR chunk of the given size, then a few bytes of nothing.
std::vector<uint8_t> HeaderOnly(uint32_t W, uint32_t H) {
    // The signature, then IHDR's data length 13 and its type.
    std::vector<uint8_t> File = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a,
                                 0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    for (uint32_t v : {W, H})
        for (int s = 24; s >= 0; s -= 8) File.push_back(uint8_t(v >> s));
    // Depth 8 and colour type 2, then compression, filter and interlace, all 0.
    for (uint8_t b : {8, 2, 0, 0, 0}) File.push_back(b);
    // The CRC covers the type and the 13 data bytes, 17 bytes starting at offset 12.
    const uLong Crc = crc32(0, File.data() + 12, 17);
    for (int s = 24; s >= 0; s -= 8) File.push_back(uint8_t(Crc >> s));
    // 64 zero bytes follow in place of any further chunk, so the file holds no image data.
    File.resize(File.size() + 64, 0);
    return File;
}

TEST(PngCodec, RefusesBadAndOversizedFilesBeforeAllocating) {
    struct TCase {
        const char* Name;
        std::vector<uint8_t> File;
    };
    // 65536 × 65536 is 2^32 pixels; 20000 × 20000 RGB needs 1.2 billion bytes of rows, far more
    // than the 64 bytes that follow the header.
    const TCase Cases[] = {
        {"not a PNG", std::vector<uint8_t>(100, 'x')},
        {"empty", {}},
        {"more pixels than allowed", HeaderOnly(65536, 65536)},
        {"size the data cannot hold", HeaderOnly(20000, 20000)},
        {"zero width", HeaderOnly(0, 10)},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        // Every case must fail with a reason and leave the picture empty.
        TLoaded r = Load(c.File);
        EXPECT_EQ(r.Status.StopFlag, 1);
        EXPECT_FALSE(r.Status.Reason.empty());
        EXPECT_TRUE(r.Picture->IsEmpty());
    }
}

TEST(PngCodec, CorruptImageDataFailsWithLibraryReason) {
    auto Original = MakePicture(pk24RGB, 32, 32);
    std::vector<uint8_t> File = StoredFile(*Original, false);
    File[File.size() / 2] ^= 0xff; // inside the stored rows of the one IDAT chunk
    TLoaded r = Load(File);
    EXPECT_EQ(r.Status.StopFlag, 1);
    // zlib's check of the data ("incorrect data check") comes before the chunk's CRC; either
    // way the reason is libpng's, naming the chunk.
    EXPECT_NE(r.Status.Reason.find("IDAT"), std::string::npos) << r.Status.Reason;
}

// A stream that stores only its first Capacity bytes.
class TShortStream : public TMemoryStream {
public:
    explicit TShortStream(size_t Capacity) : FCapacity(Capacity) {}
    size_t Write(const void* Buffer, size_t Count) override {
        // Room is the capacity left, and 0 once Size reaches it. With Size 900 and Count 300, only
        // 100 bytes are stored and 100 returned, which the writer sees as a short write.
        const size_t Room = FCapacity > size_t(Size()) ? FCapacity - size_t(Size()) : 0;
        return TMemoryStream::Write(Buffer, std::min(Count, Room));
    }

private:
    size_t FCapacity;
};

TEST(PngCodec, ShortWriteSetsStopFlag) {
    // Large enough that zlib hands data to libpng (and libpng to the stream) long before the
    // last row: zlib keeps up to its 32 KiB window of stored data before it emits any.
    auto Picture = MakePicture(pk24RGB, 256, 256);
    TIOParams Params;
    Params.PngDeflateLevel = 0;
    // 1000 bytes hold the header but not the stored rows of a 256 × 256 picture.
    TShortStream Stream(1000);
    TIOStatus Status;
    TProgressContext Context;
    Context.Status = &Status;
    // Starts below any percent, so the check below also holds when no progress is reported.
    int LastPercent = -1;
    Context.OnProgress = [&](int Percent) { LastPercent = Percent; };
    PngCodec().Write(Stream, *Picture, Params, Context);
    EXPECT_EQ(Status.StopFlag, 1);
    EXPECT_FALSE(Status.Reason.empty());
    // The write must stop before it reports completion.
    EXPECT_LT(LastPercent, 100);
}

TEST(PngCodec, Descriptor) {
    const TCodecInfo Info = PngCodec();
    EXPECT_EQ(Info.FormatId, 8);
    EXPECT_EQ(Info.Description, "Portable Network Graphics");
    EXPECT_NE(Info.Read, nullptr);
    EXPECT_NE(Info.Write, nullptr);
}

} // namespace
} // namespace korvo::test
