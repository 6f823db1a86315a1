// Faults of the machine during a batch run, with the real program: a full output disk, an
// output folder that vanishes or turns read-only, inputs changed under the run, two runs
// writing into one folder, and the faults a careful user meets (names that differ in case
// only, a closed pipe, two stop signals at many workers, report lines, a damaged picture mark).
// Nothing partial may stay and every picture not written is named.
#include "batch_cli_fixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>

namespace korvo {
namespace {

namespace fs = std::filesystem;

// A line of the report as JSON requires it: one object of string and number values, its
// strings valid UTF-8 with every control character escaped.
bool IsJsonLine(const std::string& Line) {
    size_t i = 0;
    const size_t n = Line.size();
    const auto Blanks = [&] {
        while (i < n && Line[i] == ' ') ++i;
    };
    const auto String = [&] {
        if (i >= n || Line[i] != '"') return false;
        for (++i; i < n;) {
            const unsigned char c = static_cast<unsigned char>(Line[i]);
            if (c == '"') return ++i, true;
            if (c < 0x20) return false;
            if (c == '\\') {
                if (++i >= n) return false;
                if (Line[i] == 'u') {
                    for (int k = 1; k <= 4; ++k)
                        if (i + k >= n || !std::isxdigit(static_cast<unsigned char>(Line[i + k])))
                            return false;
                    i += 5;
                } else if (Line[i] != '\0' && std::strchr("\"\\/bfnrt", Line[i])) {
                    ++i;
                } else {
                    return false;
                }
                continue;
            }
            const size_t Length = c < 0x80                 ? 1
                                  : c >= 0xC2 && c <= 0xDF ? 2
                                  : c >= 0xE0 && c <= 0xEF ? 3
                                  : c >= 0xF0 && c <= 0xF4 ? 4
                                                           : 0;
            if (Length == 0 || i + Length > n) return false;
            for (size_t k = 1; k < Length; ++k)
                if ((static_cast<unsigned char>(Line[i + k]) & 0xC0) != 0x80) return false;
            i += Length;
        }
        return false;
    };
    const auto Number = [&] {
        const size_t Start = i;
        if (i < n && Line[i] == '-') ++i;
        while (i < n && std::isdigit(static_cast<unsigned char>(Line[i]))) ++i;
        return i > Start && std::isdigit(static_cast<unsigned char>(Line[i - 1]));
    };
    if (n < 2 || Line[i++] != '{') return false;
    for (;;) {
        Blanks();
        if (!String()) return false;
        Blanks();
        if (i >= n || Line[i++] != ':') return false;
        Blanks();
        if (!(i < n && Line[i] == '"' ? String() : Number())) return false;
        Blanks();
        if (i < n && Line[i] == ',') {
            ++i;
            continue;
        }
        return i + 1 == n && Line[i] == '}';
    }
}

// The files under Folder with a hash of their bytes, by path relative to it (the many links
// to one file are read once).
std::map<std::string, size_t> FilesIn(const std::string& Folder) {
    std::map<std::string, size_t> Files;
    std::map<std::pair<dev_t, ino_t>, size_t> Known;
    std::error_code Error;
    for (const auto& Entry : fs::recursive_directory_iterator(Folder, Error)) {
        struct stat St;
        if (!Entry.is_regular_file() || ::stat(Entry.path().c_str(), &St) != 0) continue;
        auto [It, Added] = Known.try_emplace({St.st_dev, St.st_ino}, 0);
        if (Added) {
            std::ifstream In(Entry.path(), std::ios::binary);
            std::stringstream Bytes;
            Bytes << In.rdbuf();
            It->second = std::hash<std::string>()(Bytes.str());
        }
        Files[fs::relative(Entry.path(), Folder).string()] = It->second;
    }
    return Files;
}

// The temporary output files under Folder.
int PartialFilesIn(const std::string& Folder) {
    int Count = 0;
    std::error_code Error;
    for (const auto& Entry : fs::recursive_directory_iterator(Folder, Error))
        Count += Entry.path().filename().string().starts_with(".korvo-part-");
    return Count;
}

class BatchFaultTest : public BatchCliTest {
protected:
    // A small tmpfs of Kilobytes at Disk, or a skip when this process may not mount one.
    bool MountSmallDisk(int Kilobytes) {
        fs::create_directories(Disk);
        const std::string Options = "size=" + std::to_string(Kilobytes) + "k";
        if (::geteuid() != 0 || ::mount("tmpfs", Disk.c_str(), "tmpfs", 0, Options.c_str()) != 0)
            return false;
        Mounted = true;
        return true;
    }
    void TearDown() override {
        if (Mounted) ::umount2(Disk.c_str(), MNT_DETACH);
    }
    // Waits until the run's progress shows Mark or the run has ended.
    void WaitFor(pid_t Pid, const std::string& Mark) {
        while (ReadText(Home / "stderr.txt").find(Mark) == std::string::npos &&
               ::waitpid(Pid, nullptr, WNOHANG) == 0)
            std::this_thread::yield();
    }
    int Wait(pid_t Pid) {
        int Status = 0;
        ::waitpid(Pid, &Status, 0);
        Err = ReadText(Home / "stderr.txt");
        return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    }
    // The outputs in Folder: every one whole (it reads at its input's size). Hidden files
    // are temporary ones: none may stay, unless the folder turned read-only before one of them
    // could be renamed or removed (the next run on a writable folder removes it).
    void ExpectWholeOutputs(const std::string& Folder, int W, int H, bool Writable = true) {
        ASSERT_TRUE(fs::is_directory(Folder)) << Err;
        if (Writable) {
            EXPECT_EQ(test::HiddenFiles(Folder), 0) << Err;
        }
        for (const auto& Entry : fs::directory_iterator(Folder)) {
            if (!Entry.path().filename().string().starts_with(".")) {
                EXPECT_EQ(SizeOf(Entry.path().string()), std::make_pair(W, H)) << Entry.path();
            }
        }
    }
    void MakeInputs(int Count, int W, int H) {
        for (int i = 0; i < Count; ++i)
            ASSERT_TRUE(test::WritePicture(In / ("p" + std::to_string(100 + i) + ".bmp"), W, H));
    }
    std::string Disk = Home / "disk";
    bool Mounted = false;
};

TEST_F(BatchFaultTest, AFullDiskFailsThePictureThatDoesNotFit) {
    if (!MountSmallDisk(1000)) GTEST_SKIP() << "needs root to mount a small tmpfs";
    MakeInputs(3, 400, 300); // 360 KB each as BMP: two fit
    EXPECT_EQ(Run({"--text", "x", "--jobs", "1", "--format", ".BMP", "--out", Disk, In.Path()}), 1)
        << Err;
    EXPECT_NE(Err.find("no space left on device"), std::string::npos) << Err;
    EXPECT_TRUE(test::Exists(Disk + "/p100.BMP"));
    EXPECT_TRUE(test::Exists(Disk + "/p101.BMP"));
    EXPECT_FALSE(test::Exists(Disk + "/p102.BMP"));
    ExpectWholeOutputs(Disk, 400, 300);
}

TEST_F(BatchFaultTest, AnOutputFolderLostMidRunEndsTheRunCountingWhatWasNotTried) {
    MakeInputs(60, 300, 200);
    struct TCase {
        const char* Name;
        bool NeedsDisk;
    } Cases[] = {{"vanishes", false}, {"turns read-only", true}};
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        if (c.NeedsDisk && !MountSmallDisk(20000)) GTEST_SKIP() << "needs root for a tmpfs";
        const std::string Folder = c.NeedsDisk ? Disk : Out / "gone";
        fs::remove(Home / "stderr.txt"); // the last case's progress
        const pid_t Pid =
            Start({"--text", "x", "--jobs", "1", "--format", ".PNG", "--out", Folder, In.Path()});
        WaitFor(Pid, "[2/60]");
        if (c.NeedsDisk) // refused while a file is open for writing: between two pictures
            while (::mount(nullptr, Disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                ASSERT_EQ(errno, EBUSY);
        else // as rm -r would, while the run may be creating a file in it
            for (std::error_code Error; fs::exists(Folder);) fs::remove_all(Folder, Error);
        EXPECT_EQ(Wait(Pid), 1) << Err;
        EXPECT_NE(Err.find("not tried"), std::string::npos) << Err;
        if (c.NeedsDisk) ExpectWholeOutputs(Disk, 300, 200, false);
    }
}

TEST_F(BatchFaultTest, InputsChangedUnderTheRunAreNamedOrReadAsTheyAreNow) {
    MakeInputs(60, 300, 200);
    const pid_t Pid =
        Start({"--text", "x", "--jobs", "1", "--format", ".PNG", "--out", Out.Path(), In.Path()});
    WaitFor(Pid, "[1/60]");
    // Late in the list, so that the run has not reached them yet.
    fs::remove(In / "p157.bmp");
    fs::resize_file(In / "p158.bmp", 1000);
    ASSERT_TRUE(test::WritePicture(Home / "new.bmp", 120, 80));
    fs::rename(Home / "new.bmp", In / "p159.bmp");
    EXPECT_EQ(Wait(Pid), 1) << Err;
    EXPECT_NE(Err.find("p157.bmp': cannot read"), std::string::npos) << Err;
    EXPECT_NE(Err.find("p158.bmp"), std::string::npos) << Err;
    EXPECT_FALSE(test::Exists(Out / "p157.PNG"));
    EXPECT_EQ(SizeOf(Out / "p159.PNG"), std::make_pair(120, 80));
    EXPECT_EQ(SizeOf(Out / "p100.PNG"), std::make_pair(300, 200));
    EXPECT_EQ(test::HiddenFiles(Out.Path()), 0);
}

TEST_F(BatchFaultTest, TwoRunsIntoOneFolderLeaveEveryOutputWhole) {
    MakeInputs(24, 300, 200);
    const std::vector<std::string> Args = {"--text", "x",     "--jobs",   "1",      "--format",
                                           ".PNG",   "--out", Out.Path(), In.Path()};
    // Both write the same names: each output is renamed into place whole, the last one wins,
    // and neither run removes the other's temporary files.
    const pid_t First = Start(Args), Second = Start(Args);
    EXPECT_EQ(Wait(First), 0);
    EXPECT_EQ(Wait(Second), 0);
    EXPECT_EQ(test::HiddenFiles(Out.Path()), 0);
    int Outputs = 0;
    for (const auto& Entry : fs::directory_iterator(Out.Path())) {
        EXPECT_EQ(SizeOf(Entry.path().string()), std::make_pair(300, 200)) << Entry.path();
        ++Outputs;
    }
    EXPECT_EQ(Outputs, 24);
}

// The faults a careful user met with the parallel batch, each run twice from a fresh start as a
// real process: every input stays as it was, no temporary file stays, every report line is
// whole JSON, and the exit status and the summary tell what happened.
TEST_F(BatchFaultTest, ACarefulUsersFaultsLoseNothingAndTellTheTruth) {
    const std::string Logo = Home / "logo.png", Cut = Home / "cut.png";
    ASSERT_TRUE(test::WritePicture(Logo, 16, 8));
    ASSERT_TRUE(test::WritePicture(Cut, 200, 100));
    fs::resize_file(Cut, fs::file_size(Cut) / 2); // a picture mark cut short
    // Read fast and written slowly, so that many are being written at once.
    const std::string Photo = Home / "photo.bmp";
    ASSERT_TRUE(test::WritePicture(Photo, 600, 450));
    // Many pictures: one photograph under many names, each read as a picture of its own.
    const auto Photos = [&](const std::string& Dir, int Count) {
        for (int i = 0; i < Count; ++i)
            fs::create_hard_link(Photo, Dir + "/p" + std::to_string(1000 + i) + ".bmp");
    };
    const auto Batch = [&](std::vector<std::string> Args) {
        Args.insert(Args.begin(), {"--logo", Logo});
        return Run(Args);
    };
    // Small file systems, made once: a full one for the report and a read-only one.
    const std::string Full = Disk, ReadOnly = Home / "ro";
    const bool Root = MountSmallDisk(8);
    fs::create_directories(ReadOnly);
    const bool ReadOnlyMounted =
        Root && ::mount("tmpfs", ReadOnly.c_str(), "tmpfs", MS_RDONLY, "size=16k") == 0;
    struct TUnmount {
        std::string Point;
        bool Mounted;
        ~TUnmount() {
            if (Mounted) ::umount2(Point.c_str(), MNT_DETACH);
        }
    } UnmountReadOnly{ReadOnly, ReadOnlyMounted};

    struct TFault {
        const char* Name;
        std::function<void(const std::string& Dir)> Make; // the inputs, into Dir
        std::function<int(const std::string& Dir, const std::string& To)> Start;
        int Exit;
        std::vector<std::string> Said, NotSaid; // on stderr; "{}" in Said stands for Dir
        std::function<void(const std::string& Dir, const std::string& To)> Check = {};
        bool NeedsMounts = false;
    } Faults[] = {
        {"names that differ in case only",
         [](const std::string& Dir) {
             ASSERT_TRUE(test::WritePicture(Dir + "/a.JPG", 64, 48));
             ASSERT_TRUE(test::WritePicture(Dir + "/a.jpg", 60, 44));
         },
         [&](const std::string& Dir, const std::string&) {
             return Batch({"--format", ".jpg", "--out", Dir, Dir});
         },
         1,
         {"'{}/a.JPG' -> '{}/a (2).jpg'", "1 renamed, 1 skipped",
          "skipped: '{}/a.jpg': the output would replace the picture itself"},
         {"failed"},
         [&](const std::string& Dir, const std::string&) {
             EXPECT_EQ(SizeOf(Dir + "/a (2).jpg"), std::make_pair(64, 48));
         }},
        {"--skip-existing into the inputs' folder",
         [](const std::string& Dir) {
             ASSERT_TRUE(test::WritePicture(Dir + "/x.jpg", 50, 40));
             ASSERT_TRUE(test::WritePicture(Dir + "/y.jpg", 40, 30));
         },
         [&](const std::string& Dir, const std::string&) {
             return Batch({"--skip-existing", "--out", Dir, Dir});
         },
         1,
         {"0 of 2 pictures written", ", 2 skipped\n",
          "skipped: '{}/x.jpg': the output would replace the picture itself"},
         {"already there", "failed"}},
        {"a reader of the progress that goes away",
         [&](const std::string& Dir) { Photos(Dir, 40); },
         [&](const std::string& Dir, const std::string& To) {
             Err.clear(); // stderr goes into the pipe
             const std::string Command =
                 "bash -o pipefail -c \"env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                 std::string(KORVO_WATERMARK_EXE) + "' batch --logo '" + Logo +
                 "' --jobs 2 --format .PNG --out '" + To + "' '" + Dir + "' --home '" +
                 Home.Path() + "' 2>&1 </dev/null | head -2 >/dev/null\"";
             const int Status = std::system(Command.c_str());
             return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
         },
         1,
         {},
         {},
         [&](const std::string&, const std::string& To) { ExpectWholeOutputs(To, 600, 450); }},
        {"two stop signals at 256 workers",
         [&](const std::string& Dir) { Photos(Dir, 300); },
         [&](const std::string& Dir, const std::string& To) {
             // The run is held still now and then to look at its files being written. Once
             // there are many, it gets two stop signals while held (two different ones, which a
             // held process keeps apart) and meets them together when it goes on. A run that
             // ends before (a machine busy elsewhere) is started again.
             int Status = 0;
             for (int Try = 0; Try < 5; ++Try) {
                 fs::remove_all(To);
                 const pid_t Pid =
                     Start({"--logo", Logo, "--jobs", "256", "--format", ".PNG", "--out", To, Dir});
                 bool Held = false;
                 while (!Held && ::waitpid(Pid, &Status, WNOHANG) == 0) {
                     ::kill(Pid, SIGSTOP);
                     if (::waitpid(Pid, &Status, WUNTRACED) != Pid || !WIFSTOPPED(Status)) break;
                     Held = PartialFilesIn(To) >= 16;
                     if (!Held) ::kill(Pid, SIGCONT);
                 }
                 if (!Held) continue;
                 ::kill(Pid, SIGINT);
                 ::kill(Pid, SIGTERM);
                 ::kill(Pid, SIGCONT);
                 ::waitpid(Pid, &Status, 0);
                 break;
             }
             Err = ReadText(Home / "stderr.txt");
             // Ended by whichever of the two came second.
             const bool Killed =
                 WIFSIGNALED(Status) && (WTERMSIG(Status) == SIGINT || WTERMSIG(Status) == SIGTERM);
             return Killed ? 128 + SIGINT : WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
         },
         128 + SIGINT,
         {},
         {},
         [&](const std::string&, const std::string& To) { ExpectWholeOutputs(To, 600, 450); }},
        {"report lines of names that are not UTF-8, after a writer killed mid-line",
         [&](const std::string& Dir) {
             ASSERT_TRUE(test::WritePicture(Dir + "/\xc4\xe3.jpg", 50, 40)); // a GBK name
             ASSERT_TRUE(test::WritePicture(Dir + "/b.jpg", 40, 30));
             test::WriteBytes(Dir + ".jsonl", "{\"input\": \"killed");
         },
         [&](const std::string& Dir, const std::string& To) {
             return Batch({"--report", Dir + ".jsonl", "--out", To, Dir});
         },
         0,
         {"2 of 2 pictures written"},
         {},
         [&](const std::string& Dir, const std::string&) {
             const std::string Report = ReadText(Dir + ".jsonl");
             EXPECT_TRUE(Report.starts_with("{\"input\": \"killed\n")) << Report;
             EXPECT_NE(Report.find("\\u00c4\\u00e3.jpg"), std::string::npos) << Report;
             std::istringstream Lines(Report.substr(Report.find('\n') + 1));
             int Count = 0;
             for (std::string Line; std::getline(Lines, Line); ++Count)
                 EXPECT_TRUE(IsJsonLine(Line)) << Line;
             EXPECT_EQ(Count, 2);
         }},
        {"a report on a full disk",
         [&](const std::string& Dir) {
             Photos(Dir, 40);
             fs::remove(Full + "/report.jsonl");
             test::WriteBytes(Full + "/fill", std::string(4000, 'x')); // one page is left
         },
         [&](const std::string& Dir, const std::string& To) {
             return Batch({"--jobs", "2", "--report", Full + "/report.jsonl", "--out", To, Dir});
         },
         1,
         {"40 of 40 pictures written",
          "cannot write to the report '" + Full + "/report.jsonl': no space left on device"},
         {},
         [&](const std::string&, const std::string&) {
             const std::string Report = ReadText(Full + "/report.jsonl");
             ASSERT_FALSE(Report.empty());
             EXPECT_EQ(Report.back(), '\n');
             std::istringstream Lines(Report);
             int Count = 0;
             for (std::string Line; std::getline(Lines, Line); ++Count)
                 EXPECT_TRUE(IsJsonLine(Line)) << Line;
             EXPECT_LT(Count, 40);
         },
         true},
        {"a picture mark cut short",
         [](const std::string& Dir) { ASSERT_TRUE(test::WritePicture(Dir + "/a.jpg", 50, 40)); },
         [&](const std::string& Dir, const std::string& To) {
             return Run({"--logo", Cut, "--out", To, Dir});
         },
         2,
         {"cannot read the picture mark '" + Cut + "': read only in part: "},
         {"written"},
         [](const std::string&, const std::string& To) { EXPECT_FALSE(test::Exists(To)); }},
        {"an output folder on a read-only file system",
         [](const std::string& Dir) { ASSERT_TRUE(test::WritePicture(Dir + "/a.jpg", 50, 40)); },
         [&](const std::string& Dir, const std::string&) {
             return Batch({"--out", ReadOnly + "/sub", Dir});
         },
         1,
         {"'" + ReadOnly + "/sub': cannot create the folder: Read-only file system"},
         {"no folder"},
         {},
         true},
        {"--from given a folder",
         [](const std::string& Dir) { ASSERT_TRUE(test::WritePicture(Dir + "/a.jpg", 50, 40)); },
         [&](const std::string& Dir, const std::string& To) {
             return Batch({"--from", Dir, "--out", To});
         },
         1,
         {"--from wants a list file"},
         {"no pictures found"}},
        {"a JPEG without extension beside a picture of its name",
         [](const std::string& Dir) {
             ASSERT_TRUE(test::WritePicture(Dir + "/photo.jpg", 50, 40));
             fs::rename(Dir + "/photo.jpg", Dir + "/photo");
             ASSERT_TRUE(test::WritePicture(Dir + "/photo.png", 40, 30));
         },
         [&](const std::string& Dir, const std::string& To) {
             return Batch({"--format", ".jpg", "--out", To, Dir + "/photo", Dir + "/photo.png"});
         },
         1,
         {"] {}/photo: failed: cannot read: no file extension", "1 of 2 pictures written",
          ", 1 failed\n"},
         {"renamed"},
         [&](const std::string&, const std::string& To) {
             EXPECT_EQ(SizeOf(To + "/photo.jpg"), std::make_pair(40, 30));
         }},
    };
    for (const TFault& f : Faults) {
        if (f.NeedsMounts && !(Root && ReadOnlyMounted)) {
            std::printf("skipped '%s': needs root to mount small file systems\n", f.Name);
            continue;
        }
        for (int Round = 1; Round <= 2; ++Round) {
            SCOPED_TRACE(std::string(f.Name) + ", round " + std::to_string(Round));
            const std::string Dir = In / "in", To = Out / "out";
            for (const std::string& Folder : {Dir, To}) fs::remove_all(Folder);
            fs::create_directories(Dir);
            f.Make(Dir);
            const auto Inputs = FilesIn(Dir);
            EXPECT_EQ(f.Start(Dir, To), f.Exit) << Err;
            const auto Mention = [&](std::string Text) {
                for (size_t At; (At = Text.find("{}")) != std::string::npos;)
                    Text.replace(At, 2, Dir);
                return Text;
            };
            for (const std::string& Text : f.Said)
                EXPECT_NE(Err.find(Mention(Text)), std::string::npos) << Mention(Text) << "\n"
                                                                      << Err;
            for (const std::string& Text : f.NotSaid)
                EXPECT_EQ(Err.find(Text), std::string::npos) << Text << "\n" << Err;
            const auto After = FilesIn(Dir);
            for (const auto& [Name, Hash] : Inputs) {
                const auto Now = After.find(Name);
                EXPECT_TRUE(Now != After.end() && Now->second == Hash) << Name << " changed";
            }
            for (const std::string& Folder : {Dir, To, Full, ReadOnly})
                EXPECT_EQ(PartialFilesIn(Folder), 0) << Folder;
            if (f.Check) f.Check(Dir, To);
        }
    }
}

} // namespace
} // namespace korvo
