// The desktop program: application object, user-interface font, program folder, main window.
#include "app/window/run_window.h"

#include "app/qt/qt_application.h"
#include "app/settings/program_folder.h"
#include "app/window/main_window.h"
#include "app/window/program_files.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvo {

int RunMainWindow(int argc, char** argv) {
    // QApplication takes argc by reference and strips the options it recognises, so HomeOption
    // below sees only the remaining arguments. App must exist before setFont and any widget.
    QApplication App(argc, argv);
    QApplication::setApplicationName(QStringLiteral("korvo-watermark"));
    QApplication::setFont(UiFont());
    InstallQtTranslation(App);

    TWindowOptions Options;
    Options.ProgramFolder = ResolveProgramFolder(HomeOption(argc, argv), ExecutableFolder());
    std::string Reason;
    // Without a usable program folder the program reports on stderr and exits with 1 before any
    // window is made.
    if (!EnsureFolder(Options.ProgramFolder, &Reason)) {
        std::fprintf(stderr, "korvo-watermark: %s\n", Reason.c_str());
        return 1;
    }
    // Window is declared after App, so it is destroyed before the application object.
    TMainWindow Window(std::move(Options));
    Window.show();
    return App.exec();
}

} // namespace korvo
