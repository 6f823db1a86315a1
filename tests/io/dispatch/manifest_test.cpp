// Every file of the shared test pictures through the dispatcher: good files load at their size
// and frame count (and to their published pixel hash), damaged ones end cleanly.
#include "io/codec.h"
#include "io/image_io.h"
#include "io/rgba_dump.h"
#include "support/manifest.h"
#include "support/sha256.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvo {
namespace {

class ManifestTest : public testing::TestWithParam<const char*> {};

TEST_P(ManifestTest, EveryFileLoadsOrEndsCleanly) {
    const auto Dir = test::TestDataDir();
    KORVO_REQUIRE_DIR(Dir, "test data");
    const std::vector<test::TManifestEntry> Lines = test::ManifestEntries(*Dir, GetParam());
    ASSERT_FALSE(Lines.empty());
    int Hashed = 0;
    // Formats whose readers report the images of a file in FrameCount.
    const std::string Format = GetParam();
    const bool CountsFrames = Format == "avif" || Format == "gif" || Format == "heif" ||
                              Format == "tiff" || Format == "webp";
    for (const test::TManifestEntry& Line : Lines) {
        SCOPED_TRACE(Line.Path + " (" + Line.Expect + ")");
        TImageIO IO;
        IO.LoadImageFile(*Dir + "/" + Line.Path);
        TPicture& Picture = *IO.TargetPicture();
        const std::string Result = IO.ResultText();
        // Every load ends in one of three ways, and a failure or a partial picture says why.
        ASSERT_TRUE(Result == "ok" || Result.rfind("partial: ", 0) == 0 ||
                    Result.rfind("failed: ", 0) == 0)
            << Result;
        if (Result != "ok") {
            EXPECT_FALSE(IO.Status.Reason.empty());
        }
        if (!IO.StopFlag()) {
            EXPECT_FALSE(Picture.IsEmpty());
            EXPECT_LE(int64_t(Picture.Width()) * Picture.Height(), MaxReadPixels);
        }
        if (Line.Expect != "valid") continue;

        EXPECT_EQ(Result, "ok");
        if (IO.StopFlag()) continue;
        if (Line.Width) {
            EXPECT_EQ(Picture.Width(), *Line.Width);
        }
        if (Line.Height) {
            EXPECT_EQ(Picture.Height(), *Line.Height);
        }
        if (Line.Frames && CountsFrames) {
            EXPECT_EQ(IO.FileParams.FrameCount, *Line.Frames);
        }
        if (!Line.RgbaSha256.empty()) {
            ++Hashed;
            EXPECT_EQ(test::Sha256Hex(PictureToRGBA(Picture, /*ZeroTransparent=*/true)),
                      Line.RgbaSha256);
        }
    }
    RecordProperty("hashed", Hashed);
}

// Every file the manifest lists is there, whatever its format: a missing file fails the test
// pictures' tests instead of going unnoticed.
TEST(ManifestFiles, EveryListedFileIsPresent) {
    const auto Dir = test::TestDataDir();
    KORVO_REQUIRE_DIR(Dir, "test data");
    EXPECT_FALSE(test::ManifestEntries(*Dir, "").empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, ManifestTest,
                         testing::Values("avif", "bmp", "gif", "heif", "jp2", "jpeg", "png", "tiff",
                                         "wbmp", "webp"));

} // namespace
} // namespace korvo
