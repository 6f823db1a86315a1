// Faults of the machine during a batch run, with the real program: a full output disk, an
// output folder that vanishes or turns read-only, inputs changed under the run, and two runs
// writing into one folder. Nothing partial may stay and every picture not written is named.
#include "batch_cli_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/mount.h>
#include <thread>

namespace korvo {
namespace {

namespace fs = std::filesystem;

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

} // namespace
} // namespace korvo
