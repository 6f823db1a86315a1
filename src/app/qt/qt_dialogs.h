// Qt implementations of the tool's plain dialogs: message boxes, the font, colour and folder
// dialogs, and the message pump. Need a QApplication (widgets).
#pragma once

#include "app/platform/tool_platform.h"

#include <QFont>

#include <memory>

class QFileDialog;
class QFontDialog;
class QWidget;

namespace korvo {

/// QMessageBox titled "系统提示" with the tool's icons; Owner (may be null) parents every box.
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

/// Qt's own file dialog (the same on every desktop) with its columns in Chinese: the type of
/// an entry ("文件夹", "JPG 文件") and its date ("2024/5/17 14:03") as well as the texts Qt's
/// translation gives. Folder: picks a folder; else one picture, the filter listing every
/// format the program reads. It opens in Start when that folder exists, else in the home
/// folder; no file name is filled in.
std::unique_ptr<QFileDialog> MakeFileDialog(QWidget* Owner, const QString& Title,
                                            const QString& Start, bool Folder);

/// Qt's own font dialog, preset with Initial (FontDialogStart), its sample in Chinese.
std::unique_ptr<QFontDialog> MakeFontDialog(QWidget* Owner, const TFontSpec& Initial);
/// The sample text of the font dialog.
constexpr const char* FontSampleText = "水印文字 AaBbYyZz 123";

/// MakeFileDialog in folder mode, and for one picture.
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
