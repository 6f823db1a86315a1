// The main window's commands, driven headless through the platform doubles: start-up with
// its first start and recovery, generate and font commands, placement and opacity, Delete,
// the batch run with its stop and its errors, and the output format dialog.
#include "app/tool/watermark_tool.h"
#include "image/invisible/invisible_mark.h"

#include "jpeg_coefficients.h"
#include "support/animation_files.h"
#include "support/file_bytes.h"
#include "temp_folder.h"
#include "tool_doubles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>

namespace korvo {
namespace {

using test::TTempFolder;

class WatermarkToolTest : public ::testing::Test {
protected:
    WatermarkToolTest() : Tool(D.Platform(), Home.Path()) {}

    std::string Ini(const char* Section, const char* Key) {
        return TSettingsFile(Home.Path()).ReadSetting(Section, Key);
    }
    // The mark at the fixed pixel position over the preview, the layers as layers.
    void UseFixedPlacement() {
        TPlacement p = Tool.Placement();
        p.Mode = pmFixed;
        Tool.SetPlacement(p);
    }
    // A started tool with a watermark of Text on the preview, laid out per picture or fixed.
    void StartWithWatermark(const std::string& Text = "AB", bool Fixed = false) {
        ASSERT_TRUE(Tool.StartUp());
        if (Fixed) UseFixedPlacement();
        Tool.WatermarkText = Text;
        Tool.GenerateWatermark();
        D.Messages.Shown.clear();
    }
    // Adds a file list entry; pictures are written as 100 x 80 BMP files unless Bytes given.
    void AddEntry(const std::string& Name, bool Ticked, const char* Bytes = nullptr,
                  bool Folder = false) {
        const std::string Path = Pictures / Name;
        if (Folder)
            std::filesystem::create_directory(Path);
        else if (Bytes)
            test::WriteBytes(Path, Bytes);
        else
            ASSERT_TRUE(test::WritePicture(Path, 100, 80));
        D.Files.Entries.push_back({Path, Folder, Ticked});
    }
    // The run is over; its progress dialog stays with the summary.
    void ExpectIdle() {
        EXPECT_FALSE(Tool.Running());
        EXPECT_TRUE(Tool.RunEnabled());
        EXPECT_FALSE(Tool.StopEnabled());
        EXPECT_EQ(D.Progress.IsOpen, D.Progress.Opened > 0);
        EXPECT_EQ(D.Progress.Summary.empty(), D.Progress.Opened == 0);
        EXPECT_FALSE(D.Progress.StopCommand);
    }

    TTempFolder Home, Pictures, Out;
    test::TToolDoubles D;
    TWatermarkTool Tool;
};

TEST_F(WatermarkToolTest, FirstStartWritesDefaultsAndShowsAboutOnce) {
    ASSERT_TRUE(Tool.StartUp());
    EXPECT_TRUE(D.Messages.Shown.empty());
    EXPECT_EQ(D.Dialogs.AboutShown, 1);
    EXPECT_EQ(Ini("system", "runtimes"), "-1");
    EXPECT_EQ(Tool.LayerView1().Picture().Width(), 250); // the built-in start picture
    EXPECT_EQ(Tool.LayerView1().Picture().Height(), 187);
    EXPECT_TRUE(test::Exists(Home / "perview.bmp"));
    EXPECT_EQ(Tool.StatusText(), std::string("输出路径: ") + Tool.Settings.OutputFolder);
    EXPECT_FALSE(Tool.CloseRequested());

    test::TToolDoubles D2;
    TWatermarkTool Again(D2.Platform(), Home.Path());
    ASSERT_TRUE(Again.StartUp());
    EXPECT_EQ(D2.Dialogs.AboutShown, 0);
    EXPECT_TRUE(D2.Messages.Shown.empty());
}

TEST_F(WatermarkToolTest, DamagedSettingsAreRecoveredAndCloseTheWindow) {
    ASSERT_TRUE(WriteDefaultSettings(TSettingsFile(Home.Path())));
    TSettingsFile(Home.Path()).WriteSetting("system", "quality", "abc");
    EXPECT_FALSE(Tool.StartUp());
    EXPECT_TRUE(Tool.CloseRequested());
    EXPECT_EQ(D.Messages.Of("error"), std::vector<std::string>{SettingsDamagedMessage});
    EXPECT_EQ(Ini("system", "quality"), "100");
}

// The mark of the last session comes back at the next start: its font from [font], its text
// and opacity from [mark], the rest from the settings it always had.
TEST_F(WatermarkToolTest, TheLastMarkAndFontComeBackAtTheNextStart) {
    TSettingsFile File(Home.Path());
    ASSERT_TRUE(WriteDefaultSettings(File));
    File.WriteSetting("font", "fSize", "72");
    File.WriteSetting("font", "fname", "宋体");
    File.WriteIntSetting("font", "fcolor", int32_t(RGBToColor(255, 215, 0)));
    File.WriteSetting("font", "bold", "1");
    File.WriteSetting("mark", "text", "第一行\\n  第二行\\u{20}");
    File.WriteSetting("mark", "opacity", "128");
    File.WriteSetting("system", "showInfo", "0");
    File.WriteSetting("system", "runtimes", "-1");
    ASSERT_TRUE(Tool.StartUp());
    EXPECT_FALSE(Tool.TipsExpanded());
    EXPECT_TRUE(D.Messages.Shown.empty()); // made again without a question
    EXPECT_EQ(Tool.WatermarkText, "第一行\n  第二行 ");
    EXPECT_EQ(Tool.MarkText(), "第一行\n  第二行");
    ASSERT_EQ(Tool.LayerView1().LayerCount(), 2);
    EXPECT_EQ(Tool.LayerView1().GetLayer(1).Opacity, 128);
    EXPECT_EQ(Tool.TrackBarPosition(), 128);
    EXPECT_EQ(D.Text.Fonts.back().Name, "宋体");
    EXPECT_EQ(D.Text.Fonts.back().Size, 72);
    EXPECT_EQ(D.Text.Fonts.back().Color, RGBToColor(255, 215, 0));
    EXPECT_TRUE(D.Text.Fonts.back().Bold);
    EXPECT_FALSE(Tool.CanUndo()); // the start is no step

    Tool.FontCommand(); // cancelled: nothing changes, nothing is written
    ASSERT_EQ(D.Dialogs.FontPresets.size(), 1u);
    EXPECT_EQ(D.Dialogs.FontPresets[0].Name, "宋体");
    EXPECT_EQ(D.Dialogs.FontPresets[0].Size, 72);
    EXPECT_FALSE(Tool.CanUndo());

    TFontSpec Chosen;
    Chosen.Name = "DejaVu Serif";
    Chosen.Size = 14;
    Chosen.Italic = true;
    Chosen.Color = RGBToColor(0, 0, 255);
    D.Dialogs.Font = Chosen;
    const size_t Drawn = D.Text.Fonts.size();
    Tool.FontCommand(); // the mark follows at once
    EXPECT_GT(D.Text.Fonts.size(), Drawn);
    EXPECT_EQ(D.Text.Fonts.back().Name, "DejaVu Serif");
    EXPECT_EQ(Ini("font", "fSize"), "14");
    EXPECT_EQ(Ini("font", "fname"), "DejaVu Serif");
    EXPECT_EQ(Ini("font", "fcolor"), "16711680");
    EXPECT_EQ(Ini("font", "bold"), "0");
    EXPECT_EQ(Ini("font", "italic"), "1");

    // Closing writes the close-time group, the mark with it; the next start has it all.
    Tool.Settings.OuterRange = 4;
    Tool.SetWatermarkText("水印 \U0001F600");
    Tool.ToggleTips();
    EXPECT_EQ(Ini("system", "showInfo"), "1");
    Tool.Close();
    EXPECT_EQ(Ini("effect", "srange"), "4");
    EXPECT_EQ(Ini("mark", "text"), "水印 \\u{1F600}");
    test::TToolDoubles D2;
    TWatermarkTool Again(D2.Platform(), Home.Path());
    ASSERT_TRUE(Again.StartUp());
    EXPECT_EQ(Again.WatermarkText, "水印 \U0001F600");
    EXPECT_EQ(Again.WatermarkFont.Name, "DejaVu Serif");
    EXPECT_TRUE(Again.WatermarkFont.Italic);
    EXPECT_EQ(Again.TrackBarPosition(), 128);
    EXPECT_EQ(Again.Placement(), Tool.Placement());
}

TEST_F(WatermarkToolTest, GenerateDeletesTheLayersFileAndStacksLayers) {
    ASSERT_TRUE(Tool.StartUp());
    UseFixedPlacement();
    TLayerView& View = Tool.LayerView1();

    Tool.GenerateWatermark(); // empty text
    EXPECT_EQ(D.Messages.Of("warn"), std::vector<std::string>{"请设定水印文本内容!"});
    EXPECT_EQ(View.LayerCount(), 1);

    test::WriteBytes(Home / "WMtemp.lyr", "old");
    Tool.WatermarkText = "  AB\nCDEF\n";
    Tool.GenerateWatermark();
    EXPECT_TRUE(D.Messages.Of("ask").empty()); // nothing is lost, nothing is asked
    EXPECT_FALSE(test::Exists(Home / "WMtemp.lyr"));
    EXPECT_EQ(Tool.WatermarkText, "AB\nCDEF");
    ASSERT_EQ(View.LayerCount(), 2);
    EXPECT_EQ(View.CurrentLayerIndex(), 1);
    EXPECT_EQ(View.CurrentLayer().Left, 0);
    EXPECT_EQ(View.CurrentLayer().Opacity, 255);
    // Measured and drawn from the trimmed lines "AB", "CDEF": 4 wide, (2 + 1) lines high.
    const int hA = PointsToPixels(9) + 2;
    EXPECT_EQ(View.Picture().Width(), 4 * test::FakeTextSurface::Advance);
    EXPECT_EQ(View.Picture().Height(), 3 * hA);

    Tool.GenerateWatermark();
    EXPECT_EQ(View.LayerCount(), 3);

    // A text the box wraps (here every 3 bytes) with a trailing blank and line break: the
    // trimmed text's wrapped lines are both measured and drawn.
    Tool.ShownLines = [](const std::string& Text) {
        std::vector<std::string> Lines;
        for (size_t i = 0; i < Text.size(); i += 3) Lines.push_back(Text.substr(i, 3));
        return Lines;
    };
    Tool.WatermarkText = "ABCDEFG \n";
    D.Text.Texts.clear();
    Tool.GenerateWatermark();
    EXPECT_EQ(View.Picture().Width(), 3 * test::FakeTextSurface::Advance);
    EXPECT_EQ(View.Picture().Height(), 4 * hA);
    std::vector<std::string> Drawn;
    for (const auto& Call : D.Text.Texts) Drawn.push_back(Call.Text);
    EXPECT_EQ(Drawn, (std::vector<std::string>{"ABC", "DEF", "G"}));
}

TEST_F(WatermarkToolTest, AnchorsOpacityAndDelete) {
    StartWithWatermark("ABCDE", true); // 30 x 14 over 250 x 187
    TLayerView& View = Tool.LayerView1();
    Tool.Anchor(anCenter);
    EXPECT_EQ(View.CurrentLayer().Left, 110);
    EXPECT_EQ(View.CurrentLayer().Top, 86);
    Tool.Anchor(anBottomRight);
    EXPECT_EQ(Tool.SelectedAnchor(), anBottomRight);
    EXPECT_EQ(View.CurrentLayer().Left, 220);
    EXPECT_EQ(View.CurrentLayer().Top, 173);

    Tool.TrackBarChange(128);
    EXPECT_EQ(Tool.OpacityLabel(), "50%");
    EXPECT_EQ(View.CurrentLayer().Opacity, 128);

    // With layer 0 current the track bar changes neither the label nor any layer.
    View.SetCurrentLayer(0);
    Tool.TrackBarChange(10);
    EXPECT_EQ(Tool.OpacityLabel(), "50%");
    EXPECT_EQ(View.GetLayer(0).Opacity, 255);
    EXPECT_EQ(View.GetLayer(1).Opacity, 128);

    // Picking the watermark with the mouse brings its opacity to the track bar.
    View.GetLayer(1).Opacity = 200;
    Tool.Editor().MouseDown(mbLeft, {225, 180});
    Tool.Editor().MouseUp(mbLeft, {225, 180});
    EXPECT_EQ(View.CurrentLayerIndex(), 1);
    EXPECT_EQ(Tool.TrackBarPosition(), 200);
    EXPECT_EQ(Tool.OpacityLabel(), "78%");
    EXPECT_EQ(View.GetLayer(1).Opacity, 200);

    Tool.DeleteLayer();
    EXPECT_EQ(View.LayerCount(), 1);
    Tool.DeleteLayer(); // the last layer stays
    EXPECT_EQ(View.LayerCount(), 1);
}

TEST_F(WatermarkToolTest, DeleteNeverRemovesThePicture) {
    StartWithWatermark();
    TLayerView& View = Tool.LayerView1();
    ASSERT_EQ(View.LayerCount(), 2);
    View.SetCurrentLayer(0); // the picture picked: Delete does nothing
    Tool.DeleteLayer();
    ASSERT_EQ(View.LayerCount(), 2);
    EXPECT_EQ(View.GetLayer(0).Picture->Width(), 250);
    View.SetCurrentLayer(1);
    Tool.DeleteLayer();
    ASSERT_EQ(View.LayerCount(), 1);
    EXPECT_EQ(View.GetLayer(0).Picture->Width(), 250);
}

TEST_F(WatermarkToolTest, RunWritesTickedPicturesAndCountsFailures) {
    StartWithWatermark();
    Tool.Settings.OutputFolder = Out.Path();
    Tool.Settings.OutputExtension = ".png";
    AddEntry("sub", true, nullptr, true);
    AddEntry("a.bmp", true);
    AddEntry("b.bmp", false);
    AddEntry("broken.bmp", true, "BM not a picture");
    AddEntry("c.bmp", true);

    Tool.Run();
    ExpectIdle();
    EXPECT_TRUE(test::Exists(Home / "WMtemp.lyr"));
    ASSERT_EQ(D.Progress.Lines.size(), 3u);
    EXPECT_EQ(D.Progress.Lines[0], " 输出图像: a.png --> 操作成功");
    // The window gives the reason in Chinese; the report keeps the library's English.
    EXPECT_EQ(D.Progress.Lines[1],
              " 输出图像: broken.png --> 操作失败: 无法读取: 文件在位图信息头中结束");
    EXPECT_EQ(Tool.LastRunReports()[1].Reason, "cannot read: file ends inside the bitmap header");
    EXPECT_EQ(D.Progress.Lines[2], " 输出图像: c.png --> 操作成功");
    EXPECT_TRUE(test::Exists(Out / "a.png"));
    EXPECT_FALSE(test::Exists(Out / "b.png"));
    EXPECT_FALSE(test::Exists(Out / "broken.png"));
    EXPECT_EQ(test::HiddenFiles(Out.Path()), 0);
    EXPECT_TRUE(D.Messages.Of("inform").empty());
    ASSERT_EQ(D.Messages.Of("warn").size(), 1u);
    const std::string Warned = D.Messages.Of("warn")[0];
    EXPECT_EQ(Warned, "操作完成,有 1 张图片未能输出:\r broken.bmp: 无法读取: 文件在位图信息头中结束"
                      "\r已输出 2 张, 未能输出 1 张");
    EXPECT_EQ(D.Progress.Summary, "操作完成,有 1 张图片未能输出: 已输出 2 张, 未能输出 1 张");
    EXPECT_EQ(Tool.LastRunSummary(), (TRunSummary{2, 1, 0, false}));

    // All good: "操作成功!" and the count.
    D.Files.Entries[3].Ticked = false;
    D.Messages.Shown.clear();
    Tool.Run();
    EXPECT_EQ(D.Messages.Of("inform"), std::vector<std::string>{"操作成功!\r已输出 2 张"});
}

// A first start writes into a folder of its own inside the pictures folder, made by the first
// run, so the pictures listed there are neither skipped nor mixed with the outputs.
TEST(WatermarkToolFirstRunTest, OutputsGoToAFolderOfTheirOwn) {
    TTempFolder User, Program;
    struct TEnvironment {
        std::vector<std::pair<const char*, std::optional<std::string>>> Saved;
        TEnvironment() {
            for (const char* Name : {"HOME", "XDG_CONFIG_HOME"})
                Saved.emplace_back(Name, std::getenv(Name)
                                             ? std::optional<std::string>(std::getenv(Name))
                                             : std::nullopt);
        }
        ~TEnvironment() {
            for (const auto& [Name, Value] : Saved)
                Value ? setenv(Name, Value->c_str(), 1) : unsetenv(Name);
        }
    } Restore;
    setenv("HOME", User.Path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    const std::string Pictures = User / "Pictures";
    std::filesystem::create_directory(Pictures);
    ASSERT_TRUE(test::WritePicture(Pictures + "/a.jpg", 40, 30));

    test::TToolDoubles D;
    TWatermarkTool Tool(D.Platform(), Program.Path());
    ASSERT_TRUE(Tool.StartUp());
    const std::string Out = Pictures + "/水印输出";
    EXPECT_EQ(Tool.Settings.OutputFolder, Out);
    EXPECT_EQ(Tool.StatusText(), "输出路径: " + Out);
    EXPECT_FALSE(test::Exists(Out)); // not before a run needs it
    Tool.WatermarkText = "AB";
    Tool.GenerateWatermark();
    D.Files.Entries.push_back({Pictures + "/a.jpg", false, true});
    Tool.Run();
    EXPECT_EQ(D.Messages.Of("inform"), std::vector<std::string>{"操作成功!\r已输出 1 张"});
    EXPECT_TRUE(test::Exists(Out + "/a.jpg"));
}

// Pictures stamped into their own folder: none replaces an input or another output, and a
// watermark too large to draw is refused with a message.
TEST_F(WatermarkToolTest, RunNumbersClashingNamesAndRefusesHugeWatermarks) {
    StartWithWatermark();
    Tool.Settings.OutputFolder = Pictures.Path();
    Tool.Settings.OutputExtension = ".bmp";
    AddEntry("a.bmp", true);
    AddEntry("a.png", true);
    AddEntry("b.PNG", true);
    AddEntry("b.png", true);
    const std::vector<uint8_t> Original = test::ReadFileBytes(Pictures / "a.bmp");

    Tool.Run();
    ASSERT_EQ(D.Progress.Lines.size(), 4u);
    EXPECT_EQ(D.Progress.Lines[0].rfind(" 输出图像: a.bmp --> 已跳过: ", 0), 0u);
    EXPECT_EQ(D.Progress.Lines[1], " 输出图像: a (2).bmp --> 操作成功 (重名, 已改名: 原名 a.bmp)");
    EXPECT_EQ(D.Progress.Lines[2], " 输出图像: b.bmp --> 操作成功");
    EXPECT_EQ(D.Progress.Lines[3], " 输出图像: b (2).bmp --> 操作成功 (重名, 已改名: 原名 b.bmp)");
    EXPECT_EQ(test::ReadFileBytes(Pictures / "a.bmp"), Original);

    Tool.WatermarkText = std::string(40000, 'W');
    D.Messages.Shown.clear();
    const int Layers = Tool.LayerView1().LayerCount();
    Tool.GenerateWatermark();
    EXPECT_EQ(D.Messages.Of("warn"), std::vector<std::string>{tooltext::WatermarkTooLarge});
    EXPECT_EQ(Tool.LayerView1().LayerCount(), Layers);
}

// Per picture (the default): the preview shows the selected picture with the mark laid out as
// the run lays it out; dragging stores the spot against the nearest anchor; the layout is a
// setting of its own.
TEST_F(WatermarkToolTest, PerPicturePreviewDragAndRunShareTheLayout) {
    StartWithWatermark("ABCDE"); // 30 x 14
    TLayerView& View = Tool.LayerView1();
    TPlacement p = Tool.Placement();
    EXPECT_EQ(p.Mode, pmRelative);
    p.Anchor = anBottomRight;
    SetMargin(p, {10, true}); // 10 % of the shorter edge
    Tool.SetPlacement(p);
    ASSERT_EQ(View.LayerCount(), 2);
    EXPECT_EQ(View.GetLayer(1).Left, 250 - 30 - 19); // 187 / 10 = 19
    EXPECT_EQ(View.GetLayer(1).Top, 187 - 14 - 19);

    // A portrait picture in the list: the mark goes to its own bottom right.
    Tool.Settings.OutputFolder = Out.Path();
    Tool.Settings.OutputExtension = ".bmp";
    const std::string Portrait = Pictures / "portrait.bmp";
    ASSERT_TRUE(test::WritePicture(Portrait, 120, 300));
    D.Files.Entries.push_back({Portrait, false, true});
    D.Files.SelectedIndex = 0;
    Tool.FileListClick();
    ASSERT_EQ(View.GetLayer(0).Picture->Width(), 120);
    EXPECT_EQ(View.GetLayer(1).Left, 120 - 30 - 12);
    EXPECT_EQ(View.GetLayer(1).Top, 300 - 14 - 12);

    // Dragged near the top left: stored against that anchor in percent of the shorter edge.
    Tool.Editor().MouseDown(mbLeft, {View.GetLayer(1).Left + 15, View.GetLayer(1).Top + 7});
    Tool.Editor().MouseMove({30, 50});
    Tool.Editor().MouseUp(mbLeft, {30, 50});
    EXPECT_EQ(Tool.Placement().Anchor, anTopLeft);
    EXPECT_EQ(Tool.SelectedAnchor(), anTopLeft);
    const int Left = View.GetLayer(1).Left, Top = View.GetLayer(1).Top;
    EXPECT_NEAR(Tool.Placement().OffsetX.Value, Left * 100.0 / 120, 0.01);
    EXPECT_NEAR(Tool.Placement().OffsetY.Value, Top * 100.0 / 120, 0.01);

    // The run stamps each picture where the preview shows it.
    Tool.TrackBarChange(255);
    Tool.Run();
    TImageIO Written;
    Written.LoadImageFile(Out / "portrait.bmp");
    ASSERT_FALSE(Written.StopFlag());
    TPicture& Output = *Written.TargetPicture();
    EXPECT_EQ(Output.Width(), 120);
    EXPECT_EQ(test::GetRGB(Output, Left + 1, Top + 1),
              test::GetRGB(*View.GetLayer(1).Picture, 1, 1));

    // A tiled mark is one layer over the whole picture that cannot be picked.
    p = Tool.Placement();
    p.TileGap = TLength{5, false};
    Tool.SetPlacement(p);
    EXPECT_EQ(View.GetLayer(1).Picture->Width(), 120);
    EXPECT_FALSE(View.GetLayer(1).Selectable);

    // Saved on close, read back at the next start.
    Tool.Close();
    TWatermarkTool Again(D.Platform(), Home.Path());
    ASSERT_TRUE(Again.StartUp());
    EXPECT_EQ(Again.Placement(), Tool.Placement());

    // Fixed: the laid-out mark stays where it is, as an ordinary layer.
    p.TileGap.reset();
    Tool.SetPlacement(p);
    const int FixedLeft = View.GetLayer(1).Left;
    p.Mode = pmFixed;
    Tool.SetPlacement(p);
    EXPECT_EQ(View.GetLayer(1).Left, FixedLeft);
    EXPECT_FALSE(View.GetLayer(1).ClipToBase);
}

TEST_F(WatermarkToolTest, TokensAreExpandedForThePreviewAndForEachPictureOfTheRun) {
    StartWithWatermark("{name}-{序号}");
    Tool.Settings.OutputFolder = Out.Path();
    Tool.Settings.OutputExtension = ".bmp";
    AddEntry("b.bmp", true);
    AddEntry("a_long.bmp", true);
    AddEntry("c.bmp", false); // not ticked: numbered as if it were
    TLayerView& View = Tool.LayerView1();
    const struct {
        int Entry;
        std::string Text;
    } Cases[] = {{0, "b-2"}, {1, "a_long-1"}, {2, "c-3"}};
    for (const auto& c : Cases) {
        D.Files.SelectedIndex = c.Entry;
        Tool.FileListClick();
        EXPECT_EQ(Tool.PreviewTokenText(), c.Text);
        ASSERT_EQ(View.LayerCount(), 2);
        EXPECT_EQ(View.GetLayer(1).Picture->Width(), 6 * int(c.Text.size()));
    }

    // The run draws every ticked picture's own text and stamps it where the preview shows it.
    D.Text.Texts.clear();
    Tool.Run();
    ASSERT_EQ(Tool.LastRunReports().size(), 2u);
    std::set<std::string> Drawn;
    for (const auto& Call : D.Text.Texts) Drawn.insert(Call.Text);
    EXPECT_EQ(Drawn, (std::set<std::string>{"b-2", "a_long-1"}));
    D.Files.SelectedIndex = 1;
    Tool.FileListClick();
    TImageIO Written;
    Written.LoadImageFile(Out / "a_long.bmp");
    ASSERT_FALSE(Written.StopFlag());
    const TLayer& Mark = View.GetLayer(1);
    for (const int x : {1, Mark.Picture->Width() - 2})
        EXPECT_EQ(test::GetRGB(*Written.TargetPicture(), Mark.Left + x, Mark.Top + 1),
                  test::GetRGB(*Mark.Picture, x, 1));
}

// The window's run keeps an animation's frames in GIF, with the mark per picture and at the
// fixed place of the layers file alike; a still output names the frame it took.
TEST_F(WatermarkToolTest, RunKeepsAnimationsAndNamesTheFrameOfAStillOutput) {
    std::vector<test::TTestFrame> Frames;
    for (int i = 0; i < 4; ++i) Frames.push_back(test::MovingBoxFrame(100, 80, i, false, 50));
    const std::string Gif = Pictures / "anim.gif";
    ASSERT_EQ(test::WriteAnimation(Gif, fiGIF, Frames, 0), "");
    for (const bool Fixed : {false, true}) {
        SCOPED_TRACE(Fixed ? "fixed" : "per picture");
        TWatermarkTool Window(D.Platform(), Home.Path());
        ASSERT_TRUE(Window.StartUp());
        if (Fixed) {
            TPlacement p = Window.Placement();
            p.Mode = pmFixed;
            Window.SetPlacement(p);
        }
        // The animation is the preview: a fixed mark lies where it shows over it.
        D.Files.Entries = {{Gif, false, true}};
        D.Files.SelectedIndex = 0;
        Window.FileListClick();
        Window.WatermarkText = "AB";
        Window.GenerateWatermark();
        Window.TrackBarChange(255);
        Window.Settings.OutputFolder = Out.Path();
        Window.Settings.OutputExtension = ".GIF";
        D.Progress.Lines.clear();
        Window.Run();
        ASSERT_EQ(D.Progress.Lines.size(), 1u);
        EXPECT_EQ(D.Progress.Lines[0], " 输出图像: anim.GIF --> 操作成功 (动画, 共 4 帧)");
        const test::TReadFrames Read = test::ReadAnimation(Out / "anim.GIF", fiGIF);
        ASSERT_EQ(Read.Rgba.size(), 4u);
        const TLayer& Mark = Window.LayerView1().GetLayer(1);
        const TRGBPixel Ink = test::GetRGB(*Mark.Picture, 1, 1);
        for (const std::vector<uint8_t>& Frame : Read.Rgba) {
            const size_t At = (size_t(Mark.Top + 1) * 100 + size_t(Mark.Left + 1)) * 4;
            EXPECT_EQ(std::vector<uint8_t>(Frame.begin() + long(At), Frame.begin() + long(At) + 3),
                      std::vector<uint8_t>({Ink.r, Ink.g, Ink.b}));
        }

        Window.Settings.OutputExtension = ".png";
        D.Progress.Lines.clear();
        Window.Run();
        ASSERT_EQ(D.Progress.Lines.size(), 1u);
        EXPECT_EQ(D.Progress.Lines[0],
                  " 输出图像: anim.png --> 操作成功 (动画共 4 帧, 只输出了第 1 帧)");
    }
}

TEST_F(WatermarkToolTest, TemplatesSaveAndLoadTheWholeWatermark) {
    StartWithWatermark("第一行\n{name}");
    Tool.WatermarkFont.Size = 20;
    Tool.WatermarkFont.Bold = true;
    Tool.WatermarkFont.Color = RGBToColor(255, 0, 0);
    Tool.Settings.OuterGlow = true;
    Tool.Settings.OuterColor = int32_t(RGBToColor(0, 255, 0));
    Tool.Settings.OutputResize = "800";
    Tool.Settings.OutputMetadata = "no-gps";
    TPlacement p = Tool.Placement();
    p.Anchor = anBottomRight;
    SetMargin(p, {3, true});
    p.ScalePercent = 25;
    p.Angle = 15;
    Tool.SetPlacement(p);
    Tool.TrackBarChange(200);
    ASSERT_TRUE(Tool.SaveTemplate("我的 模板"));
    EXPECT_EQ(Tool.TemplateNames(), std::vector<std::string>{"我的 模板"});

    // Another window loads it: the same watermark, shown at once without a question.
    TWatermarkTool Other(D.Platform(), Home.Path());
    ASSERT_TRUE(Other.StartUp());
    D.Messages.Shown.clear();
    ASSERT_TRUE(Other.LoadTemplate("我的 模板"));
    EXPECT_TRUE(D.Messages.Shown.empty());
    EXPECT_EQ(Other.WatermarkText, "第一行\n{name}");
    EXPECT_EQ(Other.MarkText(), "第一行\n{name}");
    EXPECT_EQ(Other.WatermarkFont.Size, 20);
    EXPECT_TRUE(Other.WatermarkFont.Bold);
    EXPECT_EQ(Other.WatermarkFont.Color, RGBToColor(255, 0, 0));
    EXPECT_TRUE(Other.Settings.OuterGlow);
    EXPECT_EQ(Other.PanelColor(cpOuterGlow), RGBToColor(0, 255, 0));
    EXPECT_EQ(Other.Placement(), Tool.Placement());
    EXPECT_EQ(Other.TrackBarPosition(), 200);
    EXPECT_EQ(Other.OutputFormatValues(), Tool.OutputFormatValues());
    EXPECT_EQ(Other.LayerView1().LayerCount(), 2);

    // Bad names are refused with a warning; deleting removes it from the list.
    EXPECT_FALSE(Tool.SaveTemplate("a/b"));
    EXPECT_FALSE(D.Messages.Shown.empty());
    EXPECT_TRUE(Tool.DeleteTemplate("我的 模板"));
    EXPECT_TRUE(Tool.TemplateNames().empty());
    EXPECT_FALSE(Tool.LoadTemplate("我的 模板"));
}

TEST_F(WatermarkToolTest, PictureMarksGoAboveTheText) {
    StartWithWatermark("ABCDE"); // 30 x 14
    TImageIO Logo;
    Logo.TargetPicture()->Define(20, 10, pk24RGB);
    Logo.SaveImageFile(Pictures / "logo.png");
    D.Dialogs.Picture = Pictures / "logo.png";
    Tool.AddPictureMark();
    const TMark Mark = Tool.CurrentMark();
    ASSERT_FALSE(Mark.IsEmpty());
    EXPECT_EQ(Mark.Picture->Width(), 30);
    EXPECT_EQ(Mark.Picture->Height(), 10 + 4 + 14); // a third of the text's height apart
    EXPECT_EQ(Tool.Settings.LayoutLogo, Pictures / "logo.png");

    // A picture mark that is missing or read only in part is refused with its reason.
    ASSERT_TRUE(test::WritePicture(Pictures / "cut.png", 200, 100));
    std::filesystem::resize_file(Pictures / "cut.png",
                                 std::filesystem::file_size(Pictures / "cut.png") / 2);
    for (const char* Name : {"missing.png", "cut.png"}) {
        SCOPED_TRACE(Name);
        D.Messages.Shown.clear();
        D.Dialogs.Picture = Pictures / Name;
        Tool.AddPictureMark();
        ASSERT_EQ(D.Messages.Of("warn").size(), 1u);
        EXPECT_EQ(D.Messages.Of("warn")[0].rfind(tooltext::PictureMarkUnreadable, 0), 0u);
        EXPECT_EQ(Tool.Settings.LayoutLogo, Pictures / "logo.png");
    }
    EXPECT_NE(D.Messages.Of("warn")[0].find("只读取了一部分"), std::string::npos)
        << D.Messages.Of("warn")[0];

    // The mark of the settings cut short before the next start: said with its reason and
    // left out, so that no run stamps half of it.
    Tool.Close();
    std::filesystem::copy_file(Pictures / "cut.png", Pictures / "logo.png",
                               std::filesystem::copy_options::overwrite_existing);
    D.Messages.Shown.clear();
    TWatermarkTool Again(D.Platform(), Home.Path());
    ASSERT_TRUE(Again.StartUp());
    ASSERT_EQ(D.Messages.Of("warn").size(), 1u);
    EXPECT_EQ(D.Messages.Of("warn")[0].rfind(tooltext::PictureMarkUnreadable, 0), 0u);
    EXPECT_TRUE(Again.Settings.LayoutLogo.empty());
    // The text is kept between starts; without it nothing of the mark is left.
    Again.SetWatermarkText("");
    EXPECT_TRUE(Again.CurrentMark().IsEmpty());

    Tool.DeleteLayer(); // the mark is the current layer: both parts go
    EXPECT_TRUE(Tool.CurrentMark().IsEmpty());
    EXPECT_EQ(Tool.LayerView1().LayerCount(), 1);
}

TEST_F(WatermarkToolTest, RunRefusesWithoutTicksOrConsent) {
    StartWithWatermark();
    AddEntry("sub", true, nullptr, true);
    AddEntry("a.bmp", false);
    D.Messages.Answers = {false};
    Tool.Run();
    EXPECT_EQ(D.Messages.Shown.size(), 1u); // only the question
    Tool.Run();
    EXPECT_EQ(D.Messages.Of("error"), std::vector<std::string>{"请选择需要设置水印的图片!"});
    EXPECT_EQ(D.Progress.Opened, 0);
    ExpectIdle();
}

TEST_F(WatermarkToolTest, StopEndsTheRunAfterTheCurrentPicture) {
    StartWithWatermark();
    Tool.Settings.OutputFolder = Out.Path();
    Tool.Settings.OutputExtension = ".BMP";
    for (const char* Name : {"1.bmp", "2.bmp", "3.bmp", "4.bmp"}) AddEntry(Name, true);
    // Stop while picture 2 is in flight: it is finished and listed, no later one starts.
    test::TPictureGate Gate;
    Tool.WrapWorker = Gate.Wrapper();
    Tool.Workers = 1;
    bool Pressed = false;
    D.Pump.Script = [&](int) {
        if (Pressed) return;
        EXPECT_TRUE(Tool.Running());
        EXPECT_FALSE(Tool.RunEnabled());
        if (Gate.Started() == 1) Gate.Release(1);
        if (Gate.Started() == 2) {
            D.Progress.PressStop();
            Pressed = true;
            Gate.Release(4);
        }
    };
    Tool.Run();
    ExpectIdle();
    // The pictures not tried say so; the dialog and the box count all three kinds.
    EXPECT_EQ(D.Progress.Lines, (std::vector<std::string>{
                                    " 输出图像: 1.BMP --> 操作成功",
                                    " 输出图像: 2.BMP --> 操作成功",
                                    " 输出图像: 3.BMP --> 未处理 (已停止)",
                                    " 输出图像: 4.BMP --> 未处理 (已停止)",
                                }));
    EXPECT_TRUE(test::Exists(Out / "2.BMP"));
    EXPECT_FALSE(test::Exists(Out / "3.BMP"));
    EXPECT_EQ(D.Messages.Of("error"),
              std::vector<std::string>{"已经停止操作!\r已输出 2 张, 未能输出 0 张, 未处理 2 张"});
    EXPECT_EQ(D.Progress.Summary, "已经停止操作! 已输出 2 张, 未能输出 0 张, 未处理 2 张");
    EXPECT_EQ(Tool.LastRunSummary(), (TRunSummary{2, 0, 2, true}));
    EXPECT_TRUE(D.Messages.Of("inform").empty());
}

TEST_F(WatermarkToolTest, RunWideErrorsEndTheRunCleanly) {
    StartWithWatermark("AB", true); // each picture reloads the layers file
    for (const char* Name : {"1.bmp", "2.bmp"}) AddEntry(Name, true);

    // The output folder does not exist: nothing starts.
    Tool.Settings.OutputFolder = Out / "gone";
    Tool.Run();
    ExpectIdle();
    ASSERT_EQ(D.Messages.Of("error").size(), 1u);
    EXPECT_EQ(D.Messages.Of("error")[0],
              "输出路径无法写入,已经停止操作!\r'" + Out / "gone" + "': 文件或文件夹不存在");
    EXPECT_EQ(D.Progress.Opened, 0);

    // The layers file disappears after the first picture (a new watermark was generated).
    D.Messages.Shown.clear();
    Tool.Settings.OutputFolder = Out.Path();
    test::TPictureGate Gate;
    Tool.WrapWorker = Gate.Wrapper();
    Tool.Workers = 1;
    D.Pump.Script = [&](int) {
        if (Gate.Started() == 1) Gate.Release(1);
        if (Gate.Started() == 2 && Tool.Running() && test::Exists(Home / "WMtemp.lyr")) {
            std::filesystem::remove(Home / "WMtemp.lyr");
            Gate.Release(2);
        }
    };
    Tool.Run();
    ExpectIdle();
    ASSERT_EQ(D.Progress.Lines.size(), 2u);
    EXPECT_EQ(D.Progress.Lines[1], " 输出图像: 2.jpg --> 未处理 (已停止)");
    EXPECT_FALSE(test::Exists(Out / "2.jpg"));
    ASSERT_EQ(D.Messages.Of("error").size(), 1u);
    EXPECT_EQ(D.Messages.Of("error")[0].rfind("水印文件无法读取,已经停止操作!\r", 0), 0u);
    EXPECT_TRUE(D.Messages.Of("inform").empty());
}

TEST_F(WatermarkToolTest, OutputFormatDialogSavesAndAsks) {
    ASSERT_TRUE(Tool.StartUp());
    EXPECT_EQ(Tool.OutputFormatValues(), (TOutputFormat{0, 100, 0}));
    D.Messages.Answers = {false};
    EXPECT_FALSE(Tool.SaveOutputFormat({3, 80, 10}));
    EXPECT_EQ(D.Messages.Of("ask"), std::vector<std::string>{"设置成功,是否完成设置?"});
    EXPECT_EQ(Tool.Settings.OutputExtension, ".PNG");
    EXPECT_EQ(Tool.OutputFormatValues(), (TOutputFormat{3, 80, 10}));
    EXPECT_EQ(Ini("system", "outType"), ".PNG");
    EXPECT_EQ(Ini("system", "quality"), "80");
    EXPECT_EQ(Ini("system", "smooth"), "10");
    EXPECT_EQ(Ini("system", "TypeFlag"), "3");
    EXPECT_EQ(Ini("system", "webpLossless"), "0");
    EXPECT_TRUE(Tool.SaveOutputFormat({9, 5, 500})); // limited to the dialog's ranges
    EXPECT_EQ(Tool.OutputFormatValues(), (TOutputFormat{6, 10, 100}));
    EXPECT_EQ(Tool.Settings.OutputExtension, ".AVIF");
    // WebP's lossless box is stored beside the format.
    EXPECT_TRUE(Tool.SaveOutputFormat({5, 90, 0, true}));
    EXPECT_EQ(Tool.Settings.OutputExtension, ".WEBP");
    EXPECT_EQ(Ini("system", "webpLossless"), "1");
    EXPECT_EQ(Tool.OutputFormatValues(), (TOutputFormat{5, 90, 0, true}));
}

// The format dialog's lossless JPEG box is stored and reaches the run (here with the window's
// layers file, the mark at its pixel position): a JPEG picture keeps its own tables whatever
// the quality, another picture says why it did not.
TEST_F(WatermarkToolTest, LosslessJpegBoxIsStoredAndUsedByTheRun) {
    StartWithWatermark("AB", true);
    Tool.Settings.OutputFolder = Out.Path();
    D.Messages.Answers = {true};
    EXPECT_TRUE(Tool.SaveOutputFormat({0, 10, 0, false, true}));
    EXPECT_EQ(Ini("system", "keepJpegBlocks"), "1");
    EXPECT_EQ(Tool.OutputFormatValues(), (TOutputFormat{0, 10, 0, false, true}));
    {
        TWatermarkTool Again(D.Platform(), Home.Path());
        ASSERT_TRUE(Again.StartUp());
        EXPECT_TRUE(Again.OutputFormatValues().KeepJpegBlocks);
    }
    AddEntry("a.jpg", true);
    AddEntry("b.bmp", true);
    D.Messages.Shown.clear();
    Tool.Run();
    ExpectIdle();
    ASSERT_EQ(D.Progress.Lines.size(), 2u);
    EXPECT_EQ(D.Progress.Lines[0], " 输出图像: a.JPG --> 操作成功");
    EXPECT_EQ(D.Progress.Lines[1],
              " 输出图像: b.JPG --> 操作成功 (未能无损: 不是 JPEG 文件 (没有图像起始标记))");
    const test::TCoefficients In = test::ReadCoefficients(test::ReadFileBytes(Pictures / "a.jpg"));
    const test::TCoefficients Got = test::ReadCoefficients(test::ReadFileBytes(Out / "a.JPG"));
    ASSERT_EQ(Got.Components, In.Components);
    EXPECT_EQ(std::memcmp(Got.Quant, In.Quant, sizeof In.Quant), 0);
}

// The tick "隐形水印": the run hides the ID in every output (read back with the key), a bad ID
// stops the run before it starts, and config.ini and templates keep tick, ID and key.
TEST_F(WatermarkToolTest, InvisibleMarkIsRunKeptAndTemplated) {
    StartWithWatermark("AB");
    Tool.Settings.OutputFolder = Out.Path();
    ASSERT_TRUE(test::WritePicture(Pictures / "a.png", 640, 480));
    D.Files.Entries.push_back({Pictures / "a.png", false, true});
    Tool.SetInvisibleMark(true, "12x", "店");
    D.Messages.Answers = {true};
    Tool.Run();
    EXPECT_EQ(D.Messages.Of("error"), std::vector<std::string>{tooltext::InvisibleIdBad});
    EXPECT_TRUE(std::filesystem::is_empty(Out.Path()));

    Tool.SetInvisibleMark(true, "4000000000", "店");
    D.Messages.Answers = {true};
    Tool.Run();
    ExpectIdle();
    TImageIO IO;
    IO.LoadImageFile(Out / "a.jpg");
    ASSERT_FALSE(IO.StopFlag()) << IO.Message();
    const TInvisibleDetection Found = DetectInvisibleMark(*IO.TargetPicture(), "店");
    EXPECT_TRUE(Found.Found);
    EXPECT_EQ(Found.Id, 4000000000u);

    ASSERT_TRUE(Tool.SaveTemplate("t"));
    Tool.Close();
    EXPECT_EQ(Ini("layout", "invisible"), "1");
    EXPECT_EQ(Ini("layout", "invisibleId"), "4000000000");
    TWatermarkTool Other(D.Platform(), Home.Path());
    ASSERT_TRUE(Other.StartUp());
    EXPECT_EQ(Other.InvisibleRunId(), 4000000000u);
    EXPECT_EQ(Other.Settings.InvisibleKey, "店");
    // A template without the mark turns it off; one with it brings its ID and key back.
    Other.SetInvisibleMark(false, "", "");
    ASSERT_TRUE(Other.SaveTemplate("plain"));
    Other.SetInvisibleMark(true, "5", "other");
    ASSERT_TRUE(Other.LoadTemplate("plain"));
    EXPECT_FALSE(Other.InvisibleRunId());
    ASSERT_TRUE(Other.LoadTemplate("t"));
    EXPECT_EQ(Other.InvisibleRunId(), 4000000000u);
    EXPECT_EQ(Other.Settings.InvisibleKey, "店");
}

// System colours in config.ini (negative values) show and draw as `batch` draws them, and
// stay in the file as they were until another colour is chosen.
TEST_F(WatermarkToolTest, SystemColoursOfTheSettingsAreResolved) {
    TSettingsFile File(Home.Path());
    ASSERT_TRUE(WriteDefaultSettings(File));
    File.WriteSetting("system", "runtimes", "-1");
    File.WriteSetting("system", "bkcolor", "-16777201"); // the button face
    File.WriteSetting("effect", "scolor", "-16777211");  // the window
    ASSERT_TRUE(Tool.StartUp());
    EXPECT_EQ(Tool.PanelColor(cpBackground), RGBToColor(240, 240, 240));
    EXPECT_EQ(Tool.PanelColor(cpOuterGlow), RGBToColor(255, 255, 255));

    UseFixedPlacement();
    Tool.WatermarkText = "AB";
    Tool.GenerateWatermark();
    // Between the glyph boxes the fill shows.
    EXPECT_EQ(test::GetRGB(Tool.LayerView1().Picture(), test::FakeTextSurface::Advance - 1, 0),
              (TRGBPixel{240, 240, 240}));
    Tool.Close();
    EXPECT_EQ(Ini("system", "bkcolor"), "-16777201");
}

TEST_F(WatermarkToolTest, FolderColourAndFileListCommands) {
    ASSERT_TRUE(Tool.StartUp());
    D.Dialogs.Folder = "/srv/work/out";
    Tool.SelectOutputFolder();
    EXPECT_EQ(Tool.StatusText(), "输出路径: /srv/work/out");

    D.Dialogs.Color = RGBToColor(255, 255, 0);
    Tool.PanelClick(cpBackground);
    D.Dialogs.Color.reset();
    Tool.PanelClick(cpInnerGlow); // cancelled: the panel keeps its colour
    EXPECT_EQ(Tool.PanelColor(cpBackground), RGBToColor(255, 255, 0));
    EXPECT_EQ(Tool.PanelColor(cpInnerGlow), 16777215u);
    EXPECT_EQ(D.Dialogs.ColorPresets, (std::vector<TColor>{0, RGBToColor(255, 255, 0)}));

    AddEntry("sub", false, nullptr, true);
    AddEntry("big.bmp", false);
    AddEntry("broken.bmp", false, "BM nothing");
    Tool.SelectAll();
    EXPECT_FALSE(D.Files.Entries[0].Ticked);
    EXPECT_TRUE(D.Files.Entries[1].Ticked && D.Files.Entries[2].Ticked);
    D.Files.SelectedIndex = 1;
    Tool.FileListClick();
    EXPECT_EQ(Tool.LayerView1().GetLayer(0).Picture->Width(), 100);
    D.Files.SelectedIndex = 2; // cannot be read: the preview stays
    Tool.FileListClick();
    EXPECT_EQ(Tool.LayerView1().GetLayer(0).Picture->Width(), 100);
    // A photograph tagged as turned shows upright, as the run will stamp it.
    ASSERT_TRUE(test::WriteTurnedPicture(Pictures / "turned.jpg", 60, 90, 6));
    D.Files.Entries.push_back({Pictures / "turned.jpg", false, false});
    D.Files.SelectedIndex = 3;
    Tool.FileListClick();
    EXPECT_EQ(Tool.LayerView1().GetLayer(0).Picture->Width(), 90);
    EXPECT_EQ(Tool.LayerView1().GetLayer(0).Picture->Height(), 60);
    Tool.SelectNone();
    EXPECT_FALSE(D.Files.Entries[1].Ticked || D.Files.Entries[2].Ticked);
}

} // namespace
} // namespace korvo

namespace korvo {
namespace {

// What the window shows of the mark, to compare states before and after a step.
struct TShownMark {
    std::string Box, Text;
    TPlacement Placement;
    int Opacity;
    TMarkEffects Effects;
    int32_t Background;
    std::string Font;
    int Layers, MarkWidth, MarkHeight;
    friend bool operator==(const TShownMark&, const TShownMark&) = default;
};

TShownMark Shown(TWatermarkTool& Tool) {
    TLayerView& View = Tool.LayerView1();
    const bool Marked = View.LayerCount() > 1;
    return {Tool.WatermarkText,
            Tool.MarkText(),
            Tool.Placement(),
            Tool.TrackBarPosition(),
            Tool.Effects(),
            Tool.Settings.BackgroundColor,
            Tool.WatermarkFont.Name,
            View.LayerCount(),
            Marked ? View.GetLayer(1).Picture->Width() : 0,
            Marked ? View.GetLayer(1).Picture->Height() : 0};
}

// Every change of the mark is one undo step (a burst of one control, one step); undo brings
// back what was shown, redo what the change made, and nothing is asked.
TEST_F(WatermarkToolTest, EveryChangeOfTheMarkCanBeUndoneAndRedone) {
    StartWithWatermark("AB");
    TImageIO Logo;
    Logo.TargetPicture()->Define(20, 10, pk24RGB);
    Logo.SaveImageFile(Pictures / "logo.png");
    TFontSpec Font;
    Font.Name = "DejaVu Serif";
    D.Dialogs.Font = Font;
    D.Dialogs.Color = RGBToColor(0, 0, 255);
    ASSERT_TRUE(Tool.SaveTemplate("t"));
    const std::function<void()> Steps[] = {
        [&] { // typed: three changes, one step
            Tool.SetWatermarkText("ABC");
            Tool.SetWatermarkText("ABCD");
            Tool.SetWatermarkText("ABCDE ");
        },
        [&] {
            TMarkEffects e = Tool.Effects();
            e.TransparentBackground = true;
            Tool.SetEffects(e);
        },
        [&] { // a spin held down
            TMarkEffects e = Tool.Effects();
            for (int i = 2; i <= 4; ++i) {
                e.OuterRange = i;
                Tool.SetEffects(e);
            }
        },
        [&] { Tool.PanelClick(cpBackground); },
        [&] { Tool.FontCommand(); },
        [&] { Tool.Anchor(anBottomRight); },
        [&] {
            TPlacement p = Tool.Placement();
            for (double Scale : {10.0, 11.0, 12.0}) {
                p.ScalePercent = Scale;
                Tool.SetPlacement(p);
            }
        },
        [&] { // the track bar dragged
            for (int Position : {200, 150, 100}) Tool.TrackBarChange(Position);
        },
        [&] { Tool.SetPictureMarkFile(Pictures / "logo.png"); },
        [&] { Tool.DeleteLayer(); },
        [&] {
            Tool.SetWatermarkText("XY");
            Tool.LoadTemplate("t");
        },
    };
    for (size_t i = 0; i < std::size(Steps); ++i) {
        SCOPED_TRACE(i);
        const TShownMark Before = Shown(Tool);
        const size_t Asked = D.Messages.Of("ask").size();
        Steps[i]();
        const TShownMark After = Shown(Tool);
        EXPECT_NE(After, Before);
        EXPECT_EQ(D.Messages.Of("ask").size(), Asked);
        ASSERT_TRUE(Tool.CanUndo());
        Tool.Undo();
        if (i == std::size(Steps) - 1) Tool.Undo(); // typed, then loaded: two steps
        EXPECT_EQ(Shown(Tool), Before);
        Tool.Redo();
        if (i == std::size(Steps) - 1) Tool.Redo();
        EXPECT_EQ(Shown(Tool), After);
        EXPECT_FALSE(Tool.CanRedo());
    }
}

// A drag is one step from where the mark was picked; a click that moves nothing is none.
// Picking an anchor then puts the mark back at the margins of the margin controls.
TEST_F(WatermarkToolTest, DragsUndoAndAnchorsResetTheirOffsets) {
    StartWithWatermark("ABCDE"); // 30 x 14 over 250 x 187
    TPlacement p = Tool.Placement();
    p.Anchor = anBottomRight;
    Tool.SetPlacement(p);
    p.OffsetX = p.OffsetY = TLength{4, true}; // 4 % of 187: 7 pixels
    Tool.SetPlacement(p);
    TLayerView& View = Tool.LayerView1();
    const TPlacement Margins = Tool.Placement();
    const int Steps = [&] {
        int n = 0;
        while (Tool.CanUndo()) Tool.Undo(), ++n;
        while (Tool.CanRedo()) Tool.Redo();
        return n;
    }();
    ASSERT_EQ(Tool.Placement(), Margins);

    const TLayer& Mark = View.GetLayer(1);
    const TEditPoint At{Mark.Left + 5, Mark.Top + 5};
    Tool.Editor().MouseDown(mbLeft, At);
    Tool.Editor().MouseUp(mbLeft, At); // picked, not moved
    Tool.Editor().MouseDown(mbLeft, At);
    Tool.Editor().MouseMove({At.x - 100, At.y - 80});
    Tool.Editor().MouseMove({At.x - 110, At.y - 85});
    Tool.Editor().MouseUp(mbLeft, {At.x - 110, At.y - 85});
    EXPECT_EQ(Tool.Placement().Anchor, anCenter); // dropped in the middle
    const TPlacement Dragged = Tool.Placement();
    Tool.Undo();
    EXPECT_EQ(Tool.Placement(), Margins);
    Tool.Redo();
    EXPECT_EQ(Tool.Placement(), Dragged);
    int Count = 0;
    while (Tool.CanUndo()) Tool.Undo(), ++Count;
    EXPECT_EQ(Count, Steps + 1); // the click was no step
    while (Tool.CanRedo()) Tool.Redo();

    // The dragged offsets go; the margins of the edges stay, a centred axis is centred.
    const struct {
        TAnchor Anchor;
        TLength X, Y;
        int Left, Top;
    } Anchors[] = {
        {anTopLeft, {4, true}, {4, true}, 7, 7},
        {anTop, {0, true}, {4, true}, (250 - 30) / 2, 7},
        {anBottomRight, {4, true}, {4, true}, 250 - 30 - 7, 187 - 14 - 7},
        {anCenter, {0, true}, {0, true}, (250 - 30) / 2, (187 - 14) / 2},
    };
    for (const auto& a : Anchors) {
        SCOPED_TRACE(AnchorName(a.Anchor));
        Tool.Anchor(a.Anchor);
        EXPECT_EQ(Tool.Placement().OffsetX, a.X);
        EXPECT_EQ(Tool.Placement().OffsetY, a.Y);
        EXPECT_EQ(View.GetLayer(1).Left, a.Left);
        EXPECT_EQ(View.GetLayer(1).Top, a.Top);
    }
}

// At the fixed position the text typed shows at once on a layer of its own, which
// "生成水印" keeps; the next text typed makes another layer, and erased it goes.
TEST_F(WatermarkToolTest, TypingAtTheFixedPositionDrawsOnTheLayerBeingTyped) {
    ASSERT_TRUE(Tool.StartUp());
    UseFixedPlacement();
    TLayerView& View = Tool.LayerView1();
    Tool.SetWatermarkText("A");
    Tool.SetWatermarkText("AB");
    ASSERT_EQ(View.LayerCount(), 2);
    EXPECT_EQ(View.GetLayer(1).Picture->Width(), 2 * test::FakeTextSurface::Advance);
    View.GetLayer(1).Left = 40; // dragged
    TMarkEffects e = Tool.Effects();
    e.OuterGlow = true; // a new effect redraws it where it is
    Tool.SetEffects(e);
    EXPECT_EQ(View.LayerCount(), 2);
    EXPECT_EQ(View.GetLayer(1).Left, 40);
    Tool.GenerateWatermark();
    EXPECT_EQ(View.LayerCount(), 2);
    Tool.SetEffects(Tool.Effects()); // nothing typed since: nothing to redraw
    e.InnerGlow = true;
    Tool.SetEffects(e);
    EXPECT_EQ(View.LayerCount(), 2);
    Tool.SetWatermarkText("CDE");
    ASSERT_EQ(View.LayerCount(), 3);
    EXPECT_EQ(View.GetLayer(1).Left, 40); // the kept layer stays as it was
    Tool.SetWatermarkText("");
    EXPECT_EQ(View.LayerCount(), 2);
}

TEST_F(WatermarkToolTest, TemplatesAreDeletedOnlyAfterAYes) {
    StartWithWatermark();
    ASSERT_TRUE(Tool.SaveTemplate("落款"));
    D.Messages.Answers = {false};
    EXPECT_FALSE(Tool.DeleteTemplate("落款"));
    EXPECT_EQ(Tool.TemplateNames(), std::vector<std::string>{"落款"});
    EXPECT_EQ(D.Messages.Of("ask").back(), "确定要删除水印模板“落款”?");
    EXPECT_TRUE(Tool.DeleteTemplate("落款"));
    EXPECT_TRUE(Tool.TemplateNames().empty());
    const size_t Asked = D.Messages.Of("ask").size();
    EXPECT_FALSE(Tool.DeleteTemplate("落款")); // gone: nothing to ask
    EXPECT_EQ(D.Messages.Of("ask").size(), Asked);
}

// Without a mark a run would write unmarked copies over earlier outputs and call it a
// success: it is refused. The invisible mark alone is a mark.
TEST_F(WatermarkToolTest, RunWithoutAMarkIsRefused) {
    StartWithWatermark();
    Tool.Settings.OutputFolder = Out.Path();
    AddEntry("a.bmp", true);
    Tool.LayerView1().SetCurrentLayer(1);
    Tool.DeleteLayer();
    Tool.Run();
    EXPECT_EQ(D.Messages.Of("warn"), std::vector<std::string>{tooltext::NoMark});
    EXPECT_EQ(D.Progress.Opened, 0);
    EXPECT_TRUE(std::filesystem::is_empty(Out.Path()));
    ExpectIdle();

    Tool.SetInvisibleMark(true, "7", "");
    D.Messages.Shown.clear();
    D.Messages.Answers = {true};
    Tool.Run();
    ExpectIdle();
    EXPECT_TRUE(D.Messages.Of("warn").empty());
    ASSERT_EQ(D.Progress.Lines.size(), 1u);
    EXPECT_EQ(D.Progress.Lines[0], " 输出图像: a.jpg --> 操作成功");
    EXPECT_TRUE(std::filesystem::exists(Out / "a.jpg"));
}

// With a loader the preview takes the last picture asked for, reduced and shown at the
// whole picture's size; the mark is laid out on that size.
TEST_F(WatermarkToolTest, PreviewTakesTheLastPictureReadInTheBackground) {
    test::QueuedLoader Loader;
    TToolPlatform Platform = D.Platform();
    Platform.Loader = &Loader;
    TWatermarkTool Tool2(Platform, Home.Path());
    ASSERT_TRUE(Tool2.StartUp());
    Tool2.SetWatermarkText("ABCDE");
    TPlacement p = Tool2.Placement();
    p.Anchor = anBottomRight;
    p.ScalePercent = 10;
    Tool2.SetPlacement(p);
    ASSERT_TRUE(test::WritePicture(Pictures / "big.jpg", 1600, 1200));
    AddEntry("small.bmp", false);
    D.Files.Entries.push_back({Pictures / "big.jpg"});
    const auto Read = [&](const std::string& Path) {
        return ReadShownPicture(Path, Loader.Requests.back().second);
    };
    Tool2.SetPreviewDetail(300);
    D.Files.SelectedIndex = 1;
    Tool2.FileListClick();
    D.Files.SelectedIndex = 0;
    Tool2.FileListClick();
    D.Files.SelectedIndex = 1;
    Tool2.FileListClick();
    EXPECT_EQ(Tool2.PreviewWanted(), Pictures / "big.jpg");
    EXPECT_EQ(Tool2.LayerView1().GetLayer(0).Picture->Width(), 250); // still the start picture
    Loader.Deliver(Read);
    EXPECT_TRUE(Tool2.PreviewWanted().empty());
    EXPECT_EQ(Tool2.PreviewSource(), Pictures / "big.jpg");
    const TLayer& Base = Tool2.LayerView1().GetLayer(0);
    EXPECT_EQ(Base.Picture->Width(), 400); // read at a quarter
    EXPECT_EQ(Base.EffectiveWidth(), 1600);
    EXPECT_EQ(Base.EffectiveHeight(), 1200);
    const TLayer& Mark = Tool2.LayerView1().GetLayer(1);
    EXPECT_EQ(Mark.EffectiveWidth(), 120); // 10 % of 1200
    EXPECT_EQ(Mark.Left + Mark.EffectiveWidth(), 1600);

    // Zoomed in, the picture is read again, sharper; the mark stays as it is.
    Loader.Requests.clear();
    Tool2.SetPreviewDetail(250);
    EXPECT_TRUE(Loader.Requests.empty());
    Tool2.SetPreviewDetail(1000);
    ASSERT_EQ(Loader.Requests.size(), 1u);
    Loader.Deliver(Read);
    EXPECT_EQ(Base.Picture->Width(), 1600);
    EXPECT_EQ(Mark.EffectiveWidth(), 120);

    // The run stamps the whole picture, not the reduced one the preview has.
    Tool2.Settings.OutputFolder = Out.Path();
    Tool2.Settings.OutputExtension = ".png";
    D.Files.Entries[1].Ticked = true;
    Loader.Requests.clear();
    Tool2.Run();
    TImageIO Written;
    Written.LoadImageFile(Out / "big.png");
    EXPECT_EQ(Written.TargetPicture()->Width(), 1600);
    // ... and the preview follows the pictures the run writes.
    ASSERT_EQ(Loader.Requests.size(), 1u);
    EXPECT_EQ(Loader.Requests[0].first, Pictures / "big.jpg");
}

// The preview follows the folder; the folders shown are remembered, newest first; files and
// folders dropped on the list are added and ticked.
TEST_F(WatermarkToolTest, FoldersAndDropsFeedTheListAndThePreview) {
    ASSERT_TRUE(Tool.StartUp());
    ASSERT_TRUE(test::WritePicture(Pictures / "b.png", 60, 40));
    ASSERT_TRUE(test::WritePicture(Pictures / "a.png", 30, 20));
    std::filesystem::create_directory(Pictures / "sub");
    TTempFolder Empty, Other;
    ASSERT_TRUE(test::WritePicture(Other / "x.bmp", 50, 50));
    test::WriteBytes(Other / "notes.txt", "text");

    EXPECT_TRUE(Tool.OpenFolder(Pictures.Path()));
    EXPECT_EQ(D.Files.Selected(), 1); // after the folder "sub"
    EXPECT_EQ(Tool.PreviewSource(), Pictures / "a.png");
    EXPECT_EQ(Tool.LayerView1().GetLayer(0).Picture->Width(), 30);
    EXPECT_TRUE(Tool.OpenFolder(Empty.Path()));
    EXPECT_EQ(Tool.LayerView1().GetLayer(0).Picture->Width(), 250); // the start picture
    EXPECT_FALSE(Tool.OpenFolder(Empty / "missing"));
    EXPECT_EQ(D.Messages.Of("warn").size(), 1u);
    EXPECT_EQ(Tool.RecentFolders(), (std::vector<std::string>{Empty.Path(), Pictures.Path()}));

    // Dropped pictures (and a folder's pictures) join the list, ticked; the rest is passed
    // over.
    Tool.DropOnList({Other / "x.bmp", Other / "notes.txt", Pictures / "b.png"});
    ASSERT_EQ(D.Files.Count(), 2);
    EXPECT_TRUE(D.Files.IsTicked(0) && D.Files.IsTicked(1));
    EXPECT_EQ(Tool.PreviewSource(), Other / "x.bmp");
    // One folder alone is opened with all its pictures ticked.
    Tool.DropOnList({Pictures.Path()});
    EXPECT_EQ(D.Files.Folder(), Pictures.Path());
    ASSERT_EQ(D.Files.Count(), 3);
    EXPECT_FALSE(D.Files.IsTicked(0)); // the folder "sub"
    EXPECT_TRUE(D.Files.IsTicked(1) && D.Files.IsTicked(2));
    EXPECT_EQ(Tool.TickedPictures(),
              (std::vector<TThumbnailRequest>{{Pictures / "a.png", 1}, {Pictures / "b.png", 2}}));

    // The last folder and the recent ones are there at the next start.
    Tool.Close();
    test::TToolDoubles D2;
    TWatermarkTool Again(D2.Platform(), Home.Path());
    ASSERT_TRUE(Again.StartUp());
    EXPECT_EQ(D2.Files.Folder(), Pictures.Path());
    EXPECT_EQ(Again.RecentFolders(), (std::vector<std::string>{Pictures.Path(), Empty.Path()}));
}

// WebP and AVIF keep their own quality; the run writes each format with its own.
TEST_F(WatermarkToolTest, EachFormatIsWrittenWithItsOwnQuality) {
    const struct {
        int FormatIndex;
        TFormatOptions Options;
    } Formats[] = {
        {0, {true, true, false, true}},
        {1, {}},
        {2, {}},
        {3, {}},
        {4, {}},
        {5, {true, false, true, false}},
        {6, {true, false, false, false}},
    };
    for (const auto& f : Formats) {
        TOutputFormat v;
        v.FormatIndex = f.FormatIndex;
        EXPECT_EQ(FormatOptionsOf(v), f.Options) << f.FormatIndex;
    }
    StartWithWatermark();
    Tool.Settings.OutputFolder = Out.Path();
    ASSERT_TRUE(test::WritePicture(Pictures / "a.png", 300, 200));
    D.Files.Entries.push_back({Pictures / "a.png", false, true});
    const auto Size = [&](int JpegQuality, int WebpQuality) {
        TOutputFormat v = Tool.OutputFormatValues();
        v.FormatIndex = 5; // .WEBP
        v.JpegQuality = JpegQuality;
        v.WebpQuality = WebpQuality;
        Tool.SaveOutputFormat(v);
        Tool.Run();
        return std::filesystem::file_size(Out / "a.WEBP");
    };
    const auto Low = Size(100, 10), High = Size(10, 100);
    EXPECT_LT(Low * 2, High);
    EXPECT_EQ(Ini("system", "webpQuality"), "100");
    EXPECT_EQ(Ini("system", "quality"), "10");
}

} // namespace
} // namespace korvo
