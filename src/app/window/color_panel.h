// TColorPanelWidget: a small panel that shows a colour and reports clicks.
#pragma once

#include <QColor>
#include <QFrame>

namespace korvo {

class TColorPanelWidget : public QFrame {
    Q_OBJECT
public:
    explicit TColorPanelWidget(QWidget* Parent = nullptr);
    void SetColor(const QColor& Color);
    QColor Color() const { return FColor; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

private:
    QColor FColor = Qt::white;
};

} // namespace korvo
