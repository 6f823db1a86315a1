// JPEG codec: round trips per colour space, scaled reads, markers and metadata, damaged input,
// stopping and failing writes.
#include "io/jpeg/jpeg_codec.h"
#include "io/jpeg/jpeg_internal.h"

#include "jpeg_test_util.h"
#include "libjpeg_reference.h"
#include "support/picture_builders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace korvo {
namespace {

using test::AsRgb;
using test::Psnr;
using test::ReadJpeg;
using test::TReferenceImage;
using test::WriteJpeg;

/// A smooth picture JPEG keeps well: gentle gradients and a soft wave. Grey pictures have
/// equal channels.
std::unique_ptr<TPicture> MakeSmooth(int Width, int Height, TPixelKind Kind = pk24RGB,
                                     bool Grey = false) {
    // Always built as pk24RGB and converted at the end, so every pixel kind starts from the same
    // RGB values.
    auto Picture = std::make_unique<TPicture>();
    Picture->Define(Width, Height, pk24RGB);
    for (int y = 0; y < Height; ++y) {
        auto* Row = reinterpret_cast<TRGBPixel*>(Picture->RowPointer(y));
        for (int x = 0; x < Width; ++x) {
            // Red is a wave of 128 ± 90, so it stays between 38 and 218 and no pixel of this
            // picture is ever black.
            const int r = 128 + int(90 * std::sin(x / 9.0 + y / 23.0));
            // Green runs from 30 on the top row to 220 on the bottom row. The max(1, …) guard
            // keeps a one-row picture from dividing by zero. For example, with Height 48, row 47
            // gives 30 + 190*47/47 = 220.
            const int g = 30 + 190 * y / std::max(1, Height - 1);
            // Blue falls from 220 at the left edge to 40 at the right edge, with the same guard
            // for one-column pictures.
            const int b = 220 - 180 * x / std::max(1, Width - 1);
            // A grey picture copies the wave into all three channels, so the green and blue ramps
            // are dropped.
            Row[x] = Grey ? MakeRGB(uint8_t(r), uint8_t(r), uint8_t(r))
                          : MakeRGB(uint8_t(r), uint8_t(g), uint8_t(b));
        }
    }
    Picture->ReleaseMappedRow();
    // The pk8g cases also pass Grey, so the picture already has equal channels before it is
    // converted.
    if (Kind != pk24RGB) Picture->ConvertTo(Kind);
    return Picture;
}

/// Both pictures through PixelAsRGB, as red, green, blue bytes.
double PicturePsnr(TPicture& a, TPicture& b) {
    // A size mismatch scores 0, which fails every check below because each one asks for a positive
    // minimum.
    if (a.Width() != b.Width() || a.Height() != b.Height()) return 0;
    std::vector<uint8_t> Ra, Rb;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) {
            // Reading through PixelAsRGB lets pk8g, pkCMYK and pk24RGB pictures be compared on the
            // same footing.
            const TRGBPixel p = a.PixelAsRGB(x, y), q = b.PixelAsRGB(x, y);
            Ra.insert(Ra.end(), {p.r, p.g, p.b});
            Rb.insert(Rb.end(), {q.r, q.g, q.b});
        }
    // The score is taken over 3 × width × height bytes.
    return Psnr(Ra.data(), Rb.data(), Ra.size());
}

TEST(JpegCodecTest, RoundTripsStayCloseInEveryColourSpace) {
    // Space is the stored colour code the cases pair with names: 0 RGB, 1 grey, 2 YCbCr, 3 CMYK, 4
    // YCCK. Native asks the reader for the stored format instead of pk24RGB. Channels is the
    // component count the reader reports back.
    struct Case {
        const char* Name;
        int Width, Height;
        TPixelKind Source;
        bool Grey;
        uint8_t Space, Progressive, Native;
        TPixelKind ReadKind;
        int Channels;
        double MinPsnr;
    } Cases[] = {
        {"YCbCr", 64, 48, pk24RGB, false, 2, 0, 0, pk24RGB, 3, 34},
        {"YCbCr odd size", 17, 9, pk24RGB, false, 2, 0, 0, pk24RGB, 3, 30},
        {"YCbCr 1x1", 1, 1, pk24RGB, false, 2, 0, 0, pk24RGB, 3, 30},
        {"YCbCr from pk8g rows", 33, 20, pk8g, true, 2, 0, 0, pk24RGB, 3, 34},
        {"RGB", 40, 30, pk24RGB, false, 0, 0, 0, pk24RGB, 3, 34},
        {"grey", 40, 30, pk24RGB, true, 1, 0, 0, pk24RGB, 1, 34},
        {"grey from pk8g, native", 41, 31, pk8g, true, 1, 0, 1, pk8g, 1, 34},
        {"CMYK", 40, 30, pk24RGB, false, 3, 0, 0, pk24RGB, 4, 30},
        {"CMYK native", 40, 30, pk24RGB, false, 3, 0, 1, pkCMYK, 4, 30},
        {"CMYK from pkCMYK", 40, 30, pkCMYK, false, 3, 0, 1, pkCMYK, 4, 30},
        {"YCCK", 40, 30, pk24RGB, false, 4, 0, 0, pk24RGB, 4, 30},
        {"progressive", 64, 48, pk24RGB, false, 2, 1, 0, pk24RGB, 3, 34},
        {"progressive grey", 64, 48, pk24RGB, true, 1, 1, 0, pk24RGB, 1, 34},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        auto Source = MakeSmooth(c.Width, c.Height, c.Source, c.Grey);
        TIOParams Params;
        Params.JpegStoredColorSpace = c.Space;
        Params.JpegProgressiveScan = c.Progressive;
        // Quality 95 keeps the loss small enough for the PSNR floors below.
        Params.JpegQualityFactor = 95;
        Params.SetResolutionX(72);
        Params.SetResolutionY(0);
        const test::TRun Written = WriteJpeg(*Source, Params);
        ASSERT_EQ(Written.Status.StopFlag, 0) << Written.Status.Reason;

        TIOParams Back;
        // Without KeepNativeFormat, every case reads as pk24RGB. With it, grey reads as pk8g and
        // CMYK reads as pkCMYK.
        Back.KeepNativeFormat = c.Native;
        TPicture Picture;
        // ReadJpeg fills Back with what the file holds, so the checks below compare the written
        // settings with what was read.
        const TIOStatus Status = ReadJpeg(Written.Bytes, Picture, Back);
        ASSERT_EQ(Status.StopFlag, 0) << Status.Reason;
        EXPECT_FALSE(Status.Partial);
        EXPECT_EQ(Picture.PixelKind(), c.ReadKind);
        EXPECT_EQ(Back.PixelWidth, c.Width);
        EXPECT_EQ(Back.PixelHeight, c.Height);
        EXPECT_EQ(Back.JpegStoredColorSpace, c.Space);
        EXPECT_EQ(Back.ChannelCount, c.Channels);
        EXPECT_EQ(Back.SampleBits, 8);
        EXPECT_EQ(Back.JpegProgressiveScan, c.Progressive);
        // An RGB-coded file cannot carry a JFIF header (it would mean YCbCr): no density.
        EXPECT_EQ(Back.ResolutionX, c.Space == 0 ? 1 : 72);
        EXPECT_EQ(Back.ResolutionY, c.Space == 0 ? 1 : 300); // 0 is written as 300
        // A clean round trip must raise no warnings; warnings are what mark a damaged file as
        // partial later on.
        EXPECT_EQ(Back.JpegWarningCount, 0);
        // The floors are lower (30) for odd sizes, 1×1 and four-channel spaces, where chroma edges
        // or the colour conversion cost more.
        EXPECT_GE(PicturePsnr(*Source, Picture), c.MinPsnr);
    }
}

TEST(JpegCodecTest, ScaledReadsFollowJpegReadScale) {
    auto Source = MakeSmooth(100, 60);
    TIOParams Params;
    Params.JpegQualityFactor = 95;
    // A single file, written once, is read back at every scale.
    const auto File = WriteJpeg(*Source, Params).Bytes;
    struct Case {
        uint8_t Scale;
        int WantWidth, WantHeight;
        int Denominator, Width, Height;
    } Cases[] = {
        {1, 0, 0, 1, 100, 60}, {2, 0, 0, 2, 50, 30},   {3, 0, 0, 4, 25, 15},
        {4, 0, 0, 8, 13, 8},   {0, 0, 0, 1, 100, 60},  {0, 30, 20, 2, 50, 30},
        {0, 10, 5, 8, 13, 8},  {0, 25, 16, 2, 50, 30}, {9, 0, 0, 1, 100, 60},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE("scale " + std::to_string(c.Scale) + " want " + std::to_string(c.WantWidth));
        TIOParams Back;
        Back.JpegReadScale = c.Scale;
        Back.PixelWidth = c.WantWidth;
        Back.PixelHeight = c.WantHeight;
        TPicture Picture;
        ASSERT_EQ(ReadJpeg(File, Picture, Back).StopFlag, 0);
        // Sizes round up: at denominator 8, 100/8 = 12.5 becomes 13 and 60/8 = 7.5 becomes 8.
        EXPECT_EQ(Back.JpegScaleApplied, c.Denominator);
        EXPECT_EQ(Back.JpegFullWidth, 100);
        EXPECT_EQ(Back.JpegFullHeight, 60);
        EXPECT_EQ(Picture.Width(), c.Width);
        EXPECT_EQ(Picture.Height(), c.Height);
        // The reader writes the size it produced back into PixelWidth and PixelHeight, replacing
        // the wanted size.
        EXPECT_EQ(Back.PixelWidth, c.Width);
        EXPECT_EQ(Back.PixelHeight, c.Height);
        // The reduced picture looks like the source sampled at block centres.
        TPicture Expected;
        Expected.Define(c.Width, c.Height, pk24RGB);
        for (int y = 0; y < c.Height; ++y)
            for (int x = 0; x < c.Width; ++x) {
                // Clamping is needed at denominator 8: column 12 gives 96 + 4 = 100 and row 7
                // gives 56 + 4 = 60, both past the 100×60 source.
                const int sx = std::min(99, x * c.Denominator + c.Denominator / 2);
                const int sy = std::min(59, y * c.Denominator + c.Denominator / 2);
                const TRGBPixel p = Source->PixelAsRGB(sx, sy);
                // Copies the three RGB bytes into column x of row y of the pk24RGB expected
                // picture.
                std::memcpy(Expected.RowPointer(y) + 3 * x, &p, 3);
                // Each write through RowPointer is followed by ReleaseMappedRow before the next
                // pixel.
                Expected.ReleaseMappedRow();
            }
        // The floor is loose because the decoder averages whole blocks while the expected picture
        // takes one point per block.
        EXPECT_GE(PicturePsnr(Expected, Picture), 22);
    }
}

// The library converts files coded as RGB itself: red must come out as red, not blue.
TEST(JpegCodecTest, RgbCodedFilesKeepRedAndBlueApart) {
    // The left half is strong red (230, 40, 10) and the right half is strong blue (10, 40, 230),
    // so swapped channels cannot pass.
    TReferenceImage Image{32, 16, {}};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            Image.Rgb.insert(Image.Rgb.end(),
                             {uint8_t(x < 16 ? 230 : 10), 40, uint8_t(x < 16 ? 10 : 230)});
    // The file is coded as RGB by the reference encoder, not by this codec.
    const auto File = test::EncodeRgbCoded(Image);
    ASSERT_FALSE(File.empty());

    TIOParams Params;
    TPicture Picture;
    ASSERT_EQ(ReadJpeg(File, Picture, Params).StopFlag, 0);
    // Code 0 is the RGB stored space, as in the round-trip cases.
    EXPECT_EQ(Params.JpegStoredColorSpace, 0);
    // Both sample points sit 12 columns from the colour edge at x = 16, away from any ringing.
    const TRGBPixel Left = Picture.PixelAsRGB(4, 8), Right = Picture.PixelAsRGB(28, 8);
    EXPECT_GT(Left.r, 200);
    EXPECT_LT(Left.b, 40);
    EXPECT_GT(Right.b, 200);
    EXPECT_LT(Right.r, 40);
    EXPECT_GE(Psnr(AsRgb(Picture), Image), 35);

    // Written again it stays an RGB-coded file, and the library reads it the same way.
    const auto Again = WriteJpeg(Picture, Params);
    // Params still carries JpegStoredColorSpace 0 from the read, so the writer codes RGB again.
    ASSERT_EQ(Again.Status.StopFlag, 0);
    TReferenceImage Decoded;
    // ReferenceDecode reads with the reference library, so this checks the file against a decoder
    // other than this codec.
    ASSERT_TRUE(test::ReferenceDecode(Again.Bytes, Decoded));
    EXPECT_GE(Psnr(Decoded, Image), 35);
}

// The code is truncated to one byte, and the payload holds the text's bytes unchanged.
TJpegMarker Marker(int Code, const std::string& Text) {
    return TJpegMarker{uint8_t(Code), std::vector<uint8_t>(Text.begin(), Text.end())};
}

// A chunk is the 12-byte signature with its NUL, one sequence byte, one count byte, then the data.
std::string IccChunk(int Sequence, int Count, const std::string& Bytes) {
    return std::string("ICC_PROFILE\0", 12) + char(Sequence) + char(Count) + Bytes;
}

// The search restarts one byte after each hit, so overlapping matches are counted too. The lambda
// compares as uint8_t, so 0xFF bytes in a needle match.
size_t CountOf(const std::vector<uint8_t>& File, const std::string& Needle) {
    size_t n = 0;
    for (auto it = File.begin();
         (it = std::search(it, File.end(), Needle.begin(), Needle.end(),
                           [](uint8_t a, char b) { return a == uint8_t(b); })) != File.end();
         ++it)
        ++n;
    return n;
}

TEST(JpegCodecTest, MarkersGoBackInCodeOrderWithExifFirst) {
    std::string Xmp(jpeg::XmpSignature, 29);
    Xmp += "<x:xmpmeta>packet</x:xmpmeta>";
    // A readable EXIF block (an empty main directory): the reader drops one it cannot parse.
    const std::string Exif = std::string("Exif\0\0II*\0\x08\0\0\0\0\0\0\0\0\0", 20);
    // The markers are given out of code order, with both ICC chunks reversed and a stale JFIF and
    // Adobe marker that the writer must drop.
    TIOParams Params;
    Params.JpegMarkers = {
        Marker(0xE5, "five-a"),
        Marker(0xFE, "a comment"),
        Marker(0xE1, Xmp),
        Marker(0xE2, IccChunk(2, 2, "-second")),
        Marker(0xE1, Exif),
        Marker(0xE2, IccChunk(1, 2, "first")),
        Marker(0xE5, "five-b"),
        Marker(0xEE, "Adobe stale"),
        Marker(0xE0, std::string("JFIF\0stale", 10)),
        Marker(0xE0, std::string("JFXX\0thumb", 10)),
    };
    auto Source = MakeSmooth(16, 16);
    const auto Written = WriteJpeg(*Source, Params);
    ASSERT_EQ(Written.Status.StopFlag, 0) << Written.Status.Reason;
    // FF E0 00 10 is an APP0 of length 16. Exactly one such JFIF header appears, the writer's own,
    // not the stale one supplied.
    EXPECT_EQ(CountOf(Written.Bytes, std::string("\xFF\xE0\x00\x10JFIF\0", 9)), 1u);
    // Neither stale payload appears anywhere in the output.
    EXPECT_EQ(CountOf(Written.Bytes, "stale"), 0u);

    TIOParams Back;
    TPicture Picture;
    ASSERT_EQ(ReadJpeg(Written.Bytes, Picture, Back).StopFlag, 0);
    // The read list is sorted by code. Within APP1 the EXIF block comes before XMP. Other equal
    // codes keep their given order: ICC chunk 2 before 1, five-a before five-b. The writer's JFIF
    // and the dropped Adobe marker are not listed, while JFXX is kept.
    const std::vector<TJpegMarker> Expected = {
        Marker(0xE0, std::string("JFXX\0thumb", 10)),
        Marker(0xE1, Exif),
        Marker(0xE1, Xmp),
        Marker(0xE2, IccChunk(2, 2, "-second")),
        Marker(0xE2, IccChunk(1, 2, "first")),
        Marker(0xE5, "five-a"),
        Marker(0xE5, "five-b"),
        Marker(0xFE, "a comment"),
    };
    ASSERT_EQ(Back.JpegMarkers.size(), Expected.size());
    for (size_t i = 0; i < Expected.size(); ++i) {
        SCOPED_TRACE("marker " + std::to_string(i));
        EXPECT_EQ(Back.JpegMarkers[i].Code, Expected[i].Code);
        EXPECT_EQ(Back.JpegMarkers[i].Data, Expected[i].Data);
    }
    const std::string Icc(Back.IccProfile.begin(), Back.IccProfile.end());
    // The profile is joined by sequence number, chunk 1 then 2, although the chunks are stored the
    // other way round.
    EXPECT_EQ(Icc, "first-second");
    // XmpPacket holds the packet alone, without the 29 signature bytes that lead the marker
    // payload.
    EXPECT_EQ(Back.XmpPacket, "<x:xmpmeta>packet</x:xmpmeta>");
}

// Order matters: records must match pairwise in sequence, not as a set.
bool SameRecords(const std::vector<TIptcRecord>& a, const std::vector<TIptcRecord>& b) {
    return a.size() == b.size() &&
           std::equal(
               a.begin(), a.end(), b.begin(), [](const TIptcRecord& x, const TIptcRecord& y) {
                   return x.Record == y.Record && x.DataSet == y.DataSet && x.Value == y.Value;
               });
}

TEST(JpegCodecTest, IptcAndXmpSurviveAWriteAndRead) {
    const std::string Long(40000, 'x'); // needs the extended length form
    TIOParams Params;
    Params.IptcRecords = {{2, 0, std::string("\0\4", 2)}, // record version: not written
                          {2, 5, "Title"},
                          {2, 25, "keyword one"},
                          {2, 25, ""}, // empty: not written
                          {2, 25, "keyword two"},
                          {2, 120, Long}};
    Params.XmpPacket = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>one</x:xmpmeta>";
    auto Source = MakeSmooth(8, 8);
    auto Written = WriteJpeg(*Source, Params);
    ASSERT_EQ(Written.Status.StopFlag, 0);

    TIOParams Back;
    TPicture Picture;
    ASSERT_EQ(ReadJpeg(Written.Bytes, Picture, Back).StopFlag, 0);
    // The 40000-byte value comes back whole, so the extended length was written and read
    // correctly.
    EXPECT_TRUE(SameRecords(
        Back.IptcRecords,
        {{2, 5, "Title"}, {2, 25, "keyword one"}, {2, 25, "keyword two"}, {2, 120, Long}}));
    EXPECT_EQ(Back.XmpPacket, Params.XmpPacket);

    // A new XMP packet replaces the old one; removing every record removes the APP13 block.
    Back.XmpPacket = "<x:xmpmeta>two</x:xmpmeta>";
    // Back still holds the markers read from the first file, so the new packet must replace the
    // old APP1 rather than add a second one.
    Back.IptcRecords.clear();
    Written = WriteJpeg(Picture, Back);
    TIOParams Third;
    ASSERT_EQ(ReadJpeg(Written.Bytes, Picture, Third).StopFlag, 0);
    EXPECT_EQ(Third.XmpPacket, "<x:xmpmeta>two</x:xmpmeta>");
    // Only one APP1 remains, carrying the new packet.
    EXPECT_EQ(std::count_if(Third.JpegMarkers.begin(), Third.JpegMarkers.end(),
                            [](const TJpegMarker& m) { return m.Code == 0xE1; }),
              1);
    EXPECT_TRUE(Third.IptcRecords.empty());
    // No Photoshop signature is left in the file, so the APP13 block is gone, not just emptied.
    EXPECT_EQ(CountOf(Written.Bytes, "Photoshop 3.0"), 0u);
}

// The 14-byte signature includes its NUL.
std::string PhotoshopBlock(const std::string& Resources) {
    return std::string("Photoshop 3.0\0", 14) + Resources;
}

// A resource is laid out as "8BIM", a big-endian 16-bit id, an empty name in two zero bytes, a
// big-endian 32-bit size, the data, and a pad byte when the size is odd. For example, Title + City
// is 19 bytes, so one pad byte follows.
std::string Resource(int Id, const std::string& Data) {
    std::string r = "8BIM";
    r += char(Id >> 8);
    r += char(Id & 0xFF);
    r += std::string("\0\0", 2);
    const size_t n = Data.size();
    r += std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    r += Data;
    if (n & 1) r += '\0';
    return r;
}

TEST(JpegCodecTest, IptcBlocksParseAndKeepOtherPhotoshopResources) {
    // Each record is a 0x1C tag, a record byte, a dataset byte, a big-endian 16-bit length, then
    // the value. 0x5A is dataset 90.
    const std::string Title = std::string("\x1C\x02\x05\x00\x05Title", 10);
    const std::string City = std::string("\x1C\x02\x5A\x00\x04Oslo", 9);
    struct Case {
        const char* Name;
        std::string Block;
        std::vector<TIptcRecord> Expected;
    } Cases[] = {
        {"bare records", Title + City, {{2, 5, "Title"}, {2, 90, "Oslo"}}},
        {"bare records after a 1C length byte",
         std::string("\0\0\0\x1C", 4) + Title,
         {{2, 5, "Title"}}},
        {"resource list",
         PhotoshopBlock(Resource(0x03ED, "\x1C\x1C\x1C") + Resource(0x0404, Title + City)),
         {{2, 5, "Title"}, {2, 90, "Oslo"}}},
        {"record running past the end",
         Title + std::string("\x1C\x02\x06\x00\x40short", 10),
         {{2, 5, "Title"}}},
        {"extended length",
         std::string("\x1C\x02\x07\x80\x04\x00\x00\x00\x02hi", 11),
         {{2, 7, "hi"}}},
        {"bad extended length", std::string("\x1C\x02\x07\x80\x09\x00\x00", 7), {}},
        {"resource size past the end: records found by their tag",
         PhotoshopBlock(std::string("8BIM\x04\x04\0\0\0\0\x10\0", 12) + Title),
         {{2, 5, "Title"}}},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        const auto* Data = reinterpret_cast<const uint8_t*>(c.Block.data());
        // ParseIptc takes the raw bytes and their count, and accepts bare records or a Photoshop
        // block.
        EXPECT_TRUE(SameRecords(jpeg::ParseIptc(Data, c.Block.size()), c.Expected));
    }

    // Changing the records keeps the block's other resources.
    const std::string Resolution = Resource(0x03ED, std::string(16, '\7'));
    // The block carries a 16-byte resolution resource that the writer knows nothing about, next to
    // the IPTC resource.
    const std::string Block = PhotoshopBlock(Resolution + Resource(0x0404, Title));
    TIOParams Params;
    // The block is passed in as an existing APP13 marker, the way a read file would supply it.
    Params.JpegMarkers = {Marker(0xED, Block)};
    Params.IptcRecords = {{2, 90, "Oslo"}};
    auto Source = MakeSmooth(8, 8);
    const auto Written = WriteJpeg(*Source, Params);
    // Exactly once: the other resource is carried over and not duplicated when the IPTC resource
    // is rewritten.
    EXPECT_EQ(CountOf(Written.Bytes, Resolution), 1u);
    TIOParams Back;
    TPicture Picture;
    ASSERT_EQ(ReadJpeg(Written.Bytes, Picture, Back).StopFlag, 0);
    // The old Title record is replaced, not merged with the new record.
    EXPECT_TRUE(SameRecords(Back.IptcRecords, {{2, 90, "Oslo"}}));
}

TEST(JpegCodecTest, ResolutionComesFromTheJfifDensity) {
    auto Source = MakeSmooth(8, 8);
    TIOParams Params;
    const auto File = WriteJpeg(*Source, Params).Bytes;
    // The offset is 6 because the start-of-image marker, the APP0 marker and the length take two
    // bytes each. By the JFIF layout, byte 13 is the unit and bytes 14–17 are the big-endian X and
    // Y densities.
    ASSERT_EQ(std::string(File.begin() + 6, File.begin() + 11), std::string("JFIF\0", 5));
    struct Case {
        uint8_t Unit;
        uint16_t Density;
        int32_t Expected;
    } Cases[] = {{0, 1, 1}, {1, 72, 72}, {2, 118, 299}, {7, 50, 123}};
    for (const Case& c : Cases) {
        SCOPED_TRACE("unit " + std::to_string(c.Unit));
        auto Patched = File;
        Patched[13] = c.Unit;
        Patched[14] = Patched[16] = uint8_t(c.Density >> 8);
        Patched[15] = Patched[17] = uint8_t(c.Density);
        TIOParams Back;
        // The preset 123 makes an unchanged field visible in the unit-7 case.
        Back.SetResolutionX(123);
        Back.SetResolutionY(123);
        TPicture Picture;
        ASSERT_EQ(ReadJpeg(Patched, Picture, Back).StopFlag, 0);
        EXPECT_EQ(Back.ResolutionX, c.Expected);
        EXPECT_EQ(Back.ResolutionY, c.Expected);
    }
}

TEST(JpegCodecTest, DamagedInputEndsCleanly) {
    auto Source = MakeSmooth(64, 64);
    TIOParams Params;
    const auto File = WriteJpeg(*Source, Params).Bytes;
    const uint8_t StartOfScan[] = {0xFF, 0xDA};
    // Offset of the first start-of-scan marker. The truncated cases below cut relative to it.
    const size_t Scan = size_t(
        std::search(File.begin(), File.end(), std::begin(StartOfScan), std::end(StartOfScan)) -
        File.begin());
    // Fails if the marker was not found, since the search then returns the file size.
    ASSERT_LT(Scan, File.size());
    // Builds a copy of the file with n spaces in front of it, to test how much junk the reader
    // skips before the start marker.
    auto WithPrefix = [&](size_t n) {
        std::vector<uint8_t> v(n, 0x20);
        v.insert(v.end(), File.begin(), File.end());
        return v;
    };
    struct Case {
        const char* Name;
        std::vector<uint8_t> Bytes;
        bool Fails, Partial;
    } Cases[] = {
        {"empty", {}, true, false},
        {"not a JPEG", std::vector<uint8_t>(500, 'A'), true, false},
        {"start of image only", {0xFF, 0xD8, 0xFF}, true, false},
        {"50 bytes before the start", WithPrefix(50), false, false},
        {"99 bytes before the start", WithPrefix(99), false, false},
        {"100 bytes before the start", WithPrefix(100), true, false},
        {"ends before the scan", std::vector<uint8_t>(File.begin(), File.begin() + long(Scan)),
         true, false},
        {"ends in the scan",
         std::vector<uint8_t>(File.begin(), File.begin() + long(Scan + (File.size() - Scan) / 2)),
         false, true},
        {"last two bytes missing", std::vector<uint8_t>(File.begin(), File.end() - 2), false, true},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        TPicture Picture;
        // The picture is set up as 5×3 pk8g first, so a refused read can be shown to leave it
        // alone.
        Picture.Define(5, 3, pk8g);
        TIOParams Back;
        const TIOStatus Status = ReadJpeg(c.Bytes, Picture, Back);
        // A failure is reported as StopFlag 1. A partial read is not a failure.
        EXPECT_EQ(Status.StopFlag, c.Fails ? 1 : 0) << Status.Reason;
        EXPECT_EQ(Status.Partial, c.Partial) << Status.Reason;
        // Reason is filled exactly when the read failed or was partial.
        EXPECT_EQ(Status.Reason.empty(), !c.Fails && !c.Partial) << Status.Reason;
        if (c.Fails && Back.JpegFullWidth == 0) { // refused before the header: untouched
            EXPECT_EQ(Picture.Width(), 5);
            EXPECT_EQ(Picture.PixelKind(), pk8g);
        }
        if (!c.Fails) {
            // Every case that does not fail yields the full-width picture, including the cut-short
            // files.
            ASSERT_EQ(Picture.Width(), 64);
            // Whatever was decoded is kept: the top rows are the picture.
            TPicture Top, Expected;
            Top.Define(64, 16, pk24RGB);
            Expected.Define(64, 16, pk24RGB);
            // Only the top 16 rows are compared; a file cut halfway through the scan has decoded
            // at least these.
            Picture.CopyBlock(Top, 0, 0, 0, 0, 64, 16);
            Source->CopyBlock(Expected, 0, 0, 0, 0, 64, 16);
            EXPECT_GE(PicturePsnr(Top, Expected), 30);
        }
        if (c.Partial) {
            // A partial read always comes with at least one warning.
            EXPECT_GT(Back.JpegWarningCount, 0);
        }
    }
}

TEST(JpegCodecTest, StopDuringReadLeavesRowsNotReachedZero) {
    auto Source = MakeSmooth(32, 40);
    TIOParams Params;
    const auto File = WriteJpeg(*Source, Params).Bytes;
    TIOStatus Status;
    TProgressContext Context;
    Context.Status = &Status;
    // Setting the shared status's stop flag at 50% ends the read halfway, after 20 of the 40 rows.
    Context.OnProgress = [&](int Percent) {
        if (Percent >= 50) Status.StopFlag = 1;
    };
    TSpanStream Stream(File.data(), File.size());
    TPicture Picture;
    // The codec is called directly so that a progress context can be passed in.
    JpegCodec().Read(Stream, Picture, Params, Context);
    EXPECT_EQ(Status.StopFlag, 1);
    // The picture keeps its full height even though decoding stopped.
    ASSERT_EQ(Picture.Height(), 40);
    EXPECT_NE(Picture.PixelAsRGB(5, 0), MakeRGB(0, 0, 0));
    // Because the source is never black (red is at least 38), a black pixel here can only be a row
    // that was never decoded.
    for (int y = 20; y < 40; ++y) EXPECT_EQ(Picture.PixelAsRGB(5, y), MakeRGB(0, 0, 0)) << y;
}

/// A stream that takes only the first Capacity bytes, like a full disk.
class TShortStream : public TMemoryStream {
public:
    explicit TShortStream(size_t Capacity) : FCapacity(Capacity) {}
    size_t Write(const void* Buffer, size_t Count) override {
        // Room is the capacity left, floored at zero. For example, with capacity 20000 and 19990
        // bytes stored, a 100-byte write stores 10 bytes and returns 10.
        const size_t Room = FCapacity - std::min(FCapacity, size_t(Size()));
        return TMemoryStream::Write(Buffer, std::min(Count, Room));
    }

private:
    size_t FCapacity;
};

TEST(JpegCodecTest, WriterFailuresSetTheStopFlag) {
    struct Case {
        const char* Name;
        int Width, Height;
        size_t Capacity;
        uint8_t StopBefore;
        bool WritesNothing;
    } Cases[] = {
        {"empty picture", 0, 0, 1 << 20, 0, true},
        {"stop flag already set", 16, 16, 1 << 20, 1, true},
        {"disk full", 600, 400, 20000, 0, false},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        TPicture Picture;
        // With a width of 0, the picture stays as constructed, with no pixels.
        if (c.Width) Picture.CopyFrom(*test::MakePicture(pk24RGB, c.Width, c.Height));
        TIOParams Params;
        // Quality 100 makes the 600×400 picture need more than the 20000 bytes the stream will
        // take.
        Params.JpegQualityFactor = 100;
        TIOStatus Status;
        // A stop flag that is already set must keep the writer from writing anything.
        Status.StopFlag = c.StopBefore;
        TProgressContext Context;
        Context.Status = &Status;
        TShortStream Stream(c.Capacity);
        JpegCodec().Write(Stream, Picture, Params, Context);
        EXPECT_EQ(Status.StopFlag, 1);
        // The disk-full case writes up to the capacity and then stops, so its stream is not empty.
        EXPECT_EQ(Stream.Size() == 0, c.WritesNothing);
        // Reason is checked only when the writer itself stopped; the preset stop flag case is not
        // checked.
        if (!c.StopBefore) {
            EXPECT_FALSE(Status.Reason.empty());
        }
    }
}

} // namespace
} // namespace korvo
