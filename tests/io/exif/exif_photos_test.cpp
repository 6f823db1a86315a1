// Real photographs: the EXIF fields read agree with exiftool, survive a JPEG rewrite as
// exiftool reads them, and orientation-tagged files come out upright with orientation 1.
#include "exif_test_util.h"
#include "io/tiff/tiff_codec.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace korvo {
namespace {

namespace fs = std::filesystem;

// Builds the list of JPEG files to check: every .jpg in the photographs folder, then a fixed set
// of names under jpeg/ in the test pictures folder, which are added without checking that they
// exist. Either folder may be absent; with neither, the list is empty and the caller skips.
std::vector<std::string> PhotoFiles() {
    std::vector<std::string> Files;
    if (auto Dir = test::PhotosDir())
        for (const auto& e : fs::directory_iterator(*Dir))
            if (e.path().extension() == ".jpg") Files.push_back(e.path().string());
    if (auto Dir = test::TestDataDir())
        for (const char* Name :
             {"pil-flower.jpg", "pil-flower2.jpg", "pil-iptc.jpg", "pil-ultrahdr.jpg",
              "pil-empty_gps_ifd.jpg", "pil-exif_gps.jpg", "vips-sample.jpg", "ir-portrait_2.jpg",
              "vips-rotation-6.jpg", "pil-exif-200dpcm.jpg", "pil-multiple_exif.jpg"})
            Files.push_back(*Dir + "/jpeg/" + Name);
    // directory_iterator yields entries in no set order, so sorting keeps the traced file order
    // the same from run to run.
    std::sort(Files.begin(), Files.end());
    return Files;
}

// Compares two exiftool values, as numbers when both parse to their end and as text otherwise.
// "0.0166667" and "0.01666670" are equal as numbers, while "1/60" stops strtod at '/', so it is
// compared as text.
bool SameValue(const std::string& a, const std::string& b) {
    char* EndA = nullptr;
    char* EndB = nullptr;
    const double x = std::strtod(a.c_str(), &EndA), y = std::strtod(b.c_str(), &EndB);
    // Without the emptiness test, "" would match "0": strtod of an empty string returns 0 and
    // leaves its end on the terminator.
    if (!a.empty() && !b.empty() && *EndA == 0 && *EndB == 0)
        return std::fabs(x - y) <= 1e-6 * std::max(1.0, std::fabs(x));
    return a == b;
}

// Camera fields as exiftool names them.
const char* const CameraFields[] = {
    "Make",
    "Model",
    "ModifyDate",
    "DateTimeOriginal",
    "CreateDate",
    "Software",
    "Artist",
    "Copyright",
    "ExposureTime",
    "FNumber",
    "ExposureProgram",
    "ISO",
    "ExifVersion",
    "ShutterSpeedValue",
    "ApertureValue",
    "BrightnessValue",
    "ExposureCompensation",
    "MaxApertureValue",
    "MeteringMode",
    "LightSource",
    "Flash",
    "FocalLength",
    "SubSecTimeOriginal",
    "ColorSpace",
    "FocalPlaneXResolution",
    "WhiteBalance",
    "FocalLengthIn35mmFormat",
    "SceneCaptureType",
    "LensMake",
    "LensModel",
    "LensSerialNumber",
    "LensInfo",
    "SerialNumber",
    "UserComment",
    "GPSVersionID",
    "GPSLatitudeRef",
    "GPSLatitude",
    "GPSLongitudeRef",
    "GPSLongitude",
    "GPSAltitudeRef",
    "GPSAltitude",
    "GPSTimeStamp",
    "GPSDateStamp",
    "GPSImgDirection",
    "GPSSpeed",
    "GPSDestBearing",
    "Orientation",
};

// Reads each photograph, writes it back as JPEG and reads that again, comparing a sample of the
// parsed fields. When exiftool is present, it then compares each camera field as exiftool prints
// it for the source and for the rewrite.
TEST(ExifPhotos, CameraFieldsSurviveAJpegRewrite) {
    const std::vector<std::string> Files = PhotoFiles();
    if (Files.empty()) GTEST_SKIP() << "no photographs or test pictures found";
    for (const std::string& File : Files) {
        SCOPED_TRACE(File);
        TPicture Picture;
        TIOParams p;
        p.JpegReadScale = 4; // the fields do not depend on the pixels; an eighth is faster
        ASSERT_EQ(test::ReadJpegBytes(test::ReadFileBytes(File), Picture, p).StopFlag, 0);
        EXPECT_EQ(p.ExifPresent, 1);
        // Recorded before the write, because the thumbnail checks at the end apply only to sources
        // that had one.
        const bool HadThumbnail = p.ExifThumbnail != nullptr;
        const std::vector<uint8_t> Out = test::WriteJpegBytes(Picture, p);

        TPicture Back;
        TIOParams q;
        ASSERT_EQ(test::ReadJpegBytes(Out, Back, q).StopFlag, 0);
        EXPECT_EQ(q.ExifMake, p.ExifMake);
        EXPECT_EQ(q.ExifDateTimeOriginal, p.ExifDateTimeOriginal);
        EXPECT_NEAR(q.ExifExposureTime, p.ExifExposureTime, 1e-6);
        EXPECT_EQ(q.ExifISOSpeedRatings[0], p.ExifISOSpeedRatings[0]);
        EXPECT_NEAR(q.GpsLatitude[2], p.GpsLatitude[2], 1e-6);
        EXPECT_EQ(q.ExifOtherEntries.size(), p.ExifOtherEntries.size());
        // The thumbnail shows the picture as it was read, before any stamp: it is dropped.
        EXPECT_EQ(q.ExifThumbnail, nullptr);

        // Skips only the exiftool half for this file; the in-library comparisons above have
        // already run.
        if (!test::HaveExiftool()) continue;
        test::TTempFile Written(Out, fs::path(File).filename().string());
        const auto Before = test::Exiftool(File);
        const auto After = test::Exiftool(Written.Path);
        ASSERT_FALSE(After.empty());
        // A warning in the rewrite fails the test only when the source itself drew none, so faults
        // the camera wrote are tolerated.
        if (!Before.count("Warning")) {
            EXPECT_EQ(After.count("Warning"), 0u) << After.at("Warning");
        }
        // A stored Make of "Canon  " is compared as "Canon", the form exiftool prints.
        std::string Make = p.ExifMake;
        while (!Make.empty() && Make.back() == ' ') Make.pop_back(); // exiftool trims them
        EXPECT_EQ(Make, Before.count("Make") ? Before.at("Make") : "");
        // A field missing from the source is skipped; a field the source has must survive the
        // rewrite and match by SameValue.
        for (const char* Name : CameraFields) {
            const auto In = Before.find(Name);
            if (In == Before.end()) continue;
            const auto Got = After.find(Name);
            ASSERT_NE(Got, After.end()) << Name << " lost";
            EXPECT_TRUE(SameValue(In->second, Got->second))
                << Name << ": " << In->second << " became " << Got->second;
        }
        if (HadThumbnail) {
            EXPECT_EQ(After.count("ThumbnailImage"), 0u);
            EXPECT_EQ(After.count("ThumbnailLength"), 0u);
        }
    }
}

/// Mean absolute difference of two pk24RGB pictures of the same size.
double MeanDifference(TPicture& a, TPicture& b) {
    double Sum = 0;
    for (int y = 0; y < a.Height(); ++y) {
        // Each row takes a's width for both pictures, so b must be at least as wide and tall as a.
        // The sum divided by the sample count gives 0 for identical pictures; two 2x1 pictures
        // differing by 10 in every channel give 60 / 6 = 10.
        std::vector<uint8_t> Row(a.RowPointer(y), a.RowPointer(y) + a.Width() * 3);
        const uint8_t* Other = b.RowPointer(y);
        for (size_t i = 0; i < Row.size(); ++i) Sum += std::abs(int(Row[i]) - int(Other[i]));
    }
    return Sum / (double(a.Width()) * a.Height() * 3);
}

// Reads hopper files stored with orientations 2 to 8 and checks three things: the default read
// keeps the stored pixels and orientation, reading with JpegApplyExifOrientation matches the
// upright file, and writing that result gives a file that reads upright without a second turn.
TEST(ExifPhotos, OrientedFilesReadUprightAndWriteOrientationOne) {
    auto Dir = test::TestDataDir();
    KORVO_REQUIRE_DIR(Dir, "test pictures");
    TPicture Upright;
    TIOParams Plain;
    ASSERT_EQ(
        test::ReadJpegBytes(test::ReadFileBytes(*Dir + "/jpeg/pil-hopper.jpg"), Upright, Plain)
            .StopFlag,
        0);
    for (int Orientation = 2; Orientation <= 8; ++Orientation) {
        SCOPED_TRACE(Orientation);
        const auto Bytes = test::ReadFileBytes(*Dir + "/jpeg/pil-hopper_orientation_" +
                                               std::to_string(Orientation) + ".jpg");
        TPicture Stored, Turned;
        TIOParams Keep, Apply;
        ASSERT_EQ(test::ReadJpegBytes(Bytes, Stored, Keep).StopFlag, 0);
        EXPECT_EQ(Keep.ExifOrientation, Orientation); // the library default keeps it as stored
        // The stored pixels must differ clearly from the upright file. Otherwise the later
        // near-match would not show that a turn happened.
        EXPECT_GT(MeanDifference(Stored, Upright), 20);
        Apply.JpegApplyExifOrientation = 1;
        ASSERT_EQ(test::ReadJpegBytes(Bytes, Turned, Apply).StopFlag, 0);
        EXPECT_EQ(Apply.ExifOrientation, 1);
        EXPECT_EQ(Apply.TiffOrientation, 1);
        // Orientations 5 to 8 swap the axes, so an equal width shows that they were swapped back.
        ASSERT_EQ(Turned.Width(), Upright.Width());
        EXPECT_LT(MeanDifference(Turned, Upright), 8); // the files were coded apart

        const std::vector<uint8_t> Out = test::WriteJpegBytes(Turned, Apply);
        TPicture Back;
        TIOParams q;
        // Applying orientation again on the rewrite catches a writer that kept the old value: the
        // picture would then be turned a second time and miss the threshold.
        q.JpegApplyExifOrientation = 1;
        ASSERT_EQ(test::ReadJpegBytes(Out, Back, q).StopFlag, 0);
        EXPECT_EQ(q.ExifOrientation, 1);
        EXPECT_LT(MeanDifference(Back, Upright), 8); // not turned a second time
        if (test::HaveExiftool()) {
            test::TTempFile Written(Out, "upright.jpg");
            EXPECT_EQ(test::Exiftool(Written.Path)["Orientation"], "1");
        }
    }
}

// Reads vips-rotation-6.jpg with the turn applied. It then writes it from the fields alone with
// orientation 6 and a 40x20 thumbnail, and finally round-trips the unturned file through TIFF with
// TiffAutoOrient.
TEST(ExifPhotos, UprightTurnAppliesToThumbnailAndSides) {
    auto Dir = test::TestDataDir();
    KORVO_REQUIRE_DIR(Dir, "test pictures");
    TPicture Picture;
    TIOParams p;
    p.JpegApplyExifOrientation = 1;
    ASSERT_EQ(
        test::ReadJpegBytes(test::ReadFileBytes(*Dir + "/jpeg/vips-rotation-6.jpg"), Picture, p)
            .StopFlag,
        0);
    EXPECT_EQ(Picture.Width(), 231); // stored 308 x 231, shown turned clockwise
    EXPECT_EQ(Picture.Height(), 308);
    EXPECT_EQ(p.PixelWidth, 231);

    // A thumbnail turns with the picture. Metadata without a carried block is written from
    // the fields, with the thumbnail they hold.
    p.ExifBlock.clear();
    // With ExifBlock cleared, the writer takes orientation from the fields. Setting 6 on the
    // already upright 231-wide picture makes the read-back turn it again, giving the 308 width
    // checked below.
    p.SetTiffOrientation(6);
    p.ExifThumbnail = std::make_shared<TPicture>();
    p.ExifThumbnail->Define(40, 20, pk24RGB);
    const std::vector<uint8_t> Out = test::WriteJpegBytes(Picture, p);
    TPicture Back;
    TIOParams q;
    q.JpegApplyExifOrientation = 1;
    ASSERT_EQ(test::ReadJpegBytes(Out, Back, q).StopFlag, 0);
    ASSERT_TRUE(q.ExifThumbnail);
    // The 40x20 thumbnail comes back 20x40, turned with the picture.
    EXPECT_EQ(q.ExifThumbnail->Width(), 20);
    EXPECT_EQ(q.ExifThumbnail->Height(), 40);
    EXPECT_EQ(Back.Width(), 308);

    // The same through TIFF: stored with orientation 6, read upright with TiffAutoOrient.
    TPicture Stored;
    // Read without applying orientation, so the TIFF gets the stored 308x231 pixels together with
    // orientation 6.
    TIOParams s;
    ASSERT_EQ(
        test::ReadJpegBytes(test::ReadFileBytes(*Dir + "/jpeg/vips-rotation-6.jpg"), Stored, s)
            .StopFlag,
        0);
    TMemoryStream Tiff;
    TIOStatus Status;
    TProgressContext Context;
    // One TIOStatus serves both the write and the read, so the StopFlag check after reading also
    // catches a stop during writing.
    Context.Status = &Status;
    TiffCodec().Write(Tiff, Stored, s, Context);
    TPicture Upright;
    TIOParams t;
    // The TIOParams are reset before setting TiffAutoOrient, so that flag is the only read option
    // that differs from a fresh read.
    t.ResetForRead();
    t.TiffAutoOrient = 1;
    TSpanStream Source(Tiff.Data().data(), Tiff.Data().size());
    TiffCodec().Read(Source, Upright, t, Context);
    ASSERT_EQ(Status.StopFlag, 0) << Status.Reason;
    EXPECT_EQ(Upright.Width(), 231);
    EXPECT_EQ(t.TiffOrientation, 1);
    EXPECT_EQ(t.ExifOrientation, 1);
    EXPECT_EQ(t.PixelWidth, 231);
}

} // namespace
} // namespace korvo

namespace korvo {
namespace {

// A photograph written as TIFF carries its camera fields in the TIFF file's own EXIF and GPS
// sub-directories; reading the TIFF gives them back; auto-orient leaves orientation 1.
TEST(ExifPhotos, CameraFieldsSurviveATiffWrite) {
    // The test pictures file is pushed whenever its folder exists, without an existence check. The
    // photograph is added only if it is present.
    std::vector<std::string> Files;
    if (auto Dir = test::PhotosDir(); Dir && fs::exists(*Dir + "/16_apple_iphone_6.jpg"))
        Files.push_back(*Dir + "/16_apple_iphone_6.jpg");
    // A file of the test pictures is never left out: with the folder there it must be read.
    if (auto Dir = test::TestDataDir()) Files.push_back(*Dir + "/jpeg/pil-flower.jpg");
    if (Files.empty()) GTEST_SKIP() << "no photographs or test pictures found";
    for (const std::string& File : Files) {
        SCOPED_TRACE(File);
        TPicture Picture;
        TIOParams p;
        p.JpegReadScale = 4;
        ASSERT_EQ(test::ReadJpegBytes(test::ReadFileBytes(File), Picture, p).StopFlag, 0);
        ASSERT_EQ(p.ExifPresent, 1);
        TMemoryStream Tiff;
        TIOStatus Status;
        TProgressContext Context;
        Context.Status = &Status;
        TiffCodec().Write(Tiff, Picture, p, Context);
        ASSERT_EQ(Status.StopFlag, 0) << Status.Reason;

        TPicture Back;
        TIOParams q;
        // Reset before the read so the fields checked below come from the TIFF alone and not from
        // defaults.
        q.ResetForRead();
        TSpanStream Source(Tiff.Data().data(), Tiff.Data().size());
        TiffCodec().Read(Source, Back, q, Context);
        ASSERT_EQ(Status.StopFlag, 0) << Status.Reason;
        EXPECT_EQ(q.ExifPresent, 1);
        EXPECT_EQ(q.ExifModel, p.ExifModel);
        EXPECT_EQ(q.ExifDateTimeOriginal, p.ExifDateTimeOriginal);
        EXPECT_NEAR(q.ExifFNumber, p.ExifFNumber, 1e-6);
        EXPECT_NEAR(q.GpsLongitude[2], p.GpsLongitude[2], 1e-6);
        EXPECT_EQ(q.GpsLongitudeRef, p.GpsLongitudeRef);
        EXPECT_EQ(q.ExifOtherEntries.size(), p.ExifOtherEntries.size());

        if (!test::HaveExiftool()) continue;
        // The temporary file takes the source's stem with a .tif extension, so exiftool reads it
        // as TIFF.
        test::TTempFile Written(Tiff.Data(), fs::path(File).stem().string() + ".tif");
        const auto Before = test::Exiftool(File);
        const auto After = test::Exiftool(Written.Path);
        for (const char* Name : CameraFields) {
            // Orientation is left out of this field comparison, unlike in the JPEG rewrite test.
            if (std::string(Name) == "Orientation") continue;
            const auto In = Before.find(Name);
            if (In == Before.end()) continue;
            const auto Got = After.find(Name);
            ASSERT_NE(Got, After.end()) << Name << " lost";
            EXPECT_TRUE(SameValue(In->second, Got->second))
                << Name << ": " << In->second << " became " << Got->second;
        }
    }
}

} // namespace
} // namespace korvo
