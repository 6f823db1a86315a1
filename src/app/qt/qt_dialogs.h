// Qt implementations of the tool's plain dialogs: message boxes, the font, colour and folder
// dialogs, and the message pump. Need a QApplication (widgets).
#pragma once

#include "app/platform/tool_platform.h"

#include <QFont>

class QWidget;

namespace korvo {

/// QMessageBox with the tool's title and icons; Owner (may be null) parents every box.
class TQtMessageBox : public IMessageBox {
public:
    explicit TQtMessageBox(QWidget* Owner = nullptr) : FOwner(Owner) {}
    void Inform(const std::string& Text) override;
    void Warn(const std::string& Text) override;
    void Error(const std::string& Text) override;
    bool AskYesNo(const std::string& Text) override;

private:
    QWidget* FOwner;
};

/// QFontDialog: size in points, family, bold, italic, underline, strike-out; the colour is
/// taken from a colour dialog shown right after, preset with the font's colour, since
/// QFontDialog has no colour of its own (cancelling that keeps the colour).
class TQtFontDialog : public IFontDialog {
public:
    explicit TQtFontDialog(QWidget* Owner = nullptr) : FOwner(Owner) {}
    std::optional<TFontSpec> ChooseFont(const TFontSpec& Initial) override;

private:
    QWidget* FOwner;
};

/// The font the font dialog opens on for Spec: Spec's family resolved to the installed one it
/// is drawn with (InstalledFontFamily), with Spec's size and style, so the dialog shows the
/// font the watermark uses instead of an unrelated family in whatever style comes first.
QFont FontDialogStart(const TFontSpec& Spec);

/// Spec changed to the font chosen in the dialog (size, family and style; colour kept). A
/// family that is the one Spec's name resolves to keeps Spec's name, so confirming the dialog
/// unchanged changes nothing.
TFontSpec FontFromDialog(const QFont& Chosen, const TFontSpec& Spec);

/// QColorDialog.
class TQtColorDialog : public IColorDialog {
public:
    explicit TQtColorDialog(QWidget* Owner = nullptr) : FOwner(Owner) {}
    std::optional<TColor> ChooseColor(TColor Initial) override;

private:
    QWidget* FOwner;
};

/// QFileDialog in folder mode.
class TQtFolderDialog : public IFolderDialog {
public:
    explicit TQtFolderDialog(QWidget* Owner = nullptr) : FOwner(Owner) {}
    std::optional<std::string> ChooseFolder(const std::string& Title,
                                            const std::string& StartFolder) override;
    std::optional<std::string> ChoosePicture(const std::string& Title,
                                             const std::string& StartFolder) override;

private:
    QWidget* FOwner;
};

/// QCoreApplication::processEvents.
class TQtMessagePump : public IMessagePump {
public:
    void ProcessMessages() override;
};

/// Colour values of the tool (red in the low byte) and Qt colours.
TColor FromQColor(unsigned Rgb);
unsigned ToQRgb(TColor Color);

} // namespace korvo
