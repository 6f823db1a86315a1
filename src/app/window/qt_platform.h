// The window's side of the tool's platform interfaces: the about dialog and the progress
// dialog. Message boxes, the font, colour and folder dialogs and the message pump come from
// app/qt; the file list is TFileListWidget.
#pragma once

#include "app/platform/tool_platform.h"
#include "app/window/dialogs.h"

#include <QColor>
#include <QPointer>
#include <QString>

#include <functional>

namespace korvo {

/// Runs a modal dialog and returns its result code; tests replace it to drive the dialog
/// without a nested event loop.
using TExecDialog = std::function<int(QDialog&)>;

/// The about dialog, modal, a new one for every showing; HelpUrl is its manual link.
class TWindowAboutDialog : public IAboutDialog {
public:
    TWindowAboutDialog(QWidget* Owner, TExecDialog Exec, QString HelpUrl)
        : FOwner(Owner), FExec(std::move(Exec)), FHelpUrl(std::move(HelpUrl)) {}
    void ShowAbout() override;

private:
    QWidget* FOwner;
    TExecDialog FExec;
    QString FHelpUrl;
};

/// The progress dialog: a new TProgressDialog for every run, owned by Owner, freed when the
/// user closes it, on Close or when the next run opens its own.
class TWindowProgressDialog : public IProgressDialog {
public:
    explicit TWindowProgressDialog(QWidget* Owner) : FOwner(Owner) {}
    ~TWindowProgressDialog() override;
    void Open(std::function<void()> OnStop) override;
    void AddLine(const std::string& Line) override;
    void Finish(const std::string& Summary) override;
    void Close() override;
    /// The dialog of the last run while it is open, else null.
    TProgressDialog* Dialog() const { return FDialog; }

private:
    QWidget* FOwner;
    QPointer<TProgressDialog> FDialog;
};

/// A colour value of the tool (red in the low byte) as a QColor.
QColor ToQColor(TColor Color);

} // namespace korvo
