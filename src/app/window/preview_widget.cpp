// TPreviewWidget: layers drawn from cached QImage copies at their place and display size, with
// their opacity, at the fit or at a zoom; frames around the watermark layers and grips on the
// current one; the wheel zooms about the mouse, a drag on the picture scrolls it.
#include "app/window/preview_widget.h"

#include "app/window/picture_image.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace korvo {

namespace {

TMouseButton ToButton(Qt::MouseButton Button) {
    // Any button other than right and middle reaches the editor as the left one.
    if (Button == Qt::RightButton) return mbRight;
    if (Button == Qt::MiddleButton) return mbMiddle;
    return mbLeft;
}

uint8_t ToModifiers(Qt::KeyboardModifiers Keys) {
    // Only Shift, Alt and Ctrl reach the editor; other modifiers are dropped.
    uint8_t m = 0;
    if (Keys & Qt::ShiftModifier) m |= emShift;
    if (Keys & Qt::AltModifier) m |= emAlt;
    if (Keys & Qt::ControlModifier) m |= emCtrl;
    return m;
}

TEditPoint ToPoint(const QMouseEvent* Event) {
    // The position is rounded to whole widget pixels for the editor.
    const QPoint p = Event->position().toPoint();
    return {p.x(), p.y()};
}

Qt::CursorShape ToShape(TEditCursor Cursor) {
    switch (Cursor) {
    case ecMove:
        return Qt::SizeAllCursor;
    case ecSizeNWSE:
        return Qt::SizeFDiagCursor;
    case ecSizeNESW:
        return Qt::SizeBDiagCursor;
    case ecSizeWE:
        return Qt::SizeHorCursor;
    case ecSizeNS:
        return Qt::SizeVerCursor;
    case ecDefault:
        break;
    }
    // Reached for ecDefault and for any value without a case of its own.
    return Qt::ArrowCursor;
}

// The zoom steps of the wheel and of Ctrl++ / Ctrl+-: a quarter of an octave each.
constexpr double ZoomStep = 1.189207115002721;

} // namespace

TPreviewWidget::TPreviewWidget(TLayerView& View, TLayerEditor& Editor, QWidget* Parent)
    : QWidget(Parent), FView(View), FEditor(Editor) {
    setObjectName("LayerView1");
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setMinimumSize(60, 60);
    setAcceptDrops(true);
    FView.OnRedraw = [this] {
        // Redraws raised while the controller runs only move layers, so the cached images stay;
        // any other redraw drops them, since the pictures may have changed.
        if (!FEditing) PicturesChanged();
        update();
    };
}

TPreviewWidget::~TPreviewWidget() {
    FView.OnRedraw = nullptr;
}

void TPreviewWidget::PicturesChanged() {
    FCache.clear();
    if (FView.LayerCount() == 0) return;
    const TLayer& Base = FView.GetLayer(0);
    const QSize Size(Base.EffectiveWidth(), Base.EffectiveHeight());
    // A layer 0 of the same size keeps the zoom and scroll; another size goes back to the fit,
    // ends any pan and signals, because ShownZoom and ShownShorterEdge change.
    if (Size == FBaseSize) return;
    FBaseSize = Size;
    FZoom = 0;
    FPanFrom.reset();
    emit ZoomChanged();
}

void TPreviewWidget::SetNote(const QString& Note) {
    if (Note == FNote) return;
    FNote = Note;
    update();
}

TViewTransform TPreviewWidget::FitTransform() const {
    TViewTransform t;
    if (FView.LayerCount() == 0) return t;
    const TLayer& Base = FView.GetLayer(0);
    const int W0 = Base.EffectiveWidth(), H0 = Base.EffectiveHeight();
    if (W0 <= 0 || H0 <= 0 || width() <= 0 || height() <= 0) return t;
    // A 4000 x 3000 picture in an 800 x 500 widget gives min(0.2, 0.1667) = 0.1667, so it is drawn
    // 666.7 x 500 and OffsetX is 66.7 minus Left x Zoom.
    t.Zoom = std::min(double(width()) / W0, double(height()) / H0);
    t.OffsetX = (width() - W0 * t.Zoom) / 2 - Base.Left * t.Zoom;
    t.OffsetY = (height() - H0 * t.Zoom) / 2 - Base.Top * t.Zoom;
    return t;
}

TViewTransform TPreviewWidget::Transform() const {
    if (FZoom <= 0) return FitTransform();
    TViewTransform t;
    // FZoom counts device pixels and the transform counts widget pixels, so the ratio is divided
    // out; at FZoom 1 on a ratio of 2 each picture pixel takes half a widget pixel.
    t.Zoom = FZoom / devicePixelRatioF();
    const TLayer& Base = FView.GetLayer(0);
    t.OffsetX = FOrigin.x() - Base.Left * t.Zoom;
    t.OffsetY = FOrigin.y() - Base.Top * t.Zoom;
    return t;
}

double TPreviewWidget::ShownZoom() const {
    return Transform().Zoom * devicePixelRatioF();
}

int TPreviewWidget::ShownShorterEdge() const {
    // Fitted, no picture's shorter edge takes more than the widget's shorter side, whatever
    // its shape: the next picture is read for that before its shape is known.
    if (FZoom <= 0) return int(std::ceil(std::min(width(), height()) * devicePixelRatioF()));
    if (FView.LayerCount() == 0) return 0;
    const TLayer& Base = FView.GetLayer(0);
    const int Shorter = std::min(Base.EffectiveWidth(), Base.EffectiveHeight());
    // A shorter edge of 3000 pixels at ShownZoom 0.5 gives 1500 device pixels.
    return int(std::ceil(Shorter * ShownZoom()));
}

void TPreviewWidget::ClampScroll() {
    if (FZoom <= 0 || FView.LayerCount() == 0) return;
    const TLayer& Base = FView.GetLayer(0);
    const double z = FZoom / devicePixelRatioF();
    const double W = Base.EffectiveWidth() * z, H = Base.EffectiveHeight() * z;
    const auto Axis = [](double Origin, double Size, double Room) {
        // A picture narrower than the room is centred; a wider one keeps Origin between Room -
        // Size and 0 so no gap opens at either edge, e.g. 1200 wide in 800 gives a range of -400
        // to 0.
        return Size <= Room ? (Room - Size) / 2 : std::clamp(Origin, Room - Size, 0.0);
    };
    FOrigin = {Axis(FOrigin.x(), W, width()), Axis(FOrigin.y(), H, height())};
}

void TPreviewWidget::SetZoom(double Zoom, std::optional<QPointF> Anchor) {
    const TViewTransform Before = Transform();
    const QPointF At = Anchor.value_or(QPointF(width() / 2.0, height() / 2.0));
    // The picture point under At, in layer-0 pixels, stays under At.
    const double px = (At.x() - Before.OffsetX) / Before.Zoom;
    const double py = (At.y() - Before.OffsetY) / Before.Zoom;
    // Zero or a negative zoom goes back to the fit; anything else is held between MinZoom and
    // MaxZoom.
    FZoom = Zoom <= 0 ? 0 : std::clamp(Zoom, MinZoom, MaxZoom);
    if (FZoom > 0) {
        const TLayer& Base = FView.GetLayer(0);
        const double z = FZoom / devicePixelRatioF();
        // Solves At = Origin + (p - Left) x z for Origin, with p the point found under the old
        // transform.
        FOrigin = {At.x() - (px - Base.Left) * z, At.y() - (py - Base.Top) * z};
        ClampScroll();
    }
    update();
    emit ZoomChanged();
}

void TPreviewWidget::ZoomIn(std::optional<QPointF> Anchor) {
    // Steps from the zoom shown, so the first step from the fit starts at the fitted zoom, not at
    // 0.
    SetZoom(ShownZoom() * ZoomStep, Anchor);
}

void TPreviewWidget::ZoomOut(std::optional<QPointF> Anchor) {
    SetZoom(ShownZoom() / ZoomStep, Anchor);
}

const QImage& TPreviewWidget::LayerImage(int Index) {
    // A changed layer count resets every entry; otherwise an entry is rebuilt only when its
    // layer's picture pointer changes or its image is still null.
    if (FCache.size() != size_t(FView.LayerCount())) FCache.assign(size_t(FView.LayerCount()), {});
    TCached& Entry = FCache[size_t(Index)];
    TPicture* Picture = FView.GetLayer(Index).Picture;
    if (Entry.Picture != Picture || Entry.Image.isNull()) {
        Entry.Picture = Picture;
        Entry.Image = {};
        if (Picture && !Picture->IsEmpty()) {
            // A 6000 x 4000 picture under the 4,000,000 limit: step 2 leaves 6,000,000 pixels,
            // step 3 leaves 2000 x 1334 = 2,668,000, so every third pixel is kept.
            const int Step = SampleStep(Picture->Width(), Picture->Height(), MaxCachedPixels);
            Entry.Image = PictureToQImage(*Picture, Step, FView.EnableAlphaChannel);
        }
    }
    return Entry.Image;
}

const QImage& TPreviewWidget::ShownImage(int Index, QSize Size) {
    const QImage& Image = LayerImage(Index);
    // An image at most twice the painted size on both axes is drawn as it is and scaled by the
    // painter; only a larger one gets a filtered smaller copy, made again whenever the painted
    // size changes.
    if (Image.isNull() || Size.isEmpty() ||
        (Image.width() <= Size.width() * 2 && Image.height() <= Size.height() * 2))
        return Image;
    TCached& Entry = FCache[size_t(Index)];
    if (Entry.Shown.size() != Size)
        Entry.Shown = Image.scaled(Size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return Entry.Shown;
}

void TPreviewWidget::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    // The fitted zoom and ShownShorterEdge depend on the widget's size, so a resize clamps the
    // scroll and signals.
    ClampScroll();
    emit ZoomChanged();
}

void TPreviewWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Background);
    const TViewTransform t = Transform();
    // Filtering is used only below 2 device pixels per picture pixel; closer in, each picture
    // pixel is drawn as a hard square.
    p.setRenderHint(QPainter::SmoothPixmapTransform, t.Zoom * devicePixelRatioF() < 2.0);
    auto ViewRect = [&](const TLayer& Layer) {
        return QRectF(Layer.Left * t.Zoom + t.OffsetX, Layer.Top * t.Zoom + t.OffsetY,
                      Layer.EffectiveWidth() * t.Zoom, Layer.EffectiveHeight() * t.Zoom);
    };
    for (int i = 0; i < FView.LayerCount(); ++i) {
        const TLayer& Layer = FView.GetLayer(i);
        if (!Layer.Visible) continue;
        const QRectF Target = ViewRect(Layer);
        // The target's size in device pixels chooses the size of the copy ShownImage returns.
        const QSize Device = (Target.size() * devicePixelRatioF()).toSize();
        const QImage& Image = ShownImage(i, Device);
        if (Image.isNull()) continue;
        p.setOpacity(std::clamp(Layer.Opacity, 0, 255) / 255.0);
        // A layer clipped to the picture is shown as the output will have it.
        if (i > 0 && Layer.ClipToBase) p.setClipRect(ViewRect(FView.GetLayer(0)));
        p.drawImage(Target, Image);
        // Turned off after each layer so a later layer is clipped only if it asks for it.
        p.setClipping(false);
    }
    p.setOpacity(1.0);
    // Dotted frames: a white line under a black dotted one stays visible on any picture.
    p.setRenderHint(QPainter::Antialiasing, false);
    // Starts at 1, so layer 0 gets no frame; the current layer's dotted line is red.
    for (int i = 1; i < FView.LayerCount(); ++i) {
        const TLayer& Layer = FView.GetLayer(i);
        if (!Layer.Visible || !Layer.FrameVisible) continue;
        // One pixel off the right and bottom keeps the one-pixel pen inside the layer's area.
        const QRect r = ViewRect(Layer).toAlignedRect().adjusted(0, 0, -1, -1);
        p.setPen(QPen(Qt::white, 1, Qt::SolidLine));
        p.drawRect(r);
        p.setPen(QPen(i == FView.CurrentLayerIndex() ? Qt::red : Qt::black, 1, Qt::DotLine));
        p.drawRect(r);
    }
    const int Current = FView.CurrentLayerIndex();
    if (Current > 0 && Current < FView.LayerCount()) {
        const TLayer& Layer = FView.GetLayer(Current);
        // Grips are drawn only for a visible, movable current layer other than 0, and only when
        // the editor allows resizing.
        if (Layer.Visible && !Layer.Fixed && (FEditor.MouseInteract & miResizeLayers)) {
            const TLayerRect r = TLayerEditor::RectOf(Layer);
            p.setPen(QPen(Qt::black, 1));
            p.setBrush(Qt::white);
            for (int g = 1; g <= GripCount; ++g) {
                const TEditPoint c = GripPoint(r, t, g);
                // Each grip is a white square, 2 x GripReach on a side, centred on the point
                // GripPoint gives.
                p.drawRect(c.x - GripReach, c.y - GripReach, 2 * GripReach, 2 * GripReach);
            }
        }
    }
    if (!FNote.isEmpty()) {
        // A note in a dark box at the top left, readable on any picture.
        const QRect Text = p.fontMetrics().boundingRect(FNote).adjusted(-6, -3, 6, 3);
        const QRect Box(QPoint(8, 8), Text.size());
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 160));
        p.drawRect(Box);
        p.setPen(Qt::white);
        p.drawText(Box, Qt::AlignCenter, FNote);
    }
}

template <class Action> void TPreviewWidget::Edit(Action&& Run) {
    // The editor's transform is brought up to date first so it reads mouse points as they are
    // painted; FEditing keeps redraws during Run from dropping the cache.
    FEditor.Transform = Transform();
    FEditing = true;
    Run();
    FEditing = false;
}

void TPreviewWidget::UpdateCursor(TEditPoint Point) {
    FEditor.Transform = Transform();
    // While panning, the closed hand shows whatever the editor would pick.
    setCursor(FPanFrom ? Qt::ClosedHandCursor : ToShape(FEditor.CursorAt(Point)));
}

void TPreviewWidget::mousePressEvent(QMouseEvent* Event) {
    setFocus(Qt::MouseFocusReason);
    // The press always goes to the editor first; whether it starts a pan depends on what the
    // editor picked.
    Edit([&] {
        FEditor.MouseDown(ToButton(Event->button()), ToPoint(Event),
                          ToModifiers(Event->modifiers()));
    });
    // Zoomed in, a drag that takes no mark scrolls the picture, and so does the middle button.
    const int Picked = FEditor.PickedLayer();
    // A press that took a grip, or picked a movable layer other than 0, edits; picking layer 0 or
    // a fixed layer does not.
    const bool TakesMark =
        FEditor.ActiveGrip() != 0 ||
        (Picked > 0 && Picked < FView.LayerCount() && !FView.GetLayer(Picked).Fixed);
    if (FZoom > 0 && (Event->button() == Qt::MiddleButton ||
                      (Event->button() == Qt::LeftButton && !TakesMark))) {
        // Each move adds its offset from this start to FPanOrigin instead of adding up small
        // steps, so the picture stays under the mouse.
        FPanFrom = Event->position();
        FPanOrigin = FOrigin;
    }
    update();
}

void TPreviewWidget::mouseMoveEvent(QMouseEvent* Event) {
    if (FPanFrom) {
        FOrigin = FPanOrigin + (Event->position() - *FPanFrom);
        ClampScroll();
        update();
    } else if (Event->buttons() & Qt::LeftButton) {
        Edit([&] { FEditor.MouseMove(ToPoint(Event), ToModifiers(Event->modifiers())); });
    }
    UpdateCursor(ToPoint(Event));
}

void TPreviewWidget::mouseReleaseEvent(QMouseEvent* Event) {
    // Any release ends the pan, and the release still goes to the editor.
    FPanFrom.reset();
    Edit([&] {
        FEditor.MouseUp(ToButton(Event->button()), ToPoint(Event), ToModifiers(Event->modifiers()));
    });
    UpdateCursor(ToPoint(Event));
    update();
}

void TPreviewWidget::wheelEvent(QWheelEvent* Event) {
    // The wheel zooms about the mouse, with Ctrl or without.
    const int Steps = Event->angleDelta().y();
    // Each event is one step whatever its size; one with no vertical turn does nothing.
    if (Steps == 0) return;
    if (Steps > 0)
        ZoomIn(Event->position());
    else
        ZoomOut(Event->position());
    Event->accept();
}

namespace {

QStringList DroppedLocalFiles(const QMimeData* Data) {
    QStringList Paths;
    if (!Data) return Paths;
    for (const QUrl& Url : Data->urls())
        if (Url.isLocalFile()) Paths << Url.toLocalFile();
    return Paths;
}

} // namespace

void TPreviewWidget::dragEnterEvent(QDragEnterEvent* Event) {
    // Only a drag carrying at least one local file is accepted.
    if (!DroppedLocalFiles(Event->mimeData()).isEmpty()) Event->acceptProposedAction();
}

void TPreviewWidget::dropEvent(QDropEvent* Event) {
    const QStringList Paths = DroppedLocalFiles(Event->mimeData());
    if (Paths.isEmpty()) return;
    Event->acceptProposedAction();
    // Only the paths are passed on; what happens to them is up to the receivers.
    emit FilesDropped(Paths);
}

} // namespace korvo
