// korvo-watermark: the entry point; picks the subcommand. Built twice from this file: the
// command-line program, without Qt, so that `info`, `convert` and most runs of `batch` start
// like a plain program; and the program with Qt (KORVO_QT_PROGRAM), which opens the window and
// draws text. The first hands those two to the second by executing it with the same arguments.
#include "app/atomic_write.h"
#include "app/cli.h"
#include "app/settings/program_folder.h"

#ifdef KORVO_QT_PROGRAM
#include "app/qt/qt_application.h"
#include "app/window/run_window.h"
#else
#include <cstdlib>

#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A signal that ends the program in the middle of a save removes the partial file first.
void RemovePartialFilesAndDie(int Signal) {
    korvo::RemovePartialFilesNow();
    std::signal(Signal, SIG_DFL);
    std::raise(Signal);
}

#ifdef KORVO_QT_PROGRAM

int StartWindow(int argc, char** argv) {
    return korvo::RunMainWindow(argc, argv);
}

int StartBatch(const std::vector<std::string>& Args, char**) {
    return korvo::cli::RunBatch(Args, korvo::StartQtTextDrawing);
}

#else

// Replaces this process with the program with Qt, run with the same arguments: beside this one
// in the build tree, in its library folder once installed. Returns only on failure.
int RunQtProgram(char** argv) {
    const std::string Folder = korvo::RunningExecutableFolder();
    std::string Program;
    for (const char* Place : {"korvo-watermark-qt", KORVO_QT_PROGRAM_FROM_BIN}) {
        const std::string Candidate = Folder + Place;
        if (!Folder.empty() && access(Candidate.c_str(), X_OK) == 0) {
            Program = Candidate;
            break;
        }
    }
    if (Program.empty()) {
        std::fprintf(stderr, "korvo-watermark: the window and text watermarks need the program "
                             "'korvo-watermark-qt', which is not installed\n");
        return korvo::cli::ExitFailed;
    }
    // Settings and help are looked for where the user started the program, not in the
    // library folder.
    ::setenv(korvo::ProgramFolderVariable, korvo::ExecutableFolder().c_str(), 1);
    ::execv(Program.c_str(), argv);
    std::fprintf(stderr, "korvo-watermark: cannot start '%s': %s\n", Program.c_str(),
                 std::strerror(errno));
    return korvo::cli::ExitFailed;
}

int StartWindow(int, char** argv) {
    return RunQtProgram(argv);
}

int StartBatch(const std::vector<std::string>& Args, char** argv) {
    if (korvo::cli::BatchDrawsText(Args)) return RunQtProgram(argv);
    return korvo::cli::RunBatch(Args);
}

#endif

// The command's exit code, made 1 when what it printed on standard output could not all be
// written (a closed pipe, a full disk): the output a caller reads would be incomplete.
int CheckedOutput(int Exit) {
    const bool Flushed = std::fflush(stdout) == 0;
    const int Error = Flushed ? 0 : errno;
    if (Flushed && !std::ferror(stdout)) return Exit;
    std::fprintf(stderr, "korvo-watermark: cannot write to standard output%s%s\n",
                 Error ? ": " : "", Error ? std::strerror(Error) : "");
    return Exit == korvo::cli::ExitOk ? korvo::cli::ExitFailed : Exit;
}

} // namespace

int main(int argc, char** argv) {
    using namespace korvo::cli;
    // Past a file-size limit a write fails with "file too large" and the program goes on to
    // the next picture, instead of being killed by the signal. A reader that goes away (the
    // end of `| head`) makes writes to it fail instead of killing the program in the middle
    // of a picture; a run then stops as at Ctrl-C.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    for (const int Signal : {SIGINT, SIGTERM, SIGHUP})
        if (std::signal(Signal, RemovePartialFilesAndDie) == SIG_IGN)
            std::signal(Signal, SIG_IGN); // ignored by whoever started us: keep it so
    if (argc >= 2) {
        const std::string First = argv[1];
        if (First == "--help" || First == "-h") return Help();
        if (First == "--version") {
            std::puts(VersionText().c_str());
            return ExitOk;
        }
    }
    // No subcommand (or only "--home DIR"): the main window, when there is a display.
    if ((argc < 2 || std::string(argv[1]).starts_with("--home")) && korvo::HasDisplay())
        return StartWindow(argc, argv);
    const std::string Command = argc < 2 ? "" : argv[1];
    if (Command.empty() || Command.starts_with("--home"))
        return Usage("the window needs a display; without one, give a command");
    const std::vector<std::string> Args(argv + 2, argv + argc);
    if (Command == "demo") return CheckedOutput(RunDemo(Args));
    if (Command == "convert") return CheckedOutput(RunConvert(Args));
    if (Command == "info") return CheckedOutput(RunInfo(Args));
    if (Command == "batch") return CheckedOutput(StartBatch(Args, argv));
    if (Command == "detect") return CheckedOutput(RunDetect(Args));
    return Usage("unknown command '" + Command + "'");
}
