// TPreviewWidget: layers drawn from cached QImage copies at their place and display size, with
// their opacity; frames around the watermark layers and grips on the current one.
#include "app/window/preview_widget.h"

#include "app/window/picture_image.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace korvo {

namespace {

TMouseButton ToButton(Qt::MouseButton Button) {
    if (Button == Qt::RightButton) return mbRight;
    if (Button == Qt::MiddleButton) return mbMiddle;
    return mbLeft;
}

uint8_t ToModifiers(Qt::KeyboardModifiers Keys) {
    uint8_t m = 0;
    if (Keys & Qt::ShiftModifier) m |= emShift;
    if (Keys & Qt::AltModifier) m |= emAlt;
    if (Keys & Qt::ControlModifier) m |= emCtrl;
    return m;
}

TEditPoint ToPoint(const QMouseEvent* Event) {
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
    return Qt::ArrowCursor;
}

} // namespace

TPreviewWidget::TPreviewWidget(TLayerView& View, TLayerEditor& Editor, QWidget* Parent)
    : QWidget(Parent), FView(View), FEditor(Editor) {
    setObjectName("LayerView1");
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setMinimumSize(60, 60);
    FView.OnRedraw = [this] {
        if (!FEditing) PicturesChanged();
        update();
    };
}

TPreviewWidget::~TPreviewWidget() {
    FView.OnRedraw = nullptr;
}

void TPreviewWidget::PicturesChanged() {
    FCache.clear();
}

TViewTransform TPreviewWidget::FitTransform() const {
    TViewTransform t;
    if (FView.LayerCount() == 0) return t;
    const TLayer& Base = FView.GetLayer(0);
    const int W0 = Base.EffectiveWidth(), H0 = Base.EffectiveHeight();
    if (W0 <= 0 || H0 <= 0 || width() <= 0 || height() <= 0) return t;
    t.Zoom = std::min(double(width()) / W0, double(height()) / H0);
    t.OffsetX = (width() - W0 * t.Zoom) / 2 - Base.Left * t.Zoom;
    t.OffsetY = (height() - H0 * t.Zoom) / 2 - Base.Top * t.Zoom;
    return t;
}

const QImage& TPreviewWidget::LayerImage(int Index) {
    if (FCache.size() != size_t(FView.LayerCount())) FCache.assign(size_t(FView.LayerCount()), {});
    TCached& Entry = FCache[size_t(Index)];
    TPicture* Picture = FView.GetLayer(Index).Picture;
    if (Entry.Picture != Picture || Entry.Image.isNull()) {
        Entry.Picture = Picture;
        Entry.Image = {};
        if (Picture && !Picture->IsEmpty()) {
            const int Step = SampleStep(Picture->Width(), Picture->Height(), MaxCachedPixels);
            Entry.Image = PictureToQImage(*Picture, Step, FView.EnableAlphaChannel);
        }
    }
    return Entry.Image;
}

void TPreviewWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Background);
    const TViewTransform t = FitTransform();
    p.setRenderHint(QPainter::SmoothPixmapTransform, t.Zoom < 1.0);
    auto ViewRect = [&](const TLayer& Layer) {
        return QRectF(Layer.Left * t.Zoom + t.OffsetX, Layer.Top * t.Zoom + t.OffsetY,
                      Layer.EffectiveWidth() * t.Zoom, Layer.EffectiveHeight() * t.Zoom);
    };
    for (int i = 0; i < FView.LayerCount(); ++i) {
        const TLayer& Layer = FView.GetLayer(i);
        if (!Layer.Visible) continue;
        const QImage& Image = LayerImage(i);
        if (Image.isNull()) continue;
        p.setOpacity(std::clamp(Layer.Opacity, 0, 255) / 255.0);
        // A layer clipped to the picture is shown as the output will have it.
        if (i > 0 && Layer.ClipToBase) p.setClipRect(ViewRect(FView.GetLayer(0)));
        p.drawImage(ViewRect(Layer), Image);
        p.setClipping(false);
    }
    p.setOpacity(1.0);
    // Dotted frames: a white line under a black dotted one stays visible on any picture.
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int i = 1; i < FView.LayerCount(); ++i) {
        const TLayer& Layer = FView.GetLayer(i);
        if (!Layer.Visible || !Layer.FrameVisible) continue;
        const QRect r = ViewRect(Layer).toAlignedRect().adjusted(0, 0, -1, -1);
        p.setPen(QPen(Qt::white, 1, Qt::SolidLine));
        p.drawRect(r);
        p.setPen(QPen(i == FView.CurrentLayerIndex() ? Qt::red : Qt::black, 1, Qt::DotLine));
        p.drawRect(r);
    }
    const int Current = FView.CurrentLayerIndex();
    if (Current > 0 && Current < FView.LayerCount()) {
        const TLayer& Layer = FView.GetLayer(Current);
        if (Layer.Visible && !Layer.Fixed && (FEditor.MouseInteract & miResizeLayers)) {
            const TLayerRect r = TLayerEditor::RectOf(Layer);
            p.setPen(QPen(Qt::black, 1));
            p.setBrush(Qt::white);
            for (int g = 1; g <= GripCount; ++g) {
                const TEditPoint c = GripPoint(r, t, g);
                p.drawRect(c.x - GripReach, c.y - GripReach, 2 * GripReach, 2 * GripReach);
            }
        }
    }
}

template <class Action> void TPreviewWidget::Edit(Action&& Run) {
    FEditor.Transform = FitTransform();
    FEditing = true;
    Run();
    FEditing = false;
}

void TPreviewWidget::UpdateCursor(TEditPoint Point) {
    FEditor.Transform = FitTransform();
    setCursor(ToShape(FEditor.CursorAt(Point)));
}

void TPreviewWidget::mousePressEvent(QMouseEvent* Event) {
    setFocus(Qt::MouseFocusReason);
    Edit([&] {
        FEditor.MouseDown(ToButton(Event->button()), ToPoint(Event),
                          ToModifiers(Event->modifiers()));
    });
    update();
}

void TPreviewWidget::mouseMoveEvent(QMouseEvent* Event) {
    if (Event->buttons() & Qt::LeftButton)
        Edit([&] { FEditor.MouseMove(ToPoint(Event), ToModifiers(Event->modifiers())); });
    UpdateCursor(ToPoint(Event));
}

void TPreviewWidget::mouseReleaseEvent(QMouseEvent* Event) {
    Edit([&] {
        FEditor.MouseUp(ToButton(Event->button()), ToPoint(Event), ToModifiers(Event->modifiers()));
    });
    UpdateCursor(ToPoint(Event));
    update();
}

} // namespace korvo
