// TFileListWidget: a synchronous folder listing (the batch run walks it by index and must see
// the same entries the user sees), navigated by double click and " 向上", listed again when a
// file watcher reports a change in the folder.
#include "app/window/file_list.h"
#include "io/codec_table.h"

#include <QDateTime>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHeaderView>
#include <QLocale>
#include <QScrollBar>
#include <QSet>
#include <QTimer>

namespace korvo {

namespace {

constexpr int PathRole = Qt::UserRole;
constexpr int FolderRole = Qt::UserRole + 1;
// A burst of changes (a run writing picture after picture) is listed once, this long after
// the first of them.
constexpr int ReloadDelayMs = 150;

QString SizeText(qint64 Bytes) {
    if (Bytes < 1024) return QStringLiteral("%1 字节").arg(Bytes);
    return QStringLiteral("%1 KB").arg(QLocale::c().toString((Bytes + 1023) / 1024));
}

} // namespace

QStringList FileListPatterns() {
    QStringList Patterns;
    for (const std::string& Extension : ListedExtensions())
        Patterns << "*" + QString::fromStdString(Extension);
    return Patterns;
}

TFileListWidget::TFileListWidget(QWidget* Parent) : QTreeWidget(Parent) {
    setObjectName("RzShellList1");
    setColumnCount(4);
    setHeaderLabels({QStringLiteral("名称"), QStringLiteral("大小"), QStringLiteral("类型"),
                     QStringLiteral("修改日期")});
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setToolTip(QStringLiteral("图像文件 (%1)").arg(FileListPatterns().join(';')));
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    setColumnWidth(1, 64);
    setColumnWidth(2, 56);
    setColumnWidth(3, 112);
    connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* Item, int) {
        setCurrentItem(Item);
        emit EntryClicked();
    });
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* Item, int) {
        if (Item->data(0, FolderRole).toBool()) SetFolder(Item->data(0, PathRole).toString());
    });
    FWatcher = new QFileSystemWatcher(this);
    FReloadTimer = new QTimer(this);
    FReloadTimer->setSingleShot(true);
    FReloadTimer->setInterval(ReloadDelayMs);
    connect(FWatcher, &QFileSystemWatcher::directoryChanged, this, &TFileListWidget::FolderTouched);
    connect(FReloadTimer, &QTimer::timeout, this, &TFileListWidget::Reload);
}

bool TFileListWidget::SetFolder(const QString& Folder) {
    if (!List(Folder)) return false;
    FReloadTimer->stop();
    FPending = false;
    if (const QStringList Watched = FWatcher->directories(); !Watched.isEmpty())
        FWatcher->removePaths(Watched);
    FWatcher->addPath(FFolder); // without a watch (none left) the list just does not follow
    emit FolderChanged(FFolder);
    return true;
}

void TFileListWidget::Reload() {
    FReloadTimer->stop();
    FPending = false;
    if (FFolder.isEmpty()) return;
    QSet<QString> Ticked;
    for (int i = 0; i < Count(); ++i)
        if (IsTicked(i)) Ticked.insert(topLevelItem(i)->data(0, PathRole).toString());
    const QTreeWidgetItem* Current = currentItem();
    const QString Selected = Current ? Current->data(0, PathRole).toString() : QString();
    const int Scroll = verticalScrollBar()->value();
    if (!List(FFolder)) return; // the folder is gone: keep what was shown
    for (int i = 0; i < Count(); ++i) {
        QTreeWidgetItem* Item = topLevelItem(i);
        const QString Path = Item->data(0, PathRole).toString();
        if (Ticked.contains(Path)) Item->setCheckState(0, Qt::Checked);
        if (!Selected.isEmpty() && Path == Selected) setCurrentItem(Item);
    }
    verticalScrollBar()->setValue(Scroll);
}

void TFileListWidget::HoldUpdates(bool Hold) {
    FHeld = Hold;
    if (!Hold && FPending) Reload();
}

void TFileListWidget::FolderTouched() {
    if (FHeld) {
        FPending = true;
        return;
    }
    if (!FReloadTimer->isActive()) FReloadTimer->start();
}

bool TFileListWidget::List(const QString& Folder) {
    QDir Dir(Folder);
    if (!Dir.exists() || !Dir.isReadable()) return false;
    const QString Absolute = Dir.absolutePath();
    const QFileInfoList Folders =
        Dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    Dir.setNameFilters(FileListPatterns());
    const QFileInfoList Files = Dir.entryInfoList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    clear();
    QFileIconProvider Icons;
    auto Add = [&](const QFileInfo& Info, bool IsDir) {
        auto* Item = new QTreeWidgetItem(this);
        Item->setText(0, Info.fileName());
        Item->setIcon(0, Icons.icon(IsDir ? QFileIconProvider::Folder : QFileIconProvider::File));
        Item->setText(1, IsDir ? QString() : SizeText(Info.size()));
        Item->setText(2, IsDir ? QStringLiteral("文件夹") : Info.suffix().toUpper());
        Item->setText(3, Info.lastModified().toString("yyyy-MM-dd HH:mm"));
        Item->setData(0, PathRole, Info.absoluteFilePath());
        Item->setData(0, FolderRole, IsDir);
        Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
        Item->setCheckState(0, Qt::Unchecked);
    };
    for (const QFileInfo& Info : Folders) Add(Info, true);
    for (const QFileInfo& Info : Files) Add(Info, false);
    FFolder = Absolute;
    return true;
}

void TFileListWidget::GoUp() {
    QDir Dir(FFolder);
    if (!FFolder.isEmpty() && Dir.cdUp()) SetFolder(Dir.absolutePath());
}

int TFileListWidget::Count() const {
    return topLevelItemCount();
}

std::string TFileListWidget::Path(int Index) const {
    const QTreeWidgetItem* Item = topLevelItem(Index);
    return Item ? Item->data(0, PathRole).toString().toStdString() : std::string();
}

bool TFileListWidget::IsFolder(int Index) const {
    const QTreeWidgetItem* Item = topLevelItem(Index);
    return Item && Item->data(0, FolderRole).toBool();
}

bool TFileListWidget::IsTicked(int Index) const {
    const QTreeWidgetItem* Item = topLevelItem(Index);
    return Item && Item->checkState(0) == Qt::Checked;
}

void TFileListWidget::SetTicked(int Index, bool Ticked) {
    if (QTreeWidgetItem* Item = topLevelItem(Index))
        Item->setCheckState(0, Ticked ? Qt::Checked : Qt::Unchecked);
}

void TFileListWidget::Select(int Index) {
    if (QTreeWidgetItem* Item = topLevelItem(Index)) {
        setCurrentItem(Item);
        scrollToItem(Item);
    }
}

int TFileListWidget::Selected() const {
    const QTreeWidgetItem* Item = currentItem();
    return Item ? indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(Item)) : -1;
}

} // namespace korvo
