// The GIF files of the shared test pictures beyond frame 0 (which the manifest test covers):
// every valid file reports its frame count and loads its last frame; damaged files end
// cleanly whichever frame is asked for.
#include "io/image_io.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvo {
namespace {

struct TGifLine {
    std::string Path, Expect;
    int Frames = 0;
};

std::vector<TGifLine> GifLines(const std::string& Dir) {
    std::vector<TGifLine> Lines;
    std::ifstream In(Dir + "/MANIFEST.tsv");
    std::string Text;
    std::getline(In, Text);
    while (std::getline(In, Text)) {
        std::vector<std::string> Cells;
        std::stringstream Row(Text);
        for (std::string Cell; std::getline(Row, Cell, '\t');) Cells.push_back(Cell);
        Cells.resize(8);
        if (Cells[1] == "gif")
            Lines.push_back({Cells[0], Cells[2], Cells[5].empty() ? 0 : std::stoi(Cells[5])});
    }
    return Lines;
}

TEST(GifTestData, EveryFrameCountAndLastFrame) {
    const auto Dir = test::TestDataDir();
    KORVO_REQUIRE_DIR(Dir, "test data");
    const std::vector<TGifLine> Lines = GifLines(*Dir);
    ASSERT_FALSE(Lines.empty());
    for (const TGifLine& Line : Lines) {
        SCOPED_TRACE(Line.Path + " (" + Line.Expect + ")");
        for (int Frame : {std::max(Line.Frames - 1, 0), 1000}) {
            TImageIO IO;
            IO.FileParams.SetFrameIndex(Frame);
            IO.LoadImageFile(*Dir + "/" + Line.Path);
            if (!IO.StopFlag())
                EXPECT_FALSE(IO.TargetPicture()->IsEmpty());
            else
                EXPECT_FALSE(IO.Status.Reason.empty());
            if (Line.Expect != "valid") continue;
            EXPECT_EQ(IO.ResultText(), "ok");
            EXPECT_EQ(IO.FileParams.FrameCount, Line.Frames);
            EXPECT_EQ(IO.FileParams.GifFrameIndex, Frame);
        }
    }
}

} // namespace
} // namespace korvo
