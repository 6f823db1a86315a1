// The plain dialogs on QtWidgets.
#include "app/qt/qt_dialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QMessageBox>

namespace korvo {

namespace {

QString Q(const std::string& Text) {
    return QString::fromUtf8(Text.data(), qsizetype(Text.size()));
}

// The tool's texts break lines with a carriage return; Qt wants a line feed.
QString BoxText(const std::string& Text) {
    return Q(Text).replace(QChar('\r'), QChar('\n'));
}

int PointSizeOf(const QFont& Font) {
    if (Font.pointSize() > 0) return Font.pointSize();
    // A pixel-sized font: back to points at the tool's fixed 96 dpi.
    return Font.pixelSize() > 0 ? (Font.pixelSize() * 72 + 48) / 96 : 9;
}

} // namespace

TColor FromQColor(unsigned Rgb) {
    const QColor Color = QColor::fromRgb(Rgb);
    return RGBToColor(uint8_t(Color.red()), uint8_t(Color.green()), uint8_t(Color.blue()));
}

unsigned ToQRgb(TColor Color) {
    return qRgb(int(Color & 255), int((Color >> 8) & 255), int((Color >> 16) & 255));
}

void TQtMessageBox::Inform(const std::string& Text) {
    QMessageBox::information(FOwner, QApplication::applicationDisplayName(), BoxText(Text));
}

void TQtMessageBox::Warn(const std::string& Text) {
    QMessageBox::warning(FOwner, Q(MessageBoxTitle), BoxText(Text));
}

void TQtMessageBox::Error(const std::string& Text) {
    QMessageBox::critical(FOwner, Q(MessageBoxTitle), BoxText(Text));
}

bool TQtMessageBox::AskYesNo(const std::string& Text) {
    return QMessageBox::question(FOwner, Q(MessageBoxTitle), BoxText(Text),
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
}

std::optional<TFontSpec> TQtFontDialog::ChooseFont(const TFontSpec& Initial) {
    QFont Start(Q(Initial.Name));
    Start.setPointSize(Initial.Size > 0 ? Initial.Size : 9);
    Start.setBold(Initial.Bold);
    Start.setItalic(Initial.Italic);
    Start.setUnderline(Initial.Underline);
    Start.setStrikeOut(Initial.StrikeOut);
    bool Ok = false;
    const QFont Font = QFontDialog::getFont(&Ok, Start, FOwner);
    if (!Ok) return std::nullopt;
    TFontSpec Result = Initial;
    Result.Size = PointSizeOf(Font);
    Result.Name = Font.family().toStdString();
    Result.Bold = Font.bold();
    Result.Italic = Font.italic();
    Result.Underline = Font.underline();
    Result.StrikeOut = Font.strikeOut();
    const QColor Color = QColorDialog::getColor(QColor::fromRgb(ToQRgb(Initial.Color)), FOwner);
    if (Color.isValid()) Result.Color = FromQColor(Color.rgb());
    return Result;
}

std::optional<TColor> TQtColorDialog::ChooseColor(TColor Initial) {
    const QColor Color = QColorDialog::getColor(QColor::fromRgb(ToQRgb(Initial)), FOwner);
    if (!Color.isValid()) return std::nullopt;
    return FromQColor(Color.rgb());
}

std::optional<std::string> TQtFolderDialog::ChooseFolder(const std::string& Title,
                                                         const std::string& StartFolder) {
    const QString Folder = QFileDialog::getExistingDirectory(FOwner, Q(Title), Q(StartFolder));
    if (Folder.isEmpty()) return std::nullopt;
    std::string Path = Folder.toStdString();
    while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
    return Path;
}

std::optional<std::string> TQtFolderDialog::ChoosePicture(const std::string& Title,
                                                          const std::string& StartFolder) {
    const QString File = QFileDialog::getOpenFileName(
        FOwner, Q(Title), Q(StartFolder),
        QStringLiteral("图片 (*.png *.bmp *.gif *.jpg *.jpeg *.tif *.tiff *.ico *.jp2);;"
                       "所有文件 (*)"));
    if (File.isEmpty()) return std::nullopt;
    return File.toStdString();
}

void TQtMessagePump::ProcessMessages() {
    QApplication::processEvents();
}

} // namespace korvo
