// WebP reader and writer: lossless round trips exact and lossy ones within 35 dB, alpha, EXIF,
// ICC and XMP chunks, the 16383-pixel limit, an animation made in code, damaged and oversized
// files, the shared test pictures against libwebp's own decode, and written files checked with
// dwebp and exiftool (skipped with a message when those tools are missing).
#include "image/orientation.h"
#include "io/image_io.h"
#include "io/io_params.h"
#include "io/rgba_dump.h"

#include "io/dispatch/dispatch_support.h"
#include "support/file_bytes.h"
#include "support/manifest.h"
#include "support/photo_fixture.h"
#include "support/picture_builders.h"
#include "support/shell_command.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace korvo::test {
namespace {

/// Alpha 255 - (x + y) * 4: every value from opaque to clear.
void AddAlpha(TPicture& Picture) {
    TPicture& Alpha = *Picture.AlphaPlane();
    for (int y = 0; y < Picture.Height(); ++y) {
        uint8_t* Row = Alpha.RowPointer(y);
        for (int x = 0; x < Picture.Width(); ++x) Row[x] = uint8_t(std::max(0, 255 - (x + y) * 4));
    }
    Alpha.SetAlphaAllOpaque(false);
}

/// RGBA bytes without zeroing: lossless files keep the colour of clear pixels too.
std::vector<uint8_t> FullRGBA(TPicture& Picture) {
    return PictureToRGBA(Picture, false);
}

TEST(WebpWriter, LosslessIsExactAndLossyWithin35Db) {
    struct TCase {
        int W, H;
        bool Alpha, Lossless;
    } Cases[] = {{1, 1, false, true},    {13, 7, true, true},   {96, 64, false, true},
                 {96, 64, false, false}, {80, 48, true, false}, {1, 13, true, false}};
    TTempDir Dir;
    for (const TCase& c : Cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << (c.Alpha ? " alpha" : "")
                                        << (c.Lossless ? " lossless" : " lossy"));
        TImageIO Writer;
        TPicture& Picture = *Writer.TargetPicture();
        FillPhoto(Picture, c.W, c.H);
        if (c.Alpha) AddAlpha(Picture);
        Writer.FileParams.WebpLossless = c.Lossless;
        Writer.FileParams.WebpQuality = 90;
        Writer.SaveImageFile(Dir / "rt.webp");
        ASSERT_EQ(Writer.ResultText(), "ok");
        TImageIO Reader;
        Reader.LoadImageFile(Dir / "rt.webp");
        ASSERT_EQ(Reader.ResultText(), "ok");
        TPicture& Read = *Reader.TargetPicture();
        ASSERT_EQ(Read.Width(), c.W);
        ASSERT_EQ(Read.Height(), c.H);
        EXPECT_EQ(Read.HasAlphaPlane(), c.Alpha);
        EXPECT_EQ(Reader.FileParams.WebpBitstream, c.Lossless ? 2 : 1);
        EXPECT_EQ(Reader.FileParams.FrameCount, 1);
        // Reading a lossless file does not make the next write lossless.
        EXPECT_EQ(Reader.FileParams.WebpLossless, 0);
        if (c.Lossless) {
            EXPECT_EQ(FullRGBA(Read), FullRGBA(Picture));
        } else if (c.W * c.H >= 500) {
            EXPECT_GE(Psnr(PictureToRGBA(Read, true), PictureToRGBA(Picture, true)), 35.0);
        }
    }
}

TEST(WebpWriter, KeepsExifIccAndXmpChunks) {
    TTempDir Dir;
    TImageIO Writer;
    FillPhoto(*Writer.TargetPicture(), 40, 30);
    SetCameraFields(Writer.FileParams, 6);
    Writer.FileParams.IccProfile = std::vector<uint8_t>(200, 9);
    Writer.FileParams.XmpPacket = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>korvo</x:xmpmeta>";
    Writer.SaveImageFile(Dir / "meta.webp");
    ASSERT_EQ(Writer.ResultText(), "ok");

    TImageIO Reader;
    Reader.LoadImageFile(Dir / "meta.webp");
    ASSERT_EQ(Reader.ResultText(), "ok");
    const TIOParams& p = Reader.FileParams;
    // WebP has no rotation of its own: the pixels stay as stored and the tag is carried.
    EXPECT_EQ(Reader.TargetPicture()->Width(), 40);
    EXPECT_EQ(p.ExifOrientation, 6);
    EXPECT_EQ(p.ExifMake, "Apple");
    EXPECT_EQ(p.ExifDateTimeOriginal, "2023:06:10 14:03:21");
    EXPECT_NEAR(p.ExifFNumber, 1.6, 1e-6);
    EXPECT_EQ(p.GpsLongitudeRef, "E");
    EXPECT_NEAR(p.GpsLongitude[2], 1.25, 1e-6);
    EXPECT_EQ(p.IccProfile, Writer.FileParams.IccProfile);
    EXPECT_EQ(p.XmpPacket, Writer.FileParams.XmpPacket);
}

// A WebP photograph tagged as turned is read upright when asked (as a JPEG one is): the
// pixels as a viewer shows them, orientation 1 in the fields, the block and XMP, and a write
// says 1 too.
TEST(WebpReader, AutoOrientTurnsAPhotographUpright) {
    TTempDir Dir;
    TImageIO Writer;
    FillPhoto(*Writer.TargetPicture(), 40, 30);
    SetCameraFields(Writer.FileParams, 6);
    Writer.FileParams.XmpPacket =
        "<rdf:Description xmlns:tiff='http://ns.adobe.com/tiff/1.0/' tiff:Orientation='6'/>";
    Writer.SaveImageFile(Dir / "turned.webp");
    ASSERT_EQ(Writer.ResultText(), "ok");
    TPicture Upright;
    Upright.CopyFrom(*Writer.TargetPicture());
    ASSERT_TRUE(ApplyOrientation(Upright, 6));

    TImageIO Reader;
    Reader.FileParams.WebpAutoOrient = 1;
    Reader.FileParams.WebpLossless = 1;
    Reader.LoadImageFile(Dir / "turned.webp");
    ASSERT_EQ(Reader.ResultText(), "ok");
    TPicture& p = *Reader.TargetPicture();
    ASSERT_EQ(p.Width(), 30);
    ASSERT_EQ(p.Height(), 40);
    EXPECT_GT(Psnr(FullRGBA(p), FullRGBA(Upright)), 30);
    EXPECT_EQ(Reader.FileParams.TiffOrientation, 1);
    EXPECT_EQ(Reader.FileParams.XmpPacket,
              "<rdf:Description xmlns:tiff='http://ns.adobe.com/tiff/1.0/' tiff:Orientation='1'/>");

    Reader.SaveImageFile(Dir / "upright.webp");
    ASSERT_EQ(Reader.ResultText(), "ok");
    TImageIO Again;
    Again.LoadImageFile(Dir / "upright.webp");
    ASSERT_EQ(Again.ResultText(), "ok");
    EXPECT_EQ(Again.FileParams.ExifOrientation, 1);
    EXPECT_EQ(Again.FileParams.ExifMake, "Apple");
    EXPECT_EQ(Again.TargetPicture()->Width(), 30);
}

TEST(WebpWriter, RefusesPicturesOverTheWebpLimit) {
    TTempDir Dir;
    for (auto [W, H] : {std::pair{16384, 1}, {1, 16384}}) {
        TImageIO IO;
        IO.TargetPicture()->Define(W, H, pk24RGB);
        IO.SaveImageFile(Dir / "big.webp");
        EXPECT_EQ(IO.ResultText(), "failed: WebP pictures are at most 16383 pixels wide and high; "
                                   "this one is " +
                                       std::to_string(W) + " x " + std::to_string(H));
    }
    TImageIO IO;
    IO.TargetPicture()->Define(16383, 1, pk24RGB);
    IO.SaveImageFile(Dir / "edge.webp");
    EXPECT_EQ(IO.ResultText(), "ok");
}

/// A three-frame animation made with libwebp's animation encoder: a 24 x 16 canvas, frame i
/// filled with grey 60 + 80 i, the middle one only over the left half.
std::vector<uint8_t> Animation() {
    WebPAnimEncoderOptions Options;
    WebPAnimEncoderOptionsInit(&Options);
    WebPAnimEncoder* Encoder = WebPAnimEncoderNew(24, 16, &Options);
    WebPConfig Config;
    WebPConfigInit(&Config);
    Config.lossless = 1;
    std::vector<uint8_t> Out;
    bool Ok = Encoder != nullptr;
    for (int i = 0; i < 3 && Ok; ++i) {
        WebPPicture Frame;
        WebPPictureInit(&Frame);
        Frame.use_argb = 1;
        Frame.width = 24;
        Frame.height = 16;
        Ok = WebPPictureAlloc(&Frame);
        for (int y = 0; Ok && y < 16; ++y)
            for (int x = 0; x < 24; ++x) {
                const uint32_t v = uint32_t(60 + 80 * i);
                const bool Clear = i == 1 && x >= 12;
                Frame.argb[y * Frame.argb_stride + x] =
                    Clear ? 0 : 0xFF000000u | v << 16 | v << 8 | v;
            }
        Ok = Ok && WebPAnimEncoderAdd(Encoder, &Frame, i * 100, &Config);
        WebPPictureFree(&Frame);
    }
    WebPData Data;
    WebPDataInit(&Data);
    if (Ok && WebPAnimEncoderAdd(Encoder, nullptr, 300, nullptr) &&
        WebPAnimEncoderAssemble(Encoder, &Data))
        Out.assign(Data.bytes, Data.bytes + Data.size);
    WebPDataClear(&Data);
    WebPAnimEncoderDelete(Encoder);
    return Out;
}

// Frame N of an animation as it shows on the canvas; the frame count; a frame past the end.
TEST(WebpReader, AnimationGivesTheWantedFrameComposed) {
    const std::vector<uint8_t> File = Animation();
    ASSERT_FALSE(File.empty());
    TTempDir Dir;
    WriteBytes(Dir / "anim.webp", File);
    // Each frame given to the encoder is the whole canvas: the middle one shows clear on the
    // right.
    struct TCase {
        int Frame;
        std::vector<uint8_t> Left, Right; // RGBA of a pixel of each half, colour 0 under alpha 0
    } Cases[] = {{0, {60, 60, 60, 255}, {60, 60, 60, 255}},
                 {1, {140, 140, 140, 255}, {0, 0, 0, 0}},
                 {2, {220, 220, 220, 255}, {220, 220, 220, 255}}};
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Frame);
        TImageIO IO;
        IO.FileParams.SetFrameIndex(c.Frame);
        IO.LoadImageFile(Dir / "anim.webp");
        ASSERT_EQ(IO.ResultText(), "ok");
        EXPECT_EQ(IO.FileParams.FrameCount, 3);
        EXPECT_EQ(IO.FileParams.WebpAnimated, 1);
        const std::vector<uint8_t> Rgba = PictureToRGBA(*IO.TargetPicture(), true);
        ASSERT_EQ(Rgba.size(), size_t(24 * 16 * 4));
        const size_t Left = (5 * 24 + 2) * 4, Right = (5 * 24 + 20) * 4;
        EXPECT_EQ(std::vector<uint8_t>(Rgba.begin() + Left, Rgba.begin() + Left + 4), c.Left);
        EXPECT_EQ(std::vector<uint8_t>(Rgba.begin() + Right, Rgba.begin() + Right + 4), c.Right);
    }
    TImageIO IO;
    IO.FileParams.SetFrameIndex(3);
    IO.LoadImageFile(Dir / "anim.webp");
    EXPECT_EQ(IO.ResultText(), "failed: frame 3 is not in the file (3 frames)");
}

/// A VP8X header with the given canvas size (and the animation flag, so that the size is
/// all libwebp needs to report).
std::vector<uint8_t> Vp8xHeader(uint32_t W, uint32_t H) {
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F', 22, 0, 0, 0, 'W',  'E', 'B', 'P',
                              'V', 'P', '8', 'X', 10, 0, 0, 0, 0x02, 0,   0,   0};
    for (uint32_t v : {W - 1, H - 1})
        for (int i = 0; i < 3; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return b;
}

TEST(WebpReader, DamagedAndOversizedFilesEndWithAReason) {
    TTempDir Dir;
    TImageIO Writer;
    FillPhoto(*Writer.TargetPicture(), 48, 32);
    Writer.SaveImageFile(Dir / "good.webp");
    ASSERT_EQ(Writer.ResultText(), "ok");
    const std::vector<uint8_t> Good = ReadFileBytes(Dir / "good.webp");
    std::vector<uint8_t> Flipped = Good;
    for (size_t i = 40; i < Flipped.size(); i += 7) Flipped[i] ^= 0x5A;
    // The lossy frame header made to say 10000 x 10000: a few hundred bytes cannot hold that.
    ASSERT_EQ(std::string(Good.begin() + 12, Good.begin() + 16), "VP8 ");
    std::vector<uint8_t> Swollen = Good;
    for (const size_t At : {26u, 28u}) Swollen[At] = 0x10, Swollen[At + 1] = 0x27;
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
        const char* Reason; // empty: any
    } Cases[] = {
        {"empty", {}, "the file is empty"},
        {"RIFF of another kind",
         {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'},
         "not a WebP file"},
        {"canvas over the pixel limit", Vp8xHeader(40000, 40000),
         "the picture is too large (40000 x 40000 pixels)"},
        {"cut in the header", std::vector<uint8_t>(Good.begin(), Good.begin() + 20), ""},
        {"cut in the data", std::vector<uint8_t>(Good.begin(), Good.end() - 30), ""},
        {"scrambled data", Flipped, ""},
        {"lossy data far too short for its size", Swollen,
         "picture size does not match the data in the file"},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        WriteBytes(Dir / "bad.webp", c.Bytes);
        TImageIO IO;
        IO.LoadImageFile(Dir / "bad.webp");
        EXPECT_EQ(IO.StopFlag(), 1);
        EXPECT_FALSE(IO.Status.Reason.empty());
        if (*c.Reason) {
            EXPECT_EQ(IO.Status.Reason, c.Reason);
        }
    }
}

// The data check on lossy files leaves room for the smallest real ones: one colour at the
// lowest quality.
TEST(WebpReader, ReadsALossyPictureOfOneColour) {
    TTempDir Dir;
    TImageIO Writer;
    Writer.TargetPicture()->Define(2048, 2048, pk24RGB);
    Writer.TargetPicture()->FillAll(RGBToColor(200, 30, 30));
    Writer.FileParams.WebpQuality = 0;
    Writer.SaveImageFile(Dir / "flat.webp");
    ASSERT_EQ(Writer.ResultText(), "ok");
    TImageIO Reader;
    Reader.LoadImageFile(Dir / "flat.webp");
    EXPECT_EQ(Reader.ResultText(), "ok");
    EXPECT_EQ(Reader.TargetPicture()->Width(), 2048);
}

// Every valid WebP test picture reads as libwebp's own decode gives it.
TEST(WebpReader, TestPicturesMatchLibwebp) {
    const auto Data = TestDataDir();
    KORVO_REQUIRE_DIR(Data, "test data");
    int Compared = 0;
    for (const TManifestEntry& Line : ManifestEntries(*Data, "webp")) {
        if (Line.Expect != "valid") continue;
        SCOPED_TRACE(Line.Path);
        const std::vector<uint8_t> File = ReadFileBytes(*Data + "/" + Line.Path);
        // A file whose header declares no alpha is opaque, whatever its pixels hold.
        WebPBitstreamFeatures Features;
        ASSERT_EQ(WebPGetFeatures(File.data(), File.size(), &Features), VP8_STATUS_OK);
        int W = 0, H = 0;
        uint8_t* Decoded = WebPDecodeRGBA(File.data(), File.size(), &W, &H);
        ASSERT_NE(Decoded, nullptr);
        std::vector<uint8_t> Reference(Decoded, Decoded + size_t(W) * size_t(H) * 4);
        WebPFree(Decoded);
        for (size_t i = 0; i < Reference.size(); i += 4) {
            if (!Features.has_alpha) Reference[i + 3] = 255;
            if (Reference[i + 3] == 0) Reference[i] = Reference[i + 1] = Reference[i + 2] = 0;
        }
        TImageIO IO;
        IO.LoadImageFile(*Data + "/" + Line.Path);
        ASSERT_EQ(IO.ResultText(), "ok");
        EXPECT_GE(Psnr(PictureToRGBA(*IO.TargetPicture(), true), Reference), 35.0);
        ++Compared;
    }
    EXPECT_GT(Compared, 100);
}

// What the writer produces decodes with dwebp to the written pixels (exact when lossless,
// 35 dB when lossy), and exiftool finds the camera fields in it.
TEST(WebpWriter, OutputDecodesWithDwebpAndKeepsExif) {
    if (!RunQuiet("command -v dwebp")) GTEST_SKIP() << "dwebp not installed (webp)";
    TTempDir Dir;
    for (bool Lossless : {true, false}) {
        SCOPED_TRACE(Lossless ? "lossless" : "lossy");
        TImageIO Writer;
        FillPhoto(*Writer.TargetPicture(), 96, 64);
        AddAlpha(*Writer.TargetPicture());
        SetCameraFields(Writer.FileParams, 1);
        Writer.FileParams.WebpLossless = Lossless;
        Writer.SaveImageFile(Dir / "out.webp");
        ASSERT_EQ(Writer.ResultText(), "ok");
        ASSERT_TRUE(RunQuiet("dwebp '" + (Dir / "out.webp") + "' -o '" + (Dir / "back.png") + "'"));
        TImageIO Reader;
        Reader.LoadImageFile(Dir / "back.png");
        ASSERT_EQ(Reader.ResultText(), "ok");
        const auto Written = PictureToRGBA(*Writer.TargetPicture(), true);
        const auto Back = PictureToRGBA(*Reader.TargetPicture(), true);
        if (Lossless) {
            EXPECT_EQ(Back, Written);
        } else {
            EXPECT_GE(Psnr(Back, Written), 35.0);
        }
        if (!RunQuiet("exiftool -ver")) continue;
        const std::string Tags =
            Capture("exiftool -s3 -n -EXIF:Make -EXIF:Model -EXIF:GPSLatitude '" +
                    (Dir / "out.webp") + "' 2>/dev/null");
        EXPECT_EQ(Tags.rfind("Apple\niPhone 12 Pro\n52.52013", 0), 0u) << Tags;
    }
}

} // namespace
} // namespace korvo::test
