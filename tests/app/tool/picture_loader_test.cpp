// Pictures read to be shown: the reduced read and the full size it reports, the thumbnails
// stamped as the run stamps, and the loader's threads with their cache.
#include "app/tool/picture_loader.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>

namespace korvo {
namespace {

using test::TTempFolder;

TEST(ReadShownPictureTest, ReadsJpegReducedAndReportsTheWholeUprightSize) {
    TTempFolder Folder;
    ASSERT_TRUE(test::WritePicture(Folder / "wide.jpg", 1600, 1200));
    ASSERT_TRUE(test::WriteTurnedPicture(Folder / "turned.jpg", 1200, 800, 6)); // 800 x 1200
    ASSERT_TRUE(test::WritePicture(Folder / "wide.png", 900, 600));
    test::WriteBytes(Folder / "broken.jpg", "\xFF\xD8\xFF not a picture");
    const struct {
        const char* File;
        int MinEdge;
        int Width, Height;         // the picture read
        int FullWidth, FullHeight; // the whole picture upright
    } Cases[] = {
        {"wide.jpg", 0, 1600, 1200, 1600, 1200},
        {"wide.jpg", 300, 400, 300, 1600, 1200}, // 1/4: both edges keep 300
        {"wide.jpg", 301, 800, 600, 1600, 1200}, // 1/2
        {"wide.jpg", 100, 200, 150, 1600, 1200}, // 1/8 at most
        {"turned.jpg", 200, 200, 300, 800, 1200},
        {"wide.png", 200, 300, 200, 900, 600}, // read whole, reduced by 3
        {"wide.png", 0, 900, 600, 900, 600},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(std::string(c.File) + " " + std::to_string(c.MinEdge));
        const TShownPicture Shown = ReadShownPicture(Folder / c.File, c.MinEdge);
        ASSERT_TRUE(Shown.Picture) << Shown.Reason;
        EXPECT_EQ(Shown.Picture->Width(), c.Width);
        EXPECT_EQ(Shown.Picture->Height(), c.Height);
        EXPECT_EQ(Shown.Picture->PixelKind(), pk24RGB);
        EXPECT_EQ(Shown.FullWidth, c.FullWidth);
        EXPECT_EQ(Shown.FullHeight, c.FullHeight);
    }
    // Upright: the green corner block of the turned picture is at its top right.
    const TShownPicture Turned = ReadShownPicture(Folder / "turned.jpg", 200);
    EXPECT_GT(test::GetRGB(*Turned.Picture, 198, 1).g, 200);
    EXPECT_LT(test::GetRGB(*Turned.Picture, 1, 1).g, 160);

    const TShownPicture Broken = ReadShownPicture(Folder / "broken.jpg", 100);
    EXPECT_FALSE(Broken.Picture);
    EXPECT_FALSE(Broken.Reason.empty());
}

TEST(ReduceByTest, AveragesBlocksWithTheEdgesAndTheAlpha) {
    TPicture p;
    ASSERT_TRUE(p.Define(5, 3, pk24RGB));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            test::SetRGB(p, x, y, MakeRGB(uint8_t(x * 10), 0, uint8_t(y * 100)));
    TPicture& Alpha = *p.AlphaPlane();
    for (int y = 0; y < 3; ++y) Alpha.RowPointer(y)[4] = 0;
    ReduceBy(p, 2);
    ASSERT_EQ(p.Width(), 3);
    ASSERT_EQ(p.Height(), 2);
    EXPECT_EQ(test::GetRGB(p, 0, 0), MakeRGB(5, 0, 50));   // the mean of a 2 x 2 block
    EXPECT_EQ(test::GetRGB(p, 2, 1), MakeRGB(40, 0, 200)); // the corner's one pixel
    ASSERT_TRUE(p.HasAlphaPlane());
    EXPECT_EQ(p.AlphaPlane()->RowPointer(0)[0], 255);
    EXPECT_EQ(p.AlphaPlane()->RowPointer(0)[2], 0);
    EXPECT_FALSE(p.AlphaPlane()->AlphaAllOpaque());
}

// A thumbnail carries the mark where the run puts it on the whole picture: its pixels match
// the run's output made small, and differ from the picture made small where the mark is.
TEST(ThumbnailStamperTest, MarksLandWhereTheRunPutsThem) {
    TTempFolder In, Out;
    const std::string Source = In / "photo.png";
    ASSERT_TRUE(test::WritePicture(Source, 640, 400));
    auto MarkPicture = std::make_shared<TPicture>();
    MarkPicture->Define(60, 20, pk24RGB);
    MarkPicture->FillAll(RGBToColor(255, 0, 0));
    MarkPicture->AlphaPlane();
    const struct {
        const char* Name;
        TPlacement Placement;
        TResize Resize;
    } Cases[] = {
        {"bottom right 5 %", {pmRelative, anBottomRight, {5, true}, {5, true}, 30, 0, {}}, {}},
        {"top left, pixels, shrunk",
         {pmRelative, anTopLeft, {40, false}, {20, false}, 0, 0, {}},
         {320, 320}},
        {"tiled and turned",
         {pmRelative, anCenter, {0, true}, {0, true}, 20, 30, TLength{4, true}},
         {}},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.Name);
        TBatchSettings Settings;
        Settings.OutputFolder = Out.Path();
        Settings.OutputExtension = ".png";
        Settings.Resize = c.Resize;
        TBatchRunner Runner(Settings);
        Runner.UseMark({MarkPicture, 255}, c.Placement);
        ASSERT_EQ(Runner.ProcessPicture(Source).Outcome, poWritten);

        TThumbnailMark Mark;
        Mark.Mark = TMark{MarkPicture, 255};
        Mark.Placement = c.Placement;
        Mark.Resize = c.Resize;
        TThumbnailStamper Stamper(Mark);
        const TShownPicture Shown = ReadShownPicture(Source, 0);
        TPicture Thumbnail;
        Thumbnail.CopyFrom(*Shown.Picture);
        ReduceBy(Thumbnail, 8); // 80 x 50
        TPicture Plain;
        Plain.CopyFrom(Thumbnail);
        Stamper.Stamp(Thumbnail, Shown.FullWidth, Shown.FullHeight, Source, 1, Shown.Exif);

        TPicture Output;
        Output.CopyFrom(*ReadShownPicture(Out / "photo.png", 0).Picture);
        ReduceBy(Output, Output.Width() / Thumbnail.Width());
        ASSERT_EQ(Output.Width(), Thumbnail.Width());
        ASSERT_EQ(Output.Height(), Thumbnail.Height());
        // The pixels the mark changes are the same in the thumbnail and in the run's output
        // made small (but for a few at the copies' edges).
        int InThumbnail = 0, InOutput = 0, InBoth = 0;
        for (int y = 0; y < Thumbnail.Height(); ++y)
            for (int x = 0; x < Thumbnail.Width(); ++x) {
                const int Plain0 = test::GetRGB(Plain, x, y).r;
                const bool t = test::GetRGB(Thumbnail, x, y).r - Plain0 > 60;
                const bool o = test::GetRGB(Output, x, y).r - Plain0 > 60;
                InThumbnail += t, InOutput += o, InBoth += t && o;
            }
        EXPECT_GT(InOutput, 3);
        EXPECT_GE(InBoth * 10, InOutput * 8);
        EXPECT_GE(InBoth * 10, InThumbnail * 8);
    }
}

// The loader's results, handed over as a window's event loop would: queued, then run here.
class LoaderTest : public ::testing::Test {
protected:
    LoaderTest()
        : Loader([this](std::function<void()> Done) {
              std::lock_guard Guard(Lock);
              Queue.push_back(std::move(Done));
              Ready.notify_all();
          }) {}
    // Runs the results handed over until Until holds (at most ten seconds).
    bool RunUntil(const std::function<bool()>& Until) {
        const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!Until()) {
            std::unique_lock Guard(Lock);
            if (!Ready.wait_until(Guard, End, [this] { return !Queue.empty(); })) return false;
            auto Done = std::move(Queue.front());
            Queue.pop_front();
            Guard.unlock();
            Done();
        }
        return true;
    }

    std::mutex Lock;
    std::condition_variable Ready;
    std::deque<std::function<void()>> Queue;
    TTempFolder Folder;
    TPictureLoader Loader;
};

TEST_F(LoaderTest, PreviewsAndThumbnailsComeBackReducedAndKept) {
    ASSERT_TRUE(test::WritePicture(Folder / "a.jpg", 1600, 1200));
    ASSERT_TRUE(test::WritePicture(Folder / "b.png", 300, 200));
    std::vector<TShownPicture> Shown;
    Loader.OnPreviewLoaded = [&](const TShownPicture& s) { Shown.push_back(s); };
    Loader.LoadPreview(Folder / "a.jpg", 300);
    ASSERT_TRUE(RunUntil([&] { return Shown.size() == 1; }));
    ASSERT_TRUE(Shown[0].Picture);
    EXPECT_EQ(Shown[0].Picture->Width(), 400);
    EXPECT_EQ(Shown[0].FullWidth, 1600);
    // Asked again, the same picture comes from the cache; a sharper one is read anew.
    Loader.LoadPreview(Folder / "a.jpg", 200);
    Loader.LoadPreview(Folder / "a.jpg", 600);
    ASSERT_TRUE(RunUntil([&] {
        return Shown.size() >= 2 && Shown.back().Picture && Shown.back().Picture->Width() == 800;
    }));
    Loader.LoadPreview(Folder / "missing.jpg", 300);
    ASSERT_TRUE(RunUntil([&] { return Shown.back().Path == Folder / "missing.jpg"; }));
    EXPECT_FALSE(Shown.back().Picture);

    std::vector<TThumbnail> Thumbnails;
    Loader.OnThumbnail = [&](const TThumbnail& t) { Thumbnails.push_back(t); };
    auto Mark = std::make_shared<TThumbnailMark>();
    Mark->Generation = 7;
    Loader.LoadThumbnails({{Folder / "a.jpg", 1}, {Folder / "b.png", 2}, {Folder / "c.png", 3}},
                          Mark, 100);
    ASSERT_TRUE(RunUntil([&] { return Thumbnails.size() == 3; }));
    for (const TThumbnail& t : Thumbnails) {
        SCOPED_TRACE(t.Path);
        EXPECT_EQ(t.Generation, 7);
        if (t.Path == Folder / "c.png") {
            EXPECT_FALSE(t.Picture);
            continue;
        }
        ASSERT_TRUE(t.Picture);
        EXPECT_EQ(std::max(t.Picture->Width(), t.Picture->Height()), 100);
    }
    // A new mark restamps them; a file changed since is read anew (here: it is gone).
    auto Next = std::make_shared<TThumbnailMark>();
    Next->Generation = 8;
    std::filesystem::remove(Folder / "b.png");
    Thumbnails.clear();
    Loader.LoadThumbnails({{Folder / "a.jpg", 1}, {Folder / "b.png", 2}}, Next, 100);
    ASSERT_TRUE(RunUntil([&] { return Thumbnails.size() == 2; }));
    for (const TThumbnail& t : Thumbnails) {
        EXPECT_EQ(t.Generation, 8);
        EXPECT_EQ(bool(t.Picture), t.Path == Folder / "a.jpg") << t.Path;
    }
}

} // namespace
} // namespace korvo
