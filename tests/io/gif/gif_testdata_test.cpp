// The GIF files of the shared test pictures beyond frame 0 (which the manifest test covers):
// every valid file reports its frame count and loads its last frame; damaged files end
// cleanly whichever frame is asked for.
#include "io/image_io.h"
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

} // namespace
} // namespace korvo
