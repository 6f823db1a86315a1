// TOverviewWidget: every ticked picture as a thumbnail with the mark as the run will put it,
// filled in by the picture loader's threads.
#pragma once

#include "app/tool/picture_loader.h"

#include <QHash>
#include <QListWidget>

#include <memory>
#include <vector>

namespace korvo {

class TOverviewWidget : public QListWidget {
    Q_OBJECT
public:
    /// Thumbnails come from Loader (which must outlive the widget); its OnThumbnail is taken
    /// over.
    explicit TOverviewWidget(TPictureLoader& Loader, QWidget* Parent = nullptr);
    ~TOverviewWidget() override;

    /// Thumbnails' longest edge, in pixels of the screen.
    static constexpr int ThumbnailSize = 200;

    /// Shows Pictures, in order, stamped with Mark: thumbnails made for the same picture and
    /// mark stay, the rest are asked for (those of an older mark stay shown until their new
    /// ones come).
    void ShowPictures(const std::vector<TThumbnailRequest>& Pictures,
                      std::shared_ptr<const TThumbnailMark> Mark);
    /// Pictures shown, and how many of them have their thumbnail for the current mark.
    int PictureCount() const { return count(); }
    int FinishedCount() const;
    /// The path of an entry.
    QString PathOf(int Row) const;

signals:
    /// A thumbnail was double-clicked: the picture to show in the preview.
    void OpenPicture(const QString& Path);
    /// A thumbnail arrived.
    void ThumbnailShown();

private:
    void Take(const TThumbnail& Thumbnail);
    int PixelSize() const;

    TPictureLoader& FLoader;
    int FGeneration = -1;
    QHash<QString, QListWidgetItem*> FItems;
};

} // namespace korvo
