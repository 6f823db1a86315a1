// THelpDialog: the bundled manual in a viewer of the program's own, for desktops where no
// program opens it.
#pragma once

#include <QDialog>

class QTextBrowser;

namespace korvo {

/// The manual File (HTML) in a text browser, titled with the manual's own title; links to
/// other pages of the manual follow inside, links to the web open in the desktop's browser.
/// "关闭" closes it.
class THelpDialog : public QDialog {
    Q_OBJECT
public:
    THelpDialog(QWidget* Owner, const QString& File);

    QTextBrowser* Browser() const { return FBrowser; }

private:
    QTextBrowser* FBrowser;
};

} // namespace korvo
