// SaveAtomically: write to a temporary name, then rename over the output; the bookkeeping that
// keeps temporary files from outliving their process.
#include "app/atomic_write.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace korvo {

namespace {

bool Fail(TImageIO& IO, const std::string& OutFile, std::string* Message,
          const std::string& Reason) {
    if (!IO.Status.StopFlag) {
        IO.Status.StopFlag = 1;
        IO.Status.Reason = Reason;
    }
    if (Message) *Message = "'" + OutFile + "': " + IO.Status.Reason;
    return false;
}

// Flushes the file's data to the disk, so that the rename never exposes a file whose blocks
// are not written yet.
bool SyncFile(const std::string& FileName) {
    int Fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) return false;
    bool Ok = ::fsync(Fd) == 0;
    return ::close(Fd) == 0 && Ok;
}

std::string HostName() {
    char Name[256] = {};
    if (::gethostname(Name, sizeof Name - 1) != 0 || !Name[0]) return "localhost";
    std::string Host(Name);
    for (char& c : Host)
        if (c == '/' || c == '\0') c = '_';
    return Host.substr(0, 64);
}

// Why an existing Path must not be replaced by a rename, or empty. A symbolic link is
// replaced itself, never what it points to.
std::string ReplaceProblem(const std::string& Path) {
    struct stat St;
    if (::lstat(Path.c_str(), &St) != 0) return {};
    if (S_ISREG(St.st_mode) || S_ISLNK(St.st_mode)) return {};
    if (S_ISDIR(St.st_mode)) return "the output name is a folder";
    if (S_ISFIFO(St.st_mode)) return "the output name is a FIFO, not a picture file";
    if (S_ISSOCK(St.st_mode)) return "the output name is a socket, not a picture file";
    return "the output name is a device, not a picture file";
}

// The temporary files being written, for a signal handler that must remove them: a slot is
// claimed (state 1), filled, then published (state 2); the handler unlinks published ones.
constexpr size_t MaxInFlight = 64;
struct TInFlight {
    std::atomic<int> State{0};
    char Path[4096] = {};
};
std::array<TInFlight, MaxInFlight> InFlight;

class TInFlightEntry {
public:
    explicit TInFlightEntry(const std::string& Path) {
        if (Path.size() >= sizeof(InFlight[0].Path)) return;
        for (TInFlight& Slot : InFlight) {
            int Free = 0;
            if (!Slot.State.compare_exchange_strong(Free, 1)) continue;
            std::memcpy(Slot.Path, Path.c_str(), Path.size() + 1);
            Slot.State.store(2);
            FSlot = &Slot;
            return;
        }
    }
    ~TInFlightEntry() {
        if (FSlot) FSlot->State.store(0);
    }
    TInFlightEntry(const TInFlightEntry&) = delete;
    TInFlightEntry& operator=(const TInFlightEntry&) = delete;

private:
    TInFlight* FSlot = nullptr;
};

// A temporary output file created in Folder, removed again unless Keep() was called.
class TPartialFile {
public:
    TPartialFile(const std::filesystem::path& Folder, const std::string& Ext) {
        std::string Template = (Folder / (std::string(PartialFilePrefix) + HostName() + "-" +
                                          std::to_string(::getpid()) + "-XXXXXX" + Ext))
                                   .string();
        const int Fd = ::mkstemps(Template.data(), int(Ext.size()));
        if (Fd < 0) {
            FError = errno;
            return;
        }
        ::close(Fd);
        FName = Template;
        FEntry = std::make_unique<TInFlightEntry>(FName);
    }
    ~TPartialFile() {
        if (!FName.empty()) std::remove(FName.c_str());
    }
    TPartialFile(const TPartialFile&) = delete;
    TPartialFile& operator=(const TPartialFile&) = delete;

    const std::string& Name() const { return FName; }
    int Error() const { return FError; }
    /// The file was renamed into place: nothing to remove any more.
    void Renamed() { FName.clear(); }

private:
    std::string FName;
    int FError = 0;
    std::unique_ptr<TInFlightEntry> FEntry;
};

// The process id in a temporary file's name ".korvo-part-HOST-PID-XXXXXX.ext" when HOST is
// Host; 0 when the name is not one of ours.
pid_t PartialFileOwner(const std::string& Name, const std::string& Host) {
    if (!Name.starts_with(PartialFilePrefix)) return 0;
    const std::string Rest = Name.substr(PartialFilePrefix.size());
    const size_t RandomDash = Rest.find_last_of('-');
    if (RandomDash == std::string::npos || RandomDash == 0) return 0;
    const size_t PidDash = Rest.find_last_of('-', RandomDash - 1);
    if (PidDash == std::string::npos || Rest.substr(0, PidDash) != Host) return 0;
    const std::string Pid = Rest.substr(PidDash + 1, RandomDash - PidDash - 1);
    if (Pid.empty() || Pid.size() > 9 || Pid.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return pid_t(std::atoi(Pid.c_str()));
}

// When the process Pid started, in seconds since the epoch; 0 when it cannot be told.
time_t ProcessStart(pid_t Pid) {
    std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
    std::string Line;
    if (!std::getline(Stat, Line)) return 0;
    // Field 22 (start time in clock ticks after boot) counts from the field after the
    // command name, which ends with the last ')'.
    const size_t Close = Line.find_last_of(')');
    if (Close == std::string::npos) return 0;
    std::istringstream Fields(Line.substr(Close + 1));
    std::string Field;
    for (int i = 3; i <= 22 && Fields >> Field; ++i)
        if (i == 22) {
            std::ifstream System("/proc/stat");
            std::string Key;
            long long BootTime = 0;
            while (System >> Key)
                if (Key == "btime" && System >> BootTime) break;
            const long Ticks = ::sysconf(_SC_CLK_TCK);
            if (BootTime <= 0 || Ticks <= 0) return 0;
            return time_t(BootTime + std::atoll(Field.c_str()) / Ticks);
        }
    return 0;
}

// True when the process that wrote a file last modified at Modified may still be running: a
// process of that id runs and did not start after the file was written (ids are reused).
bool WriterMayRun(pid_t Pid, time_t Modified) {
    if (::kill(Pid, 0) != 0 && errno != EPERM) return false;
    const time_t Started = ProcessStart(Pid);
    return Started == 0 || Started <= Modified + 1;
}

// Gives a complete temporary file the mode a plain create would have, flushes it to the disk
// and renames it over OutFile. Returns why that failed, or empty.
std::string PutInPlace(TPartialFile& Temp, const std::string& OutFile) {
    // mkstemps made the file private (0600).
    const mode_t Mask = ::umask(0);
    ::umask(Mask);
    if (::chmod(Temp.Name().c_str(), 0666 & ~Mask) != 0 || !SyncFile(Temp.Name()))
        return ErrnoText(errno);
    // Checked again: something may have appeared under the output's name meanwhile.
    if (std::string Problem = ReplaceProblem(OutFile); !Problem.empty()) return Problem;
    if (std::rename(Temp.Name().c_str(), OutFile.c_str()) != 0) return ErrnoText(errno);
    Temp.Renamed();
    return {};
}

} // namespace

bool SaveAtomically(TImageIO& IO, const std::string& OutFile, std::string* Message) {
    namespace fs = std::filesystem;
    IO.Status.Reset();
    if (OutFile.empty()) return Fail(IO, OutFile, Message, "no file name");
    const fs::path Out(OutFile);
    const std::string Name = Out.filename().string();
    if (Name.empty() || Name == "." || Name == "..")
        return Fail(IO, OutFile, Message, "not a file name");
    if (std::string Problem = ReplaceProblem(OutFile); !Problem.empty())
        return Fail(IO, OutFile, Message, Problem);
    // The temporary name keeps the output's extension: the writer is chosen by it.
    const std::string Ext = Out.extension().string();
    const fs::path Folder = Out.has_parent_path() ? Out.parent_path() : fs::path(".");
    TPartialFile Temp(Folder, Ext);
    if (Temp.Name().empty()) return Fail(IO, OutFile, Message, std::strerror(Temp.Error()));

    IO.SaveImageFile(Temp.Name());
    if (IO.StopFlag()) return Fail(IO, OutFile, Message, "write failed");
    if (std::string Problem = PutInPlace(Temp, OutFile); !Problem.empty())
        return Fail(IO, OutFile, Message, Problem);
    IO.FileParams.SourceFileName = OutFile;
    return true;
}

bool WriteAtomically(const std::string& OutFile, const TStreamWriter& Write, std::string& Reason) {
    namespace fs = std::filesystem;
    Reason.clear();
    const fs::path Out(OutFile);
    const std::string Name = Out.filename().string();
    if (Name.empty() || Name == "." || Name == "..") {
        Reason = OutFile.empty() ? "no file name" : "not a file name";
        return false;
    }
    if (Reason = ReplaceProblem(OutFile); !Reason.empty()) return false;
    const fs::path Folder = Out.has_parent_path() ? Out.parent_path() : fs::path(".");
    TPartialFile Temp(Folder, Out.extension().string());
    if (Temp.Name().empty()) {
        Reason = ErrnoText(Temp.Error());
        return false;
    }
    {
        TFileStream Stream(Temp.Name(), TFileStream::fmCreate);
        if (!Stream.IsOpen()) {
            Reason = Stream.ErrorText();
            return false;
        }
        if (!Write(Stream, Reason)) {
            if (Reason.empty()) Reason = "write failed";
            return false;
        }
        if (!Stream.Close()) {
            Reason = Stream.WriteErrorText();
            if (Reason.empty()) Reason = "write failed";
            return false;
        }
    }
    Reason = PutInPlace(Temp, OutFile);
    return Reason.empty();
}

int RemoveStalePartialFiles(const std::string& Folder) {
    const std::string Host = HostName();
    int Removed = 0;
    std::error_code Error;
    std::filesystem::directory_iterator It(Folder.empty() ? "." : Folder, Error), End;
    for (; !Error && It != End; It.increment(Error)) {
        const pid_t Owner = PartialFileOwner(It->path().filename().string(), Host);
        if (Owner <= 0 || Owner == ::getpid()) continue;
        struct stat St;
        if (::lstat(It->path().c_str(), &St) != 0 || !S_ISREG(St.st_mode) ||
            WriterMayRun(Owner, St.st_mtime))
            continue;
        if (::unlink(It->path().c_str()) == 0) ++Removed;
    }
    return Removed;
}

void RemovePartialFilesNow() {
    for (TInFlight& Slot : InFlight)
        if (Slot.State.load() == 2) ::unlink(Slot.Path);
}

} // namespace korvo
