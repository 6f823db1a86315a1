// TFileListWidget: a synchronous folder listing (the batch run walks it by index and must see
// the same entries the user sees), navigated by double click and " 向上", listed again when a
// file watcher reports a change in the folder.
#include "app/window/file_list.h"
#include "io/codec_table.h"

#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLocale>
#include <QMimeData>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QUrl>

namespace korvo {

namespace {

// Entries keep their absolute path under PathRole and whether they are folders under FolderRole,
// both on column 0. Path, IsFolder and the double-click handler read them back, and Reload matches
// old and new entries by that path.
constexpr int PathRole = Qt::UserRole;
constexpr int FolderRole = Qt::UserRole + 1;
// A burst of changes (a run writing picture after picture) is listed once, this long after
// the first of them.
constexpr int ReloadDelayMs = 150;

// Sizes under 1024 bytes are shown in bytes. Larger ones round up to whole kilobytes: 1024 gives
// "1 KB", and 1025 gives (1025 + 1023) / 1024 = 2, "2 KB". The number is formatted with the C
// locale, not the user's.
QString SizeText(qint64 Bytes) {
    if (Bytes < 1024) return QStringLiteral("%1 字节").arg(Bytes);
    return QStringLiteral("%1 KB").arg(QLocale::c().toString((Bytes + 1023) / 1024));
}

} // namespace

// Each extension from ListedExtensions gets a leading "*", so the extensions carry their own dot.
// The result serves as the name filter in List and as the list's tooltip.
QStringList FileListPatterns() {
    QStringList Patterns;
    for (const std::string& Extension : ListedExtensions())
        Patterns << "*" + QString::fromStdString(Extension);
    return Patterns;
}

TFileListWidget::TFileListWidget(QWidget* Parent) : QTreeWidget(Parent) {
    setObjectName("RzShellList1");
    // Name, size and date: the name keeps room in a narrow column; the type is the name's
    // own extension.
    setColumnCount(3);
    setHeaderLabels({QStringLiteral("名称"), QStringLiteral("大小"), QStringLiteral("修改日期")});
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setToolTip(QStringLiteral("图像文件 (%1)").arg(FileListPatterns().join(';')));
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(QHeaderView::Interactive);
    // The other columns as wide as their texts need; the name takes the rest (at least a
    // readable width: a narrow list scrolls sideways instead).
    const QFontMetrics Metrics(font());
    setColumnWidth(1, Metrics.horizontalAdvance(QStringLiteral("99999 KB")) + 12);
    setColumnWidth(2, Metrics.horizontalAdvance(QStringLiteral("2000-00-00")) + 12);
    // The viewport may not have its final width yet, so resizeEvent fits the name column again
    // once it has.
    FitNameColumn();
    // The preview follows the selection, however the user moved it.
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* Item) {
        if (!FQuiet && Item) emit EntryClicked();
    });
    // itemChanged fires for every check box change, including the unchecked state AddEntry gives
    // each new item. FQuiet keeps those from sending one TicksChanged per entry.
    connect(this, &QTreeWidget::itemChanged, this, [this] {
        if (!FQuiet) emit TicksChanged();
    });
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    // Only folders react to a double click, and the list changes to them.
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* Item, int) {
        if (Item->data(0, FolderRole).toBool()) SetFolder(Item->data(0, PathRole).toString());
    });
    // Folder changes go through FolderTouched, which either marks them pending or starts the
    // single-shot timer. The timer's timeout lists the folder again through Reload.
    FWatcher = new QFileSystemWatcher(this);
    FReloadTimer = new QTimer(this);
    FReloadTimer->setSingleShot(true);
    FReloadTimer->setInterval(ReloadDelayMs);
    connect(FWatcher, &QFileSystemWatcher::directoryChanged, this, &TFileListWidget::FolderTouched);
    connect(FReloadTimer, &QTimer::timeout, this, &TFileListWidget::Reload);
}

// FAdded is emptied before listing, so files added from other folders do not carry over to the new
// folder. If the folder cannot be listed, they are put back along with the unchanged list.
bool TFileListWidget::SetFolder(const QString& Folder) {
    const QStringList Added = FAdded;
    FAdded.clear();
    if (!List(Folder)) {
        FAdded = Added;
        return false;
    }
    // The fresh listing makes a queued or pending reload needless, so both are dropped. The watch
    // then moves to FFolder, the absolute path List stored.
    FReloadTimer->stop();
    FPending = false;
    if (const QStringList Watched = FWatcher->directories(); !Watched.isEmpty())
        FWatcher->removePaths(Watched);
    FWatcher->addPath(FFolder); // without a watch (none left) the list just does not follow
    // FolderChanged goes first, then TicksChanged, since every tick went with the old entries.
    emit FolderChanged(FFolder);
    emit TicksChanged();
    return true;
}

// Example: a viewport 400 pixels wide with the other two columns at 150 together gives the name
// column 250. If the sample text's width plus 24 is larger, the column takes that instead and the
// list scrolls sideways.
void TFileListWidget::FitNameColumn() {
    const int Others = columnWidth(1) + columnWidth(2);
    const int Least = fontMetrics().horizontalAdvance(QStringLiteral("名称名称名称名称")) + 24;
    setColumnWidth(0, std::max(Least, viewport()->width() - Others));
}

void TFileListWidget::resizeEvent(QResizeEvent* Event) {
    // The base class updates the viewport first, so FitNameColumn reads the new width.
    QTreeWidget::resizeEvent(Event);
    FitNameColumn();
}

bool TFileListWidget::ShowFolder(const std::string& Folder) {
    return SetFolder(QString::fromStdString(Folder));
}

// A path already listed, compared by absolute path, returns its present index and adds nothing. A
// path that is not an existing file returns -1. A new file is appended last, so its index is
// Count() - 1. It is also kept in FAdded so that List shows it again after a reload.
int TFileListWidget::AddFile(const std::string& Path) {
    const QFileInfo Info(QString::fromStdString(Path));
    const QString Absolute = Info.absoluteFilePath();
    for (int i = 0; i < Count(); ++i)
        if (topLevelItem(i)->data(0, PathRole).toString() == Absolute) return i;
    if (!Info.isFile()) return -1;
    FAdded << Absolute;
    // The list is quiet while adding, so the new item's check state sends no TicksChanged of its
    // own; exactly one follows afterwards.
    const bool Was = FQuiet;
    FQuiet = true;
    AddEntry(Info, false, true);
    FQuiet = Was;
    emit TicksChanged();
    return Count() - 1;
}

void TFileListWidget::dragEnterEvent(QDragEnterEvent* Event) {
    // Any drag carrying URLs is accepted here; which of them are local files is decided on drop.
    if (Event->mimeData()->hasUrls()) Event->acceptProposedAction();
}

void TFileListWidget::dragMoveEvent(QDragMoveEvent* Event) {
    // Accepting the moves as well keeps the drop allowed while the cursor travels over the rows.
    if (Event->mimeData()->hasUrls()) Event->acceptProposedAction();
}

// Only local file paths are passed on, and the drop is not accepted when none is left. The list
// adds nothing itself; the handler of FilesDropped decides.
void TFileListWidget::dropEvent(QDropEvent* Event) {
    QStringList Paths;
    for (const QUrl& Url : Event->mimeData()->urls())
        if (Url.isLocalFile()) Paths << Url.toLocalFile();
    if (Paths.isEmpty()) return;
    Event->acceptProposedAction();
    emit FilesDropped(Paths);
}

// Ticks, the selected path and the scroll position are taken before List clears the items. They
// are then put back on the entries whose paths are still listed. New entries come unticked and
// removed ones drop out. FAdded is kept, unlike in SetFolder.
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
    // The list is quiet while restoring, so setCurrentItem sends no EntryClicked and the restored
    // ticks end in a single TicksChanged.
    const bool Was = FQuiet;
    FQuiet = true;
    for (int i = 0; i < Count(); ++i) {
        QTreeWidgetItem* Item = topLevelItem(i);
        const QString Path = Item->data(0, PathRole).toString();
        if (Ticked.contains(Path)) Item->setCheckState(0, Qt::Checked);
        if (!Selected.isEmpty() && Path == Selected) setCurrentItem(Item);
    }
    FQuiet = Was;
    // The scroll position is set after the items are back; a shorter list limits it to the scroll
    // bar's new range.
    verticalScrollBar()->setValue(Scroll);
    emit TicksChanged();
}

void TFileListWidget::HoldUpdates(bool Hold) {
    FHeld = Hold;
    if (!Hold && FPending) Reload();
}

void TFileListWidget::FolderTouched() {
    // Example: changes at 0, 50 and 100 ms start the timer only once, at 0, so one Reload follows
    // at 150 ms. While held, changes only set FPending.
    if (FHeld) {
        FPending = true;
        return;
    }
    if (!FReloadTimer->isActive()) FReloadTimer->start();
}

bool TFileListWidget::List(const QString& Folder) {
    QDir Dir(Folder);
    // A missing or unreadable folder returns false before anything is cleared, so the list and
    // FFolder stay as they were.
    if (!Dir.exists() || !Dir.isReadable()) return false;
    const QString Absolute = Dir.absolutePath();
    // Sub-folders are read before the name filters are set, so every sub-folder shows while files
    // are limited to the listed extensions. Hidden entries stay out because QDir::Hidden is not
    // requested.
    const QFileInfoList Folders =
        Dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    Dir.setNameFilters(FileListPatterns());
    const QFileInfoList Files = Dir.entryInfoList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    const bool Was = FQuiet;
    FQuiet = true;
    clear();
    for (const QFileInfo& Info : Folders) AddEntry(Info, true, false);
    for (const QFileInfo& Info : Files) AddEntry(Info, false, false);
    // Files added from other folders stay below, while they exist.
    for (const QString& Path : FAdded)
        if (const QFileInfo Info(Path); Info.isFile() && Info.absolutePath() != Absolute)
            AddEntry(Info, false, true);
    FQuiet = Was;
    // FFolder is set only after a successful listing, and always as an absolute path; SetFolder
    // then watches it.
    FFolder = Absolute;
    return true;
}

QTreeWidgetItem* TFileListWidget::AddEntry(const QFileInfo& Info, bool IsDir, bool Added) {
    static const QFileIconProvider Icons;
    // Made with the list as its parent, the item is appended as the last top-level entry.
    auto* Item = new QTreeWidgetItem(this);
    Item->setText(0, Info.fileName());
    Item->setIcon(0, Icons.icon(IsDir ? QFileIconProvider::Folder : QFileIconProvider::File));
    Item->setText(1, IsDir ? QStringLiteral("文件夹") : SizeText(Info.size()));
    Item->setText(2, Info.lastModified().toString("yyyy-MM-dd"));
    Item->setToolTip(2, Info.lastModified().toString("yyyy-MM-dd HH:mm:ss"));
    Item->setData(0, PathRole, Info.absoluteFilePath());
    Item->setData(0, FolderRole, IsDir);
    // A file of another folder says where it is.
    if (Added) Item->setToolTip(0, QDir::toNativeSeparators(Info.absoluteFilePath()));
    // Every entry, folders included, gets a check box that starts unchecked.
    Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
    Item->setCheckState(0, Qt::Unchecked);
    return Item;
}

void TFileListWidget::GoUp() {
    QDir Dir(FFolder);
    // At the root cdUp fails and nothing changes. An empty FFolder is checked first, since QDir of
    // an empty path means the current directory.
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
    // A change of state sends TicksChanged through itemChanged, because it is not made quietly. An
    // index out of range does nothing.
    if (QTreeWidgetItem* Item = topLevelItem(Index))
        Item->setCheckState(0, Ticked ? Qt::Checked : Qt::Unchecked);
}

void TFileListWidget::Select(int Index) {
    // The item is selected quietly, so the caller's own selection sends no EntryClicked; the row
    // is then scrolled into view.
    if (QTreeWidgetItem* Item = topLevelItem(Index)) {
        const bool Was = FQuiet;
        FQuiet = true;
        setCurrentItem(Item);
        FQuiet = Was;
        scrollToItem(Item);
    }
}

int TFileListWidget::Selected() const {
    const QTreeWidgetItem* Item = currentItem();
    // Returns -1 when nothing is selected. The const_cast only meets indexOfTopLevelItem's
    // non-const parameter.
    return Item ? indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(Item)) : -1;
}

} // namespace korvo
