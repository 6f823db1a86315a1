// Mouse editing of a layer view: picking a layer through its alpha, dragging it, and resizing
// it by one of eight grips. Screen-free: the widget feeds mouse events in view coordinates.
#pragma once

#include "layers/layer_view.h"

#include <cstdint>
#include <functional>

namespace korvo {

/// What the mouse may do in a view (a set: combine with |).
enum TMouseInteractItem : uint8_t { miMoveLayers = 1, miResizeLayers = 2 };
/// Selection options of a view (a set).
enum TSelectionOption : uint8_t {
    /// A layer is also hit where its pixels are fully transparent.
    soSelectTranspLayers = 1,
};
/// Keys held during a mouse event (a set). Alt or Shift keeps the picture's proportions while
/// resizing: many Linux window managers take Alt-drag for themselves.
enum TEditModifier : uint8_t { emShift = 1, emAlt = 2, emCtrl = 4 };
enum TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };

/// Event codes of OnLayerNotify.
enum TLayerEvent : int {
    leLayerPicked = 0,    ///< a layer was picked with the mouse and made current
    leMoveFinished = 1,   ///< the button was released after a layer was picked (and moved)
    leResizeFinished = 2, ///< the button was released after resizing a layer
    leLayerMoved = 3,     ///< every mouse move while dragging a picked layer
    leLayerResized = 4,   ///< every mouse move while dragging a grip
};

/// The view, the current layer index and an event code (TLayerEvent).
using TLayerNotify = std::function<void(TLayerView& View, int LayerIndex, int EventCode)>;

/// The mouse cursor a view should show.
enum TEditCursor : uint8_t {
    ecDefault,
    ecMove,
    ecSizeNWSE, ///< grips 1 and 3
    ecSizeNESW, ///< grips 2 and 4
    ecSizeWE,   ///< grips 5 and 6
    ecSizeNS,   ///< grips 7 and 8
};

/// A point in view or layer-0 pixels.
struct TEditPoint {
    int x = 0, y = 0;
    friend bool operator==(const TEditPoint&, const TEditPoint&) = default;
};

/// A layer's place in layer-0 pixels: Left, Top and the size it is shown at.
struct TLayerRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    friend bool operator==(const TLayerRect&, const TLayerRect&) = default;
};

/// Zoom and scroll of a view: view = layer-0 pixel x Zoom + Offset. Offset holds both the
/// centring of the picture in the view and the scroll position (scrolling right lowers it).
struct TViewTransform {
    double Zoom = 1.0; ///< values <= 0 or not finite count as 1
    double OffsetX = 0, OffsetY = 0;

    /// The layer-0 pixel under a view pixel (rounded down, limited to the int range).
    TEditPoint ToLayer(TEditPoint View) const;
    /// The view position of a layer-0 coordinate (rounded down, limited to the int range).
    TEditPoint ToView(TEditPoint Layer) const;
};

/// Number of grips; grip 0 means none, grips 1..8 are the top-left, top-right, bottom-right
/// and bottom-left corners, then the middles of the left, right, top and bottom edges.
constexpr int GripCount = 8;
/// How far a grip square reaches to each side of its point, in view pixels.
constexpr int GripReach = 4;

/// The point of grip 1..8 of a layer rectangle in view pixels: corners are the outer corners
/// of the box (right and bottom just past its last pixel), middles truncate toward zero.
TEditPoint GripPoint(const TLayerRect& Rect, const TViewTransform& Transform, int Grip);
/// The first grip (tested 1 to 8) whose square contains the view point; 0 for none.
int GripAtPoint(const TLayerRect& Rect, const TViewTransform& Transform, TEditPoint ViewPoint);

/// The geometry of one drag, all in layer-0 pixels. Grip 0 moves the rectangle by the mouse
/// displacement Current - Press. Grips 1..8 move their edges by that displacement while the
/// opposite edges stay; a size never falls below 1 (the moving edge stops one pixel from the
/// opposite one). With emAlt or emShift in Modifiers and a positive Ratio (the picture's
/// height / width) the new size keeps that ratio: the horizontal displacement sets the width
/// for grips 1..6 (5 then acts as 4, 6 as 3) and the vertical one the height for grips 7 and 8
/// (7 acts as 1, 8 as 3); the other side follows, truncated, at least 1. Sizes are limited
/// to the int range.
TLayerRect EditedRect(const TLayerRect& Start, TEditPoint Press, TEditPoint Current, int Grip,
                      uint8_t Modifiers, double Ratio);

/// The mouse controller of one view. Feed it the view's mouse events; it changes only Left,
/// Top, DisplayWidth and DisplayHeight of layers (never their pictures), makes picked layers
/// current, asks the view to redraw and reports through OnLayerNotify.
class TLayerEditor {
public:
    explicit TLayerEditor(TLayerView& View) : FView(View) {}

    uint8_t MouseInteract = miMoveLayers | miResizeLayers;
    uint8_t SelectionOptions = 0;
    TViewTransform Transform;
    TLayerNotify OnLayerNotify;

    /// Left button: a grip of the current layer (when it can be resized) starts a resize;
    /// else the topmost Visible, Selectable layer under the point, not transparent there, is
    /// picked, made current and reported with code 0. Other buttons change nothing.
    void MouseDown(TMouseButton Button, TEditPoint ViewPoint, uint8_t Modifiers = 0);
    /// While the left button is held: drags the picked layer (code 3) or the active grip
    /// (code 4); Fixed layers stay where they are.
    void MouseMove(TEditPoint ViewPoint, uint8_t Modifiers = 0);
    /// Left button released: ends the pick (code 1) or the resize (code 2).
    void MouseUp(TMouseButton Button, TEditPoint ViewPoint, uint8_t Modifiers = 0);

    /// The topmost layer a left click at the view point would pick, or -1.
    int LayerAtPoint(TEditPoint ViewPoint);
    /// The grip of the current layer under the view point, 0 when none or when the current
    /// layer cannot be resized (Fixed, hidden or empty).
    int GripAt(TEditPoint ViewPoint);
    /// The cursor for the view point: during a drag the drag's cursor, else a grip's cursor or
    /// the move cursor over a layer that can be moved.
    TEditCursor CursorAt(TEditPoint ViewPoint);

    int PickedLayer() const { return FPicked; }
    int ActiveGrip() const { return FGrip; }

    /// A layer's rectangle in layer-0 pixels.
    static TLayerRect RectOf(const TLayer& Layer);

private:
    void Notify(int EventCode);
    bool CanResize(const TLayer& Layer) const;

    TLayerView& FView;
    int FPicked = -1;
    int FGrip = 0;
    bool FLeftDown = false;
    TLayerRect FStart; // the dragged layer's rectangle at the press
    TEditPoint FPress; // the press in layer-0 pixels
    double FRatio = 0; // picture height / width of the resized layer
};

} // namespace korvo
