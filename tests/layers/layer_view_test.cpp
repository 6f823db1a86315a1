// TLayerView: stack operations and the merge.
#include "layers/layer_view.h"

#include "support/picture_builders.h"

#include <gtest/gtest.h>

namespace korvo {
namespace {

using test::GetRGB;

// The colours are plain 24-bit values; every check below reads pixels back with GetRGB and
// compares them with MakeRGB triples, so white ink shows as 255, 255, 255.
constexpr TColor BlackColor = 0, WhiteColor = 0xFFFFFF;

// A view whose layer 0 is W x H of one colour, with a watermark layer of another colour.
struct TViewWithMark {
    TLayerView View;
    TLayer* Mark = nullptr;
    TViewWithMark(int W, int H, int MarkW, int MarkH, TColor Base = BlackColor,
                  TColor Ink = WhiteColor) {
        View.Picture().Define(W, H, pk24RGB);
        View.Picture().FillAll(Base);
        View.AddLayer();
        View.Picture().Define(MarkW, MarkH, pk24RGB);
        View.Picture().FillAll(Ink);
        Mark = &View.CurrentLayer();
    }
};

// A 100-wide watermark on a 1000 x 500 base: at Left 950 it reaches column 1049, so the merge
// widens the result to 1050 unless ClipToBase holds; at Left -30 nothing sticks out to the right
// and the width stays 1000.
TEST(LayerViewTest, MergeExtentFollowsLayersStickingOut) {
    struct Case {
        const char* Name;
        int Left;
        bool ClipToBase, Visible;
        int ExpectedWidth;
    } Cases[] = {
        {"right: enlarges", 950, false, true, 1050},
        {"left: cut", -30, false, true, 1000},
        {"clipped to base", 950, true, true, 1000},
        {"invisible still enlarges", 950, false, false, 1050},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        TViewWithMark v(1000, 500, 100, 20);
        // A distinct Background tells the canvas fill apart from the black base and the white
        // mark.
        v.View.Background = RGBToColor(1, 2, 3);
        v.Mark->Left = c.Left, v.Mark->Top = 10;
        v.Mark->ClipToBase = c.ClipToBase;
        v.Mark->Visible = c.Visible;
        v.View.MergeAllLayers();
        TPicture& Out = v.View.Picture();
        ASSERT_EQ(Out.Width(), c.ExpectedWidth);
        EXPECT_EQ(Out.Height(), 500);
        EXPECT_EQ(GetRGB(Out, 0, 0), MakeRGB(0, 0, 0));
        if (c.ExpectedWidth == 1050) {
            // Column 1020 lies past the base, and row 100 lies below the mark's rows 10 to 29, so
            // only the canvas colour can show there.
            EXPECT_EQ(GetRGB(Out, 1020, 100), MakeRGB(1, 2, 3)); // below the mark: Background
            // Column 1049 is the mark's last column (950 + 99); when the layer is hidden the
            // widened area keeps Background.
            EXPECT_EQ(GetRGB(Out, 1049, 15), c.Visible ? MakeRGB(255, 255, 255) : MakeRGB(1, 2, 3));
        }
        if (c.Left < 0) {
            // With Left -30 the mark's column 99 lands on output column 69.
            EXPECT_EQ(GetRGB(Out, 69, 15), MakeRGB(255, 255, 255));
            EXPECT_EQ(GetRGB(Out, 70, 15), MakeRGB(0, 0, 0)); // 30 columns were lost
        }
        if (c.ClipToBase) {
            EXPECT_EQ(GetRGB(Out, 999, 15), MakeRGB(255, 255, 255));
        }
    }
}

// A 10 x 10 white mark over a black 50 x 50 base, read at (5, 5); Alpha -1 leaves the alpha plane
// alone, and Alpha 0 hides the mark even at full opacity.
TEST(LayerViewTest, MergeBlendsWithOpacityAlphaAndDisplaySize) {
    struct Case {
        int Opacity, Alpha;
        TRGBPixel Expected;
    } Cases[] = {
        {0, -1, MakeRGB(0, 0, 0)},         {128, -1, MakeRGB(127, 127, 127)},
        {255, -1, MakeRGB(255, 255, 255)}, {150, 200, MakeRGB(149, 149, 149)},
        {255, 0, MakeRGB(0, 0, 0)},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(testing::Message() << c.Opacity << "/" << c.Alpha);
        TViewWithMark v(50, 50, 10, 10);
        v.Mark->Opacity = c.Opacity;
        // The filled plane is also marked as not all opaque before the merge.
        if (c.Alpha >= 0) {
            v.View.Picture().AlphaPlane()->FillAll(c.Alpha);
            v.View.Picture().AlphaPlane()->SetAlphaAllOpaque(false);
        }
        v.View.MergeAllLayers();
        EXPECT_EQ(GetRGB(v.View.Picture(), 5, 5), c.Expected);
    }
    // Display size: a 100 x 20 mark shown at 200 x 40 covers 200 x 40 pixels.
    TViewWithMark v(300, 100, 100, 20);
    v.Mark->DisplayWidth = 200, v.Mark->DisplayHeight = 40;
    test::SetRGB(v.View.Picture(), 99, 19, MakeRGB(9, 9, 9));
    v.View.MergeAllLayers();
    EXPECT_EQ(GetRGB(v.View.Picture(), 199, 39), MakeRGB(9, 9, 9));
    EXPECT_EQ(GetRGB(v.View.Picture(), 198, 38), MakeRGB(9, 9, 9));
    EXPECT_EQ(GetRGB(v.View.Picture(), 197, 39), MakeRGB(255, 255, 255));
    EXPECT_EQ(GetRGB(v.View.Picture(), 200, 39), MakeRGB(0, 0, 0));
}

// Layer 0 gets an alpha plane and opacity 7 before the merge, so the checks show that the single
// layer left over is reset to opacity 255, 24-bit pixels and no alpha plane.
TEST(LayerViewTest, MergeLeavesOneResetFlatLayer) {
    TViewWithMark v(40, 30, 8, 8);
    v.Mark->Left = 5;
    v.View.AddLayer();
    v.View.Picture().Define(1, 1, pk24RGB); // 1 x 1: never drawn
    v.View.Picture().FillAll(RGBToColor(0, 255, 0));
    v.View.GetLayer(0).Picture->AlphaPlane();
    v.View.GetLayer(0).Opacity = 7;
    v.View.MergeAllLayers();
    ASSERT_EQ(v.View.LayerCount(), 1);
    EXPECT_EQ(v.View.CurrentLayerIndex(), 0);
    const TLayer& Layer0 = v.View.GetLayer(0);
    EXPECT_EQ(Layer0.Opacity, 255);
    EXPECT_EQ(Layer0.Left, 0);
    EXPECT_FALSE(Layer0.FrameVisible == false && Layer0.Fixed); // reset to the defaults
    EXPECT_EQ(Layer0.Picture->PixelKind(), pk24RGB);
    EXPECT_FALSE(Layer0.Picture->HasAlphaPlane());
    // Layer 0 at opacity 7 over the canvas, which starts as Background everywhere.
    EXPECT_EQ(GetRGB(*Layer0.Picture, 0, 0), MakeRGB(233, 233, 233));
    // Column 5 is where the mark at Left 5 begins, drawn at full opacity.
    EXPECT_EQ(GetRGB(*Layer0.Picture, 5, 0), MakeRGB(255, 255, 255));
}

// Layer 0 of a new view is Fixed and has no frame; RemoveLayer never takes the last layer away.
TEST(LayerViewTest, StackOperationsKeepTheCurrentLayerValid) {
    TLayerView View;
    EXPECT_EQ(View.LayerCount(), 1);
    EXPECT_FALSE(View.GetLayer(0).FrameVisible);
    EXPECT_TRUE(View.GetLayer(0).Fixed);
    View.RemoveLayer(0); // a single layer stays
    EXPECT_EQ(View.LayerCount(), 1);

    View.Picture().Define(4, 3, pk8g);
    View.Background = RGBToColor(200, 0, 0);
    EXPECT_EQ(View.AddLayer(), 1);
    EXPECT_EQ(View.Picture().Width(), 4); // like the working picture, filled with Background
    // The new layer copies the working picture's 4 x 3 size and 8-bit grey kind, and every byte is
    // the value of the red Background.
    EXPECT_EQ(View.Picture().RowPointer(0)[0], 200);
    View.AddLayer();
    View.AddLayer();
    View.GetLayer(3).Selectable = false;
    View.GetLayer(2).Selectable = false;
    View.SetCurrentLayer(0);
    // Layers 3 and 2 are both unselectable, so asking for layer 3 ends on layer 1, the highest
    // selectable layer below it.
    View.SetCurrentLayer(3);
    EXPECT_EQ(View.CurrentLayerIndex(), 1);

    View.GetLayer(1).Name = "one";
    // Removing a layer below the current one shifts every index down by one, and the current index
    // follows its layer.
    View.RemoveLayer(0); // the former layer 1 becomes layer 0
    EXPECT_EQ(View.GetLayer(0).Name, "one");
    EXPECT_EQ(View.CurrentLayerIndex(), 0);
    View.GetLayer(1).Selectable = View.GetLayer(2).Selectable = true;
    View.SetCurrentLayer(2);
    View.RemoveLayer(2); // the current layer goes: the one below becomes current
    EXPECT_EQ(View.CurrentLayerIndex(), 1);

    // A mask layer goes with the layer below it.
    View.AddLayer();
    View.GetLayer(2).IsMaskLayer = true;
    View.RemoveLayer(1);
    EXPECT_EQ(View.LayerCount(), 1);

    int Redraws = 0;
    View.OnRedraw = [&] { ++Redraws; };
    View.AddLayer();
    // ClearLayers keeps one layer, refills it with Background down to its last pixel (3, 2), and
    // triggers OnRedraw.
    View.ClearLayers();
    EXPECT_EQ(View.LayerCount(), 1);
    EXPECT_EQ(View.Picture().RowPointer(2)[3], 200);
    EXPECT_GT(Redraws, 0);
}

// The mask is a hidden 10 x 10 layer above a full-size white mark; where the mask is black the
// black base shows, and past the mask's ten columns the mark is hidden as well.
TEST(LayerViewTest, MaskLayerDecidesTheAlphaOfTheLayerBelow) {
    TViewWithMark v(20, 10, 20, 10);
    v.View.AddLayer();
    TLayer& Mask = v.View.CurrentLayer();
    Mask.IsMaskLayer = true;
    Mask.Visible = false;
    TPicture& MaskPicture = v.View.Picture();
    MaskPicture.Define(10, 10, pk24RGB);
    MaskPicture.FillAll(WhiteColor);
    MaskPicture.FillBox(0, 0, 4, 9, BlackColor); // left half of the mask hides
    v.View.MergeAllLayers();
    TPicture& Out = v.View.Picture();
    EXPECT_EQ(Out.Width(), 20);
    EXPECT_EQ(GetRGB(Out, 2, 5), MakeRGB(0, 0, 0));       // mask 0: the base shows
    EXPECT_EQ(GetRGB(Out, 7, 5), MakeRGB(254, 254, 254)); // mask 255: blended at 255
    EXPECT_EQ(GetRGB(Out, 15, 5), MakeRGB(0, 0, 0));      // outside the mask: hidden
}

} // namespace
} // namespace korvo
