// Files the window brings along: the start picture built into the program, the help manual
// installed beside it, and the user-interface font.
#pragma once

#include <QByteArray>
#include <QFont>

#include <string>

namespace korvo {

/// The start picture built into the program: a 250 x 187 24-bit BMP file, as stored.
QByteArray StoredStartPicture();

/// Writes Folder + "perview.bmp" byte for byte from StoredStartPicture when it does not exist;
/// an existing file is used unchanged. The write goes through a temporary name so that a
/// failed write leaves no partial picture. False, with a reason, when it cannot be written.
bool EnsureStartPicture(const std::string& Folder, std::string* Reason = nullptr);

/// The help manual "index.html": beside the program in help/, then in the installed data
/// folder ../share/korvo-watermark/help/ of the program's folder. ExecutableFolder ends
/// with '/'. Empty when none exists.
std::string FindHelpFile(const std::string& ExecutableFolder);

/// The user-interface font: a Song-style Chinese font at 9 points where one is installed,
/// else a Chinese sans-serif font.
QFont UiFont();

} // namespace korvo
