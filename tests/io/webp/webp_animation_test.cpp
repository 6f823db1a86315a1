// Animated WebP frame by frame: the frame writer's files read back by our frame reader and by
// libwebp's own animation decoder (frames, durations, loop count, transparency, frames that
// repeat), lossless exactly and lossy within a tolerance; the frame reader against the load of
// each frame.
#include "io/image_io.h"
#include "io/rgba_dump.h"

#include "support/animation_files.h"

#include <gtest/gtest.h>
#include <webp/demux.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace korvo::test {
namespace {

namespace fs = std::filesystem;

// If mkdtemp fails, Path stays empty. Removal takes an error_code, so the destructor never throws
// on a missing or half-removed directory.
struct TDir {
    fs::path Path;
    TDir() {
        std::string Template = (fs::temp_directory_path() / "korvo-webp-anim-XXXXXX").string();
        if (::mkdtemp(Template.data())) Path = Template;
    }
    ~TDir() {
        std::error_code Ignored;
        fs::remove_all(Path, Ignored);
    }
    std::string operator/(const std::string& Name) const { return (Path / Name).string(); }
};

/// What libwebp's own animation decoder finds in a file: frames, loop count, each frame's end
/// time.
struct TLibwebpView {
    // The values stay at -1, with Ends empty, when the decoder cannot be made or gives no info.
    // Comparisons against the written frames then fail.
    int Frames = -1, Loop = -1;
    std::vector<int> Ends;
};

TLibwebpView DecodeWithLibwebp(const std::string& File) {
    TLibwebpView v;
    std::ifstream In(File, std::ios::binary);
    const std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(In)), {});
    const WebPData Data{Bytes.data(), Bytes.size()};
    WebPAnimDecoderOptions Options;
    WebPAnimDecoderOptionsInit(&Options);
    WebPAnimDecoder* Decoder = WebPAnimDecoderNew(&Data, &Options);
    WebPAnimInfo Info;
    if (Decoder && WebPAnimDecoderGetInfo(Decoder, &Info)) {
        v.Frames = int(Info.frame_count);
        v.Loop = int(Info.loop_count);
        uint8_t* Canvas = nullptr;
        int Time = 0;
        // Time is the running end time after each frame. For durations 100, 70 and 35 it gives
        // 100, 170 and 205, matching the Ends the test sums.
        while (WebPAnimDecoderHasMoreFrames(Decoder) &&
               WebPAnimDecoderGetNext(Decoder, &Canvas, &Time))
            v.Ends.push_back(Time);
    }
    WebPAnimDecoderDelete(Decoder);
    return v;
}

double MeanError(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // A size mismatch or empty input returns 1e9, so the lossy check against 4.0 fails instead of
    // dividing by zero.
    if (a.size() != b.size() || a.empty()) return 1e9;
    double Sum = 0;
    // The mean is the average absolute difference per byte over all RGBA channels.
    for (size_t i = 0; i < a.size(); ++i) Sum += std::abs(int(a[i]) - int(b[i]));
    return Sum / double(a.size());
}

TEST(WebpFrames, WrittenAnimationsReadBackFrameForFrame) {
    struct TCase {
        const char* Name;
        std::vector<TTestFrame> Frames;
        int Plays;
        bool Lossless;
    };
    const std::vector<TCase> Cases = {
        {"lossless, a box moving over bands, for ever",
         {MovingBoxFrame(32, 9, 0, false, 100), MovingBoxFrame(32, 9, 1, false, 70),
          MovingBoxFrame(32, 9, 3, false, 35)},
         0,
         true},
        {"lossless, transparency that comes and goes, played three times",
         {MovingBoxFrame(32, 9, 0, true), MovingBoxFrame(32, 9, 1, false),
          MovingBoxFrame(32, 9, 2, true)},
         3,
         true},
        {"lossless, the same frame twice keeps both",
         {MovingBoxFrame(16, 6, 1, false, 50), MovingBoxFrame(16, 6, 1, false, 250),
          MovingBoxFrame(16, 6, 2, false, 50)},
         1,
         true},
        {"lossy, with transparency and a repeated frame",
         {MovingBoxFrame(48, 32, 0, true, 40), MovingBoxFrame(48, 32, 4, false, 40),
          MovingBoxFrame(48, 32, 4, false, 90)},
         0,
         false},
    };
    TDir Dir;
    // The shell check runs once; the webpmux frame count is checked only where the tool is found.
    const bool HaveWebpmux = std::system("command -v webpmux >/dev/null 2>&1") == 0;
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        TIOParams Params;
        Params.WebpLossless = c.Lossless ? 1 : 0;
        Params.WebpQuality = 90;
        // Every case writes the same path, so each write replaces the previous case's file.
        const std::string File = Dir / "anim.webp";
        // WriteAnimation returns an empty string on success and a message otherwise.
        ASSERT_EQ(WriteAnimation(File, fiWEBP, c.Frames, c.Plays, Params), "");
        const TReadFrames Read = ReadAnimation(File, fiWEBP);
        ASSERT_FALSE(Read.Status.StopFlag) << Read.Status.Reason;
        EXPECT_EQ(Read.Info.FrameCount, int(c.Frames.size()));
        EXPECT_EQ(Read.Info.Plays, c.Plays);
        ASSERT_EQ(Read.Rgba.size(), c.Frames.size());
        std::vector<int> Ends;
        int End = 0;
        for (size_t i = 0; i < c.Frames.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            EXPECT_EQ(Read.Durations[i], c.Frames[i].Duration);
            // The running sum of durations becomes each frame's expected end time for libwebp's
            // decoder.
            Ends.push_back(End += c.Frames[i].Duration);
            const std::vector<uint8_t> Given = FrameRgba(c.Frames[i], false);
            // Lossless files must give identical RGBA; lossy ones must stay under a mean byte
            // error of 4.
            if (c.Lossless)
                EXPECT_EQ(Read.Rgba[i], Given);
            else
                EXPECT_LT(MeanError(Read.Rgba[i], Given), 4.0);
        }
        const TLibwebpView Libwebp = DecodeWithLibwebp(File);
        EXPECT_EQ(Libwebp.Frames, int(c.Frames.size()));
        // The loop count read by libwebp must equal Plays, where 0 is the case played for ever.
        EXPECT_EQ(Libwebp.Loop, c.Plays);
        EXPECT_EQ(Libwebp.Ends, Ends);
        if (HaveWebpmux) {
            const std::string Info = Dir / "info.txt";
            // webpmux's report goes to a file and is searched for the line giving the frame count.
            ASSERT_EQ(std::system(("webpmux -info '" + File + "' >'" + Info + "'").c_str()), 0);
            std::ifstream In(Info);
            const std::string Text((std::istreambuf_iterator<char>(In)), {});
            EXPECT_NE(Text.find("Number of frames: " + std::to_string(c.Frames.size())),
                      std::string::npos)
                << Text;
        }
    }
}

// The frame reader over a file of sub-rectangle frames gives each frame as the load of that
// frame does.
TEST(WebpFrames, TheReaderGivesEachFrameAsTheLoadDoes) {
    TDir Dir;
    const std::vector<TTestFrame> Frames = {MovingBoxFrame(24, 8, 0, true, 30),
                                            MovingBoxFrame(24, 8, 2, false, 60)};
    TIOParams Params;
    Params.WebpLossless = 1;
    ASSERT_EQ(WriteAnimation(Dir / "a.webp", fiWEBP, Frames, 2, Params), "");
    const TReadFrames Read = ReadAnimation(Dir / "a.webp", fiWEBP);
    ASSERT_EQ(Read.Rgba.size(), 2u);
    EXPECT_EQ(Read.Info.Plays, 2);
    // Each frame is also loaded on its own through TImageIO with SetFrameIndex. The frame count
    // must be 2 there too.
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        TImageIO IO;
        IO.FileParams.SetFrameIndex(k);
        IO.LoadImageFile(Dir / "a.webp");
        ASSERT_EQ(IO.ResultText(), "ok");
        EXPECT_EQ(IO.FileParams.FrameCount, 2);
        // The frame reader's RGBA for frame k must equal that single load, converted with
        // PictureToRGBA(..., true).
        EXPECT_EQ(Read.Rgba[size_t(k)], PictureToRGBA(*IO.TargetPicture(), true));
    }
}

} // namespace
} // namespace korvo::test
