// TFileListWidget: the folder's entries in report view with a tick box each, folders first,
// files limited to the picture extensions the tool reads, following changes in the folder, and
// pictures of other folders added by hand or dropped on it. It is the tool's IFileList.
#pragma once

#include "app/platform/tool_platform.h"

#include <QStringList>
#include <QTreeWidget>

class QFileInfo;
class QFileSystemWatcher;
class QTimer;

namespace korvo {

/// The patterns of the pictures the file list shows ("*.tif", ...): every extension the
/// codecs list.
QStringList FileListPatterns();

class TFileListWidget : public QTreeWidget, public IFileList {
    Q_OBJECT
public:
    explicit TFileListWidget(QWidget* Parent = nullptr);

    /// Shows the entries of Folder (sub-folders first, then the matching files, each group
    /// sorted by name, case-insensitive; hidden entries left out). Ticks and added files are
    /// cleared. False when the folder cannot be read; the list then stays as it was.
    bool SetFolder(const QString& Folder);
    QString CurrentFolder() const { return FFolder; }
    /// Shows the parent of the current folder (nothing at the root).
    void GoUp();

    /// Lists the shown folder again, keeping the ticks, the selected entry, the added files
    /// and the scroll position of the entries still there. A change in the folder (a file
    /// written, renamed or removed) does this by itself shortly after, once for a burst.
    void Reload();
    /// While held, changes in the folder wait, so that the entries keep their places (a
    /// batch run walks the list by index and writes into the folder); releasing lists the
    /// folder again if it changed meanwhile.
    void HoldUpdates(bool Hold);
    /// The folder changed: lists it again soon, or when released (see HoldUpdates).
    void FolderTouched();

    int Count() const override;
    std::string Path(int Index) const override;
    bool IsFolder(int Index) const override;
    bool IsTicked(int Index) const override;
    void SetTicked(int Index, bool Ticked) override;
    void Select(int Index) override;
    int Selected() const override;
    std::string Folder() const override { return FFolder.toStdString(); }
    bool ShowFolder(const std::string& Folder) override;
    int AddFile(const std::string& Path) override;

signals:
    /// The user made another entry the selected one (a click, the arrow keys); not sent for
    /// Select and the list's own changes.
    void EntryClicked();
    void FolderChanged(const QString& Folder);
    /// Files or folders were dropped on the list (local paths).
    void FilesDropped(const QStringList& Paths);
    /// A tick was set or cleared, or entries came or went.
    void TicksChanged();

protected:
    void resizeEvent(QResizeEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dragMoveEvent(QDragMoveEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;

private:
    bool List(const QString& Folder);
    void FitNameColumn();
    QTreeWidgetItem* AddEntry(const QFileInfo& Info, bool IsDir, bool Added);

    QString FFolder;
    QStringList FAdded;  // files of other folders, in the order they were added
    bool FQuiet = false; // the list changes itself: no EntryClicked
    QFileSystemWatcher* FWatcher;
    QTimer* FReloadTimer;
    bool FHeld = false, FPending = false;
};

} // namespace korvo
