// Icon and cursor reader: the directory walk and frame choice, AND masks and 32-bit alpha,
// long headers, PNG entries, bitmaps named .ico, cursor hot spots, damaged directories, the
// --frame road through the dispatcher, and every icon and cursor of the shared test data.
#include "io/ico/ico_codec.h"
#include "io/ico/ico_internal.h"
#include "io/image_io.h"
#include "io/png/png_internal.h"
#include "io/rgba_dump.h"

#include "io/dispatch/dispatch_support.h"
#include "support/manifest.h"
#include "support/picture_builders.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace korvo::test {
namespace {

void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

/// One icon image as a DIB. Pixel(x, y) (top-down) gives a palette index for depths up to 8,
/// else 0xAARRGGBB; And(x, y) the AND bit.
struct TDib {
    int Width = 2, Height = 2, Bits = 24;
    uint32_t HeaderSize = 40;
    std::vector<TRGBPixel> Palette; // padded to 2^Bits entries
    std::function<uint32_t(int, int)> Pixel = [](int, int) { return 0u; };
    std::function<bool(int, int)> And = [](int, int) { return false; };
    bool WithAndRows = true;
};

TDib Dib(int Width, int Height, int Bits, std::vector<TRGBPixel> Palette = {},
         uint32_t HeaderSize = 40) {
    TDib d;
    d.Width = Width, d.Height = Height, d.Bits = Bits, d.HeaderSize = HeaderSize;
    d.Palette = std::move(Palette);
    return d;
}

std::vector<uint8_t> BuildDib(const TDib& d) {
    std::vector<uint8_t> b;
    Put32(b, d.HeaderSize);
    Put32(b, uint32_t(d.Width));
    Put32(b, uint32_t(d.Height * 2));
    Put16(b, 1);
    Put16(b, uint32_t(d.Bits));
    b.resize(d.HeaderSize, 0); // no compression, no resolution, colours used 0
    if (d.Bits <= 8)
        for (int i = 0; i < (1 << d.Bits); ++i) {
            const TRGBPixel p = size_t(i) < d.Palette.size() ? d.Palette[size_t(i)] : TRGBPixel{};
            b.insert(b.end(), {p.b, p.g, p.r, 0});
        }
    const size_t Row = size_t((d.Width * d.Bits + 31) / 32 * 4);
    for (int y = d.Height - 1; y >= 0; --y) {
        std::vector<uint8_t> r(Row, 0);
        for (int x = 0; x < d.Width; ++x) {
            const uint32_t v = d.Pixel(x, y);
            switch (d.Bits) {
            case 1:
                r[size_t(x / 8)] |= uint8_t((v & 1) << (7 - x % 8));
                break;
            case 4:
                r[size_t(x / 2)] |= uint8_t((v & 15) << (x % 2 ? 0 : 4));
                break;
            case 8:
                r[size_t(x)] = uint8_t(v);
                break;
            case 24:
            case 32:
                for (int k = 0; k < d.Bits / 8; ++k)
                    r[size_t(x * d.Bits / 8 + k)] = uint8_t(v >> (8 * k));
                break;
            }
        }
        b.insert(b.end(), r.begin(), r.end());
    }
    if (!d.WithAndRows) return b;
    const size_t AndRow = size_t((d.Width + 31) / 32 * 4);
    for (int y = d.Height - 1; y >= 0; --y) {
        std::vector<uint8_t> r(AndRow, 0);
        for (int x = 0; x < d.Width; ++x)
            if (d.And(x, y)) r[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        b.insert(b.end(), r.begin(), r.end());
    }
    return b;
}

struct TIcoEntry {
    uint8_t WidthByte = 0, HeightByte = 0, ColorCount = 0;
    uint16_t Field1 = 1, Field2 = 0; // planes and bit count; cursors: hot spot
    std::vector<uint8_t> Data;
    uint32_t Offset = 0; // 0: where the data really lands
};

std::vector<uint8_t> BuildIco(const std::vector<TIcoEntry>& Entries, uint16_t Type = 1,
                              int Count = -1) {
    std::vector<uint8_t> b;
    Put16(b, 0);
    Put16(b, Type);
    Put16(b, uint32_t(Count < 0 ? int(Entries.size()) : Count));
    uint32_t Offset = 6 + 16 * uint32_t(Entries.size());
    for (const TIcoEntry& e : Entries) {
        b.insert(b.end(), {e.WidthByte, e.HeightByte, e.ColorCount, 0});
        Put16(b, e.Field1);
        Put16(b, e.Field2);
        Put32(b, uint32_t(e.Data.size()));
        Put32(b, e.Offset ? e.Offset : Offset);
        Offset += uint32_t(e.Data.size());
    }
    for (const TIcoEntry& e : Entries) b.insert(b.end(), e.Data.begin(), e.Data.end());
    return b;
}

TIcoEntry Entry(const TDib& d, uint16_t Field1 = 1, uint16_t Field2 = 0) {
    TIcoEntry e;
    e.WidthByte = uint8_t(d.Width & 0xFF);
    e.HeightByte = uint8_t(d.Height & 0xFF);
    e.Field1 = Field1;
    e.Field2 = Field2 ? Field2 : uint16_t(d.Bits);
    e.Data = BuildDib(d);
    return e;
}

struct TLoaded {
    std::unique_ptr<TPicture> Picture = std::make_unique<TPicture>();
    TIOParams Params;
    TIOStatus Status;
    std::string Result() const {
        return Status.StopFlag  ? "failed: " + Status.Reason
               : Status.Partial ? "partial: " + Status.Reason
                                : "ok";
    }
    /// RGBA of one pixel as 0xRRGGBBAA.
    uint32_t Rgba(int x, int y) {
        const std::vector<uint8_t> v = PictureToRGBA(*Picture);
        const size_t i = (size_t(y) * size_t(Picture->Width()) + size_t(x)) * 4;
        return uint32_t(v[i]) << 24 | uint32_t(v[i + 1]) << 16 | uint32_t(v[i + 2]) << 8 | v[i + 3];
    }
};

TLoaded Load(const std::vector<uint8_t>& Bytes, bool Cursor = false,
             const std::function<void(TIOParams&)>& Setup = {}) {
    TLoaded r;
    if (Setup) Setup(r.Params);
    TMemoryStream Stream(Bytes);
    TProgressContext Context;
    Context.Status = &r.Status;
    (Cursor ? CurCodec() : IcoCodec()).Read(Stream, *r.Picture, r.Params, Context);
    return r;
}

const TRGBPixel Black = MakeRGB(0, 0, 0), White = MakeRGB(255, 255, 255), Red = MakeRGB(255, 0, 0),
                Green = MakeRGB(0, 200, 0);

TEST(IcoRead, BitCountRuleForColourCounts) {
    const std::pair<uint32_t, int> Cases[] = {{0, 0}, {2, 1}, {3, 2}, {16, 4}, {255, 8}, {256, 8}};
    for (auto [Colors, Bits] : Cases) EXPECT_EQ(BitCountForColors(Colors), Bits) << Colors;
}

// Entries that lie outside the file are skipped and not counted; a width byte of 0 is 256.
TEST(IcoRead, DirectoryWalkRecordsSizesAndPicksTheFrame) {
    TDib Small = Dib(16, 16, 4, {Black, Red});
    TDib Medium = Dib(32, 32, 8, {Black, Green});
    Medium.Pixel = [](int x, int) { return uint32_t(x & 1); };
    TDib Large = Dib(256, 256, 32);
    Large.Pixel = [](int, int) { return 0xFF102030u; };
    std::vector<TIcoEntry> Entries = {Entry(Small), Entry(Medium), Entry(Large), Entry(Small)};
    Entries[3].Offset = 0x7FFFFFF0; // past the end of the file
    const std::vector<uint8_t> File = BuildIco(Entries);

    struct TCase {
        int Frame;
        const char* Result;
        int Width;
    } Cases[] = {
        {0, "ok", 16},
        {1, "ok", 32},
        {2, "ok", 256},
        {3, "failed: no image 3: the file holds 3 images", 0},
        {-1, "failed: no image -1: the file holds 3 images", 0},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Frame);
        TLoaded r = Load(File, false, [&](TIOParams& p) { p.IcoFrameIndex = c.Frame; });
        EXPECT_EQ(r.Result(), c.Result);
        EXPECT_EQ(r.Params.FrameCount, 3);
        const int Sizes[][2] = {{16, 16}, {32, 32}, {256, 256}, {0, 0}};
        const int Bits[] = {4, 8, 32, 0};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(r.Params.IcoSizes[i][0], Sizes[i][0]) << i;
            EXPECT_EQ(r.Params.IcoSizes[i][1], Sizes[i][1]) << i;
            EXPECT_EQ(r.Params.IcoBitCounts[i], Bits[i]) << i;
        }
        if (!c.Width) {
            EXPECT_TRUE(r.Picture->IsEmpty());
            continue;
        }
        EXPECT_EQ(r.Picture->Width(), c.Width);
        EXPECT_EQ(r.Picture->Height(), c.Width);
        EXPECT_EQ(r.Params.PixelWidth, c.Width);
        EXPECT_EQ(r.Params.ResolutionX, 300);
    }
    TLoaded Medium1 = Load(File, false, [](TIOParams& p) { p.IcoFrameIndex = 1; });
    EXPECT_EQ(Medium1.Params.SampleBits, 8);
    EXPECT_EQ(Medium1.Params.ChannelCount, 1);
    EXPECT_EQ(Medium1.Rgba(1, 0), 0x00C800FFu);
    EXPECT_EQ(Medium1.Rgba(0, 0), 0x000000FFu);
    TLoaded Large2 = Load(File, false, [](TIOParams& p) { p.IcoFrameIndex = 2; });
    EXPECT_EQ(Large2.Rgba(255, 255), 0x102030FFu);
    EXPECT_EQ(Large2.Params.ChannelCount, 4);
}

// Pixels with their AND bit set become transparent and show the background colour, at every
// depth whose colour rows carry no alpha of their own.
TEST(IcoRead, AndMaskGivesTransparencyAndBackground) {
    struct TCase {
        int Bits;
        TRGBPixel Background;
        uint32_t Transparent, Opaque; // RGBA of pixel (0, 0) and (1, 0)
    } Cases[] = {
        {1, White, 0xFFFFFF00u, 0xFFFFFFFFu},  {1, Black, 0x00000000u, 0xFFFFFFFFu},
        {4, White, 0xFFFFFF00u, 0xFF0000FFu},  {4, Green, 0x00C80000u, 0xFF0000FFu},
        {8, White, 0xFFFFFF00u, 0xFF0000FFu},  {24, Green, 0x00C80000u, 0xFF0000FFu},
        {32, Green, 0x00C80000u, 0xFF0000FFu}, // every alpha byte 0: the mask decides
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Bits);
        TDib d = Dib(3, 2, c.Bits, {Black, c.Bits == 1 ? White : Red});
        // Pixel (0, 0): black with its AND bit set; (1, 0): colour 1; the rest black, opaque.
        d.Pixel = [&](int x, int y) {
            if (x != 1 || y != 0) return 0u;
            return c.Bits <= 8 ? 1u : 0x00FF0000u;
        };
        d.And = [](int x, int y) { return x == 0 && y == 0; };
        for (bool Cursor : {false, true}) {
            TLoaded r = Load(BuildIco({Entry(d)}, Cursor ? 2 : 1), Cursor, [&](TIOParams& p) {
                p.IcoBackground = p.CurBackground = c.Background;
            });
            ASSERT_EQ(r.Result(), "ok");
            EXPECT_EQ(r.Picture->PixelKind(), c.Bits == 1 ? pk1g : pk24RGB);
            ASSERT_TRUE(r.Picture->HasAlphaPlane());
            EXPECT_EQ(r.Rgba(0, 0), c.Transparent);
            EXPECT_EQ(r.Rgba(1, 0), c.Opaque);
            EXPECT_EQ(r.Rgba(2, 1), 0x000000FFu);
        }
    }
    // No AND bit set: no alpha plane.
    TDib Plain = Dib(2, 2, 4, {Black, Red});
    EXPECT_FALSE(Load(BuildIco({Entry(Plain)})).Picture->HasAlphaPlane());
}

// A 32-bit image with alpha keeps it: the AND mask neither replaces it nor is needed.
TEST(IcoRead, ThirtyTwoBitAlphaWinsOverTheAndMask) {
    TDib d = Dib(2, 2, 32);
    d.Pixel = [](int x, int y) { return x == 0 && y == 0 ? 0x80112233u : 0xFF445566u; };
    d.And = [](int x, int) { return x == 1; }; // conflicts with the alpha bytes
    for (bool WithAnd : {true, false}) {
        SCOPED_TRACE(WithAnd);
        d.WithAndRows = WithAnd;
        TLoaded r = Load(BuildIco({Entry(d)}));
        ASSERT_EQ(r.Result(), "ok");
        EXPECT_EQ(r.Rgba(0, 0), 0x11223380u);
        EXPECT_EQ(r.Rgba(1, 0), 0x445566FFu);
        EXPECT_EQ(r.Rgba(1, 1), 0x445566FFu);
    }
    // Every alpha byte 255: opaque everywhere, even where the AND bit is set.
    d.Pixel = [](int, int) { return 0xFF445566u; };
    d.WithAndRows = true;
    EXPECT_FALSE(Load(BuildIco({Entry(d)})).Picture->HasAlphaPlane());
}

// The colour map and the pixels follow the header, whatever its size; the header's own size
// wins over a directory entry that disagrees with it.
TEST(IcoRead, PixelsFollowTheHeaderAndItsSize) {
    for (uint32_t HeaderSize : {40u, 108u, 124u}) {
        SCOPED_TRACE(HeaderSize);
        TDib d = Dib(3, 2, 24, {}, HeaderSize);
        d.Pixel = [](int x, int y) { return uint32_t(0x102030 + x * 0x10 + y * 0x100000); };
        TLoaded r = Load(BuildIco({Entry(d)}));
        ASSERT_EQ(r.Result(), "ok");
        EXPECT_EQ(r.Rgba(0, 0), 0x102030FFu);
        EXPECT_EQ(r.Rgba(2, 1), 0x202050FFu);
    }
    TDib d = Dib(16, 16, 8, {Black, Red});
    TIcoEntry e = Entry(d);
    e.HeightByte = 32; // the directory claims twice the rows the image holds
    TLoaded r = Load(BuildIco({e}));
    EXPECT_EQ(r.Result(), "ok");
    EXPECT_EQ(r.Picture->Height(), 16);
}

// Icon images stored as PNG files decode with the PNG reader, 256-pixel ones included; a .ico
// that is really a bitmap reads as one.
TEST(IcoRead, PngEntriesAndBitmapFiles) {
    auto Source = MakePicture(pk24RGB, 256, 256);
    Source->AlphaPlane()->FillAll(255);
    uint8_t* A = Source->AlphaPlane()->RowPointer(3);
    A[5] = 7;
    TIOParams PngParams;
    TMemoryStream Png;
    TIOStatus WriteStatus;
    TProgressContext WriteContext;
    WriteContext.Status = &WriteStatus;
    WritePng(Png, *Source, PngParams, WriteContext);
    ASSERT_EQ(WriteStatus.StopFlag, 0);
    TIcoEntry e;
    e.Field2 = 32;
    e.Data = Png.Data();
    TLoaded r = Load(BuildIco({e}));
    ASSERT_EQ(r.Result(), "ok");
    EXPECT_EQ(r.Params.IcoSizes[0][0], 256);
    EXPECT_TRUE(SamePixels(*r.Picture, *Source));
    ASSERT_TRUE(r.Picture->HasAlphaPlane());
    EXPECT_EQ(r.Picture->AlphaPlane()->RowPointer(3)[5], 7);

    const std::vector<uint8_t> Bmp = BmpBytes(5, 3);
    TLoaded b = Load(Bmp);
    ASSERT_EQ(b.Result(), "ok");
    EXPECT_EQ(b.Picture->Width(), 5);
    EXPECT_EQ(b.Rgba(1, 2), 0x2850C8FFu);
}

// Cursors: the chosen entry's hot spot, every depth, sizes recorded as for icons.
TEST(CurRead, HotSpotSizesAndDepths) {
    TDib Deep = Dib(32, 32, 32);
    Deep.Pixel = [](int, int) { return 0x80FF0000u; };
    TDib Indexed = Dib(16, 16, 8, {Black, Red});
    const std::vector<uint8_t> File =
        BuildIco({Entry(Deep, 5, 7), Entry(Indexed, 1, 2)}, /*Type=*/2);
    struct TCase {
        int Frame, Width, HotX, HotY, Bits;
        uint32_t Pixel;
    } Cases[] = {{0, 32, 5, 7, 8, 0xFF000080u}, {1, 16, 1, 2, 8, 0x000000FFu}};
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Frame);
        TLoaded r = Load(File, true, [&](TIOParams& p) { p.CurFrameIndex = c.Frame; });
        ASSERT_EQ(r.Result(), "ok");
        EXPECT_EQ(r.Picture->Width(), c.Width);
        EXPECT_EQ(r.Params.CurHotSpotX, c.HotX);
        EXPECT_EQ(r.Params.CurHotSpotY, c.HotY);
        EXPECT_EQ(r.Params.SampleBits, c.Bits);
        EXPECT_EQ(r.Rgba(0, 0), c.Pixel);
        EXPECT_EQ(r.Params.IcoSizes[0][0], 32);
        EXPECT_EQ(r.Params.IcoSizes[1][0], 16);
        EXPECT_EQ(r.Params.IcoBitCounts[0],
                  32); // from the image header: the entry holds the hot spot
        EXPECT_EQ(r.Params.IcoBitCounts[1], 8);
    }
}

TEST(IcoRead, DamagedFilesFailOrEndPartial) {
    TDib Good = Dib(4, 4, 24);
    Good.Pixel = [](int, int) { return 0x00FFFFFFu; };
    const std::vector<uint8_t> GoodFile = BuildIco({Entry(Good)});
    auto Patched = [&](size_t At, std::vector<uint8_t> Bytes) {
        std::vector<uint8_t> f = GoodFile;
        std::copy(Bytes.begin(), Bytes.end(), f.begin() + std::ptrdiff_t(At));
        return f;
    };
    auto Cut = [&](size_t Size) {
        return std::vector<uint8_t>(GoodFile.begin(), GoodFile.begin() + std::ptrdiff_t(Size));
    };
    const size_t Image = 22; // one entry: the image follows the directory
    struct TCase {
        const char* Name;
        std::vector<uint8_t> File;
        const char* Result;
    } Cases[] = {
        {"empty", {}, "failed: file ends inside the icon header"},
        {"reserved", Patched(0, {1}), "failed: not an icon file"},
        {"no images", Patched(4, {0, 0}), "failed: no images in the file"},
        {"count", Patched(4, {0xFF, 0x7F}),
         "failed: more directory entries than the file can hold"},
        {"offset in directory", Patched(18, {4, 0, 0, 0}),
         "failed: no image of the directory lies inside the file"},
        {"size past the end", Patched(14, {0, 0, 1, 0}),
         "failed: no image of the directory lies inside the file"},
        {"header size", Patched(Image, {12}), "failed: bad icon image header size"},
        {"negative height", Patched(Image + 8, {0xF8, 0xFF, 0xFF, 0xFF}),
         "failed: bad icon image size"},
        {"no bit count", Patched(Image + 14, {0, 0}), "ok"}, // the entry's bit count stands in
        {"compressed", Patched(Image + 16, {1}),
         "failed: compressed icon images are not supported"},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        TLoaded r = Load(c.File);
        EXPECT_EQ(r.Result(), c.Result);
        if (r.Status.StopFlag) {
            EXPECT_TRUE(r.Picture->IsEmpty());
        }
    }
    // Neither header nor entry nor colour count gives a depth.
    std::vector<uint8_t> NoDepth = Patched(Image + 14, {0, 0});
    NoDepth[12] = NoDepth[13] = 0;
    EXPECT_EQ(Load(NoDepth).Result(), "failed: icon image has no bit count");

    // The last colour row cut off (the entry's size made to match): the rows not reached are 0.
    std::vector<uint8_t> Short = Cut(Image + 40 + 12 * 3);
    Short[14] = 40 + 12 * 3;
    TLoaded r = Load(Short);
    EXPECT_EQ(r.Result(), "partial: file ends before the last row");
    ASSERT_EQ(r.Picture->Height(), 4);
    EXPECT_EQ(r.Rgba(0, 3), 0xFFFFFFFFu); // bottom rows come first
    EXPECT_EQ(r.Rgba(0, 0), 0x000000FFu);
}

// --frame N reaches the icon and cursor readers through SetFrameIndex.
TEST(IcoDispatch, FrameIndexReachesIconsAndCursors) {
    TDib Small = Dib(16, 16, 8, {Black});
    TDib Large = Dib(48, 48, 8, {Black});
    TTempDir Dir;
    WriteBytes(Dir / "a.ico", BuildIco({Entry(Small), Entry(Large)}));
    WriteBytes(Dir / "a.cur", BuildIco({Entry(Small, 3, 4), Entry(Large, 9, 10)}, 2));
    for (const char* Name : {"a.ico", "a.cur"}) {
        for (int Frame : {0, 1, 2}) {
            SCOPED_TRACE(std::string(Name) + " " + std::to_string(Frame));
            TImageIO IO;
            IO.FileParams.SetFrameIndex(Frame);
            IO.LoadImageFile(Dir / Name);
            if (Frame == 2) {
                EXPECT_EQ(IO.ResultText(), "failed: no image 2: the file holds 2 images");
                continue;
            }
            ASSERT_EQ(IO.ResultText(), "ok");
            EXPECT_EQ(IO.TargetPicture()->Width(), Frame ? 48 : 16);
            EXPECT_EQ(IO.FileParams.SourceFormat, std::string(Name) == "a.ico" ? fiICO : fiCUR);
        }
    }
}

// Every icon and cursor of the shared test data: valid files load every image cleanly and one of
// them has the listed (largest) size; damaged ones end cleanly.
TEST(IcoTestData, EveryFileLoadsOrEndsCleanly) {
    const auto Dir = TestDataDir();
    KORVO_REQUIRE_DIR(Dir, "test data");
    std::vector<TManifestEntry> Entries = ManifestEntries(*Dir, "ico");
    const std::vector<TManifestEntry> Cursors = ManifestEntries(*Dir, "cur");
    Entries.insert(Entries.end(), Cursors.begin(), Cursors.end());
    int Files = 0;
    for (const TManifestEntry& Entry : Entries) {
        ++Files;
        SCOPED_TRACE(Entry.Path + " (" + Entry.Expect + ")");
        bool SizeReached = !Entry.Width;
        for (int Frame = 0; Frame < 16; ++Frame) {
            TImageIO IO;
            IO.FileParams.SetFrameIndex(Frame);
            IO.LoadImageFile(*Dir + "/" + Entry.Path);
            const std::string Result = IO.ResultText();
            if (IO.StopFlag() && Result.find(": the file holds") != std::string::npos && Frame > 0)
                break;
            if (Result != "ok") {
                EXPECT_FALSE(IO.Status.Reason.empty());
            }
            if (Entry.Expect == "valid") {
                EXPECT_EQ(Result, "ok") << "frame " << Frame;
            }
            if (IO.StopFlag()) continue;
            TPicture& p = *IO.TargetPicture();
            EXPECT_FALSE(p.IsEmpty());
            if (p.Width() == Entry.Width && p.Height() == Entry.Height) SizeReached = true;
            if (Entry.Expect == "valid" && Frame == 0 && Entry.Frames) {
                EXPECT_EQ(IO.FileParams.FrameCount, *Entry.Frames);
            }
        }
        if (Entry.Expect == "valid") {
            EXPECT_TRUE(SizeReached);
        }
    }
    EXPECT_GT(Files, 0);
}

} // namespace
} // namespace korvo::test
