// TIOParams: the setters that keep related fields in step, the resets and the deep copy.
#include "io/image_io.h"
#include "io/io_params.h"
#include "support/picture_builders.h"

#include <gtest/gtest.h>

namespace korvo {
namespace {

// SetFrameIndex writes one index into FrameIndex and into the TIFF, GIF, icon and cursor frame
// fields alike. SetFrameCount fills the TIFF and GIF counts, and the resolution setters mirror
// into the EXIF resolution fields.
TEST(IOParams, SettersKeepRelatedFieldsInStep) {
    TIOParams P;
    P.SetFrameIndex(3);
    EXPECT_EQ(P.FrameIndex, 3);
    EXPECT_EQ(P.TiffFrameIndex, 3);
    EXPECT_EQ(P.GifFrameIndex, 3);
    EXPECT_EQ(P.IcoFrameIndex, 3);
    EXPECT_EQ(P.CurFrameIndex, 3);
    P.SetFrameCount(7);
    EXPECT_EQ(P.TiffFrameCount, 7);
    EXPECT_EQ(P.GifFrameCount, 7);
    P.SetThumbnailOnly(1);
    EXPECT_EQ(P.JpegExifThumbnailOnly, 1);
    P.SetTiffOrientation(6);
    EXPECT_EQ(P.ExifOrientation, 6);
    P.SetNativePixelFormat(true);
    EXPECT_EQ(P.KeepNativeFormat, 1);
    P.SetResolutionX(72);
    P.SetResolutionY(96);
    EXPECT_EQ(P.ExifResolutionX, 72);
    EXPECT_EQ(P.ExifResolutionY, 96);
    // The EXIF resolution is a double and the plain resolution an int32. 299.9 is truncated to
    // 299, not rounded to 300, and 1e300 is clamped to INT32_MAX rather than overflowing.
    P.SetExifResolutionX(299.9);
    P.SetExifResolutionY(1e300); // absurd file values stay inside int32
    EXPECT_EQ(P.ResolutionX, 299);
    EXPECT_EQ(P.ResolutionY, INT32_MAX);

    // Through TImageIO the setter reaches FileParams, whose OwnerIO points back at that TImageIO.
    TImageIO IO;
    IO.SetNativePixelFormat(true);
    EXPECT_EQ(IO.FileParams.KeepNativeFormat, 1);
    EXPECT_EQ(IO.FileParams.OwnerIO, &IO);
}

TEST(IOParams, ResetForReadClearsMetadataOnlyAndResetAllEverything) {
    TImageIO IO;
    TIOParams& P = IO.FileParams;
    // Writer settings and resolution are set next to metadata from EXIF, GPS, XMP, ICC, JPEG
    // markers, IPTC, GIF comments, PNG text and TIFF page name, so one reset can be checked
    // against both kinds.
    P.JpegQualityFactor = 55;
    P.JpegSmoothingFactor = 10;
    P.SampleBits = 4;
    P.BmpRunLength = 1;
    P.SetResolutionX(72);
    P.ExifPresent = 1;
    P.ExifMake = "Camera";
    P.ExifXPTitle = u"Title";
    P.ExifExposureMode = 2;
    P.GpsVersionID = "2.2.0.0";
    P.GpsLatitude[0] = 51;
    P.ExifThumbnail = std::make_shared<TPicture>();
    P.XmpPacket = "<x/>";
    P.IccProfile = {1, 2};
    P.JpegMarkers.push_back({0xE1, {1}});
    P.IptcRecords.push_back({2, 5, "headline"});
    P.GifComments = {"c"};
    P.PngTextKeys = {"k"};
    P.PngTextValues = {"v"};
    P.TiffPageName = "page";

    // ResetForRead keeps the writer settings and the resolution but empties all the metadata.
    // ExifExposureMode returns to -1, not 0.
    P.ResetForRead();
    EXPECT_EQ(P.JpegQualityFactor, 55);
    EXPECT_EQ(P.JpegSmoothingFactor, 10);
    EXPECT_EQ(P.SampleBits, 4);
    EXPECT_EQ(P.BmpRunLength, 1);
    EXPECT_EQ(P.ResolutionX, 72);
    EXPECT_EQ(P.ExifPresent, 0);
    EXPECT_TRUE(P.ExifMake.empty());
    EXPECT_TRUE(P.ExifXPTitle.empty());
    EXPECT_EQ(P.ExifExposureMode, -1);
    EXPECT_TRUE(P.GpsVersionID.empty());
    EXPECT_EQ(P.GpsLatitude[0], 0);
    EXPECT_FALSE(P.ExifThumbnail);
    EXPECT_TRUE(P.XmpPacket.empty() && P.IccProfile.empty() && P.JpegMarkers.empty() &&
                P.IptcRecords.empty() && P.GifComments.empty() && P.PngTextKeys.empty() &&
                P.PngTextValues.empty() && P.TiffPageName.empty());

    // ResetAll brings back the defaults, such as JPEG quality 80, 8 sample bits and 300 dpi,
    // without losing the OwnerIO link.
    P.ResetAll();
    EXPECT_EQ(P.JpegQualityFactor, 80);
    EXPECT_EQ(P.SampleBits, 8);
    EXPECT_EQ(P.ResolutionX, 300);
    EXPECT_EQ(P.GifVersion, "GIF89a");
    EXPECT_EQ(P.TiffSubIndex, -1);
    EXPECT_EQ(P.IcoSizes[0][0], 64);
    EXPECT_EQ(P.IcoBitCounts[1], 0);
    EXPECT_EQ(P.OwnerIO, &IO);
}

TEST(IOParams, CopyParamsCopiesEveryFieldAndGivesTheThumbnailItsOwnPicture) {
    TIOParams Source;
    Source.JpegQualityFactor = 33;
    Source.ExifModel = "M";
    Source.Palette = {MakeRGB(1, 2, 3)};
    Source.PngTextKeys = {"Title"};
    Source.ExifThumbnail = std::make_shared<TPicture>();
    Source.ExifThumbnail->CopyFrom(*test::MakePicture(pk24RGB, 3, 2));

    TImageIO IO;
    // CopyParams takes the source's values but keeps the destination's own OwnerIO; the source has
    // no owner.
    IO.FileParams.CopyParams(Source);
    const TIOParams& Copy = IO.FileParams;
    EXPECT_EQ(Copy.OwnerIO, &IO);
    EXPECT_EQ(Copy.JpegQualityFactor, 33);
    EXPECT_EQ(Copy.ExifModel, "M");
    EXPECT_EQ(Copy.PaletteSize(), 1);
    EXPECT_EQ(Copy.PngTextKeys, Source.PngTextKeys);
    ASSERT_TRUE(Copy.ExifThumbnail);
    // The copy's thumbnail is a separate picture with equal pixels, not the source's shared
    // pointer, so editing one leaves the other unchanged.
    EXPECT_NE(Copy.ExifThumbnail.get(), Source.ExifThumbnail.get());
    EXPECT_TRUE(test::SamePixels(*Copy.ExifThumbnail, *Source.ExifThumbnail));
}

} // namespace
} // namespace korvo
