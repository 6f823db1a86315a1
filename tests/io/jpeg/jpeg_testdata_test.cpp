// The JPEG lines of the shared test pictures: good files decode like libjpeg's own plain
// decode, damaged ones end with a clear failure or a bounded partial picture.
#include "jpeg_test_util.h"
#include "libjpeg_reference.h"
#include "support/file_bytes.h"
#include "support/manifest.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

namespace korvo {
namespace {

TEST(JpegTestDataTest, ManifestFilesDecodeLikeLibjpeg) {
    const auto Dir = test::TestDataDir();
    KORVO_REQUIRE_DIR(Dir, "test pictures");
    const auto Lines = test::ManifestEntries(*Dir, "jpeg");
    ASSERT_FALSE(Lines.empty());
    int Valid = 0;
    for (const test::TManifestEntry& Line : Lines) {
        SCOPED_TRACE(Line.Path + " (" + Line.Expect + ")");
        const std::vector<uint8_t> File = test::ReadFileBytes(*Dir + "/" + Line.Path);
        ASSERT_FALSE(File.empty());
        TIOParams Params;
        TPicture Picture;
        const TIOStatus Status = test::ReadJpeg(File, Picture, Params);
        if (Status.StopFlag || Status.Partial) {
            EXPECT_FALSE(Status.Reason.empty());
        }
        if (!Status.StopFlag) {
            EXPECT_FALSE(Picture.IsEmpty());
            EXPECT_EQ(Picture.Width(), Params.PixelWidth);
        }
        if (Line.Expect != "valid") continue;
        ++Valid;
        ASSERT_EQ(Status.StopFlag, 0) << Status.Reason;
        EXPECT_EQ(Picture.Width(), Line.Width);
        EXPECT_EQ(Picture.Height(), Line.Height);
        test::TReferenceImage Reference;
        ASSERT_TRUE(test::ReferenceDecode(File, Reference));
        EXPECT_GE(test::Psnr(test::AsRgb(Picture), Reference), 35);
    }
    EXPECT_GT(Valid, 0);
}

} // namespace
} // namespace korvo
