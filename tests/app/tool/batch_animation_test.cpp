// korvo-watermark batch on animated GIF and WebP files, run as a program: every frame kept
// and stamped (checked with our readers and, where installed, ImageMagick's identify and
// webpmux), the progress line, report and summary of a still output naming its frame, and a
// 300-frame 1000 x 1000 animation stamped within a few canvases of memory.
#include "batch_cli_fixture.h"

#include "io/codec_table.h"
#include "support/animation_files.h"
#include "support/shell_command.h"

#include <sys/resource.h>

namespace korvo {
namespace {

/// Writes a red 6 x 4 PNG mark.
void WriteMark(const std::string& File) {
    TImageIO IO;
    IO.TargetPicture()->Define(6, 4, pk24RGB);
    IO.TargetPicture()->FillAll(RGBToColor(255, 0, 0));
    IO.SaveImageFile(File);
    ASSERT_FALSE(IO.StopFlag()) << IO.Message();
}

std::vector<test::TTestFrame> TenFrames() {
    std::vector<test::TTestFrame> f;
    for (int i = 0; i < 10; ++i) f.push_back(test::MovingBoxFrame(60, 40, i, i == 4, 30 + 10 * i));
    return f;
}

TEST_F(BatchCliTest, AnimationsKeepEveryFrameAndStillOutputsNameTheFrame) {
    ASSERT_EQ(test::WriteAnimation(In / "a.gif", fiGIF, TenFrames(), 0), "");
    TIOParams Lossless;
    Lossless.WebpLossless = 1;
    ASSERT_EQ(test::WriteAnimation(In / "b.webp", fiWEBP, TenFrames(), 2, Lossless), "");
    WriteMark(Home / "mark.png");
    std::vector<int> Durations;
    for (const test::TTestFrame& f : TenFrames()) Durations.push_back(f.Duration);

    for (const char* Format : {".GIF", ".WEBP"}) {
        SCOPED_TRACE(Format);
        const int32_t Id = Format == std::string(".GIF") ? fiGIF : fiWEBP;
        ASSERT_EQ(Run({"--logo", Home / "mark.png", "--anchor", "bottom-right", "--format", Format,
                       "--out", Out.Path(), In / "a.gif", In / "b.webp"}),
                  0)
            << Err;
        EXPECT_NE(Err.find("a.gif -> " + Out / "a" + Format + ": written (10 frames)"),
                  std::string::npos)
            << Err;
        EXPECT_NE(Err.find("2 of 2 pictures written"), std::string::npos) << Err;
        EXPECT_NE(Err.find(", 2 animations with every frame"), std::string::npos) << Err;
        for (const auto& [Name, Plays] : {std::pair{"a", 0}, std::pair{"b", 2}}) {
            SCOPED_TRACE(Name);
            const std::string File = Out / (std::string(Name) + Format);
            const test::TReadFrames Read = test::ReadAnimation(File, Id);
            ASSERT_FALSE(Read.Status.StopFlag) << Read.Status.Reason;
            EXPECT_EQ(Read.Info.Plays, Plays);
            EXPECT_EQ(Read.Durations, Durations);
            ASSERT_EQ(Read.Rgba.size(), 10u);
            // The mark's last pixel, red on every frame (lossy WebP within a step or two).
            for (const std::vector<uint8_t>& Frame : Read.Rgba) {
                const uint8_t* Corner = Frame.data() + (size_t(39) * 60 + 59) * 4;
                EXPECT_GE(Corner[0], 250);
                EXPECT_LE(std::max(Corner[1], Corner[2]), 5);
                EXPECT_EQ(Corner[3], 255);
            }
            // The outside tools see the same animation.
            if (Id == fiGIF && test::HaveCommand("identify")) {
                EXPECT_EQ(test::Capture("identify -format '%T,' '" + File + "'"),
                          "3,4,5,6,7,8,9,10,11,12,");
            }
            if (Id == fiWEBP && test::HaveCommand("webpmux")) {
                const std::string Info = test::Capture("webpmux -info '" + File + "'");
                EXPECT_NE(Info.find("Number of frames: 10"), std::string::npos) << Info;
                EXPECT_NE(Info.find("Loop Count : " + std::to_string(Plays)), std::string::npos)
                    << Info;
            }
        }
    }

    // A still output: the first frame, or the one --frame names, said on the progress line,
    // in the report and in the summary.
    for (const auto& [Frame, Taken] : {std::pair{"", 1}, std::pair{"6", 7}}) {
        SCOPED_TRACE(Taken);
        std::vector<std::string> Args = {
            "--logo", Home / "mark.png", "--format", ".PNG",
            "--out",  Out.Path(),        "--report", Home / "report.json"};
        if (*Frame) Args.insert(Args.end(), {"--frame", Frame});
        Args.push_back(In / "a.gif");
        ASSERT_EQ(Run(Args), 0) << Err;
        const std::string Note = "frame " + std::to_string(Taken) + " of 10";
        EXPECT_NE(Err.find("a.gif -> " + Out / "a.PNG" + ": written (" + Note + ")"),
                  std::string::npos)
            << Err;
        EXPECT_NE(Err.find("1 animation as one frame"), std::string::npos) << Err;
        EXPECT_NE(Err.find("note: '" + In / "a.gif" + "': " + Note + " written to '" +
                           Out / "a.PNG" + "'"),
                  std::string::npos)
            << Err;
        const std::string Report = ReadText(Home / "report.json");
        EXPECT_NE(Report.find("\"frames\": 10, \"frame\": " + std::to_string(Taken) + "}"),
                  std::string::npos)
            << Report;
        std::filesystem::remove(Home / "report.json");
    }
    EXPECT_EQ(Run({"--logo", Home / "mark.png", "--frame", "x", In / "a.gif"}), 2);
    EXPECT_NE(Err.find("--frame needs a frame number from 0"), std::string::npos) << Err;
}

// The invisible mark goes into still pictures only: an animation kept whole is written
// without it, and the line, the report and the summary say so; a still output taken from
// the animation is marked as any picture.
TEST_F(BatchCliTest, AnAnimationKeptWholeSaysItHasNoInvisibleMark) {
    ASSERT_EQ(test::WriteAnimation(In / "a.gif", fiGIF, TenFrames(), 0), "");
    WriteMark(Home / "mark.png");
    for (const auto& [Format, Marked] : {std::pair{".GIF", false}, std::pair{".PNG", true}}) {
        SCOPED_TRACE(Format);
        ASSERT_EQ(Run({"--logo", Home / "mark.png", "--invisible", "7", "--format", Format, "--out",
                       Out.Path(), "--report", Home / "report.json", In / "a.gif"}),
                  0)
            << Err;
        const std::string Note = "no invisible mark: an animation keeps its frames";
        EXPECT_EQ(Err.find("(" + Note + ")") != std::string::npos, !Marked) << Err;
        EXPECT_EQ(Err.find(", 1 without the invisible mark") != std::string::npos, !Marked) << Err;
        const std::string Report = ReadText(Home / "report.json");
        EXPECT_EQ(Report.find(Note) != std::string::npos, !Marked) << Report;
        std::filesystem::remove(Home / "report.json");
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define KORVO_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVO_UNDER_ASAN 1
#endif
#endif

TEST_F(BatchCliTest, ALargeAnimationIsStampedWithinAFewCanvasesOfMemory) {
#ifdef KORVO_UNDER_ASAN
    GTEST_SKIP() << "peak memory under AddressSanitizer is its own (shadow, quarantine)";
#endif
    // 300 frames of 1000 x 1000: a 100 x 100 box moving over 16 bands of grey. Held decoded,
    // they would take 900 MB and more.
    constexpr int Side = 1000, Count = 300;
    {
        TFileStream Stream(In / "big.gif", TFileStream::fmCreate);
        TIOParams Params;
        TIOStatus Status;
        TProgressContext Context;
        Context.Status = &Status;
        const TAnimationInfo Info{Side, Side, Count, 0};
        auto Writer = FindCodec(fiGIF)->WriteFrames(Stream, Info, Params, Context);
        ASSERT_TRUE(Writer);
        TPicture Frame;
        Frame.Define(Side, Side, pk24RGB);
        for (int y = 0; y < Side; ++y)
            for (int x = 0; x < Side; ++x)
                std::fill_n(Frame.RowPointer(y) + 3 * x, 3, uint8_t(x / 63 * 16));
        for (int i = 0; i < Count; ++i) {
            const int Left = i * 3 % (Side - 100), Top = i * 2 % (Side - 100);
            Frame.FillBox(Left, Top, Left + 99, Top + 99, RGBToColor(200, 40, uint8_t(i)));
            Writer->Add(Frame, 40, Context);
            Frame.FillBox(Left, Top, Left + 99, Top + 99, RGBToColor(0, 0, 0));
        }
        Writer->Finish(Context);
        ASSERT_FALSE(Status.StopFlag) << Status.Reason;
        ASSERT_TRUE(Stream.Close());
    }
    WriteMark(Home / "mark.png");
    const pid_t Pid = Start({"--logo", Home / "mark.png", "--anchor", "bottom-right", "--out",
                             Out.Path(), "--format", ".GIF", In / "big.gif"});
    ASSERT_GT(Pid, 0);
    int Status = 0;
    struct rusage Usage {};
    ASSERT_EQ(::wait4(Pid, &Status, 0, &Usage), Pid);
    Err = ReadText(Home / "stderr.txt");
    ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Err;
    EXPECT_LT(Usage.ru_maxrss, 120 * 1024) << "peak resident memory in KiB";
    TImageIO Check;
    Check.LoadImageFile(Out / "big.GIF");
    ASSERT_EQ(Check.ResultText(), "ok");
    EXPECT_EQ(Check.FileParams.FrameCount, Count);
    EXPECT_EQ(Check.TargetPicture()->Width(), Side);
}

} // namespace
} // namespace korvo
