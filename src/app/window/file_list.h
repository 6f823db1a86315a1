// TFileListWidget: the folder's entries in report view with a tick box each, folders first,
// files limited to the picture extensions the tool reads. It is the tool's IFileList.
#pragma once

#include "app/platform/tool_platform.h"

#include <QStringList>
#include <QTreeWidget>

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
    QString FFolder;
};

} // namespace korvo
