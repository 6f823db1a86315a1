// TFileListWidget: the folder's entries in report view with a tick box each, folders first,
// files limited to the picture extensions the tool reads, following changes in the folder. It
// is the tool's IFileList.
#pragma once

#include "app/platform/tool_platform.h"

#include <QStringList>
#include <QTreeWidget>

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
    /// sorted by name, case-insensitive; hidden entries left out). Ticks are cleared. False
    /// when the folder cannot be read; the list then stays as it was.
    bool SetFolder(const QString& Folder);
    QString Folder() const { return FFolder; }
    /// Shows the parent of the current folder (nothing at the root).
    void GoUp();

    /// Lists the shown folder again, keeping the ticks, the selected entry and the scroll
    /// position of the entries still there. A change in the folder (a file written, renamed
    /// or removed) does this by itself shortly after, once for a burst of changes.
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

signals:
    /// The user clicked an entry (after it became the selected one).
    void EntryClicked();
    void FolderChanged(const QString& Folder);

private:
    bool List(const QString& Folder);

    QString FFolder;
    QFileSystemWatcher* FWatcher;
    QTimer* FReloadTimer;
    bool FHeld = false, FPending = false;
};

} // namespace korvo
