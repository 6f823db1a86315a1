// Animated GIF frame by frame: the frame reader against the load of each frame, the loop
// extension, and the frame writer's round trips (frames, delays, loop count, transparency,
// colours past 256) and the blocks it writes (changed rectangles, local tables, disposal).
#include "gif_test_util.h"

#include "io/rgba_dump.h"
#include "support/animation_files.h"
#include "support/file_bytes.h"
#include "support/picture_builders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvo {
namespace {

namespace fs = std::filesystem;

/// A folder for one test's files, removed afterwards.
struct TDir {
    fs::path Path;
    TDir() {
        std::string Template = (fs::temp_directory_path() / "korvo-gif-anim-XXXXXX").string();
        if (::mkdtemp(Template.data())) Path = Template;
    }
    ~TDir() {
        std::error_code Ignored;
        fs::remove_all(Path, Ignored);
    }
    std::string operator/(const std::string& Name) const { return (Path / Name).string(); }
};

void WriteBytes(const std::string& File, const std::vector<uint8_t>& Bytes) {
    std::ofstream(File, std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

std::string ReadText(const std::string& File) {
    std::stringstream s;
    s << std::ifstream(File).rdbuf();
    return s.str();
}

/// What the writer put in the file, block by block.
struct TWrittenFrame {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool LocalTable = false;
    int Disposal = -1; // -1: no graphic control
};
struct TWrittenFile {
    int GlobalEntries = 0;
    int LoopCount = -1; // -1: no loop extension
    std::vector<TWrittenFrame> Frames;
    bool Trailer = false;
};

TWrittenFile WalkBlocks(const std::vector<uint8_t>& b) {
    TWrittenFile f;
    size_t p = 13;
    if (b.size() < p) return f;
    if (b[10] & 0x80) f.GlobalEntries = 2 << (b[10] & 7);
    p += size_t(f.GlobalEntries) * 3;
    const auto SkipSubBlocks = [&] {
        while (p < b.size() && b[p] != 0) p += size_t(b[p]) + 1;
        ++p;
    };
    int Disposal = -1;
    while (p < b.size()) {
        const uint8_t Block = b[p++];
        if (Block == 0x3B) {
            f.Trailer = true;
            break;
        }
        if (Block == 0x21 && p + 1 < b.size()) {
            const uint8_t Label = b[p++];
            if (Label == 0xF9) Disposal = (b[p + 1] >> 2) & 7;
            if (Label == 0xFF && b[p] == 11 &&
                std::string(b.begin() + long(p) + 1, b.begin() + long(p) + 12) == "NETSCAPE2.0")
                f.LoopCount = b[p + 14] | b[p + 15] << 8;
            SkipSubBlocks();
        } else if (Block == 0x2C && p + 9 <= b.size()) {
            TWrittenFrame w;
            w.Left = b[p] | b[p + 1] << 8, w.Top = b[p + 2] | b[p + 3] << 8;
            w.Width = b[p + 4] | b[p + 5] << 8, w.Height = b[p + 6] | b[p + 7] << 8;
            w.LocalTable = (b[p + 8] & 0x80) != 0;
            w.Disposal = Disposal;
            if (w.LocalTable) p += size_t(2 << (b[p + 8] & 7)) * 3;
            p += 9 + 1; // descriptor, code size
            SkipSubBlocks();
            f.Frames.push_back(w);
            Disposal = -1;
        } else {
            break;
        }
    }
    return f;
}

/// A 40 x 30 frame of 1200 colours (red and green ramps, blue by Step): more than a table holds.
test::TTestFrame ManyColours(int Step) {
    test::TTestFrame f;
    f.Picture = std::make_shared<TPicture>();
    f.Picture->Define(40, 30, pk24RGB);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            test::SetRGB(*f.Picture, x, y,
                         MakeRGB(uint8_t(x * 6), uint8_t(y * 8), uint8_t(Step * 90)));
    return f;
}

double MeanError(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 1e9;
    double Sum = 0;
    for (size_t i = 0; i < a.size(); ++i) Sum += std::abs(int(a[i]) - int(b[i]));
    return Sum / double(a.size());
}

TEST(GifFrames, WrittenAnimationsReadBackFrameForFrame) {
    using test::MovingBoxFrame;
    struct TCase {
        const char* Name;
        std::vector<test::TTestFrame> Frames;
        int Plays;
        bool Exact; // within 256 colours a frame: every pixel as given
    };
    const std::vector<TCase> Cases = {
        {"a box moving over bands, for ever",
         {MovingBoxFrame(32, 8, 0, false, 100), MovingBoxFrame(32, 8, 1, false, 70),
          MovingBoxFrame(32, 8, 2, false, 0)},
         0,
         true},
        {"transparency that comes and goes, played three times",
         {MovingBoxFrame(32, 8, 0, true), MovingBoxFrame(32, 8, 1, false),
          MovingBoxFrame(32, 8, 2, true), MovingBoxFrame(32, 8, 3, true)},
         3,
         true},
        {"the same frame twice keeps both, played once",
         {MovingBoxFrame(16, 6, 1, false, 50), MovingBoxFrame(16, 6, 1, false, 250),
          MovingBoxFrame(16, 6, 2, false, 50)},
         1,
         true},
        {"one pixel", {MovingBoxFrame(1, 1, 0), MovingBoxFrame(1, 1, 3)}, 0, true},
        {"more colours than a table holds",
         {ManyColours(0), ManyColours(1), ManyColours(2)},
         0,
         false},
    };
    TDir Dir;
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        const std::string File = Dir / "anim.gif";
        ASSERT_EQ(test::WriteAnimation(File, fiGIF, c.Frames, c.Plays), "");
        const test::TReadFrames Read = test::ReadAnimation(File, fiGIF);
        ASSERT_FALSE(Read.Status.StopFlag) << Read.Status.Reason;
        EXPECT_FALSE(Read.Status.Partial) << Read.Status.Reason;
        EXPECT_EQ(Read.Info.FrameCount, int(c.Frames.size()));
        EXPECT_EQ(Read.Info.Plays, c.Plays);
        EXPECT_EQ(Read.Info.Width, c.Frames[0].Picture->Width());
        ASSERT_EQ(Read.Rgba.size(), c.Frames.size());
        for (size_t i = 0; i < c.Frames.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            EXPECT_EQ(Read.Durations[i], c.Frames[i].Duration);
            const std::vector<uint8_t> Given = test::FrameRgba(c.Frames[i], true);
            if (c.Exact)
                EXPECT_EQ(Read.Rgba[i], Given);
            else
                EXPECT_LT(MeanError(Read.Rgba[i], Given), 5.0);
        }
        // ImageMagick reads the same frames, where it is installed.
        if (std::system("command -v identify >/dev/null 2>&1") == 0) {
            const std::string Out = Dir / "identify.txt";
            ASSERT_EQ(std::system(("identify -format '%T ' '" + File + "' >'" + Out + "'").c_str()),
                      0);
            std::string Delays;
            for (const test::TTestFrame& f : c.Frames)
                Delays += std::to_string(f.Duration / 10) + " ";
            EXPECT_EQ(ReadText(Out), Delays);
        }
    }
}

TEST(GifFrames, WritesChangedRectanglesLocalTablesAndDisposal) {
    using test::MovingBoxFrame;
    TDir Dir;
    // Frame 0 whole; frame 1 the box's old and new place, in a colour of its own (a local
    // table), and the left quarter that frame 2 leaves transparent, so that frame 1 is
    // disposed to the background; frame 2 then changes nothing (one pixel); frame 3 paints the
    // left quarter again in frame 0's colours (the global table).
    std::vector<test::TTestFrame> Frames = {MovingBoxFrame(40, 10, 0), MovingBoxFrame(40, 10, 1),
                                            MovingBoxFrame(40, 10, 1, true),
                                            MovingBoxFrame(40, 10, 0)};
    ASSERT_EQ(test::WriteAnimation(Dir / "a.gif", fiGIF, Frames, 0), "");
    const TWrittenFile f = WalkBlocks(test::ReadFileBytes(Dir / "a.gif"));
    EXPECT_TRUE(f.Trailer);
    EXPECT_EQ(f.LoopCount, 0);
    ASSERT_EQ(f.Frames.size(), 4u);
    const TWrittenFrame& First = f.Frames[0];
    EXPECT_EQ(std::vector<int>({First.Left, First.Top, First.Width, First.Height}),
              std::vector<int>({0, 0, 40, 10}));
    EXPECT_FALSE(First.LocalTable);
    EXPECT_EQ(First.Disposal, 1);
    const TWrittenFrame& Moved = f.Frames[1];
    EXPECT_EQ(std::vector<int>({Moved.Left, Moved.Top, Moved.Width, Moved.Height}),
              std::vector<int>({0, 0, 10, 10}));
    EXPECT_TRUE(Moved.LocalTable);
    EXPECT_EQ(Moved.Disposal, 2); // the next frame is transparent where this one shows
    EXPECT_EQ(f.Frames[2].Width * f.Frames[2].Height, 1);
    const TWrittenFrame& Back = f.Frames[3];
    EXPECT_EQ(std::vector<int>({Back.Left, Back.Top, Back.Width, Back.Height}),
              std::vector<int>({0, 0, 10, 10}));
    EXPECT_FALSE(Back.LocalTable);

    // Without transparency only the box's two places change.
    Frames = {MovingBoxFrame(40, 10, 0), MovingBoxFrame(40, 10, 1), MovingBoxFrame(40, 10, 1)};
    Frames[2].Picture->CopyFrom(*MovingBoxFrame(40, 10, 0).Picture);
    ASSERT_EQ(test::WriteAnimation(Dir / "b.gif", fiGIF, Frames, 1), "");
    const TWrittenFile g = WalkBlocks(test::ReadFileBytes(Dir / "b.gif"));
    EXPECT_EQ(g.LoopCount, -1); // played once: no loop extension
    ASSERT_EQ(g.Frames.size(), 3u);
    EXPECT_EQ(std::vector<int>(
                  {g.Frames[1].Left, g.Frames[1].Top, g.Frames[1].Width, g.Frames[1].Height}),
              std::vector<int>({0, 1, 6, 4}));
    EXPECT_TRUE(g.Frames[1].LocalTable);
    EXPECT_FALSE(g.Frames[2].LocalTable); // back to frame 0's colours
    EXPECT_EQ(g.Frames[2].Disposal, 1);
}

/// Inserts a Netscape loop extension with Count after the global colour table of a file
/// MakeGif made.
std::vector<uint8_t> WithLoop(std::vector<uint8_t> Gif, int Count) {
    const size_t At = 13 + ((Gif[10] & 0x80) ? size_t(2 << (Gif[10] & 7)) * 3 : 0);
    std::vector<uint8_t> Block = {0x21, 0xFF, 11};
    for (const char c : std::string("NETSCAPE2.0")) Block.push_back(uint8_t(c));
    Block.insert(Block.end(), {3, 1, uint8_t(Count), uint8_t(Count >> 8), 0});
    Gif.insert(Gif.begin() + long(At), Block.begin(), Block.end());
    return Gif;
}

TEST(GifFrames, TheReaderComposesEachFrameAsTheLoadDoes) {
    // Four frames over a 6 x 4 screen: whole, a corner disposed to the background, a
    // transparent patch restored to what was under it, a last corner.
    test::TGifFile File;
    File.ScreenWidth = 6, File.ScreenHeight = 4;
    File.GlobalTable = {MakeRGB(0, 0, 0), MakeRGB(255, 0, 0), MakeRGB(0, 255, 0),
                        MakeRGB(0, 0, 255)};
    test::TGifFrame Whole;
    Whole.Width = 6, Whole.Height = 4, Whole.Indexes.assign(24, 1);
    Whole.Control = true, Whole.Delay = 7;
    test::TGifFrame Corner;
    Corner.Left = 1, Corner.Top = 1, Corner.Width = 2, Corner.Height = 2;
    Corner.Indexes.assign(4, 2), Corner.Control = true, Corner.Disposal = 2, Corner.Delay = 20;
    test::TGifFrame Patch = Corner;
    Patch.Left = 3, Patch.Indexes = {3, 0, 0, 3}, Patch.Transparent = 0, Patch.Disposal = 3;
    test::TGifFrame Last = Corner;
    Last.Left = 4, Last.Top = 2, Last.Disposal = 0, Last.Control = false;
    File.Frames = {Whole, Corner, Patch, Last};
    TDir Dir;
    for (const int Loop : {-1, 0, 4}) {
        SCOPED_TRACE("loop " + std::to_string(Loop));
        const std::vector<uint8_t> Bytes =
            Loop < 0 ? test::MakeGif(File) : WithLoop(test::MakeGif(File), Loop);
        WriteBytes(Dir / "in.gif", Bytes);
        const test::TReadFrames Read = test::ReadAnimation(Dir / "in.gif", fiGIF);
        ASSERT_FALSE(Read.Status.StopFlag) << Read.Status.Reason;
        EXPECT_EQ(Read.Info.Plays, Loop < 0 ? 1 : Loop == 0 ? 0 : Loop + 1);
        ASSERT_EQ(Read.Rgba.size(), 4u);
        EXPECT_EQ(Read.Durations, std::vector<int>({70, 200, 200, 0}));
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE("frame " + std::to_string(k));
            const auto Load = test::LoadGif(Bytes, k);
            ASSERT_FALSE(Load->Status.StopFlag) << Load->Status.Reason;
            EXPECT_EQ(Read.Rgba[size_t(k)], PictureToRGBA(Load->Picture, true));
            // A later frame holds the colours of the frames before it: writers take it as
            // true colour, not at the depth of its own table.
            EXPECT_EQ(Load->Params.ChannelCount, k > 0 ? 3 : 1);
        }
    }
}

} // namespace
} // namespace korvo
