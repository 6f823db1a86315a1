// TImageProc: the processing frame around the effects: undo copies, events, repaint.
#include "layers/image_proc.h"

#include "support/picture_builders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvo {
namespace {

using test::MakePicture;
using test::SamePixels;
using test::SetRGB;

constexpr TRGBPixel WhitePixel = MakeRGB(255, 255, 255);

// A view whose current layer 1 holds a W x H white picture with a black pixel at (1, 1), and
// a processor that records every event in order.
struct TFixture {
    TLayerView View;
    TImageProc Proc{&View};
    std::vector<std::string> Events;

    explicit TFixture(int W = 4, int H = 3) {
        View.Picture().Define(8, 8, pk24RGB);
        View.AddLayer();
        View.Picture().Define(W, H, pk24RGB);
        View.Picture().FillAll(PixelToColor(WhitePixel));
        if (W > 1 && H > 1) SetRGB(View.Picture(), 1, 1, MakeRGB(0, 0, 0));
        View.OnRedraw = [this] { Events.push_back("redraw"); };
        Proc.OnProgress = [this](TImageProc& Sender, int Percent) {
            EXPECT_EQ(&Sender, &Proc);
            Events.push_back(std::to_string(Percent));
        };
        Proc.OnSaveUndo = [this](TImageProc&, int Source) {
            Events.push_back("undo" + std::to_string(Source));
        };
        Proc.OnFinishWork = [this](TImageProc&) { Events.push_back("finish"); };
    }
};

TEST(ImageProcTest, FrameOrderAndProgressOfTheColourKey) {
    TFixture f(4, 3);
    f.Proc.SetTransparentColors(WhitePixel, WhitePixel, 0);
    // 100 / 2.5 per row, then the frame's 100.
    EXPECT_EQ(f.Events,
              (std::vector<std::string>{"undo1", "40", "80", "120", "redraw", "100", "finish"}));
    TPicture& p = f.View.Picture();
    EXPECT_EQ(p.AlphaPlane()->RowPointer(0)[0], 0);
    EXPECT_EQ(p.AlphaPlane()->RowPointer(1)[1], 255);
    EXPECT_FALSE(f.View.GetLayer(0).Picture->HasAlphaPlane()); // only the current layer
}

TEST(ImageProcTest, UndoCopiesAreBoundedAndCaptioned) {
    struct Case {
        int Limit;
        std::vector<std::string> Captions; // kept after the three operations, oldest first
    } Cases[] = {
        {1, {"AddInnerShadow"}},
        {2, {"AddSoftShadow", "AddInnerShadow"}},
        {5, {"SetTransparentColors", "AddSoftShadow", "AddInnerShadow"}},
        {0, {}},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Limit);
        TFixture f;
        f.Proc.UndoLimit = c.Limit;
        f.Proc.SetTransparentColors(WhitePixel, WhitePixel, 0);
        f.Proc.AddSoftShadow(1, 0, 0, true, RGBToColor(255, 128, 64));
        auto BeforeLast = MakePicture(pk24RGB, 1, 1);
        BeforeLast->CopyFrom(f.View.Picture());
        f.Proc.AddInnerShadow(1, 0, 0, RGBToColor(0, 0, 255));

        ASSERT_EQ(f.Proc.UndoCount(), int(c.Captions.size()));
        for (int i = 0; i < f.Proc.UndoCount(); ++i) {
            EXPECT_EQ(f.Proc.UndoEntry(i).Caption, c.Captions[size_t(i)]);
            EXPECT_EQ(f.Proc.UndoEntry(i).Picture->SourceLayerIndex, 1);
        }
        if (c.Limit == 0) continue;
        // The newest copy is the picture as it was before the last operation, alpha included,
        // kept in a temporary file.
        TPicture& Last = *f.Proc.UndoEntry(f.Proc.UndoCount() - 1).Picture;
        EXPECT_EQ(Last.Location(), stInTempFile);
        EXPECT_TRUE(SamePixels(Last, *BeforeLast));
        ASSERT_TRUE(Last.HasAlphaPlane());
        EXPECT_EQ(Last.AlphaPlane()->Location(), stInTempFile);
        EXPECT_TRUE(SamePixels(*Last.AlphaPlane(), *BeforeLast->AlphaPlane()));
        EXPECT_FALSE(SamePixels(Last, f.View.Picture())); // the inner glow changed the layer
    }
}

TEST(ImageProcTest, NoUndoCopyWhenOffOrBelowTwoByTwo) {
    struct Case {
        bool AutoUndo;
        int W, H;
        int Copies;
    } Cases[] = {{true, 2, 2, 1}, {false, 4, 4, 0}, {true, 1, 5, 0}, {true, 5, 1, 0}};
    for (const Case& c : Cases) {
        SCOPED_TRACE(testing::Message() << c.AutoUndo << " " << c.W << "x" << c.H);
        TFixture f(c.W, c.H);
        f.Proc.AutoUndo = c.AutoUndo;
        f.Proc.AddInnerShadow(0, 0, 0, 0);
        EXPECT_EQ(f.Proc.UndoCount(), c.Copies);
        EXPECT_EQ(f.Events.front(), c.Copies ? "undo1" : "redraw");
        EXPECT_EQ(f.Events.back(), "finish");
    }
}

TEST(ImageProcTest, GlowsReportTheBlurThenFinish) {
    TFixture f(3, 2);
    f.Proc.AutoUndo = false;
    f.Proc.AddSoftShadow(1, 0, 0, false, 0);
    // The blur over 3 x 2: rows 0 and 20, columns 40, 60, 80.
    EXPECT_EQ(f.Events,
              (std::vector<std::string>{"0", "20", "40", "60", "80", "redraw", "100", "finish"}));
    EXPECT_EQ(f.View.Picture().Width(), 3);

    f.Events.clear();
    f.Proc.AddSoftShadow(1, 0, 0, true, 0);
    EXPECT_EQ(f.View.Picture().Width(), 3 + 5);
    EXPECT_EQ(f.Events.size(), size_t((7 + 8) + 3)); // rows and columns of 8 x 7, then the frame
}

TEST(ImageProcTest, WithoutViewNothingHappens) {
    TImageProc Proc;
    int Calls = 0;
    Proc.OnFinishWork = [&](TImageProc&) { ++Calls; };
    Proc.SetTransparentColors(WhitePixel, WhitePixel, 0);
    EXPECT_EQ(Calls, 0);
    EXPECT_EQ(Proc.UndoCount(), 0);
}

} // namespace
} // namespace korvo
