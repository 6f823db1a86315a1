// korvo-watermark: the command-line entry point; picks the subcommand.
#include "app/atomic_write.h"
#include "app/cli.h"
#include "app/window/run_window.h"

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

} // namespace

int main(int argc, char** argv) {
    using namespace korvo::cli;
    // Past a file-size limit a write fails with "file too large" and the program goes on to
    // the next picture, instead of being killed by the signal.
    std::signal(SIGXFSZ, SIG_IGN);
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
        return korvo::RunMainWindow(argc, argv);
    const std::string Command = argc < 2 ? "" : argv[1];
    if (Command.empty() || Command.starts_with("--home"))
        return Usage("the window needs a display; without one, give a command");
    const std::vector<std::string> Args(argv + 2, argv + argc);
    if (Command == "demo") return RunDemo(Args);
    if (Command == "convert") return RunConvert(Args);
    if (Command == "info") return RunInfo(Args);
    if (Command == "batch") return RunBatch(Args);
    return Usage("unknown command '" + Command + "'");
}
