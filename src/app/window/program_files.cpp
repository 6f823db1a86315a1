// The start picture, the help manual's place and the user-interface font.
#include "app/window/program_files.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace korvo {

// Reads the picture from the Qt resource system. It returns an empty array when the resource
// cannot be opened, and EnsureStartPicture reports that case with its own reason.
QByteArray StoredStartPicture() {
    QFile File(QStringLiteral(":/korvo/perview.bmp"));
    if (!File.open(QIODevice::ReadOnly)) return {};
    return File.readAll();
}

bool EnsureStartPicture(const std::string& Folder, std::string* Reason) {
    const QString Name = QString::fromStdString(Folder) + QStringLiteral("perview.bmp");
    // An existing file is kept as it is, even when its bytes differ from the built-in picture.
    if (QFileInfo::exists(Name)) return true;
    const QByteArray Bytes = StoredStartPicture();
    QSaveFile File(Name);
    // QSaveFile writes to a temporary file and replaces Name only on commit, so a short write or a
    // failed commit leaves no partial picture. The condition short-circuits, so an empty Bytes
    // never opens the file.
    if (Bytes.isEmpty() || !File.open(QIODevice::WriteOnly) || File.write(Bytes) != Bytes.size() ||
        !File.commit()) {
        if (Reason)
            *Reason = Bytes.isEmpty()
                          ? "the built-in start picture is missing"
                          : "'" + Name.toStdString() + "': " + File.errorString().toStdString();
        return false;
    }
    return true;
}

std::string FindHelpFile(const std::string& ExecutableFolder) {
    if (ExecutableFolder.empty()) return {};
    // The place is appended without a separator, so ExecutableFolder must end with one:
    // "/opt/k/bin/" gives "/opt/k/bin/help/index.html". The first existing place wins, and
    // canonicalFilePath resolves the "..".
    for (const char* Place : {"help/index.html", "../share/korvo-watermark/help/index.html"}) {
        const QFileInfo Info(QString::fromStdString(ExecutableFolder + Place));
        if (Info.isFile()) return Info.canonicalFilePath().toStdString();
    }
    return {};
}

QFont UiFont() {
    QFont Font;
    // An ordered fallback list: Qt uses the first family that is installed.
    Font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"),
                      QStringLiteral("AR PL UMing CN"), QStringLiteral("Noto Serif CJK SC"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("Droid Sans Fallback")});
    Font.setPointSize(9);
    return Font;
}

} // namespace korvo
