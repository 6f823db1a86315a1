// Shell commands for tests that check a file with an outside tool (exiftool, webpmux,
// ImageMagick's identify).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace korvo::test {

/// Runs Command with its output thrown away; true when it exits with 0.
inline bool RunQuiet(const std::string& Command) {
    const int Status = std::system((Command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

/// True when Tool is a command on the path.
inline bool HaveCommand(const std::string& Tool) {
    return RunQuiet("command -v " + Tool);
}

/// The standard output of a shell command.
inline std::string Capture(const std::string& Command) {
    std::string Out;
    if (FILE* Pipe = ::popen(Command.c_str(), "r")) {
        char Buffer[4096];
        size_t n;
        while ((n = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0) Out.append(Buffer, n);
        ::pclose(Pipe);
    }
    return Out;
}

} // namespace korvo::test
