// The per-picture work of a batch run: output names, the merge with the layers file, and the
// pictures that are not written (unreadable, would replace themselves, layers file gone).
#include "app/tool/batch_run.h"

#include "app/atomic_write.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace korvo {
namespace {

using test::TTempFolder;

TEST(BatchRunTest, OutputNamesAndPaths) {
    struct TCase {
        const char* Source;
        const char* Extension;
        const char* Folder;
        const char* Expected;
    } Cases[] = {
        {"/pics/a.png", ".JPG", "/out", "/out/a.JPG"},
        {"/pics/a.png", ".JPG", "/", "/a.JPG"},
        {"/pics/a.png", ".JPG", "/out/", "/out/a.JPG"},
        {"/pics/b.tar.gif", ".BMP", "/out", "/out/b.tar.BMP"},
        {"/pics/readme", ".BMP", "/out", "/out/readme.BMP"},
        {"/pics.d/readme", ".png", "/out", "/out/readme.png"},
        {"/pics/.hidden", ".jpg", "/out", "/out/.jpg"},
        {"a.bmp", ".jpg", "", "a.jpg"},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Source);
        EXPECT_EQ(JoinPath(c.Folder, OutputName(c.Source, c.Extension)), c.Expected);
    }
}

// Outputs never replace an input or another output of the same run, and the names depend
// only on the set of inputs, not on their order.
TEST(BatchRunTest, PlannedOutputsNumberNameClashesTheSameWayInAnyOrder) {
    TTempFolder In, Out;
    for (const char* Name : {"a.jpg", "a.png", "photo.jpg", "photo.png", "photo.PNG", "a (2).jpg",
                             "x.jpg", "sub/x.jpg", "c.JPG", "c.jpg", "raw", "raw.png", "h.png",
                             "k.jpg", "up/A.png", "low/a.png"}) {
        std::filesystem::create_directories(std::filesystem::path(In / Name).parent_path());
        test::WriteBytes(In / Name, "x");
    }
    std::filesystem::create_symlink(In / "a.png", In / "link.png");
    // An output name that is another input under a name of its own.
    std::filesystem::create_directory(Out / "hard");
    std::filesystem::create_hard_link(In / "k.jpg", Out / "hard/h.jpg");
    const TFoldsCase Folding = [](const std::string&) { return true; };
    const TFoldsCase Keeping = [](const std::string&) { return false; };
    struct TCase {
        std::vector<std::string> Inputs;
        std::string Folder, Extension;
        std::vector<std::string> Expected; // output names in the order of Inputs, "" for none
        TFoldsCase FoldsCase = {};         // empty: this machine's file system answers
    } Cases[] = {
        // Into the inputs' own folder: a.jpg is its own output (the run skips it), so a.png
        // and the numbered name taken by an input move on.
        {{In / "a.jpg", In / "a.png", In / "a (2).jpg"},
         In.Path(),
         ".jpg",
         {"a.jpg", "a (3).jpg", "a (2).jpg"}},
        // Three inputs, one output name.
        {{In / "photo.png", In / "photo.jpg", In / "photo.PNG"},
         Out.Path(),
         ".JPG",
         {"photo (3).JPG", "photo (2).JPG", "photo.JPG"}},
        // Two pictures whose names differ in case only, on a file system that tells them
        // apart: c.JPG's output c.jpg is the other picture, not c.JPG itself.
        {{In / "c.JPG", In / "c.jpg"}, In.Path(), ".jpg", {"c (2).jpg", "c.jpg"}},
        // Outputs that differ in case only are one file where the file system folds case.
        {{In / "up/A.png", In / "low/a.png"}, Out.Path(), ".png", {"A (2).png", "a.png"}, Folding},
        {{In / "up/A.png", In / "low/a.png"}, Out.Path(), ".png", {"A.png", "a.png"}, Keeping},
        // There photo.jpg is photo.JPG: its own output, and no name for photo.PNG.
        {{In / "photo.PNG", In / "photo.jpg"},
         In.Path(),
         ".JPG",
         {"photo (2).JPG", "photo.JPG"},
         Folding},
        {{In / "photo.PNG", In / "photo.jpg"},
         In.Path(),
         ".JPG",
         {"photo.JPG", "photo (2).JPG"},
         Keeping},
        // A name refused by the reader takes none from the picture beside it.
        {{In / "raw", In / "raw.png"}, Out.Path(), ".jpg", {"", "raw.jpg"}},
        // The file system finds input k.jpg under the output name hard/h.jpg.
        {{In / "h.png", In / "k.jpg"}, Out / "hard", ".jpg", {"h (2).jpg", "k.jpg"}},
        // Two folders holding x.jpg.
        {{In / "x.jpg", In / "sub/x.jpg"}, Out.Path(), ".png", {"x (2).png", "x.png"}},
        // A link is taken under its own name and under the file it leads to.
        {{In / "link.png", In / "a.png"}, In.Path(), ".png", {"link.png", "a.png"}},
        {{In / "link.png"}, In.Path(), ".PNG", {"link.PNG"}},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Inputs.front());
        const auto Plan = PlanOutputs(c.Inputs, c.Folder, c.Extension, nullptr, c.FoldsCase);
        ASSERT_EQ(Plan.size(), c.Inputs.size());
        for (size_t i = 0; i < Plan.size(); ++i) {
            const std::string Plain = OutputName(c.Inputs[i], c.Extension);
            EXPECT_EQ(Plan[i].File, c.Expected[i].empty() ? "" : JoinPath(c.Folder, c.Expected[i]));
            EXPECT_EQ(Plan[i].RenamedFrom,
                      c.Expected[i] == Plain || c.Expected[i].empty() ? "" : Plain);
        }
        // The same inputs in the opposite order get the same names and numbers; the numbers
        // count the inputs sorted by path.
        std::vector<std::string> Reversed(c.Inputs.rbegin(), c.Inputs.rend());
        const auto Again = PlanOutputs(Reversed, c.Folder, c.Extension, nullptr, c.FoldsCase);
        for (size_t i = 0; i < Plan.size(); ++i) {
            EXPECT_EQ(Again[Plan.size() - 1 - i].File, Plan[i].File);
            EXPECT_EQ(Again[Plan.size() - 1 - i].Number, Plan[i].Number);
            const auto Before =
                std::count_if(c.Inputs.begin(), c.Inputs.end(),
                              [&](const std::string& p) { return p < c.Inputs[i]; });
            EXPECT_EQ(Plan[i].Number, Before + 1);
        }
    }
}

// Case folding is asked of the file system: this machine's tells names apart, in a folder
// holding files, an empty one (a file of our own is made to ask) and one not made yet; the
// question leaves nothing behind.
TEST(BatchRunTest, CaseFoldingIsAskedOfTheFileSystem) {
    TTempFolder Empty, Full;
    test::WriteBytes(Full / "Photo.jpg", "x");
    for (const std::string& Folder : {Full.Path(), Empty.Path(), Empty / "not/made"}) {
        SCOPED_TRACE(Folder);
        EXPECT_FALSE(NamesFoldCase(Folder));
    }
    EXPECT_EQ(test::HiddenFiles(Empty.Path()), 0);
    EXPECT_FALSE(test::Exists(Empty / "not"));
}

// What the second stop signal does, in a child process (the program ends after it): every file
// being written at that moment is removed, however many writers there are, and none is made or
// put in place afterwards.
TEST(BatchRunTest, EveryFileBeingWrittenIsRemovedAtOnceWhateverTheWriters) {
    TTempFolder Out;
    constexpr int Writers = 300; // far more than --jobs allows
    const pid_t Child = ::fork();
    if (Child == 0) {
        std::mutex Lock;
        std::condition_variable Changed;
        int Writing = 0;
        bool Go = false;
        std::vector<std::thread> Threads;
        for (int i = 0; i < Writers; ++i)
            Threads.emplace_back([&, i] {
                std::string Reason;
                WriteAtomically(
                    Out / ("p" + std::to_string(i) + ".bin"),
                    [&](TStream& Stream, std::string&) {
                        Stream.WriteExact("x", 1);
                        std::unique_lock Guard(Lock);
                        ++Writing;
                        Changed.notify_all();
                        Changed.wait(Guard, [&] { return Go; });
                        return true;
                    },
                    Reason);
            });
        {
            std::unique_lock Guard(Lock);
            Changed.wait(Guard, [&] { return Writing == Writers; });
        }
        const int Before = test::HiddenFiles(Out.Path());
        RemovePartialFilesNow();
        const int After = test::HiddenFiles(Out.Path());
        {
            std::lock_guard Guard(Lock);
            Go = true;
        }
        Changed.notify_all();
        for (std::thread& t : Threads) t.join();
        std::string Reason;
        const bool Refused = !WriteAtomically(
            Out / "late.bin", [](TStream&, std::string&) { return true; }, Reason);
        const bool Empty = std::filesystem::is_empty(Out.Path());
        ::_exit(Before != Writers ? 1 : After != 0 ? 2 : !Refused ? 3 : !Empty ? 4 : 0);
    }
    int Status = 0;
    ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFEXITED(Status));
    // 1: not every write was under way, 2: some were left, 3: a new one was made,
    // 4: an output was put in place.
    EXPECT_EQ(WEXITSTATUS(Status), 0);
}

// A preview of 100 x 80 with one opaque 10 x 10 watermark at the bottom right, saved as the
// layers file of the run.
void SaveWatermarkLayers(const std::string& LayersFile, uint8_t Opacity = 255) {
    TLayerView Preview;
    Preview.Picture().Define(100, 80, pk24RGB);
    Preview.AddLayer();
    Preview.Picture().Define(10, 10, pk24RGB);
    Preview.Picture().FillAll(RGBToColor(255, 0, 0));
    Preview.CurrentLayer().Left = 90;
    Preview.CurrentLayer().Top = 70;
    Preview.CurrentLayer().Opacity = Opacity;
    ASSERT_TRUE(Preview.SaveLayersFile(LayersFile));
}

// The watermark's red, within the blend's rounding.
bool IsRed(TRGBPixel p) {
    return p.r >= 254 && p.g <= 1 && p.b <= 1;
}

TEST(BatchRunTest, ResizingFitsInsideAndNeverEnlarges) {
    const struct {
        int W, H;
        const char* Box;
        int FitW, FitH;
    } Cases[] = {
        {4000, 3000, "1024", 1024, 768},   {3000, 4000, "1024", 768, 1024},
        {800, 600, "1024", 800, 600},      {4000, 3000, "1600x1600", 1600, 1200},
        {4000, 1000, "800x600", 800, 200}, {1000, 4000, "800x600", 150, 600},
        {100000, 3, "1000", 1000, 1},      {5, 5, "2X3", 2, 2},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " in " + c.Box);
        const auto Box = ParseResize(c.Box);
        ASSERT_TRUE(Box);
        EXPECT_EQ(FittedSize(c.W, c.H, *Box), std::make_pair(c.FitW, c.FitH));
    }
    EXPECT_EQ(ParseResize("1600x1200")->Text(), "1600x1200");
    EXPECT_EQ(ParseResize("1024")->Text(), "1024");
    for (const char* Bad : {"x", "0", "12x0", "1e3", "99999", " 10", "10x10x10"})
        EXPECT_FALSE(ParseResize(Bad)) << Bad;

    // A picture with soft alpha keeps it, resampled; a palette picture becomes pk24RGB.
    TPicture p;
    ASSERT_TRUE(p.Define(40, 20, pk24RGB));
    p.FillAll(RGBToColor(200, 10, 10));
    TPicture& Alpha = *p.AlphaPlane();
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) Alpha.RowPointer(y)[x] = uint8_t(x < 20 ? 0 : 255);
    Alpha.SetAlphaAllOpaque(false);
    ASSERT_TRUE(ShrinkToFit(p, {10, 10}));
    ASSERT_EQ(p.Width(), 10);
    ASSERT_EQ(p.Height(), 5);
    ASSERT_TRUE(p.HasAlphaPlane());
    EXPECT_EQ(p.AlphaPlane()->RowPointer(2)[0], 0);
    EXPECT_EQ(p.AlphaPlane()->RowPointer(2)[9], 255);
    EXPECT_EQ(test::GetRGB(p, 9, 2).r, 200);
    ASSERT_TRUE(p.Define(30, 30, pk8p));
    ASSERT_TRUE(ShrinkToFit(p, {15, 15}));
    EXPECT_EQ(p.PixelKind(), pk24RGB);
    EXPECT_EQ(p.Width(), 15);
}

TEST(BatchRunTest, WritesMergedPicturesAndReportsThoseItCannot) {
    TTempFolder In, Out;
    SaveWatermarkLayers(In / "marks.lyr");
    ASSERT_TRUE(test::WritePicture(In / "a.bmp", 100, 80));
    ASSERT_TRUE(test::WritePicture(In / "wide.bmp", 120, 80));
    test::WriteBytes(In / "broken.bmp", "BM this is not a picture");
    test::WriteBytes(Out / "broken.png", "old"); // an earlier output stays untouched

    TBatchRunner Runner({In / "marks.lyr", Out.Path(), ".png", 90, 0});
    std::string Reason;
    EXPECT_TRUE(Runner.CheckOutputFolder(&Reason)) << Reason;

    TPictureReport a = Runner.ProcessPicture(In / "a.bmp");
    EXPECT_EQ(a.Outcome, poWritten) << a.Reason;
    EXPECT_EQ(a.OutputFile, Out / "a.png");
    EXPECT_EQ(ProgressLine(a), " 输出图像: a.png --> 操作成功");
    TImageIO Check;
    Check.LoadImageFile(Out / "a.png");
    ASSERT_FALSE(Check.StopFlag()) << Check.Message();
    EXPECT_EQ(Check.TargetPicture()->Width(), 100);
    EXPECT_TRUE(IsRed(test::GetRGB(*Check.TargetPicture(), 95, 75)));
    EXPECT_FALSE(IsRed(test::GetRGB(*Check.TargetPicture(), 85, 75)));

    // The watermark keeps its place in pixels on a wider picture.
    TPictureReport Wide = Runner.ProcessPicture(In / "wide.bmp");
    EXPECT_EQ(Wide.Outcome, poWritten) << Wide.Reason;
    Check.LoadImageFile(Out / "wide.png");
    EXPECT_TRUE(IsRed(test::GetRGB(*Check.TargetPicture(), 95, 75)));
    EXPECT_FALSE(IsRed(test::GetRGB(*Check.TargetPicture(), 110, 75)));

    TPictureReport Broken = Runner.ProcessPicture(In / "broken.bmp");
    EXPECT_EQ(Broken.Outcome, poFailed);
    EXPECT_FALSE(Broken.Reason.empty());
    EXPECT_EQ(ProgressLine(Broken).rfind(" 输出图像: broken.png --> 操作失败: ", 0), 0u)
        << ProgressLine(Broken);
    std::ifstream Old(Out / "broken.png");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(Old), {}), "old");

    TPictureReport Missing = Runner.ProcessPicture(In / "missing.bmp");
    EXPECT_EQ(Missing.Outcome, poFailed);
    EXPECT_FALSE(test::Exists(Out / "missing.png"));
    EXPECT_EQ(test::HiddenFiles(Out.Path()), 0);
}

TEST(BatchRunTest, NeverReplacesItsInputAndStopsOnALostLayersFile) {
    TTempFolder In;
    SaveWatermarkLayers(In / "marks.lyr");
    ASSERT_TRUE(test::WritePicture(In / "a.bmp", 100, 80));
    const auto Size = std::filesystem::file_size(In / "a.bmp");

    TBatchRunner Same({In / "marks.lyr", In.Path(), ".bmp", 100, 0});
    TPictureReport Report = Same.ProcessPicture(In / "a.bmp");
    EXPECT_EQ(Report.Outcome, poSkipped);
    EXPECT_EQ(std::filesystem::file_size(In / "a.bmp"), Size);
    EXPECT_EQ(ProgressLine(Report).rfind(" 输出图像: a.bmp --> 已跳过: ", 0), 0u);
    // Another case of the extension is another file on Linux: that one is written.
    TBatchRunner Upper({In / "marks.lyr", In.Path(), ".BMP", 100, 0});
    EXPECT_EQ(Upper.ProcessPicture(In / "a.bmp").Outcome, poWritten);
    // An input is never taken for a finished output of an earlier run.
    TBatchSettings SkipExisting{In / "marks.lyr", In.Path(), ".bmp", 100, 0};
    SkipExisting.SkipExisting = true;
    EXPECT_EQ(TBatchRunner(SkipExisting).ProcessPicture(In / "a.bmp").Outcome, poSkipped);
    EXPECT_EQ(std::filesystem::file_size(In / "a.bmp"), Size);

    std::filesystem::remove(In / "marks.lyr");
    TTempFolder Out;
    TBatchRunner Lost({In / "marks.lyr", Out.Path(), ".bmp", 100, 0});
    EXPECT_EQ(Lost.ProcessPicture(In / "a.bmp").Outcome, poRunError);
    EXPECT_FALSE(test::Exists(Out / "a.bmp"));

    TBatchRunner NoFolder({In / "marks.lyr", In / "nowhere", ".bmp", 100, 0});
    std::string Reason;
    EXPECT_FALSE(NoFolder.CheckOutputFolder(&Reason));
    EXPECT_NE(Reason.find("nowhere"), std::string::npos);
}

TEST(BatchRunTest, StampsPhotographsUprightAndWritesOrientationOne) {
    // Stored 80 x 100 and tagged "turn 90 degrees clockwise": seen as 100 x 80, the stored
    // top-left corner at the top right. The watermark of the 100 x 80 preview must land at
    // the bottom right of the picture as seen.
    for (const char* Extension : {".jpg", ".tif"}) {
        SCOPED_TRACE(Extension);
        TTempFolder In, Out;
        SaveWatermarkLayers(In / "marks.lyr");
        ASSERT_TRUE(test::WriteTurnedPicture(In / (std::string("turned") + Extension), 80, 100, 6));
        TBatchRunner Runner({In / "marks.lyr", Out.Path(), Extension, 95, 0});
        const TPictureReport Report =
            Runner.ProcessPicture(In / (std::string("turned") + Extension));
        ASSERT_EQ(Report.Outcome, poWritten) << Report.Reason;
        EXPECT_EQ(Report.Width, 100);
        EXPECT_EQ(Report.Height, 80);

        // Read as stored (no turning): already upright, and tagged so.
        TImageIO Check;
        Check.LoadImageFile(Report.OutputFile);
        ASSERT_FALSE(Check.StopFlag()) << Check.Message();
        TPicture& Out1 = *Check.TargetPicture();
        ASSERT_EQ(Out1.Width(), 100);
        ASSERT_EQ(Out1.Height(), 80);
        EXPECT_EQ(Check.FileParams.TiffOrientation, 1);
        const TRGBPixel Mark = test::GetRGB(Out1, 95, 75);
        EXPECT_TRUE(Mark.r > 200 && Mark.g < 60 && Mark.b < 60);
        const TRGBPixel Corner = test::GetRGB(Out1, 92, 7);
        EXPECT_TRUE(Corner.g > 200 && Corner.r < 60) << int(Corner.r) << "," << int(Corner.g);
        const TRGBPixel Grey = test::GetRGB(Out1, 7, 7);
        EXPECT_NEAR(Grey.g, 128, 8);
    }
}

TEST(BatchRunTest, MergeForOutputGivesTheMergesPixels) {
    struct TCase {
        const char* Name;
        TPixelKind BaseKind;
        int Left, Top, DisplayWidth, Opacity;
        bool Alpha, Visible, Second;
    } Cases[] = {
        {"inside, alpha, half opacity", pk24RGB, 50, 30, 0, 128, true, true, false},
        {"inside, opaque", pk24RGB, 0, 0, 0, 255, false, true, false},
        {"shown wider, inside", pk24RGB, 10, 10, 45, 200, true, true, false},
        {"hidden layer", pk24RGB, 10, 10, 0, 255, false, false, false},
        {"two watermarks", pk24RGB, 70, 60, 0, 90, true, true, true},
        {"sticks out right", pk24RGB, 90, 10, 0, 255, true, true, false},
        {"sticks out left", pk24RGB, -5, 10, 0, 255, false, true, false},
        {"grey layer 0", pk8g, 10, 10, 0, 255, false, true, false},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        const auto Build = [&](TLayerView& View) {
            View.Picture().CopyFrom(*test::MakePicture(c.BaseKind, 100, 80));
            View.AddLayer();
            View.Picture().CopyFrom(*test::MakePicture(pk24RGB, 30, 20));
            if (c.Alpha) {
                TPicture& Alpha = *View.Picture().AlphaPlane();
                for (int y = 0; y < 20; ++y)
                    for (int x = 0; x < 30; ++x) Alpha.RowPointer(y)[x] = uint8_t(x * 8 + y);
                Alpha.SetAlphaAllOpaque(false);
            }
            TLayer& Mark = View.CurrentLayer();
            Mark.Left = c.Left, Mark.Top = c.Top, Mark.Opacity = c.Opacity;
            Mark.DisplayWidth = c.DisplayWidth;
            Mark.Visible = c.Visible;
            if (c.Second) {
                View.AddLayer();
                View.Picture().CopyFrom(*test::MakePicture(pk24RGB, 12, 9));
                View.CurrentLayer().Left = 5, View.CurrentLayer().Top = 6;
            }
            View.SetCurrentLayer(0);
        };
        TLayerView Expected, Actual;
        Build(Expected);
        Build(Actual);
        Expected.MergeAllLayers();
        MergeForOutput(Actual);
        ASSERT_EQ(Actual.LayerCount(), 1);
        EXPECT_FALSE(Actual.Picture().HasAlphaPlane());
        EXPECT_TRUE(test::SamePixels(Expected.Picture(), Actual.Picture()));
    }
}

// A picture with transparent pixels keeps them in the outputs that hold transparency: outside
// the mark the input's alpha, the mark over transparent pixels at its own opacity and colour,
// over opaque ones blended as in an opaque picture. GIF keeps it as one transparent colour;
// JPEG and BMP are flattened onto the background as before. Both marks straddle the edge
// between the transparent left half and the opaque right half: a mark laid out per picture
// (centred) and a layers file's layer (at 40, 70).
TEST(BatchRunTest, TransparencySurvivesIntoOutputsThatHoldIt) {
    TTempFolder In, Out;
    {
        TImageIO IO;
        TPicture& p = *IO.TargetPicture();
        p.Define(100, 80, pk24RGB);
        p.FillAll(RGBToColor(128, 128, 128));
        TPicture& Alpha = *p.AlphaPlane();
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 100; ++x) {
                Alpha.RowPointer(y)[x] = x < 50 ? 0 : 255;
                if (x < 50) test::SetRGB(p, x, y, MakeRGB(0, 0, 255));
            }
        Alpha.SetAlphaAllOpaque(false);
        IO.SaveImageFile(In / "clear.png");
        ASSERT_FALSE(IO.StopFlag()) << IO.Message();
    }
    {
        TLayerView Preview;
        Preview.Picture().Define(100, 80, pk24RGB);
        Preview.AddLayer();
        Preview.Picture().Define(20, 10, pk24RGB);
        Preview.Picture().FillAll(RGBToColor(255, 0, 0));
        Preview.CurrentLayer().Left = 40, Preview.CurrentLayer().Top = 70;
        Preview.CurrentLayer().Opacity = 128;
        ASSERT_TRUE(Preview.SaveLayersFile(In / "marks.lyr"));
    }
    auto Red = std::make_shared<TPicture>();
    Red->Define(20, 10, pk24RGB);
    Red->FillAll(RGBToColor(255, 0, 0));
    TPlacement Centred;

    struct TPoint {
        int x, y;
    };
    const TPoint Clear{10, 10}, Solid{80, 10};
    const TPoint MarkOverClear[] = {{45, 40}, {45, 75}}, MarkOverSolid[] = {{55, 40}, {55, 75}};
    for (const char* Extension : {".png", ".webp", ".tif", ".gif", ".jpg", ".bmp"}) {
        SCOPED_TRACE(Extension);
        TBatchSettings Settings{In / "marks.lyr", Out.Path(), Extension, 100, 0};
        Settings.WebpLossless = true;
        TBatchRunner Layers(Settings), Marked(Settings);
        Marked.UseMark(TMark{Red, 128}, Centred);
        // Both marks on one picture: the layers file first, then the mark, through a
        // written file between them.
        TPictureReport First = Layers.ProcessPicture(In / "clear.png");
        ASSERT_EQ(First.Outcome, poWritten) << First.Reason;
        std::filesystem::rename(First.OutputFile, In / (std::string("once") + Extension));
        TPictureReport Report = Marked.ProcessPicture(In / (std::string("once") + Extension));
        ASSERT_EQ(Report.Outcome, poWritten) << Report.Reason;

        TImageIO Check;
        Check.LoadImageFile(Report.OutputFile);
        ASSERT_FALSE(Check.StopFlag()) << Check.Message();
        TPicture& p = *Check.TargetPicture();
        const bool Keeps = KeepsTransparency(Extension);
        ASSERT_EQ(p.HasAlphaPlane() && !p.AlphaPlane()->AlphaAllOpaque(), Keeps);
        auto AlphaAt = [&](TPoint q) { return p.AlphaPlane()->RowPointer(q.y)[q.x]; };
        if (!Keeps) { // flattened onto the background, as the plain merge does
            EXPECT_EQ(test::GetRGB(p, Clear.x, Clear.y).r, 240);
            continue;
        }
        const bool Binary = std::string(Extension) == ".gif";
        EXPECT_EQ(AlphaAt(Clear), 0);
        EXPECT_EQ(AlphaAt(Solid), 255);
        EXPECT_EQ(test::GetRGB(p, Solid.x, Solid.y).g, 128);
        for (const TPoint q : MarkOverClear) {
            SCOPED_TRACE(q.y);
            EXPECT_NEAR(AlphaAt(q), Binary ? 255 : 128, Binary ? 0 : 1);
            const TRGBPixel c = test::GetRGB(p, q.x, q.y);
            EXPECT_TRUE(c.r >= 250 && c.g <= 5 && c.b <= 5)
                << int(c.r) << "," << int(c.g) << "," << int(c.b);
        }
        if (Binary) continue; // a palette picture: the blended colours are approximated
        for (const TPoint q : MarkOverSolid) {
            SCOPED_TRACE(q.y);
            EXPECT_EQ(AlphaAt(q), 255);
            // 128 moved half way towards the mark, as in an opaque picture.
            const TRGBPixel c = test::GetRGB(p, q.x, q.y);
            EXPECT_EQ(c.r, BlendChannel(128, 255, 128));
            EXPECT_EQ(c.g, BlendChannel(128, 0, 128));
        }
    }
}

} // namespace
} // namespace korvo
