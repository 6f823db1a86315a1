// TOverviewWidget: an icon view whose items carry the picture's path and the generation of the
// mark their thumbnail was stamped with.
#include "app/window/overview_widget.h"

#include "app/window/picture_image.h"

#include <QFileInfo>
#include <QPainter>

#include <algorithm>

namespace korvo {

namespace {

// The full path is kept on each item so PathOf and a double-click can give it back, while the list
// shows only the file name.
constexpr int OverviewPathRole = Qt::UserRole;
constexpr int GenerationRole = Qt::UserRole + 1; // -1: no thumbnail yet

} // namespace

TOverviewWidget::TOverviewWidget(TPictureLoader& Loader, QWidget* Parent)
    : QListWidget(Parent), FLoader(Loader) {
    setObjectName("Overview");
    setViewMode(QListView::IconMode);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    setSpacing(6);
    setWordWrap(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setIconSize(QSize(ThumbnailSize, ThumbnailSize));
    // The grid cell adds 16 pixels of width and leaves room below the icon for two lines of
    // wrapped file name plus 12 pixels; with a 15-pixel font height the cell is 216 x 242.
    setGridSize(QSize(ThumbnailSize + 16, ThumbnailSize + fontMetrics().height() * 2 + 12));
    setToolTip(QStringLiteral("勾选的图片加上水印的样子, 与执行时一致; 双击在预览中打开"));
    // The loader's one callback now belongs to this widget, and every thumbnail goes through Take,
    // which ignores those that no longer match.
    FLoader.OnThumbnail = [this](const TThumbnail& Thumbnail) { Take(Thumbnail); };
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* Item) {
        emit OpenPicture(Item->data(OverviewPathRole).toString());
    });
}

TOverviewWidget::~TOverviewWidget() {
    // The callback captures this, so it is cleared before the loader's thumbnail work is stopped
    // and the widget goes away.
    FLoader.OnThumbnail = nullptr;
    FLoader.StopThumbnails();
}

int TOverviewWidget::PixelSize() const {
    // Thumbnails are asked for in device pixels, so at a ratio of 1.5 the loader makes 300-pixel
    // ones; Take sets the ratio back so they show at 200 widget pixels.
    return int(ThumbnailSize * devicePixelRatioF());
}

QString TOverviewWidget::PathOf(int Row) const {
    const QListWidgetItem* Item = item(Row);
    return Item ? Item->data(OverviewPathRole).toString() : QString();
}

int TOverviewWidget::FinishedCount() const {
    int n = 0;
    // Only items stamped with the current generation count, so items still at -1 or showing an
    // older mark's thumbnail are left out; each comparison adds 0 or 1.
    for (int i = 0; i < count(); ++i) n += item(i)->data(GenerationRole).toInt() == FGeneration;
    return n;
}

void TOverviewWidget::ShowPictures(const std::vector<TThumbnailRequest>& Pictures,
                                   std::shared_ptr<const TThumbnailMark> Mark) {
    const int Generation = Mark ? Mark->Generation : 0;
    // The items in the new order; those of pictures no longer ticked go.
    QHash<QString, QListWidgetItem*> Kept;
    // takeItem detaches the items without deleting them; they stay in FItems so the pictures still
    // listed can be added back with their current icons.
    for (int i = count() - 1; i >= 0; --i) takeItem(i);
    std::vector<TThumbnailRequest> Wanted;
    QPixmap Blank(QSize(ThumbnailSize, ThumbnailSize));
    Blank.fill(QColor(224, 224, 224));
    for (const TThumbnailRequest& r : Pictures) {
        const QString Path = QString::fromStdString(r.Path);
        // take removes the path from FItems, so once the loop ends FItems holds only the items of
        // pictures no longer listed, which qDeleteAll frees.
        QListWidgetItem* Item = FItems.take(Path);
        if (!Item) {
            Item = new QListWidgetItem(QIcon(Blank), QFileInfo(Path).fileName());
            Item->setData(OverviewPathRole, Path);
            Item->setData(GenerationRole, -1);
            Item->setToolTip(Path);
        }
        addItem(Item);
        Kept.insert(Path, Item);
        // Only items not yet stamped with this generation are requested; showing the same list
        // with the same mark again asks for nothing, while a new mark asks for all and the old
        // icons stay until replacements arrive.
        if (Item->data(GenerationRole).toInt() != Generation) Wanted.push_back(r);
    }
    qDeleteAll(FItems);
    FItems = Kept;
    // Set before the request, so Take accepts this call's results and drops late ones made for an
    // older mark.
    FGeneration = Generation;
    FLoader.LoadThumbnails(std::move(Wanted), std::move(Mark), PixelSize());
}

void TOverviewWidget::Take(const TThumbnail& Thumbnail) {
    QListWidgetItem* Item = FItems.value(QString::fromStdString(Thumbnail.Path));
    // A result for a picture no longer shown, or made for an older mark, is dropped and the item
    // keeps its icon.
    if (!Item || Thumbnail.Generation != FGeneration) return;
    // A failed read is stamped as well, so it counts as finished and is not asked for again under
    // this mark.
    Item->setData(GenerationRole, Thumbnail.Generation);
    if (!Thumbnail.Picture) {
        Item->setToolTip(Item->data(OverviewPathRole).toString() + "\n" +
                         QStringLiteral("无法读取: ") + QString::fromStdString(Thumbnail.Reason));
        QPixmap Broken(QSize(ThumbnailSize, ThumbnailSize));
        Broken.fill(QColor(200, 160, 160));
        Item->setIcon(QIcon(Broken));
    } else {
        QPixmap Shown = QPixmap::fromImage(PictureToQImage(*Thumbnail.Picture, 1, false));
        Shown.setDevicePixelRatio(devicePixelRatioF());
        Item->setIcon(QIcon(Shown));
    }
    // Emitted for failures as well as pictures, so a listener can read FinishedCount again.
    emit ThumbnailShown();
}

} // namespace korvo
