// Entry of the desktop program: the QApplication and the main window.
#pragma once

namespace korvo {

/// Opens the main window and runs the event loop until it closes; the exit code. The program
/// folder comes from "--home DIR", KORVO_WM_HOME, a portable install beside the program or
/// the per-user configuration folder, and is created when missing.
int RunMainWindow(int argc, char** argv);

} // namespace korvo
