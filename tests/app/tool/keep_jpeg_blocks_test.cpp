// Batch runs that keep a JPEG file's blocks: the output has the input's tables, sampling and
// orientation tag, and its pixels away from the mark are the input's; what cannot be kept
// that way takes the usual path and says why.
#include "app/tool/batch_run.h"
#include "app/tool/mark.h"

#include "jpeg_coefficients.h"
#include "support/file_bytes.h"
#include "support/test_paths.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace korvo {
namespace {

using test::TTempFolder;

std::string JpegTestFile(const std::string& Name) {
    const auto Dir = test::TestDataDir();
    return Dir ? *Dir + "/jpeg/" + Name : std::string();
}

// An opaque Width x Height mark of saturated stripes: it changes every block it covers.
std::shared_ptr<TPicture> StripedMark(int Width, int Height) {
    auto Mark = std::make_shared<TPicture>();
    Mark->Define(Width, Height, pk24RGB);
    for (int y = 0; y < Height; ++y) {
        auto* Row = reinterpret_cast<TRGBPixel*>(Mark->RowPointer(y));
        for (int x = 0; x < Width; ++x)
            Row[x] = (x / 3 + y / 3) % 2 ? MakeRGB(255, 0, 255) : MakeRGB(0, 255, 0);
    }
    return Mark;
}

// A layers file in memory as the fixed placement keeps it: a 1 x 1 placeholder for the
// picture and Mark at Left, Top, drawn at Width x Height (its own size unless scaled).
std::vector<uint8_t> LayersData(const std::shared_ptr<TPicture>& Mark, int Left, int Top, int Width,
                                int Height) {
    TLayerView View;
    View.Picture().Define(1, 1, pk24RGB);
    View.AddLayer();
    View.Picture().CopyFrom(*Mark);
    View.CurrentLayer().Left = Left;
    View.CurrentLayer().Top = Top;
    if (Width != Mark->Width() || Height != Mark->Height()) {
        View.CurrentLayer().DisplayWidth = Width;
        View.CurrentLayer().DisplayHeight = Height;
    }
    std::vector<uint8_t> Data;
    std::string Reason;
    EXPECT_TRUE(View.SaveLayersData(Data, -1, &Reason)) << Reason;
    return Data;
}

bool LoadUpright(const std::string& File, TPicture& Out) {
    TImageIO IO;
    SetUprightRead(IO.FileParams);
    IO.LoadImageFile(File);
    if (IO.StopFlag()) return false;
    Out.CopyFrom(*IO.TargetPicture());
    return true;
}

int StoredOrientation(const std::string& File) {
    TImageIO IO;
    IO.LoadImageFile(File);
    return IO.StopFlag() ? 0 : IO.FileParams.TiffOrientation;
}

struct TRunCase {
    const char* Name;
    const char* File;
    bool Fixed; // a layers file with the mark reaching past the left edge; else per picture
};

TEST(KeepJpegBlocksTest, OutputKeepsTablesSamplingOrientationAndThePixelsAwayFromTheMark) {
    KORVO_REQUIRE_DIR(test::TestDataDir(), "test pictures");
    const TRunCase Cases[] = {
        {"oriented, per picture", "pil-hopper_orientation_6.jpg", false},
        {"progressive, per picture", "ir-progressive-cat.jpg", false},
        {"layers file, clipped", "pil-flower.jpg", true},
    };
    const auto Mark = StripedMark(40, 24);
    for (const TRunCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        TTempFolder Out;
        const std::string Source = JpegTestFile(c.File);
        // A low quality that would change every table if it applied.
        TBatchRunner Runner({"", Out.Path(), ".JPG", 10, 50, false, false, true});
        TPicture Before;
        ASSERT_TRUE(LoadUpright(Source, Before));
        const int W = Before.Width(), H = Before.Height();
        int Left = -10, Top = 8;
        if (c.Fixed) {
            Runner.UseLayersData(LayersData(Mark, Left, Top, 40, 24));
        } else {
            TPlacement Placement;
            Placement.Anchor = anBottomRight;
            const TMarkLayout Layout = LayOutMark({Mark, 255}, Placement, W, H);
            ASSERT_EQ(Layout.Positions.size(), 1u);
            Left = Layout.Positions[0].Left, Top = Layout.Positions[0].Top;
            Runner.UseMark({Mark, 255}, Placement);
        }

        const TPictureReport Report = Runner.ProcessPicture(Source);
        ASSERT_EQ(Report.Outcome, poWritten) << Report.Reason;
        EXPECT_EQ(Report.NotKeptLossless, "");
        EXPECT_EQ(ProgressLine(Report),
                  " 输出图像: " + OutputName(c.File, ".JPG") + " --> 操作成功");
        EXPECT_EQ(Report.Width, W);
        EXPECT_EQ(Report.Height, H);
        EXPECT_EQ(test::HiddenFiles(Out.Path()), 0);

        const test::TCoefficients In = test::ReadCoefficients(test::ReadFileBytes(Source));
        const test::TCoefficients Got =
            test::ReadCoefficients(test::ReadFileBytes(Report.OutputFile));
        ASSERT_EQ(Got.Components, In.Components);
        EXPECT_EQ(std::memcmp(Got.Quant, In.Quant, sizeof In.Quant), 0);
        for (int i = 0; i < In.Components; ++i) {
            EXPECT_EQ(Got.H[i], In.H[i]);
            EXPECT_EQ(Got.V[i], In.V[i]);
        }
        EXPECT_EQ(StoredOrientation(Report.OutputFile), StoredOrientation(Source));

        // As seen: the mark's rectangle changed, nothing two MCUs (of up to 16 pixels) away
        // from it did, whichever way the file is stored.
        TPicture After;
        ASSERT_TRUE(LoadUpright(Report.OutputFile, After));
        ASSERT_EQ(After.Width(), W);
        ASSERT_EQ(After.Height(), H);
        int Inside = 0, Away = 0;
        constexpr int Reach = 32;
        for (int y = 0; y < H; ++y) {
            const uint8_t* a = Before.RowPointer(y);
            const uint8_t* b = After.RowPointer(y);
            for (int x = 0; x < W; ++x) {
                const bool Differs = std::memcmp(a + 3 * x, b + 3 * x, 3) != 0;
                if (x >= Left && x < Left + 40 && y >= Top && y < Top + 24)
                    Inside += Differs;
                else if (x < Left - Reach || x >= Left + 40 + Reach || y < Top - Reach ||
                         y >= Top + 24 + Reach)
                    Away += Differs;
            }
        }
        EXPECT_GT(Inside, 200);
        EXPECT_EQ(Away, 0);
    }
}

TEST(KeepJpegBlocksTest, WhatCannotBeKeptTakesTheUsualPathAndSaysWhy) {
    KORVO_REQUIRE_DIR(test::TestDataDir(), "test pictures");
    TTempFolder In;
    ASSERT_TRUE(test::WritePicture(In / "drawn.png", 100, 80));
    const std::vector<uint8_t> Flower = test::ReadFileBytes(JpegTestFile("pil-flower.jpg"));
    test::WriteBytes(In / "cut.jpg",
                     std::string(Flower.begin(), Flower.begin() + long(Flower.size() / 2)));
    const auto Mark = StripedMark(40, 24);
    struct TCase {
        std::string Source, Extension;
        bool ScaledLayer;
        TPictureOutcome Outcome;
        const char* Note; // the start of the note
    } Cases[] = {
        {In / "drawn.png", ".jpg", false, poWritten, "not a JPEG file"},
        {JpegTestFile("pil-flower.jpg"), ".png", false, poWritten, "the output format is not JPEG"},
        {JpegTestFile("pil-flower.jpg"), ".jpg", true, poWritten,
         "a watermark layer is scaled, blended or masked"},
        // Damaged: the usual reader writes what it can read.
        {In / "cut.jpg", ".jpg", false, poPartial, ""},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Source + " -> " + c.Extension);
        TTempFolder Out;
        TBatchRunner Runner({"", Out.Path(), c.Extension, 90, 0, false, false, true});
        if (c.ScaledLayer) {
            Runner.UseLayersData(LayersData(Mark, 20, 20, 80, 48));
        } else {
            TPlacement Placement;
            Placement.Anchor = anBottomRight;
            Runner.UseMark({Mark, 255}, Placement);
        }
        const TPictureReport Report = Runner.ProcessPicture(c.Source);
        ASSERT_EQ(Report.Outcome, c.Outcome) << Report.Reason;
        EXPECT_EQ(Report.NotKeptLossless.rfind(c.Note, 0), 0u) << Report.NotKeptLossless;
        EXPECT_FALSE(Report.NotKeptLossless.empty());
        EXPECT_NE(ProgressLine(Report).find(" (未能无损: " + Report.NotKeptLossless + ")"),
                  std::string::npos)
            << ProgressLine(Report);
        TPicture Written;
        ASSERT_TRUE(LoadUpright(Report.OutputFile, Written));
        EXPECT_EQ(Written.Width(), Report.Width);
        EXPECT_EQ(Written.Height(), Report.Height);
    }
}

} // namespace
} // namespace korvo
