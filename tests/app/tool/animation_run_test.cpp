// The batch run on animated GIF and WebP files: every frame stamped with the mark at one place
// and the frames, their durations and the loop count kept; a still output takes one frame and
// says which; a layers file's mark on every frame; resized animations; a damaged frame.
#include "app/tool/batch_run.h"

#include "gif_test_util.h"
#include "support/animation_files.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvo {
namespace {

using test::TTempFolder;

constexpr int W = 64, H = 32, Frames = 5;

/// Five frames of a box moving over bands, the left quarter transparent in every other one,
/// shown 40, 50, ... 80 ms.
std::vector<test::TTestFrame> InputFrames() {
    std::vector<test::TTestFrame> f;
    for (int i = 0; i < Frames; ++i)
        f.push_back(test::MovingBoxFrame(W, H, i * 3, i % 2 == 1, 40 + 10 * i));
    return f;
}

/// An opaque red mark of 8 x 6.
TMark RedMark() {
    TMark Mark{std::make_shared<TPicture>(), 255};
    Mark.Picture->Define(8, 6, pk24RGB);
    Mark.Picture->FillAll(RGBToColor(255, 0, 0));
    Mark.Picture->AlphaPlane();
    return Mark;
}

const uint8_t* Pixel(const std::vector<uint8_t>& Rgba, int Width, int x, int y) {
    return Rgba.data() + (size_t(y) * size_t(Width) + size_t(x)) * 4;
}

/// Every frame of Output: the mark's opaque red in the rectangle Mark (x, y, w, h), the input
/// frame everywhere else.
void ExpectStampedFrames(const std::string& Output, int32_t Format, int Plays,
                         const std::vector<int>& Mark) {
    const std::vector<test::TTestFrame> Given = InputFrames();
    const test::TReadFrames Read = test::ReadAnimation(Output, Format);
    ASSERT_FALSE(Read.Status.StopFlag) << Read.Status.Reason;
    EXPECT_EQ(Read.Info.Plays, Plays);
    ASSERT_EQ(Read.Rgba.size(), size_t(Frames));
    for (int i = 0; i < Frames; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(Read.Durations[size_t(i)], Given[size_t(i)].Duration);
        const std::vector<uint8_t> In = test::FrameRgba(Given[size_t(i)], Format == fiGIF);
        int Wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const uint8_t* Got = Pixel(Read.Rgba[size_t(i)], W, x, y);
                const bool InMark =
                    x >= Mark[0] && x < Mark[0] + Mark[2] && y >= Mark[1] && y < Mark[1] + Mark[3];
                const std::vector<uint8_t> Red = {255, 0, 0, 255};
                const std::vector<uint8_t> Want =
                    InMark ? Red : std::vector<uint8_t>(Pixel(In, W, x, y), Pixel(In, W, x, y) + 4);
                Wrong += std::vector<uint8_t>(Got, Got + 4) != Want;
            }
        EXPECT_EQ(Wrong, 0);
    }
}

TEST(AnimationRunTest, EveryFrameIsStampedAndTheAnimationKept) {
    TTempFolder In, Out;
    ASSERT_EQ(test::WriteAnimation(In / "a.gif", fiGIF, InputFrames(), 0), "");
    TIOParams Lossless;
    Lossless.WebpLossless = 1;
    ASSERT_EQ(test::WriteAnimation(In / "b.webp", fiWEBP, InputFrames(), 3, Lossless), "");
    struct TCase {
        const char* Input;
        const char* Extension;
        int32_t Format;
        int Plays;
        TAnchor Anchor;
        std::vector<int> Mark; // where the red lands: x, y, w, h
    } Cases[] = {
        {"a.gif", ".GIF", fiGIF, 0, anBottomRight, {56, 26, 8, 6}},
        {"a.gif", ".WEBP", fiWEBP, 0, anBottomRight, {56, 26, 8, 6}},
        // Over the transparent quarter the mark shows, opaque, on every frame.
        {"b.webp", ".GIF", fiGIF, 3, anBottomLeft, {0, 26, 8, 6}},
        {"b.webp", ".WEBP", fiWEBP, 3, anTopLeft, {0, 0, 8, 6}},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(std::string(c.Input) + " to " + c.Extension);
        TBatchSettings Settings;
        Settings.OutputFolder = Out.Path();
        Settings.OutputExtension = c.Extension;
        Settings.WebpLossless = true;
        TBatchRunner Runner(Settings);
        TPlacement Placement;
        Placement.Anchor = c.Anchor;
        Runner.UseMark(RedMark(), Placement);
        const TPictureReport r = Runner.ProcessPicture(In / c.Input);
        ASSERT_EQ(r.Outcome, poWritten) << r.Reason;
        EXPECT_EQ(r.FrameCount, Frames);
        EXPECT_EQ(r.Frame, 0);
        EXPECT_EQ(FrameNote(r), "");
        EXPECT_NE(ProgressLine(r).find("操作成功 (动画, 共 5 帧)"), std::string::npos)
            << ProgressLine(r);
        EXPECT_EQ(std::make_pair(r.Width, r.Height), std::make_pair(W, H));
        ExpectStampedFrames(r.OutputFile, c.Format, c.Plays, c.Mark);
        EXPECT_EQ(test::HiddenFiles(Out.Path()), 0);
    }
}

TEST(AnimationRunTest, AStillOutputTakesOneFrameAndSaysWhich) {
    TTempFolder In, Out;
    ASSERT_EQ(test::WriteAnimation(In / "a.gif", fiGIF, InputFrames(), 0), "");
    TIOParams Lossless;
    Lossless.WebpLossless = 1;
    ASSERT_EQ(test::WriteAnimation(In / "b.webp", fiWEBP, InputFrames(), 0, Lossless), "");
    const struct {
        const char* Input;
        const char* Extension;
        int Frame; // the setting
        int Taken; // the frame written, from 1
    } Cases[] = {{"a.gif", ".png", -1, 1},      {"a.gif", ".png", 2, 3},
                 {"a.gif", ".GIF", 3, 4},       {"a.gif", ".bmp", 99, Frames},
                 {"b.webp", ".png", -1, 1},     {"b.webp", ".WEBP", 2, 3},
                 {"b.webp", ".bmp", 99, Frames}};
    for (const auto& c : Cases) {
        SCOPED_TRACE(std::string(c.Input) + " to " + c.Extension + " frame " +
                     std::to_string(c.Frame));
        TBatchSettings Settings;
        Settings.OutputFolder = Out.Path();
        Settings.OutputExtension = c.Extension;
        Settings.WebpLossless = true;
        Settings.Frame = c.Frame;
        TBatchRunner Runner(Settings);
        Runner.UseMark(RedMark(), TPlacement{});
        const TPictureReport r = Runner.ProcessPicture(In / c.Input);
        ASSERT_EQ(r.Outcome, poWritten) << r.Reason;
        EXPECT_EQ(r.FrameCount, Frames);
        EXPECT_EQ(r.Frame, c.Taken);
        EXPECT_EQ(FrameNote(r), "frame " + std::to_string(c.Taken) + " of 5");
        EXPECT_NE(
            ProgressLine(r).find("(动画共 5 帧, 只输出了第 " + std::to_string(c.Taken) + " 帧)"),
            std::string::npos)
            << ProgressLine(r);
        TImageIO Check;
        Check.LoadImageFile(r.OutputFile);
        ASSERT_FALSE(Check.StopFlag()) << Check.Message();
        EXPECT_LE(Check.FileParams.FrameCount, 1);
        // The box of the frame taken, left of the centred mark.
        const int BoxLeft = 2 * (c.Taken - 1) * 3 % (W - 4);
        EXPECT_EQ(test::GetRGB(*Check.TargetPicture(), BoxLeft + 1, 2).g, 200);
        EXPECT_EQ(test::GetRGB(*Check.TargetPicture(), W / 2, H / 2), MakeRGB(255, 0, 0));
    }
}

TEST(AnimationRunTest, LayersFilesAndResizingApplyToEveryFrame) {
    TTempFolder In, Out;
    ASSERT_EQ(test::WriteAnimation(In / "a.gif", fiGIF, InputFrames(), 0), "");
    // A layers file of a preview of the animation's size with a red 10 x 10 layer at 50, 20.
    TLayerView Preview;
    Preview.Picture().Define(W, H, pk24RGB);
    Preview.AddLayer();
    Preview.Picture().Define(10, 10, pk24RGB);
    Preview.Picture().FillAll(RGBToColor(255, 0, 0));
    Preview.CurrentLayer().Left = 50;
    Preview.CurrentLayer().Top = 20;
    ASSERT_TRUE(Preview.SaveLayersFile(In / "marks.lyr"));

    TBatchSettings Settings;
    Settings.LayersFile = In / "marks.lyr";
    Settings.OutputFolder = Out.Path();
    Settings.OutputExtension = ".gif";
    TBatchRunner Runner(Settings);
    TPictureReport r = Runner.ProcessPicture(In / "a.gif");
    ASSERT_EQ(r.Outcome, poWritten) << r.Reason;
    ExpectStampedFrames(Out / "a.gif", fiGIF, 0, {50, 20, 10, 10});

    // Shrunk to half: every frame, the mark laid out on the new size.
    Settings.LayersFile.clear();
    Settings.Resize = {32, 32};
    TBatchRunner Small(Settings);
    TPlacement Placement;
    Placement.Anchor = anBottomRight;
    Small.UseMark(RedMark(), Placement);
    r = Small.ProcessPicture(In / "a.gif");
    ASSERT_EQ(r.Outcome, poWritten) << r.Reason;
    EXPECT_EQ(std::make_pair(r.Width, r.Height), std::make_pair(32, 16));
    const test::TReadFrames Read = test::ReadAnimation(Out / "a.gif", fiGIF);
    ASSERT_EQ(Read.Rgba.size(), size_t(Frames));
    EXPECT_EQ(Read.Info.Width, 32);
    for (const std::vector<uint8_t>& Frame : Read.Rgba)
        EXPECT_EQ(std::vector<uint8_t>(Pixel(Frame, 32, 30, 14), Pixel(Frame, 32, 30, 14) + 4),
                  std::vector<uint8_t>({255, 0, 0, 255}));
}

TEST(AnimationRunTest, ADamagedFrameEndsTheAnimationThereWithAWarning) {
    // Four frames of one colour each; the third one's data has a code size no GIF has.
    test::TGifFile File;
    File.ScreenWidth = 8, File.ScreenHeight = 4;
    File.GlobalTable = {MakeRGB(0, 0, 0), MakeRGB(255, 0, 0), MakeRGB(0, 255, 0),
                        MakeRGB(0, 0, 255)};
    for (uint8_t k = 0; k < 4; ++k) {
        test::TGifFrame f;
        f.Width = 8, f.Height = 4, f.Indexes.assign(32, k), f.Control = true, f.Delay = 10;
        if (k == 2) f.RawData = {12, 1, 0, 0};
        File.Frames.push_back(f);
    }
    TTempFolder In, Out;
    const std::vector<uint8_t> Bytes = test::MakeGif(File);
    test::WriteBytes(In / "a.gif", std::string(Bytes.begin(), Bytes.end()));
    TBatchSettings Settings;
    Settings.OutputFolder = Out.Path();
    Settings.OutputExtension = ".gif";
    TBatchRunner Runner(Settings);
    Runner.UseMark(RedMark(), TPlacement{});
    const TPictureReport r = Runner.ProcessPicture(In / "a.gif");
    EXPECT_EQ(r.Outcome, poPartial);
    EXPECT_EQ(r.Reason, "2 of 4 frames read: bad LZW code size");
    EXPECT_NE(ProgressLine(r).find("原图不完整"), std::string::npos) << ProgressLine(r);
    const test::TReadFrames Read = test::ReadAnimation(Out / "a.gif", fiGIF);
    EXPECT_EQ(Read.Info.FrameCount, 2);
    EXPECT_EQ(Read.Rgba.size(), 2u);
}

} // namespace
} // namespace korvo
