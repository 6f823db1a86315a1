// The fixture of the tests that run korvo-watermark batch as a separate process: runs with
// and without waiting, stderr kept, the pictures' sizes read back.
#pragma once

#include "io/image_io.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace korvo {

using test::TTempFolder;

class BatchCliTest : public ::testing::Test {
protected:
    // Runs the program with Args (each quoted) and no display; returns the exit code.
    int Run(const std::vector<std::string>& Args) {
        std::string Command =
            "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" KORVO_WATERMARK_EXE "' batch";
        for (const std::string& a : Args) Command += " '" + a + "'";
        Command += " --home '" + Home.Path() + "' 2>'" + (Home / "stderr.txt") + "' </dev/null";
        const int Status = std::system(Command.c_str());
        std::ifstream In(Home / "stderr.txt");
        std::stringstream s;
        s << In.rdbuf();
        Err = s.str();
        return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    }
    // The size of a picture file, or 0 x 0 when it cannot be read.
    static std::pair<int, int> SizeOf(const std::string& File) {
        TImageIO IO;
        IO.LoadImageFile(File);
        if (IO.StopFlag()) return {0, 0};
        return {IO.TargetPicture()->Width(), IO.TargetPicture()->Height()};
    }

    // Runs the program through the shell with Prefix before it ("ulimit -f 20;") and at most
    // a minute to finish, stderr kept in Err; returns the exit code.
    int RunLimited(const std::string& Prefix, const std::vector<std::string>& Args) {
        std::string Command = "(" + Prefix + " exec timeout 60 env -u DISPLAY -u WAYLAND_DISPLAY " +
                              "-u QT_QPA_PLATFORM '" KORVO_WATERMARK_EXE "' batch";
        for (const std::string& a : Args) Command += " '" + a + "'";
        Command += " --home '" + Home.Path() + "') 2>'" + (Home / "stderr.txt") + "' </dev/null";
        const int Status = std::system(("sh -c \"" + Command + "\"").c_str());
        Err = ReadText(Home / "stderr.txt");
        return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    }
    // Starts the program without waiting; stderr goes to Home/stderr.txt.
    pid_t Start(const std::vector<std::string>& Args) {
        const pid_t Pid = ::fork();
        if (Pid == 0) {
            const int Fd =
                ::open((Home / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(Fd, 2);
            ::unsetenv("DISPLAY"), ::unsetenv("WAYLAND_DISPLAY"), ::unsetenv("QT_QPA_PLATFORM");
            std::vector<std::string> All = {KORVO_WATERMARK_EXE, "batch"};
            All.insert(All.end(), Args.begin(), Args.end());
            All.insert(All.end(), {"--home", Home.Path()});
            std::vector<char*> Argv;
            for (std::string& a : All) Argv.push_back(a.data());
            Argv.push_back(nullptr);
            ::execv(Argv[0], Argv.data());
            ::_exit(127);
        }
        return Pid;
    }
    static std::string ReadText(const std::string& File) {
        std::ifstream In(File);
        std::stringstream s;
        s << In.rdbuf();
        return s.str();
    }

    TTempFolder Home, In, Out;
    std::string Err;
};

} // namespace korvo
