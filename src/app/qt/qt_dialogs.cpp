// The plain dialogs on QtWidgets.
#include "app/qt/qt_dialogs.h"

#include "app/qt/qt_text_surface.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QMessageBox>

#include <climits>
#include <cstdlib>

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

namespace {

// The family's own name of the style with that weight and slant ("Regular", "Bold Italic"):
// the dialog looks styles up by name, and the generic names it would make otherwise
// ("Normal", or their translation) match none of a family's styles, so it took the first.
QString StyleName(const QString& Family, bool Bold, bool Italic) {
    QString Best;
    int BestDistance = INT_MAX;
    const int Weight = Bold ? QFont::Bold : QFont::Normal;
    for (const QString& Style : QFontDatabase::styles(Family)) {
        if (QFontDatabase::italic(Family, Style) != Italic) continue;
        const int Distance = std::abs(QFontDatabase::weight(Family, Style) - Weight);
        if (Distance < BestDistance) Best = Style, BestDistance = Distance;
    }
    return Best;
}

} // namespace

QFont FontDialogStart(const TFontSpec& Spec) {
    const QString Family = Q(InstalledFontFamily(Spec.Name));
    QFont Start(Family);
    Start.setPointSize(Spec.Size > 0 ? Spec.Size : 9);
    Start.setBold(Spec.Bold);
    Start.setItalic(Spec.Italic);
    Start.setStyleName(StyleName(Family, Spec.Bold, Spec.Italic));
    Start.setUnderline(Spec.Underline);
    Start.setStrikeOut(Spec.StrikeOut);
    return Start;
}

TFontSpec FontFromDialog(const QFont& Chosen, const TFontSpec& Spec) {
    TFontSpec Result = Spec;
    Result.Size = PointSizeOf(Chosen);
    const std::string Family = Chosen.family().toStdString();
    if (Family != InstalledFontFamily(Spec.Name)) Result.Name = Family;
    Result.Bold = Chosen.bold();
    Result.Italic = Chosen.italic();
    Result.Underline = Chosen.underline();
    Result.StrikeOut = Chosen.strikeOut();
    return Result;
}

std::optional<TFontSpec> TQtFontDialog::ChooseFont(const TFontSpec& Initial) {
    bool Ok = false;
    const QFont Font = QFontDialog::getFont(&Ok, FontDialogStart(Initial), FOwner);
    if (!Ok) return std::nullopt;
    TFontSpec Result = FontFromDialog(Font, Initial);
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
