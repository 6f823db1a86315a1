// The plain dialogs on QtWidgets.
#include "app/qt/qt_dialogs.h"

#include "app/qt/qt_text_surface.h"

#include "io/codec_table.h"

#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QFontDialog>
#include <QGroupBox>
#include <QIdentityProxyModel>
#include <QLineEdit>
#include <QMessageBox>

#include <climits>
#include <cstdlib>

namespace korvo {

namespace {

// Takes the byte count from Text instead of reading up to a zero byte, so a zero inside the text
// does not cut it short.
QString Q(const std::string& Text) {
    return QString::fromUtf8(Text.data(), qsizetype(Text.size()));
}

// The tool's texts break lines with a carriage return; Qt wants a line feed.
QString BoxText(const std::string& Text) {
    // Each carriage return becomes a line feed, so a text already using "\r\n" would show an empty
    // line between its lines.
    return Q(Text).replace(QChar('\r'), QChar('\n'));
}

int PointSizeOf(const QFont& Font) {
    // Qt reports a point size of -1 for a font sized in pixels; such a font goes back to points,
    // and 9 is the fallback when neither size is set. Adding 48 (half of 96) rounds to the nearest
    // point: 12 pixels gives (864 + 48) / 96 = 9.
    if (Font.pointSize() > 0) return Font.pointSize();
    // A pixel-sized font: back to points at the tool's fixed 96 dpi.
    return Font.pixelSize() > 0 ? (Font.pixelSize() * 72 + 48) / 96 : 9;
}

} // namespace

TColor FromQColor(unsigned Rgb) {
    // The alpha of Rgb is dropped. The three channels are repacked with RGBToColor in the order
    // ToQRgb unpacks them, so a colour survives the round trip.
    const QColor Color = QColor::fromRgb(Rgb);
    return RGBToColor(uint8_t(Color.red()), uint8_t(Color.green()), uint8_t(Color.blue()));
}

unsigned ToQRgb(TColor Color) {
    // Red comes from the low byte, green from the next and blue from the third; anything above is
    // ignored and qRgb makes the colour opaque. For example, 0x0000FF becomes pure red.
    return qRgb(int(Color & 255), int((Color >> 8) & 255), int((Color >> 16) & 255));
}

void TQtMessageBox::Inform(const std::string& Text) {
    QMessageBox::information(FOwner, Q(MessageBoxTitle), BoxText(Text));
}

void TQtMessageBox::Warn(const std::string& Text) {
    QMessageBox::warning(FOwner, Q(MessageBoxTitle), BoxText(Text));
}

void TQtMessageBox::Error(const std::string& Text) {
    QMessageBox::critical(FOwner, Q(MessageBoxTitle), BoxText(Text));
}

bool TQtMessageBox::AskYesNo(const std::string& Text) {
    // Yes is the default button, so Enter answers Yes; any other answer gives false.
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
    // A strict less-than keeps the first style on a tie. Among the styles with the requested
    // slant, the nearest weight wins: asking for Bold with only Semibold and Black installed gives
    // Semibold. The result is empty when no style of the family has that slant.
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
    // A size of zero or below opens the dialog at 9 points.
    Start.setPointSize(Spec.Size > 0 ? Spec.Size : 9);
    Start.setBold(Spec.Bold);
    Start.setItalic(Spec.Italic);
    // This is set after bold and italic, so the dialog looks the style up by the family's own
    // name.
    Start.setStyleName(StyleName(Family, Spec.Bold, Spec.Italic));
    Start.setUnderline(Spec.Underline);
    Start.setStrikeOut(Spec.StrikeOut);
    return Start;
}

TFontSpec FontFromDialog(const QFont& Chosen, const TFontSpec& Spec) {
    TFontSpec Result = Spec;
    Result.Size = PointSizeOf(Chosen);
    const std::string Family = Chosen.family().toStdString();
    // Spec's name is replaced only when the chosen family differs from the one that name resolves
    // to. A substituted name therefore survives confirming the dialog unchanged.
    if (Family != InstalledFontFamily(Spec.Name)) Result.Name = Family;
    Result.Bold = Chosen.bold();
    Result.Italic = Chosen.italic();
    Result.Underline = Chosen.underline();
    Result.StrikeOut = Chosen.strikeOut();
    return Result;
}

std::unique_ptr<QFontDialog> MakeFontDialog(QWidget* Owner, const TFontSpec& Initial) {
    auto Dialog = std::make_unique<QFontDialog>(Owner);
    Dialog->setOption(QFontDialog::DontUseNativeDialog);
    Dialog->setCurrentFont(FontDialogStart(Initial));
    // The sample (the line in the sample box) shows Chinese as well as Latin letters.
    for (QGroupBox* Box : Dialog->findChildren<QGroupBox*>())
        for (QLineEdit* Sample : Box->findChildren<QLineEdit*>())
            Sample->setText(Q(FontSampleText));
    return Dialog;
}

std::optional<TFontSpec> TQtFontDialog::ChooseFont(const TFontSpec& Initial) {
    const std::unique_ptr<QFontDialog> Dialog = MakeFontDialog(FOwner, Initial);
    // If the font dialog is cancelled, no colour dialog is shown.
    if (Dialog->exec() != QDialog::Accepted) return std::nullopt;
    const QFont Font = Dialog->selectedFont();
    TFontSpec Result = FontFromDialog(Font, Initial);
    const QColor Color = QColorDialog::getColor(QColor::fromRgb(ToQRgb(Initial.Color)), FOwner);
    // Cancelling the colour dialog leaves Initial's colour, which Result copied from Spec.
    if (Color.isValid()) Result.Color = FromQColor(Color.rgb());
    return Result;
}

std::optional<TColor> TQtColorDialog::ChooseColor(TColor Initial) {
    const QColor Color = QColorDialog::getColor(QColor::fromRgb(ToQRgb(Initial)), FOwner);
    if (!Color.isValid()) return std::nullopt;
    return FromQColor(Color.rgb());
}

namespace {

// The file system model's type and date columns in Chinese, whatever the session's locale.
class TChineseFileColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& Index, int Role) const override {
        const auto* Files = qobject_cast<const QFileSystemModel*>(sourceModel());
        // Only the display text of columns 2 (type) and 3 (date) is rewritten, and only over a
        // file system model. Everything else passes through unchanged.
        if (Role != Qt::DisplayRole || !Files || (Index.column() != 2 && Index.column() != 3))
            return QIdentityProxyModel::data(Index, Role);
        const QModelIndex Source = mapToSource(Index);
        const QFileInfo Info = Files->fileInfo(Source);
        if (Index.column() == 3)
            return Files->lastModified(Source).toString(QStringLiteral("yyyy/M/d HH:mm"));
        if (Info.isDir()) return QStringLiteral("文件夹");
        const QString Suffix = Info.suffix().toUpper();
        // The suffix is upper-cased, so "photo.jpg" shows "JPG 文件". A file without a suffix shows
        // "文件".
        return Suffix.isEmpty() ? QStringLiteral("文件") : Suffix + QStringLiteral(" 文件");
    }
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override {
        static const QString Names[] = {QStringLiteral("名称"), QStringLiteral("大小"),
                                        QStringLiteral("类型"), QStringLiteral("修改日期")};
        // Sections outside 0 to 3, vertical headers and other roles get the source model's text.
        if (Orientation == Qt::Horizontal && Role == Qt::DisplayRole && Section >= 0 && Section < 4)
            return Names[Section];
        return QIdentityProxyModel::headerData(Section, Orientation, Role);
    }
};

} // namespace

std::unique_ptr<QFileDialog> MakeFileDialog(QWidget* Owner, const QString& Title,
                                            const QString& Start, bool Folder) {
    // If Start is not an existing folder (including an empty one), the dialog opens in the home
    // folder.
    const QString Opened = QFileInfo(Start).isDir() ? Start : QDir::homePath();
    auto Dialog = std::make_unique<QFileDialog>(Owner, Title, Opened);
    Dialog->setOption(QFileDialog::DontUseNativeDialog);
    // The proxy is parented to the dialog, so it is deleted along with it.
    Dialog->setProxyModel(new TChineseFileColumns(Dialog.get()));
    if (Folder) {
        Dialog->setFileMode(QFileDialog::Directory);
        Dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        Dialog->setFileMode(QFileDialog::ExistingFile);
        QStringList Patterns;
        for (const std::string& Extension : ListedExtensions())
            Patterns << "*" + Q(Extension) << "*" + Q(Extension).toUpper();
        Dialog->setNameFilters(
            {QStringLiteral("图片 (%1)").arg(Patterns.join(' ')), QStringLiteral("所有文件 (*)")});
    }
    Dialog->selectFile(QString());
    return Dialog;
}

std::optional<std::string> TQtFolderDialog::ChooseFolder(const std::string& Title,
                                                         const std::string& StartFolder) {
    const std::unique_ptr<QFileDialog> Dialog =
        MakeFileDialog(FOwner, Q(Title), Q(StartFolder), true);
    // An accepted dialog with nothing selected is treated like a cancel.
    if (Dialog->exec() != QDialog::Accepted || Dialog->selectedFiles().isEmpty())
        return std::nullopt;
    std::string Path = Dialog->selectedFiles().front().toStdString();
    while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
    return Path;
}

std::optional<std::string> TQtFolderDialog::ChoosePicture(const std::string& Title,
                                                          const std::string& StartFolder) {
    const std::unique_ptr<QFileDialog> Dialog =
        MakeFileDialog(FOwner, Q(Title), Q(StartFolder), false);
    if (Dialog->exec() != QDialog::Accepted || Dialog->selectedFiles().isEmpty())
        return std::nullopt;
    return Dialog->selectedFiles().front().toStdString();
}

void TQtMessagePump::ProcessMessages() {
    // Handles the events already pending and returns without waiting for new ones.
    QApplication::processEvents();
}

} // namespace korvo
