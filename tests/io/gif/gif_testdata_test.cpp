// The GIF files of the shared test pictures beyond frame 0 (which the manifest test covers):
// every valid file reports its frame count and loads its last frame, and the frame reader
// gives every frame as the load of that frame does; damaged files end cleanly whichever
// frame is asked for, and in the frame reader.
#include "io/image_io.h"
#include "io/rgba_dump.h"
#include "support/animation_files.h"
#include "support/manifest.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace korvo {
namespace {

TEST(GifTestData, EveryFrameCountAndLastFrame) {
    const auto Dir = test::TestDataDir();
    KORVO_REQUIRE_DIR(Dir, "test data");
    const std::vector<test::TManifestEntry> Lines = test::ManifestEntries(*Dir, "gif");
    ASSERT_FALSE(Lines.empty());
    for (const test::TManifestEntry& Line : Lines) {
        SCOPED_TRACE(Line.Path + " (" + Line.Expect + ")");
        const int Frames = Line.Frames.value_or(0);
        for (int Frame : {std::max(Frames - 1, 0), 1000}) {
            TImageIO IO;
            IO.FileParams.SetFrameIndex(Frame);
            IO.LoadImageFile(*Dir + "/" + Line.Path);
            if (!IO.StopFlag())
                EXPECT_FALSE(IO.TargetPicture()->IsEmpty());
            else
                EXPECT_FALSE(IO.Status.Reason.empty());
            if (Line.Expect != "valid") continue;
            EXPECT_EQ(IO.ResultText(), "ok");
            EXPECT_EQ(IO.FileParams.FrameCount, Frames);
            EXPECT_EQ(IO.FileParams.GifFrameIndex, Frame);
        }
    }
}

TEST(GifTestData, TheFrameReaderGivesEveryFrameAsItsLoad) {
    const auto Dir = test::TestDataDir();
    KORVO_REQUIRE_DIR(Dir, "test data");
    for (const test::TManifestEntry& Line : test::ManifestEntries(*Dir, "gif")) {
        SCOPED_TRACE(Line.Path + " (" + Line.Expect + ")");
        const std::string File = *Dir + "/" + Line.Path;
        const test::TReadFrames Read = test::ReadAnimation(File, fiGIF);
        if (Read.Status.StopFlag) {
            EXPECT_FALSE(Read.Status.Reason.empty());
        }
        // A still file loads at its image's own size; only animations show on the canvas.
        const int Frames = Line.Frames.value_or(0);
        if (Line.Expect != "valid" || Frames < 2) continue;
        ASSERT_FALSE(Read.Status.StopFlag) << Read.Status.Reason;
        EXPECT_EQ(Read.Info.FrameCount, Frames);
        ASSERT_EQ(int(Read.Rgba.size()), Frames);
        for (int k = 0; k < Frames; ++k) {
            SCOPED_TRACE("frame " + std::to_string(k));
            TImageIO IO;
            IO.FileParams.SetFrameIndex(k);
            IO.LoadImageFile(File);
            ASSERT_EQ(IO.ResultText(), "ok");
            EXPECT_EQ(Read.Rgba[size_t(k)], PictureToRGBA(*IO.TargetPicture(), true));
        }
    }
}

} // namespace
} // namespace korvo
