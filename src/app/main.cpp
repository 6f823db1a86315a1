// korvo-watermark: the command-line entry point; picks the subcommand.
#include "app/cli.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace korvo::cli;
    if (argc < 2) return Usage();
    const std::string Command = argv[1];
    const std::vector<std::string> Args(argv + 2, argv + argc);
    if (Command == "demo") return RunDemo(Args);
    if (Command == "convert") return RunConvert(Args);
    if (Command == "info") return RunInfo(Args);
    return Usage("unknown command '" + Command + "'");
}
