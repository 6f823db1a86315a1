// Tokens of the watermark text: what each expands to, which braces stay, and the values a
// picture's name and metadata give.
#include "app/tool/text_tokens.h"

#include "io/image_io.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvo {
namespace {

TEST(TextTokensTest, ExpandsEveryTokenAndLeavesOtherBraces) {
    TTokenValues v{"IMG_0001", 7, "2026-12-13", "2023-05-01", "Canon EOS 80D"};
    v.Shutter = "1/250 s", v.Aperture = "f/8", v.Iso = "100", v.Focal = "35 mm", v.Lens = "XF35mm";
    const struct {
        const char* Text;
        const char* Expanded;
    } Cases[] = {
        {"{文件名} {序号} {日期} {拍摄日期} {相机}",
         "IMG_0001 7 2026-12-13 2023-05-01 Canon EOS 80D"},
        {"{name}/{n}/{date}/{taken}/{camera}", "IMG_0001/7/2026-12-13/2023-05-01/Canon EOS 80D"},
        {"{快门} {光圈} ISO {ISO} {焦距} {镜头}", "1/250 s f/8 ISO 100 35 mm XF35mm"},
        {"{shutter}|{aperture}|{iso}|{focal}|{lens}", "1/250 s|f/8|100|35 mm|XF35mm"},
        {"{Iso} {SHUTTER} {iso:2}", "{Iso} {SHUTTER} {iso:2}"},
        {"No.{序号:4} {n:1} {n:2}", "No.0007 7 07"},
        {"© 2026 {作者} {name", "© 2026 {作者} {name"}, // not tokens: kept as written
        {"{{name}}", "{IMG_0001}"},
        {"{n:0} {n:10} {name:3} {N}", "{n:0} {n:10} {name:3} {N}"},
        {"no tokens", "no tokens"},
        {"", ""},
    };
    for (const auto& c : Cases) {
        EXPECT_EQ(ExpandTokens(c.Text, v), c.Expanded) << c.Text;
        EXPECT_EQ(HasTokens(c.Text), std::string(c.Text) != c.Expanded) << c.Text;
    }
    // A number wider than the width asked for is never cut.
    EXPECT_EQ(ExpandTokens("{序号:2}", {"", 1234, "", "", ""}), "1234");
    // An empty value leaves the rest of the text.
    EXPECT_EQ(ExpandTokens("摄于 {拍摄日期}", {}), "摄于 ");
}

TEST(TextTokensTest, ValuesComeFromTheNameAndTheMetadata) {
    TExifMetadata Exif;
    Exif.ExifMake = "Canon";
    Exif.ExifModel = std::string("Canon EOS 80D\0\0", 15);
    Exif.ExifDateTimeOriginal = "2023:05:01 12:34:56";
    TTokenValues v = TokenValuesOf("/photos/a.b/IMG_0001.tar.JPG", 3, Exif, "2026-12-13");
    EXPECT_EQ(v.Name, "IMG_0001.tar");
    EXPECT_EQ(v.Number, 3);
    EXPECT_EQ(v.Date, "2026-12-13");
    EXPECT_EQ(v.Taken, "2023-05-01");
    EXPECT_EQ(v.Camera, "Canon EOS 80D"); // the make is not said twice

    // Blank dates (cameras write spaces or zeros before the clock is set) give no date; the
    // next date in line is taken.
    Exif.ExifMake = "NIKON CORPORATION ";
    Exif.ExifModel = "D750";
    Exif.ExifDateTimeOriginal = "    :  :     :  :  ";
    Exif.ExifDateTimeDigitized = "0000:00:00 00:00:00";
    Exif.ExifDateTime = "2020:01:02 03:04:05";
    v = TokenValuesOf(".hidden", 1, Exif, "");
    EXPECT_EQ(v.Name, ".hidden");
    EXPECT_EQ(v.Taken, "2020-01-02");
    EXPECT_EQ(v.Camera, "NIKON CORPORATION D750");

    v = TokenValuesOf("plain", 1, TExifMetadata{}, "");
    EXPECT_EQ(v.Taken, "");
    EXPECT_EQ(v.Camera, "");
    EXPECT_EQ(TodayText().size(), 10u);
}

// The exposure as photographers write it, from the fields a read fills; nothing when absent.
TEST(TextTokensTest, ExposureValuesAreWrittenAsPhotographersWriteThem) {
    const struct {
        double Time, FNumber, Apex, Focal;
        int Iso;
        const char *Shutter, *Aperture, *IsoText, *FocalText;
    } Cases[] = {
        {1.0 / 250, 8, 0, 35, 100, "1/250 s", "f/8", "100", "35 mm"},
        {0.0159, 5.6, 0, 18.5, 3200, "1/63 s", "f/5.6", "3200", "18.5 mm"},
        {0.25, 0, 5, 4.15, 0, "1/4 s", "f/5.7", "", "4.2 mm"}, // APEX 5: 2^2.5
        {0.5, 0, 0, 0, 0, "0.5 s", "", "", ""},
        {2, 2.8, 3, 600, 0, "2 s", "f/2.8", "", "600 mm"}, // the f-number wins over APEX
        {0, 0, 0, 0, 0, "", "", "", ""},
        {-1, std::nan(""), 1e9, INFINITY, -5, "", "", "", ""},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.Shutter);
        TExifMetadata Exif;
        Exif.ExifExposureTime = c.Time, Exif.ExifFNumber = c.FNumber;
        Exif.ExifApertureValue = c.Apex, Exif.ExifFocalLength = c.Focal;
        Exif.ExifISOSpeedRatings[0] = c.Iso;
        const TTokenValues v = TokenValuesOf("a.jpg", 1, Exif, "");
        EXPECT_EQ(v.Shutter, c.Shutter);
        EXPECT_EQ(v.Aperture, c.Aperture);
        EXPECT_EQ(v.Iso, c.IsoText);
        EXPECT_EQ(v.Focal, c.FocalText);
        EXPECT_EQ(v.Lens, "");
    }
}

// On camera photographs, the values exiftool gives (exiftool -ExposureTime -FNumber -ISO
// -FocalLength -LensModel), a photograph without exposure data giving none.
TEST(TextTokensTest, CameraPhotosGiveTheirExposure) {
    const auto Photos = test::PhotosDir();
    KORVO_REQUIRE_DIR(Photos, "the camera photographs");
    const struct {
        const char *File, *Expanded;
    } Cases[] = {
        {"01_issue_266.jpg", "1/200 s|f/2.8|1000|35 mm|EF24-70mm f/2.8L USM"},
        {"03_kodak_pixpro_s_1.jpg", "1/63 s|f/6|212|36 mm|"},
        {"16_apple_iphone_6.jpg", "1/40 s|f/2.2|32|4.2 mm|iPhone 6 back camera 4.15mm f/2.2"},
        {"14_samsung_gt_i9505_galaxy_s4.jpg", "||||"},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.File);
        TImageIO IO;
        IO.LoadImageFile(*Photos + "/" + c.File);
        ASSERT_FALSE(IO.StopFlag()) << IO.Status.Reason;
        const TTokenValues v = TokenValuesOf(c.File, 1, IO.FileParams, "");
        EXPECT_EQ(ExpandTokens("{shutter}|{aperture}|{iso}|{focal}|{lens}", v), c.Expanded);
    }
}

} // namespace
} // namespace korvo
