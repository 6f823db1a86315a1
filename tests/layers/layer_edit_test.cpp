// Layer editing with the mouse: drag geometry, grips, picking through alpha, event codes.
#include "layers/layer_edit.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

namespace korvo {
namespace {

TEST(LayerEditTest, EditedRectMovesEdgesAndKeepsProportions) {
    // A 100 x 20 layer at (10, 20); its picture is 100 x 20 too (ratio 0.2).
    const TLayerRect Start{10, 20, 100, 20};
    constexpr double Ratio = 0.2;
    struct Case {
        const char* Name;
        int Grip, dx, dy;
        uint8_t Modifiers;
        TLayerRect Expected;
    } Cases[] = {
        {"move", 0, 7, -3, 0, {17, 17, 100, 20}},
        {"1 top-left", 1, 5, 4, 0, {15, 24, 95, 16}},
        {"1 past the opposite corner", 1, 500, 500, 0, {109, 39, 1, 1}},
        {"2 top-right", 2, 5, 4, 0, {10, 24, 105, 16}},
        {"3 bottom-right, 50 right", 3, 50, 0, 0, {10, 20, 150, 20}},
        {"4 bottom-left", 4, -5, 4, 0, {5, 20, 105, 24}},
        {"5 left edge ignores y", 5, -5, 9, 0, {5, 20, 105, 20}},
        {"6 right edge ignores y", 6, 5, 9, 0, {10, 20, 105, 20}},
        {"7 top edge ignores x", 7, 3, -6, 0, {10, 14, 100, 26}},
        {"8 bottom edge ignores x", 8, 3, 6, 0, {10, 20, 100, 26}},
        {"8 above the top edge", 8, 0, -60, 0, {10, 20, 100, 1}},
        {"Ctrl is no proportion key", 6, 50, 0, emCtrl, {10, 20, 150, 20}},
        // Proportional: the width leads for grips 1..6, the height for 7 and 8.
        {"3 Alt", 3, 50, 0, emAlt, {10, 20, 150, 30}},
        {"3 Shift ignores y", 3, 50, 99, emShift, {10, 20, 150, 30}},
        {"3 Alt truncates the height", 3, 4, 0, emAlt, {10, 20, 104, 20}},
        {"1 Alt keeps bottom-right", 1, -50, 0, emAlt, {-40, 10, 150, 30}},
        {"2 Alt keeps bottom-left", 2, 50, 0, emAlt, {10, 10, 150, 30}},
        {"4 Alt keeps top-right", 4, -50, 0, emAlt, {-40, 20, 150, 30}},
        {"5 Alt acts as 4", 5, -50, 0, emAlt, {-40, 20, 150, 30}},
        {"6 Alt acts as 3", 6, 50, 0, emAlt, {10, 20, 150, 30}},
        {"7 Alt acts as 1", 7, 0, -10, emShift, {-40, 10, 150, 30}},
        {"8 Alt acts as 3", 8, 0, 10, emAlt, {10, 20, 150, 30}},
        {"Alt shrinking to nothing stays 1 x 1", 3, -200, 0, emAlt, {10, 20, 1, 1}},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        const TEditPoint Press{300, 300};
        EXPECT_EQ(
            EditedRect(Start, Press, {Press.x + c.dx, Press.y + c.dy}, c.Grip, c.Modifiers, Ratio),
            c.Expected);
    }
    // Without a usable ratio Alt resizes freely; huge drags stay in the int range.
    EXPECT_EQ(EditedRect(Start, {0, 0}, {50, 0}, 3, emAlt, 0), (TLayerRect{10, 20, 150, 20}));
    const TLayerRect Big = EditedRect({0, 0, 2000000000, 10}, {0, 0}, {2000000000, 0}, 3, emAlt, 1);
    EXPECT_EQ(Big.Width, std::numeric_limits<int>::max());
    EXPECT_EQ(Big.Height, std::numeric_limits<int>::max());
}

TEST(LayerEditTest, TransformAndGrips) {
    const TViewTransform Half{0.5, 10, -4};
    EXPECT_EQ(Half.ToLayer({10, -4}), (TEditPoint{0, 0}));
    EXPECT_EQ(Half.ToLayer({50, 16}), (TEditPoint{80, 40}));
    EXPECT_EQ(Half.ToLayer({9, -5}), (TEditPoint{-2, -2})); // rounds down, also below 0
    EXPECT_EQ(Half.ToView({80, 40}), (TEditPoint{50, 16}));
    const TViewTransform Triple{3, 0, 0};
    EXPECT_EQ(Triple.ToLayer({8, -1}), (TEditPoint{2, -1}));
    EXPECT_EQ((TViewTransform{0, 0, 0}.ToLayer({7, 7})), (TEditPoint{7, 7})); // bad zoom: 1

    // A 101 x 21 layer at (10, 20) shown at zoom 2 with the origin at (5, 5): the view box
    // runs from (25, 45) to (227, 87); middles truncate: (25 + 227) / 2 = 126, 66.
    const TLayerRect Rect{10, 20, 101, 21};
    const TViewTransform Zoom2{2, 5, 5};
    const TEditPoint Points[GripCount + 1] = {{},       {25, 45},  {227, 45}, {227, 87}, {25, 87},
                                              {25, 66}, {227, 66}, {126, 45}, {126, 87}};
    for (int Grip = 1; Grip <= GripCount; ++Grip) {
        SCOPED_TRACE(Grip);
        const TEditPoint p = Points[Grip];
        EXPECT_EQ(GripPoint(Rect, Zoom2, Grip), p);
        EXPECT_EQ(GripAtPoint(Rect, Zoom2, {p.x + 4, p.y - 4}), Grip);
        EXPECT_EQ(GripAtPoint(Rect, Zoom2, {p.x + 5, p.y}), 0);
    }
    // Overlapping squares of a tiny layer: the first grip in test order wins.
    EXPECT_EQ(GripAtPoint({0, 0, 2, 2}, TViewTransform{}, {1, 1}), 1);
}

// A view with a 200 x 100 layer 0 (Fixed) and a 100 x 20 watermark at (50, 40) whose first
// ten columns are fully transparent; events are recorded as (layer index, code).
struct TEditFixture {
    TLayerView View;
    TLayerEditor Editor{View};
    std::vector<std::pair<int, int>> Events;
    int Redraws = 0;

    TEditFixture() {
        View.Picture().Define(200, 100, pk24RGB);
        View.AddLayer();
        View.Picture().Define(100, 20, pk24RGB);
        TPicture& Alpha = *View.Picture().AlphaPlane();
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 10; ++x) Alpha.RowPointer(y)[x] = 0;
        Alpha.SetAlphaAllOpaque(false);
        Mark().Left = 50, Mark().Top = 40;
        View.SetCurrentLayer(0);
        Editor.OnLayerNotify = [this](TLayerView& v, int Index, int Code) {
            EXPECT_EQ(&v, &View);
            Events.emplace_back(Index, Code);
        };
        View.OnRedraw = [this] { ++Redraws; };
    }
    TLayer& Mark() { return View.GetLayer(1); }
    void Drag(TEditPoint From, TEditPoint To, uint8_t Modifiers = 0) {
        Editor.MouseDown(mbLeft, From, Modifiers);
        Editor.MouseMove({(From.x + To.x) / 2, (From.y + To.y) / 2}, Modifiers);
        Editor.MouseMove(To, Modifiers);
        Editor.MouseUp(mbLeft, To, Modifiers);
    }
};

using TEvents = std::vector<std::pair<int, int>>;

TEST(LayerEditTest, ClickPicksTopmostHitLayerThroughAlpha) {
    struct Case {
        const char* Name;
        TEditPoint Point;
        void (*Setup)(TEditFixture&);
        int Picked; // -1: nothing picked, no event
    } Cases[] = {
        {"opaque watermark pixel", {70, 45}, nullptr, 1},
        {"transparent pixel picks layer 0", {55, 45}, nullptr, 0},
        {"transparent pixel with soSelectTranspLayers",
         {55, 45},
         [](TEditFixture& f) { f.Editor.SelectionOptions = soSelectTranspLayers; },
         1},
        {"view draws no alpha",
         {55, 45},
         [](TEditFixture& f) { f.View.EnableAlphaChannel = false; },
         1},
        {"stretched: alpha of the picture pixel under the point",
         {65, 45},
         [](TEditFixture& f) { f.Mark().DisplayWidth = 200; }, // picture column 7
         0},
        {"hidden watermark", {70, 45}, [](TEditFixture& f) { f.Mark().Visible = false; }, 0},
        {"watermark not selectable",
         {70, 45},
         [](TEditFixture& f) { f.Mark().Selectable = false; },
         0},
        {"outside every layer", {250, 45}, nullptr, -1},
        {"move not allowed",
         {70, 45},
         [](TEditFixture& f) { f.Editor.MouseInteract = miResizeLayers; },
         -1},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        TEditFixture f;
        if (c.Setup) c.Setup(f);
        f.Editor.MouseDown(mbLeft, c.Point);
        EXPECT_EQ(f.Editor.PickedLayer(), c.Picked);
        if (c.Picked >= 0) {
            EXPECT_EQ(f.View.CurrentLayerIndex(), c.Picked);
            EXPECT_EQ(f.Events, (TEvents{{c.Picked, leLayerPicked}}));
        } else {
            EXPECT_TRUE(f.Events.empty());
        }
    }
    // Other buttons pick nothing.
    TEditFixture f;
    f.Editor.MouseDown(mbRight, {70, 45});
    f.Editor.MouseMove({90, 45});
    f.Editor.MouseUp(mbRight, {90, 45});
    EXPECT_EQ(f.View.CurrentLayerIndex(), 0);
    EXPECT_EQ(f.Mark().Left, 50);
    EXPECT_TRUE(f.Events.empty());
}

TEST(LayerEditTest, DragMovesPickedLayerThroughZoomAndScroll) {
    TEditFixture f;
    // Zoom 50 % with layer 0's origin at view (10, 5): the watermark's pixel (70, 45) sits at
    // view (45, 27). Dragging 40 view pixels right and 10 up moves it 80 right and 20 up.
    f.Editor.Transform = {0.5, 10, 5};
    f.Drag({45, 27}, {85, 17});
    EXPECT_EQ(f.Mark().Left, 130);
    EXPECT_EQ(f.Mark().Top, 20);
    EXPECT_EQ(f.Mark().DisplayWidth, 0); // a move never resizes
    EXPECT_EQ(
        f.Events,
        (TEvents{{1, leLayerPicked}, {1, leLayerMoved}, {1, leLayerMoved}, {1, leMoveFinished}}));
    EXPECT_EQ(f.Editor.PickedLayer(), -1);
    EXPECT_GE(f.Redraws, 2);

    // A Fixed layer is picked (code 0) but stays where it is.
    TEditFixture g;
    g.Mark().Fixed = true;
    g.Drag({70, 45}, {120, 60});
    EXPECT_EQ(g.Mark().Left, 50);
    EXPECT_EQ(g.Mark().Top, 40);
    EXPECT_EQ(g.Events, (TEvents{{1, leLayerPicked}, {1, leMoveFinished}}));
    EXPECT_EQ(g.Editor.CursorAt({70, 45}), ecDefault);
    // Layer 0 of a new view is Fixed: a click on it picks it and moves nothing.
    TEditFixture h;
    h.Drag({5, 5}, {30, 30});
    EXPECT_EQ(h.View.GetLayer(0).Left, 0);
    EXPECT_EQ(h.Events, (TEvents{{0, leLayerPicked}, {0, leMoveFinished}}));
}

TEST(LayerEditTest, GripDragResizesCurrentLayer) {
    // The watermark (100 x 20 at (50, 40)) is current; the view shows it at zoom 2 from the
    // origin, so a grip's view point is twice its layer-0 point.
    struct Case {
        const char* Name;
        TEditPoint From, To;
        uint8_t Modifiers;
        TLayerRect Expected;
        int DisplayWidth, DisplayHeight; // 0: left at "the picture's size"
    } Cases[] = {
        {"3: 50 right", {300, 120}, {400, 120}, 0, {50, 40, 150, 20}, 150, 20},
        {"3 pressed 3 px inside the corner", {297, 117}, {397, 117}, 0, {50, 40, 150, 20}, 150, 20},
        {"6: width only", {300, 100}, {200, 140}, 0, {50, 40, 50, 20}, 50, 0},
        {"8: height only", {200, 120}, {260, 140}, 0, {50, 40, 100, 30}, 0, 30},
        {"1 past the opposite corner", {100, 80}, {900, 900}, 0, {149, 59, 1, 1}, 1, 1},
        {"3 with Alt", {300, 120}, {400, 300}, emAlt, {50, 40, 150, 30}, 150, 30},
        {"3 with Shift", {300, 120}, {400, 100}, emShift, {50, 40, 150, 30}, 150, 30},
        {"7 with Alt", {200, 80}, {200, 40}, emAlt, {-50, 20, 200, 40}, 200, 40},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        TEditFixture f;
        f.View.SetCurrentLayer(1);
        f.Editor.Transform = {2, 0, 0};
        f.Editor.MouseDown(mbLeft, c.From, c.Modifiers);
        EXPECT_NE(f.Editor.ActiveGrip(), 0);
        f.Editor.MouseMove(c.To, c.Modifiers);
        f.Editor.MouseUp(mbLeft, c.To, c.Modifiers);
        EXPECT_EQ(TLayerEditor::RectOf(f.Mark()), c.Expected);
        EXPECT_EQ(f.Mark().DisplayWidth, c.DisplayWidth);
        EXPECT_EQ(f.Mark().DisplayHeight, c.DisplayHeight);
        EXPECT_EQ(f.Mark().Picture->Width(), 100); // the picture is only scaled when drawn
        EXPECT_EQ(f.Events, (TEvents{{1, leLayerResized}, {1, leResizeFinished}}));
        EXPECT_EQ(f.Editor.ActiveGrip(), 0);
    }
}

TEST(LayerEditTest, FixedOrHiddenCurrentLayerShowsNoGrips) {
    // Layer 0 (Fixed) is current: a press on its corner picks it instead of resizing.
    TEditFixture f;
    EXPECT_EQ(f.Editor.GripAt({199 + 1, 99 + 1}), 0);
    f.Drag({198, 98}, {150, 50});
    EXPECT_EQ(f.View.GetLayer(0).DisplayWidth, 0);
    EXPECT_EQ(f.Events, (TEvents{{0, leLayerPicked}, {0, leMoveFinished}}));

    TEditFixture g;
    g.View.SetCurrentLayer(1);
    EXPECT_EQ(g.Editor.GripAt({150, 60}), 3);
    EXPECT_EQ(g.Editor.CursorAt({150, 60}), ecSizeNWSE);
    g.Mark().Visible = false;
    EXPECT_EQ(g.Editor.GripAt({150, 60}), 0);
    g.Mark().Visible = true;
    g.Editor.MouseInteract = miMoveLayers;
    EXPECT_EQ(g.Editor.GripAt({150, 60}), 0);
}

} // namespace
} // namespace korvo
