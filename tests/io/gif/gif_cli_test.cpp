// korvo-watermark convert and info on an animated GIF, run as a separate process: --frame N
// picks the frame, info reports the frame count.
#include "gif_test_util.h"
#include "io/image_io.h"
#include "io/rgba_dump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace korvo {
namespace {

namespace fs = std::filesystem;

// Runs the built executable through the shell in a fresh directory made by mkdtemp.
TEST(GifCli, FrameOptionPicksTheFrameAndInfoCountsThem) {
    std::string Template = (fs::temp_directory_path() / "korvo-gif-cli-XXXXXX").string();
    ASSERT_NE(::mkdtemp(Template.data()), nullptr);
    const fs::path Dir = Template;
    // Both stdout and stderr go to out.txt, which each call overwrites. The result is the exit
    // code, or -1 when the process did not exit normally. KORVO_WATERMARK_EXE is a string literal
    // joined to the quotes at compile time.
    auto Run = [&](const std::string& Args) {
        const std::string Command =
            "'" KORVO_WATERMARK_EXE "' " + Args + " >'" + (Dir / "out.txt").string() + "' 2>&1";
        const int Status = std::system(Command.c_str());
        return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    };

    // Three 2 x 2 frames, each one colour: frame k is colour k + 1 of the table.
    test::TGifFile File;
    // The table has four entries and the frames use indexes 1 to 3. So frame k should come out as
    // GlobalTable[k + 1].
    File.ScreenWidth = File.ScreenHeight = 2;
    File.GlobalTable = {MakeRGB(0, 0, 0), MakeRGB(255, 0, 0), MakeRGB(0, 255, 0),
                        MakeRGB(0, 0, 255)};
    for (uint8_t k = 1; k <= 3; ++k) {
        test::TGifFrame f;
        f.Width = f.Height = 2;
        f.Indexes.assign(4, k);
        File.Frames.push_back(f);
    }
    const std::vector<uint8_t> Bytes = test::MakeGif(File);
    const std::string Gif = (Dir / "anim.gif").string();
    std::ofstream(Gif, std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));

    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const std::string Png = (Dir / ("f" + std::to_string(k) + ".png")).string();
        ASSERT_EQ(Run("convert '" + Gif + "' '" + Png + "' --frame " + std::to_string(k)), 0);
        TImageIO IO;
        IO.LoadImageFile(Png);
        ASSERT_EQ(IO.ResultText(), "ok");
        // Every pixel of a frame has one colour, so (1, 1) stands for the whole frame.
        EXPECT_EQ(IO.TargetPicture()->PixelAsRGB(1, 1), File.GlobalTable[size_t(k) + 1]);

        ASSERT_EQ(Run("info '" + Gif + "' --frame " + std::to_string(k)), 0);
        std::stringstream Out;
        Out << std::ifstream(Dir / "out.txt").rdbuf();
        // The frame count is looked for as text in the output, and it must read 3 whichever frame
        // is chosen.
        EXPECT_NE(Out.str().find("\"FrameCount\": 3"), std::string::npos) << Out.str();
    }
    // The error_code overload keeps cleanup from throwing.
    std::error_code Ignored;
    fs::remove_all(Dir, Ignored);
}

} // namespace
} // namespace korvo
