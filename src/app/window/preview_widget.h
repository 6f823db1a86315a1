// TPreviewWidget: paints a layer view fitted to the widget or at a zoom of its own, and turns
// mouse events into the layer-editing controller's moves, picks and resizes.
#pragma once

#include "layers/layer_edit.h"
#include "layers/layer_view.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QWidget>

#include <optional>
#include <vector>

namespace korvo {

class TPreviewWidget : public QWidget {
    Q_OBJECT
public:
    /// Shows View (which must outlive the widget) and takes over its OnRedraw. Editor is the
    /// controller that receives the mouse events; its Transform is kept in step with the
    /// widget's zoom and scroll before every event.
    TPreviewWidget(TLayerView& View, TLayerEditor& Editor, QWidget* Parent = nullptr);
    ~TPreviewWidget() override;

    /// Fills the area no picture covers.
    QColor Background = QColor(128, 128, 128);
    /// Largest number of pixels kept per layer for painting; larger pictures are sampled.
    int64_t MaxCachedPixels = 4'000'000;

    /// Layer 0 scaled to fit the widget (up or down) and centred: view = layer pixel x Zoom
    /// + Offset.
    TViewTransform FitTransform() const;
    /// The transform the widget paints with: the fit, or the zoom and scroll chosen.
    TViewTransform Transform() const;
    /// Drops the cached copies of the layer pictures; the next paint converts them again. A
    /// picture of another size is shown fitted.
    void PicturesChanged();

    /// Zoom: 0 fits the picture to the widget; else screen pixels (of the device) per
    /// picture pixel, 1 being 100 %. Zooming in keeps the picture point under Anchor (widget
    /// coordinates; the centre when none) where it is.
    double Zoom() const { return FZoom; }
    /// The zoom shown, fitted or not, in device pixels per picture pixel.
    double ShownZoom() const;
    void SetZoom(double Zoom, std::optional<QPointF> Anchor = std::nullopt);
    void ZoomIn(std::optional<QPointF> Anchor = std::nullopt);
    void ZoomOut(std::optional<QPointF> Anchor = std::nullopt);
    /// The smallest and largest zoom.
    static constexpr double MinZoom = 0.02, MaxZoom = 16;
    /// The number of device pixels the picture's shorter edge takes on screen (fitted: the
    /// widget's shorter side, which no picture's shorter edge passes): the detail a picture
    /// read for this view needs.
    int ShownShorterEdge() const;

    /// A note drawn over the picture ("正在载入……"); empty for none.
    void SetNote(const QString& Note);

    TLayerView& View() { return FView; }
    TLayerEditor& Editor() { return FEditor; }

signals:
    /// The zoom or the size changed: ShownZoom and ShownShorterEdge may be others.
    void ZoomChanged();
    /// Picture files were dropped on the preview (local paths).
    void FilesDropped(const QStringList& Paths);

protected:
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;

private:
    struct TCached {
        const TPicture* Picture = nullptr;
        QImage Image;
        QImage Shown; // Image made smaller for the size it is painted at
    };
    const QImage& LayerImage(int Index);
    /// The layer's picture at Size device pixels: made smaller once, with filtering, when
    /// it is larger (so a paint while a mark is dragged only copies pixels).
    const QImage& ShownImage(int Index, QSize Size);
    void UpdateCursor(TEditPoint Point);
    template <class Action> void Edit(Action&& Run);
    /// Keeps the scrolled picture from leaving the widget: centred on an axis it fits in.
    void ClampScroll();

    TLayerView& FView;
    TLayerEditor& FEditor;
    std::vector<TCached> FCache;
    // True while the controller runs: its redraws move layers but never change pictures.
    bool FEditing = false;
    double FZoom = 0;
    // The view position of layer 0's origin when zoomed (widget pixels).
    QPointF FOrigin;
    // Panning: the mouse position where it started, the origin then.
    std::optional<QPointF> FPanFrom;
    QPointF FPanOrigin;
    QString FNote;
    // The size of layer 0 last painted: another picture goes back to the fit.
    QSize FBaseSize;
};

} // namespace korvo
