// korvo-watermark: the command-line entry point; picks the subcommand.
#include "app/cli.h"
#include "app/window/run_window.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace korvo::cli;
    // No subcommand (or only "--home DIR"): the main window, when there is a display.
    if ((argc < 2 || std::string(argv[1]).starts_with("--home")) && korvo::HasDisplay())
        return korvo::RunMainWindow(argc, argv);
    if (argc < 2) return Usage();
    const std::string Command = argv[1];
    const std::vector<std::string> Args(argv + 2, argv + argc);
    if (Command == "demo") return RunDemo(Args);
    if (Command == "convert") return RunConvert(Args);
    if (Command == "info") return RunInfo(Args);
    if (Command == "batch") return RunBatch(Args);
    return Usage("unknown command '" + Command + "'");
}
