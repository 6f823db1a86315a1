// The window's about and progress dialogs behind the tool's platform interfaces.
#include "app/window/qt_platform.h"

#include "app/window/dialogs.h"

namespace korvo {

QColor ToQColor(TColor Color) {
    return QColor(int(Color & 255), int((Color >> 8) & 255), int((Color >> 16) & 255));
}

void TWindowAboutDialog::ShowAbout() {
    TAboutDialog Dialog(FOwner, FHelpUrl);
    if (FOwner) Dialog.setFont(FOwner->font());
    CentreOnScreen(Dialog);
    FExec(Dialog);
}

TWindowProgressDialog::~TWindowProgressDialog() {
    Close();
}

void TWindowProgressDialog::Open(std::function<void()> OnStop) {
    Close();
    FDialog = new TProgressDialog(FOwner);
    FDialog->setAttribute(Qt::WA_DeleteOnClose); // the user closes it when the run is over
    if (FOwner) FDialog->setFont(FOwner->font());
    FDialog->OnStop = std::move(OnStop);
    FDialog->ClearLines();
    CentreOnScreen(*FDialog);
    FDialog->show();
}

void TWindowProgressDialog::AddLine(const std::string& Line) {
    if (FDialog) FDialog->AddLine(Line);
}

void TWindowProgressDialog::Finish(const std::string& Summary) {
    if (FDialog) FDialog->Finish(Summary);
}

void TWindowProgressDialog::Close() {
    if (!FDialog) return;
    FDialog->OnStop = nullptr;
    FDialog->close();
    // Close may run while the dialog is still inside one of its own handlers.
    FDialog->deleteLater();
    FDialog = nullptr;
}

} // namespace korvo
