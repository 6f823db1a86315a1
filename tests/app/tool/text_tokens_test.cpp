// Tokens of the watermark text: what each expands to, which braces stay, and the values a
// picture's name and metadata give.
#include "app/tool/text_tokens.h"

#include <gtest/gtest.h>

namespace korvo {
namespace {

TEST(TextTokensTest, ExpandsEveryTokenAndLeavesOtherBraces) {
    const TTokenValues v{"IMG_0001", 7, "2026-12-13", "2023-05-01", "Canon EOS 80D"};
    const struct {
        const char* Text;
        const char* Expanded;
    } Cases[] = {
        {"{文件名} {序号} {日期} {拍摄日期} {相机}",
         "IMG_0001 7 2026-12-13 2023-05-01 Canon EOS 80D"},
        {"{name}/{n}/{date}/{taken}/{camera}", "IMG_0001/7/2026-12-13/2023-05-01/Canon EOS 80D"},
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

} // namespace
} // namespace korvo
