// HEIF reader and AVIF writer: round trips with alpha, metadata and orientation, a phone-style
// HEIC made in code, top-level image choice, damaged and oversized files, the shared test
// pictures against libheif's own decode, and written files checked with heif-convert and
// exiftool (skipped with a message when those tools are missing).
#include "io/exif/exif_block.h"
#include "io/image_io.h"
#include "io/io_params.h"
#include "io/rgba_dump.h"

#include "io/dispatch/dispatch_support.h"
#include "io/heif/heif_internal.h"
#include "io/heif/heif_library.h"
#include "io/heif/phone_fixture.h"
#include "support/file_bytes.h"
#include "support/manifest.h"
#include "support/picture_builders.h"
#include "support/shell_command.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace korvo::test {
namespace {

/// Alpha 255 - (x + y) * 4, so that every value from opaque to nearly clear appears.
void AddAlpha(TPicture& Picture) {
    TPicture& Alpha = *Picture.AlphaPlane();
    for (int y = 0; y < Picture.Height(); ++y) {
        uint8_t* Row = Alpha.RowPointer(y);
        for (int x = 0; x < Picture.Width(); ++x) Row[x] = uint8_t(std::max(0, 255 - (x + y) * 4));
    }
    Alpha.SetAlphaAllOpaque(false);
}

/// The alpha plane's bytes, top row first.
std::vector<uint8_t> AlphaBytes(TPicture& Picture) {
    std::vector<uint8_t> Out;
    TPicture& Alpha = *Picture.AlphaPlane();
    for (int y = 0; y < Picture.Height(); ++y) {
        const uint8_t* Row = Alpha.RowPointer(y);
        Out.insert(Out.end(), Row, Row + Picture.Width());
    }
    return Out;
}

/// The colour bytes (RGB), top row first, of Picture as seen under orientation 6 (stored
/// pixels turned 90 degrees clockwise), or as stored for orientation 1.
std::vector<uint8_t> SeenRGB(TPicture& Picture, int Orientation) {
    const int W = Picture.Width(), H = Picture.Height();
    const bool Turn = Orientation == 6;
    std::vector<uint8_t> Out;
    for (int y = 0; y < (Turn ? W : H); ++y)
        for (int x = 0; x < (Turn ? H : W); ++x) {
            const TRGBPixel p = Turn ? GetRGB(Picture, y, H - 1 - x) : GetRGB(Picture, x, y);
            Out.insert(Out.end(), {p.r, p.g, p.b});
        }
    return Out;
}

TEST(AvifWriter, RoundTripsWithAlphaWithin35Db) {
    struct TCase {
        int W, H;
        bool Alpha;
    } Cases[] = {{1, 1, false}, {33, 17, true}, {96, 64, false}, {80, 48, true}};
    TTempDir Dir;
    for (const TCase& c : Cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << (c.Alpha ? " alpha" : ""));
        TImageIO Writer;
        FillPhoto(*Writer.TargetPicture(), c.W, c.H);
        if (c.Alpha) AddAlpha(*Writer.TargetPicture());
        Writer.FileParams.AvifQuality = 90;
        Writer.SaveImageFile(Dir / "rt.avif");
        ASSERT_EQ(Writer.ResultText(), "ok");
        TImageIO Reader;
        Reader.LoadImageFile(Dir / "rt.avif");
        ASSERT_EQ(Reader.ResultText(), "ok");
        TPicture& Read = *Reader.TargetPicture();
        ASSERT_EQ(Read.Width(), c.W);
        ASSERT_EQ(Read.Height(), c.H);
        EXPECT_EQ(Read.HasAlphaPlane(), c.Alpha);
        EXPECT_EQ(Reader.FileParams.ChannelCount, c.Alpha ? 4 : 3);
        EXPECT_EQ(Reader.FileParams.HeifBrand, "avif");
        if (c.W * c.H >= 500) {
            EXPECT_GE(Psnr(SeenRGB(*Writer.TargetPicture(), 1), SeenRGB(Read, 1)), 35.0);
            if (c.Alpha) {
                EXPECT_GE(Psnr(AlphaBytes(*Writer.TargetPicture()), AlphaBytes(Read)), 35.0);
            }
        }
    }
}

// EXIF, GPS, ICC and XMP survive an AVIF write; an orientation of 6 becomes the file's own
// rotation, so the picture reads back turned, with orientation 1.
TEST(AvifWriter, KeepsMetadataAndStoresTheOrientationAsRotation) {
    TTempDir Dir;
    TImageIO Writer;
    TPicture& Picture = *Writer.TargetPicture();
    FillPhoto(Picture, 64, 40);
    SetCameraFields(Writer.FileParams, 6);
    Writer.FileParams.IccProfile = std::vector<uint8_t>(300, 7);
    Writer.FileParams.XmpPacket = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>korvo</x:xmpmeta>";
    Writer.FileParams.AvifQuality = 92;
    Writer.SaveImageFile(Dir / "meta.avif");
    ASSERT_EQ(Writer.ResultText(), "ok");

    TImageIO Reader;
    Reader.LoadImageFile(Dir / "meta.avif");
    ASSERT_EQ(Reader.ResultText(), "ok");
    const TIOParams& p = Reader.FileParams;
    ASSERT_EQ(Reader.TargetPicture()->Width(), 40);
    ASSERT_EQ(Reader.TargetPicture()->Height(), 64);
    EXPECT_GE(Psnr(SeenRGB(Picture, 6), SeenRGB(*Reader.TargetPicture(), 1)), 35.0);
    EXPECT_EQ(p.ExifPresent, 1);
    EXPECT_EQ(p.ExifOrientation, 1);
    EXPECT_EQ(p.TiffOrientation, 1);
    EXPECT_EQ(p.ExifMake, "Apple");
    EXPECT_EQ(p.ExifModel, "iPhone 12 Pro");
    EXPECT_EQ(p.ExifDateTimeOriginal, "2023:06:10 14:03:21");
    EXPECT_NEAR(p.ExifExposureTime, 1.0 / 120, 1e-6);
    EXPECT_NEAR(p.ExifFNumber, 1.6, 1e-6);
    EXPECT_EQ(p.ExifISOSpeedRatings[0], 32);
    EXPECT_EQ(p.GpsLatitudeRef, "N");
    EXPECT_NEAR(p.GpsLatitude[2], 12.5, 1e-6);
    EXPECT_NEAR(p.GpsAltitude, 34.5, 1e-6);
    EXPECT_EQ(p.IccProfile, Writer.FileParams.IccProfile);
    EXPECT_EQ(p.XmpPacket, Writer.FileParams.XmpPacket);
}

// A phone's HEIC: HEVC, a rotation box and an EXIF block saying 6. It reads upright, once.
TEST(HeifReader, PhoneHeicReadsUprightWithItsCameraFields) {
    TPicture Stored;
    FillPhoto(Stored, 64, 48);
    TIOParams Params;
    SetCameraFields(Params, 6);
    const std::vector<uint8_t> Heic = EncodeHeic(Stored, Params);
    ASSERT_FALSE(Heic.empty()) << "libheif cannot encode HEVC";
    TTempDir Dir;
    WriteBytes(Dir / "IMG_0001.HEIC", Heic);

    TImageIO IO;
    IO.LoadImageFile(Dir / "IMG_0001.HEIC");
    ASSERT_EQ(IO.ResultText(), "ok");
    EXPECT_EQ(IO.FileParams.SourceFormat, fiHEIF);
    EXPECT_EQ(IO.FileParams.HeifBrand, "heic");
    EXPECT_EQ(IO.FileParams.FrameCount, 1);
    ASSERT_EQ(IO.TargetPicture()->Width(), 48);
    ASSERT_EQ(IO.TargetPicture()->Height(), 64);
    EXPECT_GE(Psnr(SeenRGB(Stored, 6), SeenRGB(*IO.TargetPicture(), 1)), 35.0);
    EXPECT_EQ(IO.FileParams.ExifOrientation, 1);
    EXPECT_EQ(IO.FileParams.ExifModel, "iPhone 12 Pro");
    EXPECT_EQ(IO.FileParams.GpsLongitudeRef, "E");
}

// FrameIndex 0 is the primary image, 1 the next top-level image; a later one ends the load
// with a reason.
TEST(HeifReader, FrameIndexPicksATopLevelImage) {
    const auto Data = TestDataDir();
    KORVO_REQUIRE_DIR(Data, "test data");
    const std::string File = *Data + "/heif/lheif-example.heic";
    std::vector<int> Widths;
    for (int Frame : {0, 1, 2}) {
        SCOPED_TRACE(Frame);
        TImageIO IO;
        IO.FileParams.SetFrameIndex(Frame);
        IO.LoadImageFile(File);
        EXPECT_EQ(IO.FileParams.FrameCount, 2);
        if (Frame == 2) {
            EXPECT_EQ(IO.ResultText(), "failed: image 2 is not in the file (2 images)");
            continue;
        }
        ASSERT_EQ(IO.ResultText(), "ok");
        EXPECT_EQ(IO.FileParams.HeifFrameIndex, Frame);
        Widths.push_back(IO.TargetPicture()->Width());
    }
    ASSERT_EQ(Widths.size(), 2u);
    EXPECT_EQ(Widths[0], 1280); // the primary image, the size the manifest lists
}

// Size boxes past the limits, cut files and stray bytes end with a reason, decoding nothing.
TEST(HeifReader, DamagedAndOversizedFilesEndWithAReason) {
    TTempDir Dir;
    TImageIO Writer;
    FillPhoto(*Writer.TargetPicture(), 48, 32);
    Writer.SaveImageFile(Dir / "good.avif");
    ASSERT_EQ(Writer.ResultText(), "ok");
    const std::vector<uint8_t> Good = ReadFileBytes(Dir / "good.avif");
    const char Tag[] = "ispe";
    const auto Ispe = std::search(Good.begin(), Good.end(), Tag, Tag + 4);
    ASSERT_NE(Ispe, Good.end());
    const size_t At = size_t(Ispe - Good.begin()) + 8; // after the type and version/flags
    auto WithSize = [&](uint32_t W, uint32_t H) {
        std::vector<uint8_t> b = Good;
        for (int i = 0; i < 4; ++i) {
            b[At + size_t(i)] = uint8_t(W >> (24 - 8 * i));
            b[At + 4 + size_t(i)] = uint8_t(H >> (24 - 8 * i));
        }
        return b;
    };
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
    } Cases[] = {
        {"empty", {}},
        {"not HEIF", std::vector<uint8_t>(64, 'x')},
        {"side over 65536", WithSize(70000, 16)},
        {"over the pixel limit", WithSize(40000, 40000)},
        {"cut in the header", std::vector<uint8_t>(Good.begin(), Good.begin() + 60)},
        {"cut in the data", std::vector<uint8_t>(Good.begin(), Good.end() - 40)},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        WriteBytes(Dir / "bad.avif", c.Bytes);
        TImageIO IO;
        IO.LoadImageFile(Dir / "bad.avif");
        EXPECT_EQ(IO.StopFlag(), 1);
        EXPECT_FALSE(IO.Status.Reason.empty());
    }
}

void Put32(std::vector<uint8_t>& Out, uint64_t v) {
    for (int i = 3; i >= 0; --i) Out.push_back(uint8_t(v >> (8 * i)));
}

std::vector<uint8_t> Box(const char* Type, const std::vector<uint8_t>& Payload) {
    std::vector<uint8_t> Out;
    Put32(Out, 8 + Payload.size());
    Out.insert(Out.end(), Type, Type + 4);
    Out.insert(Out.end(), Payload.begin(), Payload.end());
    return Out;
}

/// A HEIC file whose meta box holds one item 1 of Type with Data: in idat, or after the meta
/// box (at Offset from there, Length bytes as iloc gives them, where 0 means to the end); with
/// an ispe property of IspeW x IspeH unless that is 0, associated by the second of two ipma
/// boxes.
std::vector<uint8_t> DerivedItemFile(const char* Type, const std::vector<uint8_t>& Data,
                                     bool InIdat, uint32_t Offset = 0, int64_t Length = -1,
                                     uint32_t IspeW = 0, uint32_t IspeH = 0) {
    std::vector<uint8_t> Infe = {2, 0, 0, 0, 0, 1, 0, 0};
    Infe.insert(Infe.end(), Type, Type + 4);
    std::vector<uint8_t> Iinf = {0, 0, 0, 0, 0, 1};
    const std::vector<uint8_t> InfeBox = Box("infe", Infe);
    Iinf.insert(Iinf.end(), InfeBox.begin(), InfeBox.end());
    const std::vector<uint8_t> Ftyp =
        Box("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'});
    auto MetaWith = [&](uint32_t FileOffset) {
        // iloc version 1: 4-byte offsets and lengths, no base offset; item 1, one extent.
        std::vector<uint8_t> Iloc = {1, 0, 0, 0, 0x44, 0x00, 0, 1, 0, 1, 0, uint8_t(InIdat)};
        Iloc.insert(Iloc.end(), {0, 0, 0, 1});
        Put32(Iloc, InIdat ? 0 : FileOffset + Offset);
        Put32(Iloc, Length >= 0 ? uint64_t(Length) : Data.size());
        std::vector<uint8_t> Meta = {0, 0, 0, 0};
        for (const auto& b : {Box("iinf", Iinf), Box("iloc", Iloc)})
            Meta.insert(Meta.end(), b.begin(), b.end());
        if (IspeW) {
            std::vector<uint8_t> Ispe = {0, 0, 0, 0};
            Put32(Ispe, IspeW);
            Put32(Ispe, IspeH);
            std::vector<uint8_t> Iprp = Box("ipco", Box("ispe", Ispe));
            for (const auto& b : {Box("ipma", {0, 0, 0, 0, 0, 0, 0, 0}),
                                  Box("ipma", {0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0x81})})
                Iprp.insert(Iprp.end(), b.begin(), b.end());
            const std::vector<uint8_t> IprpBox = Box("iprp", Iprp);
            Meta.insert(Meta.end(), IprpBox.begin(), IprpBox.end());
        }
        if (InIdat) {
            const std::vector<uint8_t> Idat = Box("idat", Data);
            Meta.insert(Meta.end(), Idat.begin(), Idat.end());
        }
        return Box("meta", Meta);
    };
    const size_t MetaSize = MetaWith(0).size();
    std::vector<uint8_t> File = Ftyp;
    const std::vector<uint8_t> Meta = MetaWith(uint32_t(Ftyp.size() + MetaSize));
    File.insert(File.end(), Meta.begin(), Meta.end());
    if (!InIdat) File.insert(File.end(), Data.begin(), Data.end());
    return File;
}

// Grid and overlay items declare their canvas in their data, and libheif allocates it as
// declared even for a tile of a small picture or an item whose ispe says 128 x 128: such
// canvases are read from the boxes and checked before libheif opens the file. (A grid whose
// ispe is turned, as libheif writes it with a rotation, reads in the phone HEIC test.)
TEST(HeifReader, GridAndOverlayCanvasesAreCheckedBeforeDecoding) {
    const std::vector<uint8_t> Grid16 = {0, 0, 1, 1, 0x02, 0x80, 0x01, 0xE0}; // 640 x 480
    const std::vector<uint8_t> Grid32 = {0, 1, 0, 0, 0, 1, 0x11, 0x70, 0, 0, 0, 16};
    // Version, flags, four fill values, 47532 x 23188 in 16 bits.
    const std::vector<uint8_t> Overlay = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xB9, 0xAC, 0x5A, 0x94};
    std::vector<uint8_t> Cut = DerivedItemFile("iovl", Overlay, false);
    Cut.resize(Cut.size() - Overlay.size() - 20);
    const struct {
        const char* Name;
        std::vector<uint8_t> File;
        std::vector<std::array<int64_t, 4>> Canvases; // width, height, ispe width and height
    } Cases[] = {
        {"grid in idat", DerivedItemFile("grid", Grid16, true), {{640, 480, 0, 0}}},
        {"grid with its ispe",
         DerivedItemFile("grid", Grid16, true, 0, -1, 480, 640),
         {{640, 480, 480, 640}}},
        {"grid, 32-bit sizes", DerivedItemFile("grid", Grid32, true), {{70000, 16, 0, 0}}},
        {"overlay after the meta box",
         DerivedItemFile("iovl", Overlay, false),
         {{47532, 23188, 0, 0}}},
        {"overlay running to the end",
         DerivedItemFile("iovl", Overlay, false, 0, 0),
         {{47532, 23188, 0, 0}}},
        {"overlay data too short", DerivedItemFile("iovl", Overlay, false, 0, 12), {}},
        {"overlay data past the file", DerivedItemFile("iovl", Overlay, false, 1000), {}},
        {"not a derived item", DerivedItemFile("hvc1", Grid16, true), {}},
        {"cut in the meta box", Cut, {}},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::array<int64_t, 4>> Got;
        for (const THeifCanvas& Canvas : DerivedCanvases(c.File.data(), c.File.size()))
            Got.push_back({Canvas.Width, Canvas.Height, Canvas.IspeWidth, Canvas.IspeHeight});
        EXPECT_EQ(Got, c.Canvases);
    }

    // Past the side or pixel limit, or past its ispe size, the file is refused with the
    // canvas's size.
    const std::vector<uint8_t> Small = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0E, 0x70, 0x69, 0x78};
    TTempDir Dir;
    for (const auto& [File, Reason] :
         {std::pair{DerivedItemFile("iovl", Overlay, false),
                    "the picture is too large (47532 x 23188 pixels)"},
          std::pair{DerivedItemFile("grid", Grid32, true),
                    "the picture is too large (70000 x 16 pixels)"},
          std::pair{DerivedItemFile("iovl", Small, false, 0, -1, 128, 128),
                    "the canvas of a grid or overlay (3696 x 27000) is larger than its header "
                    "(128 x 128)"}}) {
        WriteBytes(Dir / "canvas.heic", File);
        TImageIO IO;
        IO.LoadImageFile(Dir / "canvas.heic");
        EXPECT_EQ(IO.StopFlag(), 1);
        EXPECT_EQ(IO.Status.Reason, Reason);
    }
}

TEST(HeifLibrary, OpensLibheifOrNamesWhatIsMissing) {
    const struct {
        const char* SoName;
        bool Opens;
        const char* Detail; // in the reason
    } Cases[] = {
        {HeifSoName, true, ""},
        {"libkorvo-no-such-library.so.1", false, "libkorvo-no-such-library.so.1"},
        {"libz.so.1", false, "libz.so.1 has no heif_init"},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.SoName);
        THeifLibrary Table;
        std::string Why;
        ASSERT_EQ(OpenHeifLibrary(c.SoName, Table, Why), c.Opens) << Why;
        if (c.Opens) {
            EXPECT_TRUE(Why.empty());
            EXPECT_NE(Table.heif_encoding_options_free, nullptr); // the last of the list
        } else {
            EXPECT_EQ(Why.rfind("HEIF and AVIF need libheif, which cannot be loaded: ", 0), 0u);
            EXPECT_NE(Why.find(c.Detail), std::string::npos) << Why;
            EXPECT_EQ(Table.heif_init, nullptr);
        }
    }
}

TEST(AvifWriter, RefusesAPictureOverTheAv1Limit) {
    TTempDir Dir;
    TImageIO IO;
    IO.TargetPicture()->Define(65537, 1, pk24RGB);
    IO.SaveImageFile(Dir / "wide.avif");
    EXPECT_EQ(IO.ResultText(), "failed: AVIF pictures are at most 65536 pixels wide and high");
}

/// libheif's own decode of the primary image at the file's depth, scaled to 8 bits, as RGBA
/// with colour zeroed under alpha 0; empty when libheif cannot decode it.
std::vector<uint8_t> ReferenceDecode(const std::string& File, int& W, int& H) {
    std::vector<uint8_t> Out;
    heif_context* Context = heif_context_alloc();
    heif_image_handle* Handle = nullptr;
    heif_image* Image = nullptr;
    if (heif_context_read_from_file(Context, File.c_str(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(Context, &Handle).code == heif_error_Ok) {
        const bool Deep = heif_image_handle_get_luma_bits_per_pixel(Handle) > 8;
        const bool Alpha = heif_image_handle_has_alpha_channel(Handle) != 0;
        const int Channels = Alpha ? 4 : 3;
        const heif_chroma Chroma =
            Deep ? (Alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                 : (Alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
        if (heif_decode_image(Handle, &Image, heif_colorspace_RGB, Chroma, nullptr).code ==
            heif_error_Ok) {
            int Stride = 0;
            const uint8_t* p =
                heif_image_get_plane_readonly(Image, heif_channel_interleaved, &Stride);
            W = heif_image_get_width(Image, heif_channel_interleaved);
            H = heif_image_get_height(Image, heif_channel_interleaved);
            const int Bits = heif_image_get_bits_per_pixel_range(Image, heif_channel_interleaved);
            const double Max = double((1 << Bits) - 1);
            Out.resize(size_t(W) * size_t(H) * 4);
            uint8_t* o = Out.data();
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x, o += 4) {
                    uint8_t* v = o;
                    v[3] = 255;
                    for (int c = 0; c < Channels; ++c) {
                        if (!Deep) {
                            v[c] = p[y * Stride + x * Channels + c];
                        } else {
                            const uint8_t* s = p + y * Stride + (x * Channels + c) * 2;
                            v[c] = uint8_t(std::lround((s[0] | s[1] << 8) * 255.0 / Max));
                        }
                    }
                    if (v[3] == 0) v[0] = v[1] = v[2] = 0;
                }
        }
    }
    if (Image) heif_image_release(Image);
    if (Handle) heif_image_handle_release(Handle);
    heif_context_free(Context);
    return Out;
}

// Every valid HEIF and AVIF file of the shared test data reads within 35 dB of libheif's own
// decode at the file's depth (the reader's 8-bit reduction included).
TEST(HeifReader, TestPicturesMatchLibheifWithin35Db) {
    const auto Data = TestDataDir();
    KORVO_REQUIRE_DIR(Data, "test data");
    int Compared = 0;
    for (const char* Format : {"heif", "avif"})
        for (const TManifestEntry& Line : ManifestEntries(*Data, Format)) {
            if (Line.Expect != "valid") continue;
            SCOPED_TRACE(Line.Path);
            const std::string File = *Data + "/" + Line.Path;
            int W = 0, H = 0;
            const std::vector<uint8_t> Reference = ReferenceDecode(File, W, H);
            ASSERT_FALSE(Reference.empty());
            TImageIO IO;
            IO.LoadImageFile(File);
            ASSERT_EQ(IO.ResultText(), "ok");
            ASSERT_EQ(IO.TargetPicture()->Width(), W);
            ASSERT_EQ(IO.TargetPicture()->Height(), H);
            EXPECT_GE(Psnr(PictureToRGBA(*IO.TargetPicture(), true), Reference), 35.0);
            ++Compared;
        }
    EXPECT_GT(Compared, 40);
}

// What the AVIF writer produces decodes with heif-convert to the written pixels (35 dB), and
// exiftool finds the camera fields in it.
TEST(AvifWriter, OutputDecodesWithHeifConvertAndKeepsExif) {
    if (!RunQuiet("command -v heif-convert"))
        GTEST_SKIP() << "heif-convert not installed (libheif-examples)";
    TTempDir Dir;
    TImageIO Writer;
    FillPhoto(*Writer.TargetPicture(), 96, 64);
    AddAlpha(*Writer.TargetPicture());
    SetCameraFields(Writer.FileParams, 1);
    Writer.FileParams.AvifQuality = 90;
    Writer.SaveImageFile(Dir / "out.avif");
    ASSERT_EQ(Writer.ResultText(), "ok");
    ASSERT_TRUE(RunQuiet("heif-convert '" + (Dir / "out.avif") + "' '" + (Dir / "back.png") + "'"));
    TImageIO Reader;
    Reader.LoadImageFile(Dir / "back.png");
    ASSERT_EQ(Reader.ResultText(), "ok");
    // Colour and alpha apart: a colour zeroed under alpha 0 would count a lossy alpha twice.
    EXPECT_GE(Psnr(SeenRGB(*Writer.TargetPicture(), 1), SeenRGB(*Reader.TargetPicture(), 1)), 35.0);
    EXPECT_GE(Psnr(AlphaBytes(*Writer.TargetPicture()), AlphaBytes(*Reader.TargetPicture())), 35.0);

    if (!RunQuiet("exiftool -ver"))
        GTEST_SKIP() << "exiftool not installed (libimage-exiftool-perl)";
    const std::string Tags = Capture("exiftool -s3 -n -EXIF:Make -EXIF:Model -EXIF:GPSLatitude '" +
                                     (Dir / "out.avif") + "' 2>/dev/null");
    EXPECT_EQ(Tags.rfind("Apple\niPhone 12 Pro\n52.52013", 0), 0u) << Tags;
}

} // namespace
} // namespace korvo::test
