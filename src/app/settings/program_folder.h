// The program folder: where "config.ini", "WMtemp.lyr" and "perview.bmp" live.
#pragma once

#include <string>
#include <string_view>

namespace korvo {

/// The product's name for per-user folders.
constexpr std::string_view ProductFolderName = "korvo-watermark";
/// The environment variable that names the program folder.
constexpr const char* HomeVariable = "KORVO_WM_HOME";

/// The value of "--home DIR" or "--home=DIR" on a command line; empty when absent.
std::string HomeOption(int argc, const char* const argv[]);

/// The environment variable by which the command-line program tells the program with Qt,
/// which it starts for the window and for drawing text, the folder it was started from.
constexpr const char* ProgramFolderVariable = "KORVO_WM_PROGRAM_FOLDER";

/// The folder of the program the user started, with a trailing '/': the running executable's,
/// or the absolute folder in ProgramFolderVariable when that is set; empty when unknown.
std::string ExecutableFolder();

/// The folder of the running executable itself, with a trailing '/'; empty when unknown.
std::string RunningExecutableFolder();

/// The program folder, always with a trailing '/', chosen in this order:
/// 1. HomeOption (from "--home DIR") when not empty;
/// 2. the environment variable KORVO_WM_HOME when set and not empty;
/// 3. ExecutableFolder when it already holds "config.ini" (a portable install);
/// 4. $XDG_CONFIG_HOME/korvo-watermark, or ~/.config/korvo-watermark when XDG_CONFIG_HOME
///    is unset, empty or not absolute.
/// Relative names are made absolute against the working folder. Nothing is created.
std::string ResolveProgramFolder(std::string_view HomeOption, std::string_view ExecutableFolder);

/// True when a display is there to show windows on: DISPLAY or WAYLAND_DISPLAY set, and
/// QT_QPA_PLATFORM not naming Qt's offscreen or minimal platform.
bool HasDisplay();

/// Creates the folder and its parents when missing; false, with a reason, when that fails.
bool EnsureFolder(const std::string& Folder, std::string* Reason = nullptr);

/// The user's home folder: $HOME, else the password database's entry; "/" when neither.
std::string HomeFolder();

/// The user's pictures folder without a trailing '/': XDG_PICTURES_DIR of the user-dirs.dirs
/// file in the XDG configuration folder when it names one, else ~/Pictures.
std::string PicturesFolder();

} // namespace korvo
