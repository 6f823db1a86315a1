// The JPEG lines of the shared test pictures: good files decode like libjpeg's own plain
// decode, damaged ones end with a clear failure or a bounded partial picture.
#include "jpeg_test_util.h"
#include "libjpeg_reference.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace korvo {
namespace {

struct TManifestLine {
    std::string Path, Expect;
    int Width = 0, Height = 0;
};

std::vector<TManifestLine> JpegLines(const std::string& Dir) {
    std::vector<TManifestLine> Lines;
    std::ifstream In(Dir + "/MANIFEST.tsv");
    std::string Text;
    std::getline(In, Text); // header
    while (std::getline(In, Text)) {
        std::vector<std::string> Fields;
        std::stringstream Split(Text);
        for (std::string f; std::getline(Split, f, '\t');) Fields.push_back(f);
        if (Fields.size() < 5 || Fields[1] != "jpeg") continue;
        TManifestLine Line{Fields[0], Fields[2]};
        if (!Fields[3].empty()) Line.Width = std::stoi(Fields[3]);
        if (!Fields[4].empty()) Line.Height = std::stoi(Fields[4]);
        Lines.push_back(Line);
    }
    return Lines;
}

TEST(JpegTestDataTest, ManifestFilesDecodeLikeLibjpeg) {
    const auto Dir = test::TestDataDir();
    KORVO_REQUIRE_DIR(Dir, "test pictures");
    const auto Lines = JpegLines(*Dir);
    ASSERT_FALSE(Lines.empty());
    int Valid = 0;
    for (const TManifestLine& Line : Lines) {
        SCOPED_TRACE(Line.Path + " (" + Line.Expect + ")");
        std::ifstream In(*Dir + "/" + Line.Path, std::ios::binary);
        const std::vector<uint8_t> File{std::istreambuf_iterator<char>(In), {}};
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
