// TPreviewWidget: paints a layer view fitted to the widget and turns mouse events into the
// layer-editing controller's moves, picks and resizes.
#pragma once

#include "layers/layer_edit.h"
#include "layers/layer_view.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <vector>

namespace korvo {

class TPreviewWidget : public QWidget {
    Q_OBJECT
public:
    /// Shows View (which must outlive the widget) and takes over its OnRedraw. Editor is the
    /// controller that receives the mouse events; its Transform is kept in step with the
    /// widget's fit before every event.
    TPreviewWidget(TLayerView& View, TLayerEditor& Editor, QWidget* Parent = nullptr);
    ~TPreviewWidget() override;

    /// Fills the area no picture covers.
    QColor Background = QColor(128, 128, 128);
    /// Largest number of pixels kept per layer for painting; larger pictures are sampled.
    int64_t MaxCachedPixels = 4'000'000;

    /// Layer 0 scaled to fit the widget (up or down) and centred: view = layer pixel x Zoom
    /// + Offset.
    TViewTransform FitTransform() const;
    /// Drops the cached copies of the layer pictures; the next paint converts them again.
    void PicturesChanged();

    TLayerView& View() { return FView; }
    TLayerEditor& Editor() { return FEditor; }

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

private:
    struct TCached {
        const TPicture* Picture = nullptr;
        QImage Image;
    };
    const QImage& LayerImage(int Index);
    void UpdateCursor(TEditPoint Point);
    template <class Action> void Edit(Action&& Run);

    TLayerView& FView;
    TLayerEditor& FEditor;
    std::vector<TCached> FCache;
    // True while the controller runs: its redraws move layers but never change pictures.
    bool FEditing = false;
};

} // namespace korvo
