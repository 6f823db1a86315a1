// korvo-watermark batch run as a separate process (offscreen Qt): exit codes, what is written,
// the per-picture lines, the layers files, and that the settings folder is only read.
#include "batch_cli_fixture.h"
#include "io/image_io.h"
#include "jpeg_coefficients.h"
#include "layers/layer_view.h"
#include "support/file_bytes.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include "app/tool/placement.h"
#include "io/exif/exif_test_util.h"
#include "support/picture_builders.h"
#include "support/test_paths.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace korvo {
namespace {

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
        {"--text", "x", In / "a.bmp"},                 // no --out and no config.ini naming one
        {"--text", "--out", Out.Path(), In / "a.bmp"}, // the text left out
        {"--text", "", "--out", Out.Path(), In / "a.bmp"},
    };
    for (const auto& Args : Cases) {
        SCOPED_TRACE(Args.size() > 2 ? Args[2] : Args[0]);
        EXPECT_EQ(Run(Args), 2) << Err;
        EXPECT_NE(Err.find("usage:"), std::string::npos);
    }
    EXPECT_FALSE(test::Exists(Home / "config.ini"));
}

TEST_F(BatchCliTest, KeepJpegBlocksKeepsTheTablesOfJpegFilesAndNotesTheOthers) {
    ASSERT_TRUE(test::WritePicture(In / "a.jpg", 160, 120));
    ASSERT_TRUE(test::WritePicture(In / "b.png", 160, 120));
    const std::string Report = Home / "report.json";
    EXPECT_EQ(
        Run({"--text", "x", "--anchor", "bottom-right", "--quality", "10", "--keep-jpeg-blocks",
             "--report", Report, "--out", Out.Path(), In / "a.jpg", In / "b.png"}),
        0)
        << Err;
    const test::TCoefficients Source = test::ReadCoefficients(test::ReadFileBytes(In / "a.jpg"));
    const test::TCoefficients Kept = test::ReadCoefficients(test::ReadFileBytes(Out / "a.jpg"));
    ASSERT_EQ(Kept.Components, Source.Components);
    EXPECT_EQ(std::memcmp(Kept.Quant, Source.Quant, sizeof Source.Quant), 0);
    EXPECT_EQ(SizeOf(Out / "b.jpg"), std::make_pair(160, 120));

    // Once per picture, in the progress line and in the report, for the one not kept.
    const std::string Note = "(not kept lossless: not a JPEG file";
    EXPECT_NE(Err.find("a.jpg: written\n"), std::string::npos) << Err;
    EXPECT_NE(Err.find("b.jpg: written " + Note), std::string::npos) << Err;
    EXPECT_NE(Err.find("2 of 2 pictures written to " + Out.Path() + " in "), std::string::npos);
    EXPECT_NE(Err.find(" s, 1 not kept lossless\n"), std::string::npos) << Err;
    std::istringstream Lines(ReadText(Report));
    std::map<std::string, std::string> ByInput;
    for (std::string Line; std::getline(Lines, Line);)
        ByInput[Line.substr(0, Line.find(", \"output\""))] = Line;
    ASSERT_EQ(ByInput.size(), 2u);
    const std::string& a = ByInput["{\"input\": \"" + In / "a.jpg" + "\""];
    const std::string& b = ByInput["{\"input\": \"" + In / "b.png" + "\""];
    EXPECT_EQ(a.find("note"), std::string::npos) << a;
    EXPECT_NE(b.find("\"note\": \"not kept lossless: not a JPEG file"), std::string::npos) << b;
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

// ---- per-picture placement ----------------------------------------------------------------

// The box around the pixels of a picture file that pass Test; Left = -1 when none do.
struct TBox {
    int Left = -1, Top = -1, Right = -1, Bottom = -1, W = 0, H = 0;
};
template <class F> TBox FindBox(const std::string& File, F Test) {
    TImageIO IO;
    IO.LoadImageFile(File);
    TBox b;
    TPicture& p = *IO.TargetPicture();
    if (IO.StopFlag() || p.PixelKind() != pk24RGB) return b;
    b.W = p.Width(), b.H = p.Height();
    for (int y = 0; y < p.Height(); ++y)
        for (int x = 0; x < p.Width(); ++x) {
            if (!Test(test::GetRGB(p, x, y))) continue;
            if (b.Left < 0 || x < b.Left) b.Left = x;
            if (b.Top < 0 || y < b.Top) b.Top = y;
            b.Right = std::max(b.Right, x), b.Bottom = std::max(b.Bottom, y);
        }
    return b;
}
// The test marks are pure blue, a colour none of the test pictures holds.
bool IsMark(TRGBPixel c) {
    return c.b >= 250 && c.r <= 5 && c.g <= 5;
}

TEST_F(BatchCliTest, ATrailingLineBreakOrBlankAddsNoRowsToTheMark) {
    ASSERT_TRUE(test::WritePicture(In / "a.bmp", 200, 100));
    std::vector<TBox> Boxes;
    for (const char* Text : {"Korvo", "Korvo \n", "Korvo\n\n"}) {
        SCOPED_TRACE(Text);
        ASSERT_EQ(Run({"--text", Text, "--color", "#0000ff", "--background", "#0000ff", "--anchor",
                       "top-left", "--format", ".png", "--out", Out.Path(), In / "a.bmp"}),
                  0)
            << Err;
        Boxes.push_back(FindBox(Out / "a.png", IsMark));
        ASSERT_GE(Boxes.back().Left, 0);
        EXPECT_EQ(Boxes.back().Bottom, Boxes[0].Bottom);
        EXPECT_EQ(Boxes.back().Right, Boxes[0].Right);
    }
}

TEST_F(BatchCliTest, TheMarkFollowsEveryPicturesSizeAndOrientation) {
    // A landscape, a portrait and a photograph stored turned (upright 200 x 300).
    ASSERT_TRUE(test::WritePicture(In / "wide.bmp", 400, 300));
    ASSERT_TRUE(test::WritePicture(In / "tall.bmp", 240, 360));
    ASSERT_TRUE(test::WriteTurnedPicture(In / "turned.jpg", 300, 200, 6));
    for (int a = 0; a < AnchorCount; ++a) {
        const TAnchor Anchor = TAnchor(a);
        SCOPED_TRACE(std::string(AnchorName(Anchor)));
        // A solid blue mark, so that its box can be found in the outputs.
        ASSERT_EQ(Run({"--text", "Korvo", "--size", "20", "--color", "#0000ff", "--background",
                       "#0000ff", "--anchor", std::string(AnchorName(Anchor)), "--margin", "3%",
                       "--scale", "25%", "--format", ".png", "--out", Out.Path(), In.Path()}),
                  0)
            << Err;
        for (const auto& [Name, W, H] :
             {std::tuple{"wide", 400, 300}, {"tall", 240, 360}, {"turned", 200, 300}}) {
            SCOPED_TRACE(Name);
            const TBox b = FindBox(Out / (std::string(Name) + ".png"), IsMark);
            ASSERT_EQ(b.W, W); // never enlarged
            ASSERT_EQ(b.H, H);
            ASSERT_GE(b.Left, 0);
            const int Shorter = std::min(W, H), Margin = Shorter * 3 / 100;
            EXPECT_NEAR(b.Right - b.Left + 1, Shorter / 4, 2 + Shorter / 50);
            // The distance from the edges the mark is anchored to, or its centring.
            const auto Check = [&](int Side, int Low, int High, int Size) {
                if (Side == 0) {
                    EXPECT_NEAR(Low, Margin, 2);
                } else if (Side == 1) {
                    EXPECT_NEAR(Low + High, Size - 1, 3);
                } else {
                    EXPECT_NEAR(Size - 1 - High, Margin, 2);
                }
            };
            Check(a % 3, b.Left, b.Right, W);
            Check(a / 3, b.Top, b.Bottom, H);
        }
    }

    // Fixed: the pixel position over the preview, on every picture.
    ASSERT_TRUE(test::WritePicture(In / "small.bmp", 200, 150));
    ASSERT_EQ(Run({"--text", "Korvo", "--color", "#0000ff", "--background", "#0000ff", "--anchor",
                   "bottom-right", "--place", "fixed", "--preview", In / "small.bmp", "--format",
                   ".png", "--out", Out.Path(), In / "small.bmp", In / "wide.bmp"}),
              0)
        << Err;
    const TBox Small = FindBox(Out / "small.png", IsMark), Wide = FindBox(Out / "wide.png", IsMark);
    EXPECT_EQ(Small.Right, 199);
    EXPECT_EQ(Small.Bottom, 149);
    EXPECT_EQ(Wide.Right, 199);
    EXPECT_EQ(Wide.Bottom, 149);
}

TEST_F(BatchCliTest, PictureMarksTurnedMarksAndTiles) {
    // A red logo whose alpha rises from left to right, over white.
    {
        TImageIO IO;
        TPicture& Logo = *IO.TargetPicture();
        Logo.Define(40, 20, pk24RGB);
        Logo.FillAll(RGBToColor(255, 0, 0));
        TPicture& Alpha = *Logo.AlphaPlane();
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 40; ++x) Alpha.RowPointer(y)[x] = uint8_t(x * 255 / 39);
            Alpha.ReleaseMappedRow();
        }
        Alpha.RecheckOpaque();
        IO.SaveImageFile(In / "logo.png");
        ASSERT_FALSE(IO.StopFlag());
        TImageIO White;
        White.TargetPicture()->Define(200, 100, pk24RGB);
        White.TargetPicture()->FillAll(RGBToColor(255, 255, 255));
        White.SaveImageFile(In / "white.bmp");
    }
    ASSERT_EQ(Run({"--logo", In / "logo.png", "--anchor", "top-left", "--format", ".png", "--out",
                   Out.Path(), In / "white.bmp"}),
              0)
        << Err;
    {
        TImageIO IO;
        IO.LoadImageFile(Out / "white.png");
        TPicture& p = *IO.TargetPicture();
        std::set<int> Greens;
        for (int x = 0; x < 40; ++x) Greens.insert(test::GetRGB(p, x, 10).g);
        EXPECT_GT(Greens.size(), 30u) << "soft edges: every alpha step blends";
        EXPECT_EQ(test::GetRGB(p, 0, 10).g, 255);
        EXPECT_LE(test::GetRGB(p, 39, 10).g, 10);
        EXPECT_EQ(test::GetRGB(p, 45, 10).g, 255);
    }

    // Turned by 30 degrees: the box of the mark is the turned box, its corners empty.
    ASSERT_TRUE(test::WritePicture(In / "grey.bmp", 400, 300));
    const std::vector<std::string> Blue = {"--text",   "Korvo",   "--size",       "20",
                                           "--color",  "#0000ff", "--background", "#0000ff",
                                           "--format", ".png",    "--out",        Out.Path()};
    std::vector<std::string> Args = Blue;
    Args.insert(Args.end(), {"--scale", "40%", In / "grey.bmp"});
    ASSERT_EQ(Run(Args), 0) << Err;
    const TBox Flat = FindBox(Out / "grey.png", IsMark);
    Args = Blue;
    Args.insert(Args.end(), {"--scale", "40%", "--angle", "30", In / "grey.bmp"});
    ASSERT_EQ(Run(Args), 0) << Err;
    const TBox Turned = FindBox(Out / "grey.png", IsMark);
    const int w = Flat.Right - Flat.Left + 1, h = Flat.Bottom - Flat.Top + 1;
    EXPECT_NEAR(Turned.Right - Turned.Left + 1, w * 0.866 + h * 0.5, 4);
    EXPECT_NEAR(Turned.Bottom - Turned.Top + 1, w * 0.5 + h * 0.866, 4);
    {
        TImageIO IO;
        IO.LoadImageFile(Out / "grey.png");
        TPicture& p = *IO.TargetPicture();
        EXPECT_FALSE(IsMark(test::GetRGB(p, Turned.Left + 2, Turned.Top + 2)));
        EXPECT_FALSE(IsMark(test::GetRGB(p, Turned.Right - 2, Turned.Bottom - 2)));
        EXPECT_TRUE(IsMark(
            test::GetRGB(p, (Turned.Left + Turned.Right) / 2, (Turned.Top + Turned.Bottom) / 2)));
    }

    // Tiled: every quadrant of the picture carries the mark.
    Args = Blue;
    Args.insert(Args.end(), {"--scale", "20%", "--angle", "-20", "--tile", "5%", In / "grey.bmp"});
    ASSERT_EQ(Run(Args), 0) << Err;
    for (const auto& [x0, y0] : {std::pair{0, 0}, {200, 0}, {0, 150}, {200, 150}}) {
        TImageIO IO;
        IO.LoadImageFile(Out / "grey.png");
        TPicture& p = *IO.TargetPicture();
        int Count = 0;
        for (int y = y0; y < y0 + 150; ++y)
            for (int x = x0; x < x0 + 200; ++x) Count += IsMark(test::GetRGB(p, x, y));
        EXPECT_GT(Count, 200 * 150 / 10) << x0 << "," << y0;
    }
}

// The width of the soft band at the text's edges on a flat ground: along every row, the pixels
// between 20 % and 80 % of the way from the ground to the text's grey, per crossing of the
// half-way level. Text drawn at its size gives about one pixel; an enlarged bitmap many.
double EdgeBandPerCrossing(const std::string& File, int Ground, int Text) {
    TImageIO IO;
    IO.LoadImageFile(File);
    TPicture& p = *IO.TargetPicture();
    const double Low = Ground + 0.2 * (Text - Ground), High = Ground + 0.8 * (Text - Ground);
    const double Half = (Ground + Text) / 2.0;
    int Band = 0, Crossings = 0;
    for (int y = 0; y < p.Height(); ++y) {
        for (int x = 0; x < p.Width(); ++x) {
            const int v = test::GetRGB(p, x, y).g;
            Band += v > Low && v < High;
            if (x > 0) Crossings += (test::GetRGB(p, x - 1, y).g >= Half) != (v >= Half);
        }
    }
    return Crossings ? double(Band) / Crossings : 1e9;
}

TEST_F(BatchCliTest, ScaledTextIsDrawnAtItsSizeWithSharpEdges) {
    {
        TImageIO IO;
        // Large enough that 40 % enlarges the 1:1 drawing about ten times (6.7 px of band
        // before the mark was drawn at its size; about 0.7 now).
        IO.TargetPicture()->Define(2400, 1600, pk24RGB);
        IO.TargetPicture()->FillAll(RGBToColor(60, 60, 90)); // kept in colour by the PNG writer
        IO.SaveImageFile(In / "flat.bmp");
        ASSERT_FALSE(IO.StopFlag());
    }
    for (const char* Scale : {"8%", "40%"}) {
        SCOPED_TRACE(Scale);
        ASSERT_EQ(Run({"--text", "Korvo 2026", "--color", "#ffffff", "--transparent", "--scale",
                       Scale, "--format", ".png", "--out", Out.Path(), In / "flat.bmp"}),
                  0)
            << Err;
        const double Band = EdgeBandPerCrossing(Out / "flat.png", 60, 255);
        RecordProperty(std::string("band") + std::to_string(std::atoi(Scale)),
                       std::to_string(Band));
        EXPECT_LE(Band, 2.0);
        // The letters span most of the mark's share of the shorter edge (its box holds the
        // spacing after the last letter too).
        const TBox b = FindBox(Out / "flat.png", [](TRGBPixel c) { return c.g > 157; });
        const double Share = 1600 * std::atof(Scale) / 100;
        EXPECT_GT(b.Right - b.Left + 1, 0.6 * Share);
        EXPECT_LE(b.Right - b.Left + 1, 1.02 * Share + 2);
    }
}

// ---- nothing lost: name clashes, special files, limits, signals, damaged layers --------------

TEST_F(BatchCliTest, NameClashesGetNumberedNamesAndNoInputIsReplaced) {
    ASSERT_TRUE(test::WritePicture(In / "a.bmp", 64, 48));
    ASSERT_TRUE(test::WritePicture(In / "a.png", 60, 44));
    const std::string Original = ReadText(In / "a.bmp");
    // Stamped into their own folder: a.bmp would replace itself and is skipped; a.png must
    // not take a.bmp's name.
    EXPECT_EQ(Run({"--text", "x", "--format", ".bmp", "--out", In.Path(), In.Path()}), 1) << Err;
    EXPECT_EQ(ReadText(In / "a.bmp"), Original);
    EXPECT_EQ(SizeOf(In / "a (2).bmp"), std::make_pair(60, 44));
    EXPECT_NE(Err.find("renamed: '" + (In / "a.png") + "'"), std::string::npos) << Err;

    // Three inputs and two folders sharing output names: every picture gets a file of its
    // own, the same names on a second run (which replaces its own outputs).
    std::filesystem::create_directory(In / "z");
    ASSERT_TRUE(test::WritePicture(In / "p.PNG", 40, 30)); // sorts before z/p.bmp
    ASSERT_TRUE(test::WritePicture(In / "z/p.bmp", 50, 30));
    for (int Round = 0; Round < 2; ++Round) {
        EXPECT_EQ(Run({"--text", "x", "--out", Out.Path(), In / "p.PNG", In / "z/p.bmp",
                       In / "a.png", In / "a.bmp"}),
                  0)
            << Err;
        EXPECT_NE(Err.find("4 of 4 pictures written"), std::string::npos) << Err;
        EXPECT_NE(Err.find("2 renamed"), std::string::npos) << Err;
        EXPECT_EQ(SizeOf(Out / "a.jpg"), std::make_pair(64, 48));
        EXPECT_EQ(SizeOf(Out / "a (2).jpg"), std::make_pair(60, 44));
        EXPECT_EQ(SizeOf(Out / "p.jpg"), std::make_pair(40, 30));
        EXPECT_EQ(SizeOf(Out / "p (2).jpg"), std::make_pair(50, 30));
        EXPECT_FALSE(test::Exists(Out / "p (3).jpg"));
    }
}

TEST_F(BatchCliTest, SpecialFilesAndBadInputsAreRefusedWithTheirReasons) {
    ASSERT_TRUE(test::WritePicture(In / "good.bmp", 64, 48));
    ASSERT_EQ(::mkfifo((In / "pipe.jpg").c_str(), 0644), 0);
    ASSERT_TRUE(test::WritePicture(In / ".hidden.bmp", 64, 48));
    std::filesystem::create_directory(In / "sub.jpg");
    ASSERT_TRUE(test::WritePicture(In / "sub.jpg/inner.bmp", 64, 48));
    // The folder: the FIFO is refused at once, hidden files and sub-folders are not taken.
    EXPECT_EQ(RunLimited("", {"--text", "x", "--out", Out.Path(), In.Path()}), 1) << Err;
    EXPECT_NE(Err.find("1 of 2 pictures written"), std::string::npos) << Err;
    EXPECT_NE(
        Err.find("failed: '" + (In / "pipe.jpg") + "': cannot read: not a picture file: a FIFO"),
        std::string::npos)
        << Err;
    EXPECT_FALSE(test::Exists(Out / ".hidden.jpg"));

    // Each bad input alone is named with its reason.
    std::filesystem::create_symlink(In / "missing.bmp", In / "dangling.bmp");
    std::filesystem::create_symlink(In / "loop.bmp", In / "loop.bmp");
    test::WriteBytes(In / "empty.png", "");
    // A PNG header claiming 100000 x 100000 pixels and no data.
    test::WriteBytes(In / "huge.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\x01\x86\xa0"
                                                  "\0\x01\x86\xa0\x08\x02\0\0\0",
                                                  29) +
                                          std::string(4, '\0'));
    const struct {
        std::string Input, Reason;
    } Cases[] = {
        {In / "pipe.jpg", "not a picture file: a FIFO"},
        {"/dev/null", "not a picture file: a device"},
        {In / "dangling.bmp", "No such file or directory"},
        {In / "loop.bmp", "Too many levels of symbolic links"},
        {In / "empty.png", "the file is empty"},
        {In / "huge.png", "cannot read: "},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.Input);
        EXPECT_EQ(RunLimited("", {"--text", "x", "--out", Out.Path(), c.Input}), 1);
        EXPECT_NE(Err.find("failed: '" + c.Input + "': cannot read: "), std::string::npos) << Err;
        EXPECT_NE(Err.find(c.Reason), std::string::npos) << Err;
    }
}

TEST_F(BatchCliTest, InputsThatDoNotExistAreNamedAndTheRestIsDone) {
    ASSERT_TRUE(test::WritePicture(In / "a.bmp", 64, 48));
    const std::string Missing = In / "missing.jpg", Gone = In / "gone";
    EXPECT_EQ(Run({"--text", "x", "--out", Out.Path(), Missing, In / "a.bmp", Gone}), 1) << Err;
    EXPECT_NE(Err.find("'" + Missing + "': no such file or directory"), std::string::npos) << Err;
    EXPECT_NE(Err.find("'" + Gone + "': no such file or directory"), std::string::npos) << Err;
    EXPECT_EQ(SizeOf(Out / "a.jpg"), std::make_pair(64, 48));

    EXPECT_EQ(Run({"--text", "x", "--out", Out.Path(), Missing}), 1) << Err;
    EXPECT_NE(Err.find("'" + Missing + "': no such file or directory"), std::string::npos) << Err;
    EXPECT_EQ(Err.find("none of the pictures"), std::string::npos) << Err;
}

TEST_F(BatchCliTest, AFontThatIsNotInstalledIsReportedWithTheFontUsed) {
    ASSERT_TRUE(test::WritePicture(In / "a.bmp", 64, 48));
    const std::string Opening = "warning: the font 'No Such Font Korvo' is not installed; '";
    EXPECT_EQ(
        Run({"--text", "x", "--font", "No Such Font Korvo", "--out", Out.Path(), In / "a.bmp"}), 0)
        << Err;
    const size_t At = Err.find(Opening);
    ASSERT_NE(At, std::string::npos) << Err;
    const size_t Start = At + Opening.size(), End = Err.find("' is used instead", Start);
    ASSERT_NE(End, std::string::npos) << Err;
    // The font used instead is installed: naming it gives no warning.
    const std::string Used = Err.substr(Start, End - Start);
    EXPECT_EQ(Run({"--text", "x", "--font", Used, "--out", Out.Path(), In / "a.bmp"}), 0) << Err;
    EXPECT_EQ(Err.find("warning: the font"), std::string::npos) << Err;
}

TEST_F(BatchCliTest, AFileSizeLimitFailsOnePictureWithItsReason) {
    ASSERT_TRUE(test::WritePicture(In / "big.png", 300, 300));  // a 270 KB BMP
    ASSERT_TRUE(test::WritePicture(In / "small.png", 100, 60)); // an 18 KB BMP
    EXPECT_EQ(
        RunLimited("ulimit -f 100;", {"--text", "x", "--anchor", "top-left", "--format", ".BMP",
                                      "--out", Out.Path(), In / "big.png", In / "small.png"}),
        1)
        << Err;
    EXPECT_NE(Err.find("failed: '" + (In / "big.png") + "': cannot write: file too large"),
              std::string::npos)
        << Err;
    EXPECT_EQ(SizeOf(Out / "small.BMP"), std::make_pair(100, 60)) << Err;
    EXPECT_FALSE(test::Exists(Out / "big.BMP"));
    EXPECT_EQ(test::HiddenFiles(Out.Path()), 0);
}

TEST_F(BatchCliTest, StopSignalsEndAfterThePictureAndKilledRunsAreCleanedUp) {
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(test::WritePicture(In / ("p" + std::to_string(100 + i) + ".bmp"), 600, 400));
    // SIGTERM once the first picture is reported: the run ends after the current picture
    // with its summary, and every output it wrote is whole.
    const pid_t Pid = Start({"--text", "x", "--format", ".PNG", "--out", Out.Path(), In.Path()});
    ASSERT_GT(Pid, 0);
    while (ReadText(Home / "stderr.txt").find("[1/40]") == std::string::npos) {
        ASSERT_EQ(::waitpid(Pid, nullptr, WNOHANG), 0) << "the run ended before the signal";
        std::this_thread::yield();
    }
    ::kill(Pid, SIGTERM);
    int Status = 0;
    ASSERT_EQ(::waitpid(Pid, &Status, 0), Pid);
    Err = ReadText(Home / "stderr.txt");
    ASSERT_TRUE(WIFEXITED(Status)) << Err;
    EXPECT_EQ(WEXITSTATUS(Status), 1);
    EXPECT_NE(Err.find("not tried, stopped"), std::string::npos) << Err;
    EXPECT_EQ(test::HiddenFiles(Out.Path()), 0);
    for (const auto& Entry : std::filesystem::directory_iterator(Out.Path()))
        EXPECT_EQ(SizeOf(Entry.path().string()), std::make_pair(600, 400)) << Entry.path();

    // Partial files left by killed runs of this host go; those of running processes and of
    // other hosts stay. A process that ran and ended stands for a killed run.
    char Host[256] = {};
    ::gethostname(Host, sizeof Host - 1);
    const pid_t Dead = ::fork();
    if (Dead == 0) ::_exit(0);
    ::waitpid(Dead, nullptr, 0);
    const std::string Prefix = ".korvo-part-" + std::string(Host) + "-";
    const std::string Stale = Prefix + std::to_string(Dead) + "-abcdef.PNG";
    const std::string Running = Prefix + std::to_string(::getpid()) + "-abcdef.PNG";
    const std::string Elsewhere = ".korvo-part-otherhost-" + std::to_string(Dead) + "-abcdef.PNG";
    for (const std::string& Name : {Stale, Running, Elsewhere}) test::WriteBytes(Out / Name, "x");
    EXPECT_EQ(Run({"--text", "x", "--format", ".PNG", "--out", Out.Path(), In / "p100.bmp"}), 0)
        << Err;
    EXPECT_FALSE(test::Exists(Out / Stale));
    EXPECT_TRUE(test::Exists(Out / Running));
    EXPECT_TRUE(test::Exists(Out / Elsewhere));
}

TEST_F(BatchCliTest, DamagedLayersFilesFailSmallAndLeaveNoTemporaryFile) {
    ASSERT_TRUE(test::WritePicture(In / "a.bmp", 640, 480));
    const std::string Layers = Home / "good.lyr";
    ASSERT_EQ(Run({"--text", "x", "--anchor", "bottom-right", "--save-layers", Layers, "--out",
                   Out.Path(), In / "a.bmp"}),
              0)
        << Err;
    // Values a flipped byte gives: a position or display size off by millions.
    const struct {
        const char* Name;
        int Left, DisplayWidth, DisplayHeight;
        const char* Reason;
    } Cases[] = {
        {"far.lyr", 1 << 30, 0, 0, "the watermark layers reach too far"},
        {"wide.lyr", 0, 1 << 20, 60, "bad layer size"},
        {"large.lyr", 0, 30000, 30000, "the watermark layers reach too far"},
    };
    // At most 600 MB of address space, so that a run that allocates for the damaged sizes
    // fails. AddressSanitizer reserves terabytes of address space for itself: under it the
    // sizes are checked without the limit.
#if defined(__SANITIZE_ADDRESS__)
    const std::string MemoryLimit;
#else
    const std::string MemoryLimit = "ulimit -v 600000; ";
#endif
    TTempFolder Temp;
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.Name);
        TLayerView View;
        ASSERT_TRUE(View.LoadLayersFile(Layers));
        TLayer& Mark = View.GetLayer(1);
        Mark.Left += c.Left;
        if (c.DisplayWidth)
            Mark.DisplayWidth = c.DisplayWidth, Mark.DisplayHeight = c.DisplayHeight;
        ASSERT_TRUE(View.SaveLayersFile(Home / c.Name));
        EXPECT_EQ(RunLimited(MemoryLimit + "TMPDIR='" + Temp.Path() + "';export TMPDIR;",
                             {"--layers", Home / c.Name, "--out", Out.Path(), In / "a.bmp"}),
                  1);
        EXPECT_NE(Err.find(c.Reason), std::string::npos) << Err;
        EXPECT_TRUE(std::filesystem::is_empty(Temp.Path()));
    }
}

// Every file under Folder (relative name) with a hash of its bytes; hidden files included.
std::map<std::string, size_t> FilesUnder(const std::string& Folder) {
    std::map<std::string, size_t> Files;
    std::error_code Error;
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(Folder, Error)) {
        if (!Entry.is_regular_file()) continue;
        std::ifstream In(Entry.path(), std::ios::binary);
        std::stringstream Bytes;
        Bytes << In.rdbuf();
        Files[std::filesystem::relative(Entry.path(), Folder).string()] =
            std::hash<std::string>()(Bytes.str());
    }
    return Files;
}

TEST_F(BatchCliTest, JobsShardsAndListsWriteWhatOneRunWrites) {
    // Twelve pictures in sub-folders, two of them with the same name; a hidden folder and
    // the output folder inside the input folder are skipped.
    std::vector<std::string> Names;
    for (int i = 0; i < 10; ++i)
        Names.push_back((i % 2 ? "a/" : "b/c/") + std::to_string(i) + ".bmp");
    Names.insert(Names.end(), {"a/x.bmp", "b/c/x.bmp"});
    for (size_t i = 0; i < Names.size(); ++i) {
        std::filesystem::create_directories(std::filesystem::path(In / Names[i]).parent_path());
        ASSERT_TRUE(test::WritePicture(In / Names[i], 40 + int(i), 30 + 2 * int(i)));
    }
    std::filesystem::create_directories(In / ".hidden");
    ASSERT_TRUE(test::WritePicture(In / ".hidden/h.bmp", 20, 20));
    const std::string Inside = In / "out";
    // The text of the recipes: a blank and Chinese, which a shell line must not split.
    const std::string Text = "Korvo 水印";
    const auto Batch = [&](const std::string& To, std::vector<std::string> More) {
        More.insert(More.begin(), {"--text", Text, "--recursive", "--out", To});
        More.push_back(In.Path());
        return Run(More);
    };
    ASSERT_EQ(Batch(Out / "one", {"--jobs", "1"}), 0) << Err;
    const auto One = FilesUnder(Out / "one");
    ASSERT_EQ(One.size(), Names.size());
    EXPECT_TRUE(One.count("a/x.jpg") && One.count("b/c/x.jpg"));
    // Two workers write the same bytes; a second run into the output folder inside the
    // input folder does not take the first run's outputs as inputs.
    for (int Runs = 0; Runs < 2; ++Runs) ASSERT_EQ(Batch(Inside, {"--jobs", "2"}), 0) << Err;
    EXPECT_EQ(FilesUnder(Inside), One);
    std::filesystem::remove_all(Inside);

    // Three shards, as GNU parallel runs them with the recipe of docs/scale.md, each appending
    // to one report: disjoint, together every picture, the same names and bytes as one run.
    const std::string Report = Out / "report.jsonl";
    const std::string Command =
        "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM parallel -j2 -q '" KORVO_WATERMARK_EXE
        "' batch --text '" +
        Text + "' --recursive --shard {}/3 --report '" + Report + "' --out '" + (Out / "shards") +
        "' --home '" + Home.Path() + "' '" + In.Path() + "' ::: 1 2 3 2>/dev/null";
    if (std::system("command -v parallel >/dev/null") == 0) {
        ASSERT_EQ(std::system(Command.c_str()), 0);
    } else {
        for (const char* K : {"1/3", "2/3", "3/3"})
            ASSERT_EQ(Batch(Out / "shards", {"--shard", K, "--report", Report}), 0) << Err;
    }
    EXPECT_EQ(FilesUnder(Out / "shards"), One);
    std::istringstream Lines(ReadText(Report));
    std::multiset<std::string> Reported;
    for (std::string Line; std::getline(Lines, Line);) {
        EXPECT_NE(Line.find("\"status\": \"written\""), std::string::npos) << Line;
        Reported.insert(Line.substr(0, Line.find(',')));
    }
    EXPECT_EQ(Reported.size(), Names.size());
    EXPECT_EQ(std::set<std::string>(Reported.begin(), Reported.end()).size(), Names.size());

    // The split depends on the paths only: a list in another order, NUL-separated on
    // standard input, gives shard 2 the same pictures; an empty shard exits 0.
    std::string List;
    for (auto Name = Names.rbegin(); Name != Names.rend(); ++Name) List += In / *Name + '\0';
    test::WriteBytes(Home / "list", List);
    const std::string FromList = "--from - --null --shard 2/3 --text '" + Text + "' --out '" +
                                 (Out / "list") + "' <'" + (Home / "list") + "'";
    ASSERT_EQ(
        std::system(("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" KORVO_WATERMARK_EXE
                     "' batch --home '" +
                     Home.Path() + "' " + FromList + " 2>/dev/null")
                        .c_str()),
        0);
    const auto Shard2 = [&] {
        std::set<size_t> Sizes; // the pictures differ in size
        for (const auto& [Name, Bytes] : FilesUnder(Out / "list")) Sizes.insert(Bytes);
        return Sizes;
    }();
    std::set<size_t> InShards;
    for (const auto& [Name, Bytes] : One) InShards.insert(Bytes);
    for (const size_t Bytes : Shard2) EXPECT_TRUE(InShards.count(Bytes));
    EXPECT_FALSE(Shard2.empty());
    EXPECT_LT(Shard2.size(), One.size());
    EXPECT_EQ(Run({"--text", "x", "--shard", "7/9", "--out", Out / "empty", In / "a/1.bmp"}), 0)
        << Err;
}

TEST_F(BatchCliTest, TextTokensTakeEachPicturesValuesInEveryShard) {
    // The same picture under a short and a long name: the marks differ in width.
    ASSERT_TRUE(test::WritePicture(In / "a.bmp", 400, 100));
    ASSERT_TRUE(test::WritePicture(In / "a_much_longer_name.bmp", 400, 100));
    const std::vector<std::string> Blue = {"--color",  "#0000ff",  "--background", "#0000ff",
                                           "--anchor", "top-left", "--format",     ".png"};
    std::vector<std::string> Args = {"--text", "{文件名}", "--out", Out / "names", In.Path()};
    Args.insert(Args.begin(), Blue.begin(), Blue.end());
    ASSERT_EQ(Run(Args), 0) << Err;
    const TBox Short = FindBox(Out / "names/a.png", IsMark),
               Long = FindBox(Out / "names/a_much_longer_name.png", IsMark);
    ASSERT_GE(Short.Left, 0);
    EXPECT_GT(Long.Right - Long.Left, 3 * (Short.Right - Short.Left));

    // {序号} counts the whole list sorted by path: each shard writes what one run writes.
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(test::WritePicture(In / ("n" + std::to_string(i) + ".bmp"), 120, 60));
    const auto Numbered = [&](const std::string& To, std::vector<std::string> More) {
        More.insert(More.end(), {"--text", "No.{序号:3} {n}", "--out", To, In.Path()});
        return Run(More);
    };
    ASSERT_EQ(Numbered(Out / "one", {}), 0) << Err;
    for (const char* K : {"1/3", "2/3", "3/3"})
        ASSERT_EQ(Numbered(Out / "shards", {"--shard", K}), 0) << Err;
    const auto One = FilesUnder(Out / "one");
    EXPECT_EQ(One.size(), 8u);
    EXPECT_EQ(FilesUnder(Out / "shards"), One);
    std::set<size_t> Distinct;
    for (const auto& [Name, Hash] : One) Distinct.insert(Hash);
    EXPECT_EQ(Distinct.size(), One.size()); // every picture got its own number

    // Tokens are laid out per picture, never at a fixed pixel position.
    Args.insert(Args.end(), {"--place", "fixed"});
    EXPECT_EQ(Run(Args), 1);
    EXPECT_NE(Err.find("--place relative"), std::string::npos) << Err;
}

TEST_F(BatchCliTest, ResizedOutputsCarryTheMarkLaidOutOnTheirNewSize) {
    ASSERT_TRUE(test::WritePicture(In / "big.bmp", 2000, 1000));
    ASSERT_TRUE(test::WritePicture(In / "tall.bmp", 600, 1500));
    ASSERT_TRUE(test::WritePicture(In / "small.bmp", 300, 200)); // never enlarged
    ASSERT_EQ(Run({"--text", "Korvo", "--color", "#0000ff", "--background", "#0000ff", "--anchor",
                   "bottom-right", "--margin", "5%", "--scale", "20%", "--resize", "1024",
                   "--format", ".png", "--out", Out.Path(), In.Path()}),
              0)
        << Err;
    for (const auto& [Name, W, H] :
         {std::tuple{"big", 1024, 512}, {"tall", 410, 1024}, {"small", 300, 200}}) {
        SCOPED_TRACE(Name);
        const TBox b = FindBox(Out / (std::string(Name) + ".png"), IsMark);
        ASSERT_EQ(b.W, W);
        ASSERT_EQ(b.H, H);
        const int Shorter = std::min(W, H);
        EXPECT_NEAR(b.Right - b.Left + 1, Shorter / 5, 2 + Shorter / 50);
        EXPECT_NEAR(W - 1 - b.Right, Shorter / 20, 2);
        EXPECT_NEAR(H - 1 - b.Bottom, Shorter / 20, 2);
    }
    // The size box of config.ini, as the window's format dialog writes it.
    test::WriteBytes(Home / "config.ini", "[output]\r\nresize=200x100\r\n");
    ASSERT_EQ(Run({"--text", "K", "--format", ".png", "--out", Out / "ini", In / "big.bmp"}), 0)
        << Err;
    EXPECT_EQ(SizeOf(Out / "ini/big.png"), std::make_pair(200, 100));
}

// A worker's picture takes nothing from the one it did before: a grey PNG written after a GIF
// (whose background colour goes on to a file made from it), a photograph written as GIF after
// a transparent picture (which made its GIF transparent), are written as they are alone.
TEST_F(BatchCliTest, APictureTakesNothingFromThePictureBeforeIt) {
    const auto Data = test::TestDataDir();
    if (!Data) GTEST_SKIP() << "needs the test pictures";
    const struct {
        const char *Before, *Picture, *Format;
    } Cases[] = {
        {"gif/gd-gif-conformance-valid-anim_3frame_rgb.gif", "png/ipng-pngsuite-basn0g08.png",
         ".png"},
        {"png/ipng-pngsuite-basn6a08.png", "jpeg/ljt-testorig.jpg", ".gif"},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.Picture);
        const std::string Name = std::filesystem::path(c.Picture).filename();
        std::filesystem::remove_all(In.Path());
        std::filesystem::create_directories(In / "alone");
        std::filesystem::copy_file(
            *Data + "/" + c.Before,
            In / ("a" + std::filesystem::path(c.Before).extension().string()));
        for (const std::string& To : {In / ("b_" + Name), In / ("alone/b_" + Name)})
            std::filesystem::copy_file(*Data + "/" + c.Picture, To);
        std::filesystem::remove_all(Out.Path());
        ASSERT_EQ(Run({"--text", "x", "--jobs", "1", "--format", c.Format, "--out", Out / "both",
                       In.Path()}),
                  0)
            << Err;
        ASSERT_EQ(Run({"--text", "x", "--format", c.Format, "--out", Out / "alone",
                       In / ("alone/b_" + Name)}),
                  0)
            << Err;
        const std::string Output = "b_" + std::filesystem::path(Name).stem().string() + c.Format;
        EXPECT_EQ(test::ReadFileBytes(Out / ("both/" + Output)),
                  test::ReadFileBytes(Out / ("alone/" + Output)));
    }
}

TEST_F(BatchCliTest, MetadataChoicesKeepOrDropThePositionOrAllButTheProfile) {
    const auto Data = test::TestDataDir();
    if (!Data || !test::HaveExiftool()) GTEST_SKIP() << "needs the test pictures and exiftool";
    // A photograph with a colour profile, camera fields, a GPS position and XMP's GPS.
    TImageIO IO;
    IO.LoadImageFile(*Data + "/jpeg/pil-flower2.jpg");
    ASSERT_FALSE(IO.StopFlag());
    TIOParams& p = IO.FileParams;
    ASSERT_FALSE(p.IccProfile.empty());
    // The camera metadata is made here: the fields, not a block carried from the file read.
    p.ExifBlock.clear();
    p.ExifPresent = 1;
    p.ExifMake = "Korvo";
    p.ExifModel = "K1";
    p.GpsVersionID = "2.2.0.0";
    p.GpsLatitudeRef = "N";
    p.GpsLatitude[0] = 51;
    p.GpsAltitudeRef = "0";
    p.GpsAltitude = 20;
    p.XmpPacket = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/"
                  "1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' xmlns:exif='http://"
                  "ns.adobe.com/exif/1.0/' exif:GPSLatitude='51,30.0N' exif:ExposureTime="
                  "'1/100'/></rdf:RDF></x:xmpmeta>";
    IO.SaveImageFile(In / "photo.jpg");
    ASSERT_FALSE(IO.StopFlag());

    const struct {
        const char* Choice;
        bool Camera, Gps;
    } Cases[] = {{"keep", true, true}, {"no-gps", true, false}, {"none", false, false}};
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.Choice);
        ASSERT_EQ(
            Run({"--text", "K", "--metadata", c.Choice, "--out", Out / c.Choice, In / "photo.jpg"}),
            0)
            << Err;
        auto Tags = test::Exiftool(Out / (std::string(c.Choice) + "/photo.jpg"));
        EXPECT_EQ(Tags.count("Make"), c.Camera);
        EXPECT_EQ(Tags.count("ExposureTime"), c.Camera); // from the XMP
        EXPECT_EQ(Tags.count("GPSLatitude"), c.Gps);
        EXPECT_EQ(Tags.count("GPSAltitude"), c.Gps);
        EXPECT_EQ(Tags.count("GPSVersionID"), c.Gps);
        EXPECT_EQ(Tags["ProfileDescription"], "sRGB IEC61966-2.1"); // always kept
    }
}

TEST_F(BatchCliTest, TemplatesGiveTheOutputsOfTheFullCommandLine) {
    ASSERT_TRUE(test::WritePicture(In / "p.bmp", 300, 200));
    ASSERT_TRUE(test::WritePicture(In / "logo.bmp", 20, 10));
    const std::vector<std::string> Full = {
        "--text",       "Korvo {n}", "--text",  "第二行",       "--size",        "14",
        "--bold",       "--color",   "#ff0000", "--outer-glow", "2,1,1,#00ff00", "--anchor",
        "bottom-right", "--margin",  "3%",      "--scale",      "40%",           "--angle",
        "10",           "--opacity", "200",     "--logo",       In / "logo.bmp", "--resize",
        "200",          "--format",  ".png"};
    const auto Batch = [&](std::vector<std::string> Args, const std::string& To) {
        Args.insert(Args.end(), {"--out", Out / To, In / "p.bmp"});
        return Run(Args);
    };
    std::vector<std::string> Saving = Full;
    Saving.insert(Saving.end(), {"--save-template", "我的 模板"});
    ASSERT_EQ(Batch(Saving, "full"), 0) << Err;
    // The picture mark is copied: the template works once the original is gone.
    std::filesystem::remove(In / "logo.bmp");
    ASSERT_EQ(Batch({"--template", "我的 模板"}, "template"), 0) << Err;
    EXPECT_EQ(ReadText(Out / "full/p.png"), ReadText(Out / "template/p.png"));
    EXPECT_FALSE(ReadText(Out / "full/p.png").empty());

    // The template overrides config.ini: saved where no glow is on, it keeps the mark
    // without one where config.ini turns the glow on.
    ASSERT_EQ(Batch({"--text", "K", "--anchor", "top-left", "--format", ".png", "--save-template",
                     "plain"},
                    "plain"),
              0)
        << Err;
    EXPECT_NE(ReadText(Home / "templates/plain.ini").find("outer-glow=none"), std::string::npos);
    test::WriteBytes(Home / "config.ini", "[effect]\r\nshadow=1\r\n");
    ASSERT_EQ(Batch({"--template", "plain"}, "plain2"), 0) << Err;
    EXPECT_EQ(ReadText(Out / "plain/p.png"), ReadText(Out / "plain2/p.png"));
    // The command line overrides the template.
    ASSERT_EQ(Batch({"--template", "我的 模板", "--format", ".bmp", "--resize", "100"}, "over"), 0)
        << Err;
    EXPECT_EQ(SizeOf(Out / "over/p.bmp"), std::make_pair(100, 67));

    // Names that would leave the folder or hide in it are refused; a missing one is named.
    EXPECT_EQ(Batch({"--text", "x", "--save-template", "../x"}, "bad"), 2);
    EXPECT_NE(Err.find("template name"), std::string::npos) << Err;
    EXPECT_EQ(Batch({"--template", "missing"}, "bad"), 1);
    EXPECT_NE(Err.find("no template 'missing'"), std::string::npos) << Err;
}

TEST_F(BatchCliTest, KilledRunsResumeWithSkipExisting) {
    for (int i = 0; i < 24; ++i)
        ASSERT_TRUE(
            test::WritePicture(In / ("p" + std::to_string(100 + i) + ".bmp"), 500, 300 + i));
    const std::vector<std::string> Args = {"--text",          "x",        "--jobs", "2",
                                           "--skip-existing", "--format", ".PNG",   "--out",
                                           Out.Path(),        In.Path()};
    // SIGKILL at several points; each rerun skips what is there and goes on.
    for (const char* Mark : {"[1/24]", "[9/24]", "[17/24]"}) {
        const pid_t Pid = Start(Args);
        ASSERT_GT(Pid, 0);
        int Status = 0;
        while (ReadText(Home / "stderr.txt").find(Mark) == std::string::npos &&
               ::waitpid(Pid, &Status, WNOHANG) == 0)
            std::this_thread::yield();
        ::kill(Pid, SIGKILL);
        ::waitpid(Pid, &Status, 0);
    }
    EXPECT_EQ(Run(Args), 0) << Err;
    EXPECT_NE(Err.find("already there"), std::string::npos) << Err;
    EXPECT_EQ(test::HiddenFiles(Out.Path()), 0);
    int Outputs = 0;
    for (const auto& Entry : std::filesystem::directory_iterator(Out.Path())) {
        const int i = std::stoi(Entry.path().stem().string().substr(1)) - 100;
        EXPECT_EQ(SizeOf(Entry.path().string()), std::make_pair(500, 300 + i)) << Entry.path();
        ++Outputs;
    }
    EXPECT_EQ(Outputs, 24);
    // Everything is there: a rerun writes nothing and exits 0.
    EXPECT_EQ(Run(Args), 0) << Err;
    EXPECT_NE(Err.find("24 already there"), std::string::npos) << Err;
}

// batch --invisible hides the ID in every output, alone or under a visible mark, and keeps no
// JPEG blocks; detect reads it back as one JSON line a file with the same key only, and exits
// 1 when a file cannot be read.
TEST_F(BatchCliTest, InvisibleMarksAreReadBackByDetect) {
    ASSERT_TRUE(test::WritePicture(In / "a.jpg", 640, 480));
    ASSERT_TRUE(test::WritePicture(In / "logo.png", 200, 120));
    EXPECT_EQ(Run({"--invisible", "42", "--out", Out / "alone", In / "a.jpg"}), 0) << Err;
    EXPECT_EQ(Run({"--logo", In / "logo.png", "--invisible", "4294967295", "--invisible-key", "k",
                   "--keep-jpeg-blocks", "--out", Out / "under", In / "a.jpg"}),
              0)
        << Err;
    EXPECT_NE(Err.find("(not kept lossless: the invisible mark changes every block)"),
              std::string::npos)
        << Err;
    const auto Detect = [&](const std::string& Args, std::string& Lines) {
        const std::string Command = "'" KORVO_WATERMARK_EXE "' detect " + Args + " 2>/dev/null";
        FILE* Pipe = ::popen(Command.c_str(), "r");
        char Buffer[4096];
        Lines.clear();
        for (size_t n; Pipe && (n = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;)
            Lines.append(Buffer, n);
        const int Status = Pipe ? ::pclose(Pipe) : -1;
        return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    };
    const std::string Alone = Out / "alone/a.jpg", Under = Out / "under/a.jpg";
    std::string Lines;
    EXPECT_EQ(Detect("'" + Alone + "' '" + Under + "' '" + In / "a.jpg" + "'", Lines), 0);
    // One line a file, in order; the mark made with another key is not there for this one.
    const std::string Found = "{\"file\": \"" + Alone + "\", \"found\": true, \"id\": 42, ";
    const std::string NotFound = "\", \"found\": false, \"id\": null, \"confidence\": 0.000}\n";
    ASSERT_EQ(Lines.find(Found), 0u) << Lines;
    EXPECT_NE(Lines.find("}\n{\"file\": \"" + Under + NotFound + "{\"file\": \"" + In / "a.jpg" +
                         NotFound),
              std::string::npos)
        << Lines;
    EXPECT_EQ(Detect("--invisible-key=k '" + Under + "' '" + In / "none.jpg" + "'", Lines), 1);
    EXPECT_EQ(Lines.find("{\"file\": \"" + Under + "\", \"found\": true, \"id\": 4294967295, "), 0u)
        << Lines;
    EXPECT_NE(Lines.find("\"found\": false, \"id\": null, \"confidence\": 0.000, \"error\": "),
              std::string::npos)
        << Lines;
    EXPECT_EQ(Detect("--invisible-key", Lines), 2);
    EXPECT_EQ(Detect("", Lines), 2);
}

} // namespace
} // namespace korvo
