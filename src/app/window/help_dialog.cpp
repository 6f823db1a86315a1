// THelpDialog: a QTextBrowser over the manual and a close button.
#include "app/window/help_dialog.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace korvo {

// Loading the manual by file URL lets its relative links resolve inside the browser. The title can
// only be read once setSource has loaded the document, and a manual without a title gets the fixed
// one.
THelpDialog::THelpDialog(QWidget* Owner, const QString& File) : QDialog(Owner) {
    setObjectName("HelpDialog");
    resize(760, 560);
    auto* Layout = new QVBoxLayout(this);
    FBrowser = new QTextBrowser;
    FBrowser->setObjectName("HelpBrowser");
    FBrowser->setOpenExternalLinks(true);
    FBrowser->setSource(QUrl::fromLocalFile(File));
    Layout->addWidget(FBrowser);
    auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    Buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("关闭"));
    // The Close button's role makes it emit rejected, which closes the dialog through reject.
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    Layout->addWidget(Buttons);
    const QString Title = FBrowser->documentTitle();
    setWindowTitle(Title.isEmpty() ? QStringLiteral("系统帮助") : Title);
}

} // namespace korvo
