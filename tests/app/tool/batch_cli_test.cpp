// korvo-watermark batch run as a separate process (offscreen Qt): exit codes, what is written,
// the per-picture lines, the layers files, and that the settings folder is only read.
#include "io/image_io.h"
#include "layers/layer_view.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace korvo {
namespace {

using test::TTempFolder;

class BatchCliTest : public ::testing::Test {
protected:
    // Runs the program with Args (each quoted) and no display; returns the exit code.
    int Run(const std::vector<std::string>& Args) {
        std::string Command =
            "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" KORVO_WATERMARK_EXE "' batch";
        for (const std::string& a : Args) Command += " '" + a + "'";
        Command += " --home '" + Home.Path() + "' 2>'" + (Home / "stderr.txt") + "' </dev/null";
        const int Status = std::system(Command.c_str());
        std::ifstream In(Home / "stderr.txt");
        std::stringstream s;
        s << In.rdbuf();
        Err = s.str();
        return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    }
    // The size of a picture file, or 0 x 0 when it cannot be read.
    static std::pair<int, int> SizeOf(const std::string& File) {
        TImageIO IO;
        IO.LoadImageFile(File);
        if (IO.StopFlag()) return {0, 0};
        return {IO.TargetPicture()->Width(), IO.TargetPicture()->Height()};
    }

    TTempFolder Home, In, Out;
    std::string Err;
};

TEST_F(BatchCliTest, BadUsageExitsWithTwo) {
    ASSERT_TRUE(test::WritePicture(In / "a.bmp", 64, 48));
    const std::vector<std::vector<std::string>> Cases = {
        {In / "a.bmp", "--out", Out.Path()},  // no text
        {"--text", "x", "--out", Out.Path()}, // no pictures
        {"--text", "x", "--anchor", "middle", In / "a.bmp"},
        {"--text", "x", "--opacity", "256", In / "a.bmp"},
        {"--text", "x", "--outer-glow", "6,0,0,0", In / "a.bmp"},
        {"--text", "x", "--outer-glow", "1,2,3", In / "a.bmp"},
        {"--text", "x", "--color", "#12345", In / "a.bmp"},
        {"--text", "x", "--format", ".jpeg", In / "a.bmp"},
        {"--text", "x", "--quality", "9", In / "a.bmp"},
        {"--text", "x", "--layers", "l.lyr", In / "a.bmp"},
        {"--text", "x", "--frobnicate", In / "a.bmp"},
        {"--text", "x", In / "a.bmp"}, // no --out and no config.ini naming one
    };
    for (const auto& Args : Cases) {
        SCOPED_TRACE(Args.size() > 2 ? Args[2] : Args[0]);
        EXPECT_EQ(Run(Args), 2) << Err;
        EXPECT_NE(Err.find("usage:"), std::string::npos);
    }
    EXPECT_FALSE(test::Exists(Home / "config.ini"));
}

TEST_F(BatchCliTest, WritesEveryPictureAndNamesTheFailures) {
    ASSERT_TRUE(test::WritePicture(In / "a.bmp", 64, 48));
    ASSERT_TRUE(test::WritePicture(In / "b.PNG", 64, 48)); // the folder filter ignores case
    test::WriteBytes(In / "broken.bmp", "BM not a picture");
    test::WriteBytes(In / "notes.txt", "not listed");
    const std::string Layers = Home / "saved.lyr";
    EXPECT_EQ(Run({"--text",        "Korvo 水印",     "--text",
                   "line two",      "--size",         "8",
                   "--bold",        "--color",        "#ff0000",
                   "--transparent", "--outer-glow",   "1,1,1,16777215",
                   "--inner-glow",  "2,-1,0,#00ff00", "--anchor",
                   "bottom-right",  "--opacity",      "128",
                   "--preview",     In / "a.bmp",     "--save-layers",
                   Layers,          "--format",       ".BMP",
                   "--out",         Out / "new",      In.Path()}),
              1)
        << Err;
    EXPECT_EQ(SizeOf(Out / "new/a.BMP"), std::make_pair(64, 48));
    EXPECT_EQ(SizeOf(Out / "new/b.BMP"), std::make_pair(64, 48));
    EXPECT_FALSE(test::Exists(Out / "new/broken.BMP"));
    EXPECT_FALSE(test::Exists(Out / "new/notes.BMP"));
    EXPECT_EQ(test::HiddenFiles(Out / "new"), 0);
    EXPECT_NE(Err.find("[3/3] " + (In / "broken.bmp")), std::string::npos) << Err;
    EXPECT_NE(Err.find("2 of 3 pictures written"), std::string::npos) << Err;
    EXPECT_NE(Err.find("failed: '" + (In / "broken.bmp") + "': cannot read"), std::string::npos)
        << Err;

    // The saved layers: the preview and the watermark at the bottom right, opacity 128.
    TLayerView View;
    ASSERT_TRUE(View.LoadLayersFile(Layers));
    ASSERT_EQ(View.LayerCount(), 2);
    const TLayer& Mark = View.GetLayer(1);
    EXPECT_EQ(Mark.Opacity, 128);
    EXPECT_EQ(Mark.Left + Mark.EffectiveWidth(), 64);
    EXPECT_EQ(Mark.Top + Mark.EffectiveHeight(), 48);
    EXPECT_EQ(View.GetLayer(0).Picture->Width(), 64);

    // The saved layers applied again, re-anchored: a watermark wider than the picture now
    // sticks out to the right and widens the output. The settings folder stays untouched.
    const int MarkWidth = Mark.EffectiveWidth(), MarkHeight = Mark.EffectiveHeight();
    EXPECT_EQ(Run({"--layers", Layers, "--anchor", "top-left", "--out", Out.Path(), In / "a.bmp"}),
              0)
        << Err;
    EXPECT_EQ(SizeOf(Out / "a.jpg"),
              std::make_pair(std::max(64, MarkWidth), std::max(48, MarkHeight)));
    EXPECT_FALSE(test::Exists(Home / "config.ini"));
    EXPECT_FALSE(test::Exists(Home / "WMtemp.lyr"));
}

TEST_F(BatchCliTest, DefaultsComeFromConfigIni) {
    ASSERT_TRUE(test::WritePicture(In / "a.bmp", 64, 48));
    std::ofstream(Home / "config.ini")
        << "[system]\r\nsavePath=" << Out.Path() << "\r\noutType=.png\r\nquality=abc\r\n";
    EXPECT_EQ(Run({"--text", "x", In / "a.bmp"}), 0) << Err;
    EXPECT_EQ(SizeOf(Out / "a.png"), std::make_pair(64, 48));
    // An input that would be replaced by its own output is skipped.
    EXPECT_EQ(Run({"--text", "x", "--format", ".bmp", "--out", In.Path(), In / "a.bmp"}), 1);
    EXPECT_NE(Err.find("skipped: '" + (In / "a.bmp") + "'"), std::string::npos) << Err;
}

} // namespace
} // namespace korvo
