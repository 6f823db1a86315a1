// TLayerEditor and the drag geometry of layer editing.
#include "layers/layer_edit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace korvo {

namespace {

constexpr int64_t IntMin = std::numeric_limits<int>::min();
constexpr int64_t IntMax = std::numeric_limits<int>::max();

int ClampInt(int64_t v) {
    return int(std::clamp(v, IntMin, IntMax));
}

// Rounds down rather than truncating, so -0.5 gives -1 and view points left of or above the
// layer-0 origin never land on pixel 0. NaN gives 0, and infinities saturate to the int range.
int FloorToInt(double v) {
    if (std::isnan(v)) return 0;
    return int(std::clamp(std::floor(v), double(IntMin), double(IntMax)));
}

// Every division by the zoom goes through this, so zooms of 0, negative, NaN or infinite all
// behave as 1.
double UsableZoom(double Zoom) {
    return std::isfinite(Zoom) && Zoom > 0 ? Zoom : 1.0;
}

// The size a moving edge leaves: at least 1, at most the int range.
int64_t AtLeastOne(int64_t Size) {
    return std::clamp<int64_t>(Size, 1, IntMax);
}

} // namespace

// Inverts view = layer × Zoom + Offset. With Zoom 2 and OffsetX 10, view x 15 gives (15 - 10) / 2
// = 2.5, floored to 2, and view x 9 gives -0.5, floored to -1.
TEditPoint TViewTransform::ToLayer(TEditPoint View) const {
    const double z = UsableZoom(Zoom);
    return {FloorToInt((View.x - OffsetX) / z), FloorToInt((View.y - OffsetY) / z)};
}

TEditPoint TViewTransform::ToView(TEditPoint Layer) const {
    const double z = UsableZoom(Zoom);
    return {FloorToInt(Layer.x * z + OffsetX), FloorToInt(Layer.y * z + OffsetY)};
}

// Both corners go through ToView so the grips follow zoom and scroll. The far corner is Left +
// Width, one past the last pixel, summed in 64 bits and saturated. With Rect {0, 0, 10, 10} and
// Zoom 2, a is (0, 0), b is (20, 20) and the middles lie at 10.
TEditPoint GripPoint(const TLayerRect& Rect, const TViewTransform& Transform, int Grip) {
    const TEditPoint a = Transform.ToView({Rect.Left, Rect.Top});
    const TEditPoint b = Transform.ToView(
        {ClampInt(int64_t(Rect.Left) + Rect.Width), ClampInt(int64_t(Rect.Top) + Rect.Height)});
    // The midpoint sum is taken in 64 bits so two large coordinates cannot overflow. The division
    // truncates, so a.x -5 and b.x 0 give -2.
    const int mx = int((int64_t(a.x) + b.x) / 2), my = int((int64_t(a.y) + b.y) / 2);
    switch (Grip) {
    case 1:
        return {a.x, a.y};
    case 2:
        return {b.x, a.y};
    case 3:
        return {b.x, b.y};
    case 4:
        return {a.x, b.y};
    case 5:
        return {a.x, my};
    case 6:
        return {b.x, my};
    case 7:
        return {mx, a.y};
    case 8:
        return {mx, b.y};
    default:
        return {};
    }
}

// Each grip owns a square of side 2 × GripReach + 1 around its point, and the distances are taken
// in 64 bits. On a small rectangle the squares overlap and the lower grip number wins, so corners
// take precedence over edge middles.
int GripAtPoint(const TLayerRect& Rect, const TViewTransform& Transform, TEditPoint ViewPoint) {
    for (int Grip = 1; Grip <= GripCount; ++Grip) {
        const TEditPoint p = GripPoint(Rect, Transform, Grip);
        if (std::llabs(int64_t(ViewPoint.x) - p.x) <= GripReach &&
            std::llabs(int64_t(ViewPoint.y) - p.y) <= GripReach)
            return Grip;
    }
    return 0;
}

TLayerRect EditedRect(const TLayerRect& Start, TEditPoint Press, TEditPoint Current, int Grip,
                      uint8_t Modifiers, double Ratio) {
    // The displacement and all edges are held in 64 bits, so L + W and W - dx cannot overflow
    // before the final clamps.
    const int64_t dx = int64_t(Current.x) - Press.x, dy = int64_t(Current.y) - Press.y;
    const int64_t L = Start.Left, T = Start.Top, W = Start.Width, H = Start.Height;
    const int64_t R = L + W, B = T + H; // the edges just past the last column and row
    // Grip 0, or any number outside 1..8, is a plain move that keeps the size. Press (5, 5) and
    // Current (8, 1) turn Left 10, Top 20 into 13, 16.
    if (Grip < 1 || Grip > GripCount)
        return {ClampInt(L + dx), ClampInt(T + dy), Start.Width, Start.Height};

    // Each corner grip moves two edges and each side grip moves one. Grips 7 and 8 move no
    // vertical edge, and grips 5 and 6 move no horizontal one.
    const bool MovesLeft = Grip == 1 || Grip == 4 || Grip == 5;
    const bool MovesRight = Grip == 2 || Grip == 3 || Grip == 6;
    const bool MovesTop = Grip == 1 || Grip == 2 || Grip == 7;
    const bool MovesBottom = Grip == 3 || Grip == 4 || Grip == 8;
    // Alt or Shift alone is not enough: a Ratio of 0, which MouseDown stores for an empty picture,
    // turns the proportional mode off.
    const bool Proportional =
        (Modifiers & (emAlt | emShift)) != 0 && std::isfinite(Ratio) && Ratio > 0;

    int64_t NewW = W, NewH = H;
    // A moving left or top edge shrinks the size as it travels right or down. With W 100, dragging
    // grip 1 right by 150 gives -50, which is held at 1, so the left edge ends at R - 1.
    if (MovesLeft) NewW = AtLeastOne(W - dx);
    if (MovesRight) NewW = AtLeastOne(W + dx);
    if (MovesTop) NewH = AtLeastOne(H - dy);
    if (MovesBottom) NewH = AtLeastOne(H + dy);

    // Which corner stays put: the left edge or the right edge, the top or the bottom.
    bool KeepRight = MovesLeft, KeepBottom = MovesTop;
    // Example: Start {10, 20, 100, 50}, grip 3, dx 30, Ratio 0.5. NewW becomes 130 and NewH
    // becomes trunc(130 × 0.5) = 65 whatever dy was, while Left and Top stay 10 and 20.
    if (Proportional) {
        if (Grip <= 6) {
            // The width leads; the side grips act as the corner below them.
            const double h = std::trunc(double(NewW) * Ratio);
            // The product is capped before the conversion, so a huge width times a large ratio
            // cannot overflow int64_t.
            NewH = AtLeastOne(int64_t(std::min(h, double(IntMax))));
            // Grips 5 and 6 move no vertical edge, so the top stays and the height follows
            // downward.
            if (Grip == 5) KeepBottom = false;
            if (Grip == 6) KeepBottom = false;
        } else {
            const double w = std::trunc(double(NewH) / Ratio);
            NewW = AtLeastOne(int64_t(std::min(w, double(IntMax))));
            KeepRight = Grip == 7; // 7 acts as the top-left corner, 8 as the bottom-right
        }
    }
    TLayerRect Out;
    Out.Width = int(NewW), Out.Height = int(NewH);
    // When the near edge moves, the far edge is the one kept: Left = R - NewW leaves the right
    // edge where it was at the press.
    Out.Left = ClampInt(KeepRight ? R - NewW : L);
    Out.Top = ClampInt(KeepBottom ? B - NewH : T);
    return Out;
}

TLayerRect TLayerEditor::RectOf(const TLayer& Layer) {
    // A layer shown scaled is edited at its shown size, not its picture size.
    return {Layer.Left, Layer.Top, Layer.EffectiveWidth(), Layer.EffectiveHeight()};
}

// The Picture check also lets MouseDown read the picture's size without testing for null.
bool TLayerEditor::CanResize(const TLayer& Layer) const {
    // A Fixed layer shows no grips, so a press there picks instead of starting a resize that
    // could change nothing.
    return !Layer.Fixed && Layer.Visible && Layer.Picture && Layer.EffectiveWidth() > 0 &&
           Layer.EffectiveHeight() > 0;
}

// Reports the view's current layer index, which after a pick is the picked layer, since
// LayerAtPoint returns only Selectable layers.
void TLayerEditor::Notify(int EventCode) {
    if (OnLayerNotify) OnLayerNotify(FView, FView.CurrentLayerIndex(), EventCode);
}

// Only the current layer has grips. An out-of-range current index gives 0 instead of reaching
// GetLayer, whose at() would throw.
int TLayerEditor::GripAt(TEditPoint ViewPoint) {
    if (!(MouseInteract & miResizeLayers)) return 0;
    const int Index = FView.CurrentLayerIndex();
    if (Index < 0 || Index >= FView.LayerCount()) return 0;
    const TLayer& Layer = FView.GetLayer(Index);
    if (!CanResize(Layer)) return 0;
    return GripAtPoint(RectOf(Layer), Transform, ViewPoint);
}

// Walks from the top of the stack down, so the topmost hit wins. Layer 0 is included and can be
// picked, but it is Fixed, so it is never moved.
int TLayerEditor::LayerAtPoint(TEditPoint ViewPoint) {
    if (!(MouseInteract & miMoveLayers)) return -1;
    const TEditPoint p = Transform.ToLayer(ViewPoint);
    for (int i = FView.LayerCount() - 1; i >= 0; --i) {
        TLayer& Layer = FView.GetLayer(i);
        if (!Layer.Visible || !Layer.Selectable || !Layer.Picture) continue;
        const int64_t W = Layer.EffectiveWidth(), H = Layer.EffectiveHeight();
        // The hit area is the effective size, so a layer shown at twice its picture size is hit
        // over the whole doubled area. dx and dy are offsets inside that area.
        const int64_t dx = int64_t(p.x) - Layer.Left, dy = int64_t(p.y) - Layer.Top;
        if (dx < 0 || dy < 0 || dx >= W || dy >= H) continue;
        // Where the view draws alpha, a fully transparent pixel lets the click through.
        TPicture& Picture = *Layer.Picture;
        // The alpha lookup runs only when transparent layers are not selectable, the view draws
        // alpha and the plane matches the picture's size. An all-opaque plane skips it.
        if (!(SelectionOptions & soSelectTranspLayers) && FView.EnableAlphaChannel &&
            Picture.HasAlphaPlane()) {
            TPicture& Alpha = *Picture.AlphaPlane();
            const int PW = Picture.Width(), PH = Picture.Height();
            if (Alpha.Width() == PW && Alpha.Height() == PH && PW > 0 && PH > 0 &&
                !Alpha.AlphaAllOpaque()) {
                // The picture pixel the scaled drawing shows there (nearest neighbour).
                const int px = int(std::min<int64_t>(dx * PW / W, PW - 1));
                const int py = int(std::min<int64_t>(dy * PH / H, PH - 1));
                if (Alpha.RowPointer(py)[px] == 0) continue;
            }
        }
        return i;
    }
    return -1;
}

void TLayerEditor::MouseDown(TMouseButton Button, TEditPoint ViewPoint, uint8_t /*Modifiers*/) {
    if (Button != mbLeft) return;
    FLeftDown = true;
    FPicked = -1;
    FGrip = 0;
    FPress = Transform.ToLayer(ViewPoint);
    // Grips are tested before picking, so a grip of the current layer wins even where another
    // layer lies on top of it.
    if (const int Grip = GripAt(ViewPoint)) {
        const TLayer& Layer = FView.CurrentLayer();
        FGrip = Grip;
        FStart = RectOf(Layer);
        const int PW = Layer.Picture->Width(), PH = Layer.Picture->Height();
        // The ratio is the picture's own height over width, not the display size, so a
        // proportional drag restores the picture's aspect.
        FRatio = PW > 0 && PH > 0 ? double(PH) / PW : 0;
        return;
    }
    const int Index = LayerAtPoint(ViewPoint);
    // A press on nothing pickable leaves FPicked -1 and FGrip 0, so MouseMove does nothing until
    // the release.
    if (Index < 0) return;
    FPicked = Index;
    FStart = RectOf(FView.GetLayer(Index));
    FView.SetCurrentLayer(Index);
    Notify(leLayerPicked);
}

void TLayerEditor::MouseMove(TEditPoint ViewPoint, uint8_t Modifiers) {
    if (!FLeftDown) return;
    const TEditPoint Current = Transform.ToLayer(ViewPoint);
    if (FPicked >= 0) {
        // The notify handler may have removed layers meanwhile.
        if (FPicked >= FView.LayerCount()) return;
        TLayer& Layer = FView.GetLayer(FPicked);
        if (Layer.Fixed) return;
        // Every move is computed from the rectangle and point at the press, so repeated moves
        // never accumulate error.
        const TLayerRect r = EditedRect(FStart, FPress, Current, 0, Modifiers, 0);
        Layer.Left = r.Left, Layer.Top = r.Top;
        FView.Redraw();
        Notify(leLayerMoved);
    } else if (FGrip != 0) {
        // The current layer is looked up and range-checked again, because a notify handler may
        // have changed the stack since the press.
        const int Index = FView.CurrentLayerIndex();
        if (Index < 0 || Index >= FView.LayerCount()) return;
        TLayer& Layer = FView.GetLayer(Index);
        if (Layer.Fixed) return;
        const TLayerRect r = EditedRect(FStart, FPress, Current, FGrip, Modifiers, FRatio);
        // A side grip dragged freely leaves the other dimension as it was (0 stays "the
        // picture's own size").
        if (r.Width != FStart.Width || FGrip <= 6) Layer.DisplayWidth = r.Width;
        if (r.Height != FStart.Height || FGrip <= 4 || FGrip >= 7) Layer.DisplayHeight = r.Height;
        Layer.Left = r.Left, Layer.Top = r.Top;
        FView.Redraw();
        Notify(leLayerResized);
    }
}

void TLayerEditor::MouseUp(TMouseButton Button, TEditPoint /*ViewPoint*/, uint8_t /*Modifiers*/) {
    if (Button != mbLeft) return;
    // FLeftDown is cleared first, so later moves do nothing. Each kind of drag then reports its
    // own finish code.
    FLeftDown = false;
    if (FPicked >= 0) {
        FPicked = -1;
        Notify(leMoveFinished);
    }
    if (FGrip != 0) {
        FGrip = 0;
        Notify(leResizeFinished);
        FView.Redraw();
    }
}

TEditCursor TLayerEditor::CursorAt(TEditPoint ViewPoint) {
    static constexpr TEditCursor GripCursors[GripCount + 1] = {ecDefault,  ecSizeNWSE, ecSizeNESW,
                                                               ecSizeNWSE, ecSizeNESW, ecSizeWE,
                                                               ecSizeWE,   ecSizeNS,   ecSizeNS};
    // During a resize the grip's cursor stays wherever the mouse goes, even off the grip. Entry 0
    // of the table is never read, since it is used only with a nonzero grip.
    if (FGrip != 0) return GripCursors[FGrip];
    if (FPicked >= 0)
        return FPicked < FView.LayerCount() && !FView.GetLayer(FPicked).Fixed ? ecMove : ecDefault;
    if (const int Grip = GripAt(ViewPoint)) return GripCursors[Grip];
    const int Index = LayerAtPoint(ViewPoint);
    return Index >= 0 && !FView.GetLayer(Index).Fixed ? ecMove : ecDefault;
}

} // namespace korvo
