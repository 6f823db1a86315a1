// TLayerView: stack operations, rendering of the stack and the merge.
#include "layers/layer_view.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace korvo {

namespace {

// Saturates a 64-bit value into int, for Left + size - 1 sums that may pass the int range.
int ClampToInt(int64_t Value) {
    return int(std::clamp<int64_t>(Value, INT32_MIN, INT32_MAX));
}

} // namespace

TLayer::~TLayer() {
    // The picture is deleted only when the layer owns it; otherwise the pointer is left alone.
    if (OwnsPicture) delete Picture;
}

int TLayer::EffectiveWidth() const {
    // Any nonzero DisplayWidth, negative ones included, is returned as it stands. With none set
    // and no picture the result is 0.
    return DisplayWidth != 0 ? DisplayWidth : Picture ? Picture->Width() : 0;
}

int TLayer::EffectiveHeight() const {
    return DisplayHeight != 0 ? DisplayHeight : Picture ? Picture->Height() : 0;
}

// Layer 0 is made here. RemoveLayer and ClearLayers never remove it, so the stack is never empty
// and index 0 is always valid. It is Fixed, so the editor never moves or resizes it.
TLayerView::TLayerView() {
    auto Layer0 = std::make_unique<TLayer>();
    Layer0->Owner = this;
    Layer0->Picture = new TPicture();
    Layer0->FrameVisible = false;
    Layer0->Fixed = true;
    FLayers.push_back(std::move(Layer0));
}

TLayerView::~TLayerView() = default;

void TLayerView::Redraw() {
    if (OnRedraw) OnRedraw();
}

void TLayerView::ResetLayer(TLayer& Layer) {
    // The temporary only supplies default values; with OwnsPicture cleared, its destructor deletes
    // nothing.
    TLayer Defaults;
    Defaults.OwnsPicture = false;
    Layer.DisplayWidth = Defaults.DisplayWidth;
    Layer.DisplayHeight = Defaults.DisplayHeight;
    Layer.Visible = Defaults.Visible;
    Layer.FrameVisible = Defaults.FrameVisible;
    Layer.Opacity = Defaults.Opacity;
    Layer.Left = Defaults.Left;
    Layer.Top = Defaults.Top;
    Layer.DrawnBox = Defaults.DrawnBox;
    Layer.ClipToBase = Defaults.ClipToBase;
    Layer.Fixed = Defaults.Fixed;
    Layer.Selectable = Defaults.Selectable;
    Layer.Magnifier = Defaults.Magnifier;
    Layer.Magnification = Defaults.Magnification;
    Layer.MagnifierShape = Defaults.MagnifierShape;
    Layer.MagnifierSource = Defaults.MagnifierSource;
    Layer.BlendMode = Defaults.BlendMode;
    Layer.ExtraData.clear();
    Layer.IsMaskLayer = Defaults.IsMaskLayer;
    std::copy_n(Defaults.DrawnDest, 4, Layer.DrawnDest);
    std::copy_n(Defaults.DrawnSource, 4, Layer.DrawnSource);
    Layer.DimOutside = Defaults.DimOutside;
}

void TLayerView::SetCurrentLayer(int Index) {
    // Asking for the index that is already current returns at once. Callers that need the walk and
    // the redraw set FCurrent to -1 first.
    if (Index < 0 || Index >= LayerCount() || Index == FCurrent) return;
    while (Index > 0 && !GetLayer(Index).Selectable) --Index;
    FCurrent = Index;
    Redraw();
}

int TLayerView::AddLayer() {
    // The working picture belongs to the current layer and shapes the new one: memory threshold,
    // location, size and pixel kind. The reference survives push_back because the vector holds
    // pointers.
    TPicture& Working = Picture();
    auto Layer = std::make_unique<TLayer>();
    Layer->Owner = this;
    Layer->Picture = new TPicture();
    Layer->Picture->MemoryThreshold = Working.MemoryThreshold;
    if (Working.Location() != stTBitmap) Layer->Picture->SetLocation(Working.Location());
    Layer->Picture->Define(Working.Width(), Working.Height(), Working.PixelKind());
    FLayers.push_back(std::move(Layer));
    const int Index = LayerCount() - 1;
    // After SetCurrentLayer, Picture() is the new layer's, so the fill and the alpha discard touch
    // only the new picture.
    FCurrent = -1;
    SetCurrentLayer(Index);
    Picture().FillAll(Background);
    Picture().DiscardAlphaPlane(false);
    Redraw();
    return Index;
}

void TLayerView::RemoveLayer(int Index) {
    if (LayerCount() < 2 || Index < 0 || Index >= LayerCount()) return;
    // Example: layers 0, 1 and mask 2 with 2 current. Removing 1 first erases 2 and makes 1
    // current, then erases 1 and makes 0 current.
    if (Index + 1 < LayerCount() && GetLayer(Index + 1).IsMaskLayer) {
        // The mask belongs to the layer below it and goes with it.
        FLayers.erase(FLayers.begin() + Index + 1);
        if (FCurrent > Index + 1)
            --FCurrent;
        else if (FCurrent == Index + 1)
            FCurrent = Index;
        // With only layer 0 and its mask, removing 0 erases just the mask and keeps layer 0, so
        // the stack never empties.
        if (LayerCount() < 2) {
            FCurrent = std::min(FCurrent, LayerCount() - 1);
            Redraw();
            return;
        }
    }
    FLayers.erase(FLayers.begin() + Index);
    const int Old = FCurrent;
    // A removed current layer hands the role to the layer now at its index, or to the new top. A
    // removal below the current layer shifts it down by one, and a removal above leaves it
    // unchanged.
    if (Index == Old) {
        FCurrent = -1;
        SetCurrentLayer(std::min(Index, LayerCount() - 1));
    } else if (Index < Old) {
        FCurrent = -1;
        SetCurrentLayer(Old - 1);
    }
    Redraw();
}

void TLayerView::ClearLayers() {
    // Erases from the top down, so the lower indices stay valid. Each step also makes layer 0
    // current and resets its fields while keeping its picture.
    for (int n = LayerCount() - 1; n >= 1; --n) {
        FLayers.erase(FLayers.begin() + n);
        FCurrent = -1;
        SetCurrentLayer(0);
        ResetLayer(GetLayer(0));
    }
    FCurrent = 0;
    Picture().FillAll(Background);
    Picture().DiscardAlphaPlane(false);
    Redraw();
}

// Only the right and bottom extents grow, so a layer left of or above the origin does not widen
// the result. Layer 0 at 100×80 plus a layer at (90, -10) of 30×30 gives 120×80, and negative
// extents give 0.
TLayerView::TMergedSize TLayerView::MergedSize() const {
    const TLayer& Layer0 = GetLayer(0);
    int64_t Right = int64_t(Layer0.Left) + Layer0.EffectiveWidth();
    int64_t Bottom = int64_t(Layer0.Top) + Layer0.EffectiveHeight();
    for (const auto& Layer : FLayers) {
        // ClipToBase layers are cut at layer 0's picture when drawn, so they never enlarge the
        // merge.
        if (Layer->ClipToBase) continue;
        Right = std::max(Right, int64_t(Layer->Left) + Layer->EffectiveWidth());
        Bottom = std::max(Bottom, int64_t(Layer->Top) + Layer->EffectiveHeight());
    }
    return {std::max<int64_t>(Right, 0), std::max<int64_t>(Bottom, 0)};
}

void TLayerView::MergeAllLayers() {
    const TMergedSize Size = MergedSize();
    // The canvas starts filled with Background everywhere, also under layer 0, so a layer 0
    // with transparent pixels merges onto the same colour as the area no layer covers.
    TPicture Canvas;
    Canvas.MemoryThreshold = Picture().MemoryThreshold;
    // Sizes beyond the int range are cut to INT32_MAX rather than wrapping.
    Canvas.Define(int(std::min<int64_t>(Size.Width, INT32_MAX)),
                  int(std::min<int64_t>(Size.Height, INT32_MAX)), pk24RGB);
    Canvas.FillAll(Background);
    // Rendering has to come before ClearLayers, which discards the layers being drawn.
    RenderLayers(Canvas);
    ClearLayers();
    // Layer 0 takes the canvas's pixels over instead of copying them.
    TPicture& Target = *GetLayer(0).Picture;
    if (Target.Location() == stTBitmap)
        Target.CopyFrom(Canvas);
    else
        Target.TakeFrom(Canvas);
    Target.DiscardAlphaPlane(false);
    Redraw();
}

void TLayerView::RenderLayers(TPicture& Canvas) {
    TPicture& Working = Picture();
    // Nothing is drawn while the working picture is empty or its alpha plane differs from it in
    // size, so the canvas keeps its fill.
    if (Working.Width() == 0 || Working.Height() == 0) return;
    if (Working.HasAlphaPlane() && (Working.AlphaPlane()->Width() != Working.Width() ||
                                    Working.AlphaPlane()->Height() != Working.Height()))
        return;
    bool First = true;
    for (int i = 0; i < LayerCount(); ++i) {
        TLayer& Layer = GetLayer(i);
        // DrawnBox is updated for every layer, hidden ones included, with inclusive right and
        // bottom edges: a layer at (10, 20) of 30×40 gets (10, 20, 39, 59).
        Layer.DrawnBox = TRect{Layer.Left, Layer.Top,
                               ClampToInt(int64_t(Layer.Left) + Layer.EffectiveWidth() - 1),
                               ClampToInt(int64_t(Layer.Top) + Layer.EffectiveHeight() - 1)};
        if (!Layer.Visible || !Layer.Picture) continue;
        // A picture is skipped only when it is below 2 in both directions: 1×5 is drawn, 1×1 is
        // not.
        if (Layer.Picture->Width() < MinimumDrawableSize &&
            Layer.Picture->Height() < MinimumDrawableSize)
            continue;
        // First holds only for the first layer actually drawn, and only that one may mark its rows
        // uniform over a solid background.
        DrawLayer(Canvas, i, First);
        First = false;
    }
}

void TLayerView::DrawLayer(TPicture& Canvas, int Index, bool First) {
    TLayer& Layer = GetLayer(Index);
    TPicture& Source = *Layer.Picture;
    const int PW = Source.Width(), PH = Source.Height();
    const int EW = Layer.EffectiveWidth(), EH = Layer.EffectiveHeight();
    TDrawRequest R;
    R.DstX = Layer.Left, R.DstY = Layer.Top, R.DstW = EW, R.DstH = EH;
    R.SrcX = 0, R.SrcY = 0, R.SrcW = PW, R.SrcH = PH;
    // Clips against layer 0's picture size, not its display size, and scales the source window by
    // the picture size over the display size.
    if (Layer.ClipToBase && EW > 0 && EH > 0) {
        const TLayer& Layer0 = GetLayer(0);
        const int BaseW = Layer0.Picture->Width(), BaseH = Layer0.Picture->Height();
        // Positions and display sizes may be anywhere in the int range: clip in 64 bits. What
        // is left to draw lies inside the base picture and the layer's picture.
        int64_t DstX = R.DstX, DstY = R.DstY, DstW = EW, DstH = EH;
        int64_t SrcX = 0, SrcY = 0, SrcW = PW, SrcH = PH;
        // Example: PW 100, EW 200, DstX -50. SrcX becomes trunc(0.5 × 50) = 25, SrcW 75, DstW 150
        // and DstX 0.
        if (DstX < 0) {
            SrcX = int64_t(std::trunc(double(PW) / EW * double(-DstX)));
            SrcW = PW - SrcX;
            DstW = DstX + EW;
            DstX = 0;
        }
        if (DstY < 0) {
            SrcY = int64_t(std::trunc(double(PH) / EH * double(-DstY)));
            SrcH = PH - SrcY;
            DstH = DstY + EH;
            DstY = 0;
        }
        // Continuing the example with BaseW 120: 0 + 150 passes it, so DstW becomes 120 and SrcW
        // becomes trunc(0.5 × 120) = 60.
        if (DstX + DstW > BaseW) {
            DstW = BaseW - DstX;
            SrcW = int64_t(std::trunc(double(PW) / EW * double(DstW)));
        }
        if (DstY + DstH > BaseH) {
            DstH = BaseH - DstY;
            SrcH = int64_t(std::trunc(double(PH) / EH * double(DstH)));
        }
        // A layer wholly outside the base leaves a non-positive size and draws nothing, and
        // DrawnDest and DrawnSource keep their earlier values.
        if (DstW <= 0 || DstH <= 0 || SrcW <= 0 || SrcH <= 0) return;
        R.DstX = int(DstX), R.DstY = int(DstY), R.DstW = int(DstW), R.DstH = int(DstH);
        R.SrcX = int(SrcX), R.SrcY = int(SrcY), R.SrcW = int(SrcW), R.SrcH = int(SrcH);
    }
    const bool HasDisplaySize = Layer.DisplayWidth != 0 || Layer.DisplayHeight != 0;
    // Without a display size the layer is drawn 1:1 with no resampling. Otherwise it uses its own
    // filter when UseScaleFilter is set, else the view's ZoomFilter.
    R.Filter = !HasDisplaySize ? rfNone : Layer.UseScaleFilter ? Layer.ScaleFilter : ZoomFilter;
    R.Opacity = Layer.Opacity;
    R.UseAlpha = EnableAlphaChannel;
    R.BlendOperation = Layer.BlendMode;
    R.RowsUniform = First && BackgroundStyle == bsSolid;

    // A mask layer directly above replaces this layer's alpha for the drawing.
    std::unique_ptr<TPicture> SavedAlpha;
    bool Masked = false;
    // A mask layer is not itself masked by a mask above it, and an empty picture gets no mask.
    if (Index + 1 < LayerCount() && GetLayer(Index + 1).IsMaskLayer && !Layer.IsMaskLayer &&
        PW > 0 && PH > 0) {
        TLayer& Mask = GetLayer(Index + 1);
        TPicture& MaskPicture = *Mask.Picture;
        // The mask layer's own picture is converted to 8-bit gray and loses its alpha plane for
        // good, not only for this drawing.
        MaskPicture.ConvertTo(pk8g);
        MaskPicture.DiscardAlphaPlane(false);
        const int MW = MaskPicture.Width(), MH = MaskPicture.Height();
        const double MaskScaleX = MW > 0 ? double(Mask.EffectiveWidth()) / MW : 1;
        const double MaskScaleY = MH > 0 ? double(Mask.EffectiveHeight()) / MH : 1;
        TPicture Temporary;
        Temporary.Define(PW, PH, pk8g);
        TPicture* Own = Source.HasAlphaPlane() ? Source.AlphaPlane() : nullptr;
        for (int y = 0; y < PH; ++y) {
            // Each picture row is taken to layer-0 space by the display scale and position, then
            // into mask pixels by the mask's scale, rounded to nearest. With EH/PH 2, Top 10, mask
            // Top 0 and mask scale 1, row 5 lands on mask row 20.
            const double my =
                std::nearbyint((double(y) * EH / PH + Layer.Top - Mask.Top) / MaskScaleY);
            uint8_t* Out = Temporary.RowPointer(y);
            const uint8_t* MaskRow = my >= 0 && my < MH ? MaskPicture.PinRow(int(my)) : nullptr;
            const uint8_t* OwnRow = Own ? Own->PinRow(y) : nullptr;
            for (int x = 0; x < PW; ++x) {
                const double mx =
                    std::nearbyint((double(x) * EW / PW + Layer.Left - Mask.Left) / MaskScaleX);
                // Pixels outside the mask get 0 and vanish. Inside it, a pixel gets the smaller of
                // the mask value and its own alpha, or 255 when there is no plane.
                uint8_t m = MaskRow && mx >= 0 && mx < MW ? MaskRow[int(mx)] : 0;
                Out[x] = std::min<uint8_t>(OwnRow ? OwnRow[x] : 255, m);
            }
            // Each row pinned in this iteration is unpinned before the next one.
            if (Own) Own->UnpinRow(y);
            if (MaskRow) MaskPicture.UnpinRow(int(my));
        }
        Temporary.ReleaseMappedRow();
        SavedAlpha.reset(new TPicture());
        // The original alpha plane is saved, the combined one is installed for DrawScaled, and the
        // saved one is put back afterwards. A picture that had no plane gets it discarded, so the
        // picture's alpha ends as it began.
        if (Source.HasAlphaPlane()) SavedAlpha->CopyFrom(*Source.AlphaPlane());
        const bool HadAlpha = Source.HasAlphaPlane();
        Source.AlphaPlane()->CopyFrom(Temporary);
        Source.AlphaPlane()->SetAlphaAllOpaque(false);
        Masked = true;
        DrawScaled(Source, Canvas, R);
        if (HadAlpha)
            Source.AlphaPlane()->CopyFrom(*SavedAlpha);
        else
            Source.DiscardAlphaPlane(false);
    }
    if (!Masked) DrawScaled(Source, Canvas, R);
    // Records the request actually drawn, after clipping. For an unclipped layer it is the full
    // display rectangle and the whole picture.
    Layer.DrawnDest[0] = R.DstX, Layer.DrawnDest[1] = R.DstY;
    Layer.DrawnDest[2] = R.DstW, Layer.DrawnDest[3] = R.DstH;
    Layer.DrawnSource[0] = R.SrcX, Layer.DrawnSource[1] = R.SrcY;
    Layer.DrawnSource[2] = R.SrcW, Layer.DrawnSource[3] = R.SrcH;
}

} // namespace korvo
