// SaveAtomically: write to a temporary name, then rename over the output; the bookkeeping that
// keeps temporary files from outliving their process.
#include "app/atomic_write.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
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

// The temporary files of this process, for a signal handler that must remove every one of them
// while other threads may be starting new ones. Every file has a node of a list that only grows:
// nodes are reused but never freed, so the handler can walk the list at any moment, whatever
// number of workers write at once. A node's name is published before its file is created, and
// no file is created once the handler has begun, so none is missed.
enum TInFlightState : int { ifFree, ifClaimed, ifCreating, ifOpen };
struct TInFlight {
    TInFlight* Next = nullptr; // fixed before the node is published
    std::atomic<int> State{ifClaimed};
    std::atomic<pid_t> Creator{0}; // the thread creating the file, while ifCreating
    // Odd while Path is rewritten: the handler takes a name only when it read one version.
    std::atomic<unsigned> Version{0};
    std::array<std::atomic<char>, PATH_MAX> Path{};
};
std::atomic<TInFlight*> InFlightHead{nullptr};
std::atomic<bool> RemovingAll{false};

// A claimed node of the list: a free one reused, else a new one.
TInFlight* ClaimNode() {
    for (TInFlight* n = InFlightHead.load(); n; n = n->Next) {
        int Free = ifFree;
        if (n->State.compare_exchange_strong(Free, ifClaimed)) return n;
    }
    auto* n = new TInFlight; // never freed: the handler may be reading it
    n->Next = InFlightHead.load();
    while (!InFlightHead.compare_exchange_weak(n->Next, n)) {
    }
    return n;
}

void SetNodePath(TInFlight& n, const std::string& Path) {
    n.Version.fetch_add(1);
    for (size_t i = 0; i <= Path.size(); ++i)
        n.Path[i].store(Path.c_str()[i], std::memory_order_relaxed);
    n.Version.fetch_add(1);
}

// Creates the file Path (which must not exist) as a temporary file of this process: the name is
// known to RemovePartialFilesNow before the file exists. A descriptor open for writing, or -1
// with errno set; Node receives the node to release once the file is gone or renamed.
int CreateRegistered(const std::string& Path, TInFlight*& Node) {
    Node = nullptr;
    if (Path.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    TInFlight* n = ClaimNode();
    SetNodePath(*n, Path);
    n->Creator.store(pid_t(::gettid()));
    n->State.store(ifCreating);
    if (RemovingAll.load()) { // the program is ending: a new file would outlive it
        n->State.store(ifFree);
        errno = EINTR;
        return -1;
    }
    const int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (Fd < 0) {
        const int Error = errno;
        n->State.store(ifFree);
        errno = Error;
        return -1;
    }
    n->State.store(ifOpen);
    Node = n;
    return Fd;
}

// Six characters for a unique name.
std::string RandomPart() {
    static constexpr char Letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint8_t Bytes[6];
    if (::getrandom(Bytes, sizeof Bytes, 0) != ssize_t(sizeof Bytes)) {
        static std::atomic<uint64_t> Counter{0};
        uint64_t Value = uint64_t(::time(nullptr)) * 2654435761u ^ uint64_t(::gettid()) << 20 ^
                         Counter.fetch_add(1) * 0x9E3779B97F4A7C15ull;
        for (uint8_t& b : Bytes) b = uint8_t(Value >>= 8);
    }
    std::string Part;
    for (const uint8_t b : Bytes) Part += Letters[b % (sizeof Letters - 1)];
    return Part;
}

// A temporary output file created in Folder, removed again unless Renamed() was called.
class TPartialFile {
public:
    TPartialFile(const std::filesystem::path& Folder, const std::string& Ext) {
        const std::string Prefix = (Folder / (std::string(PartialFilePrefix) + HostName() + "-" +
                                              std::to_string(::getpid()) + "-"))
                                       .string();
        for (int Tries = 0; Tries < 100; ++Tries) {
            const std::string Name = Prefix + RandomPart() + Ext;
            const int Fd = CreateRegistered(Name, FNode);
            if (Fd >= 0) {
                ::close(Fd);
                FName = Name;
                return;
            }
            FError = errno;
            if (FError != EEXIST) return;
        }
    }
    ~TPartialFile() {
        if (!FName.empty()) std::remove(FName.c_str());
        if (FNode) FNode->State.store(ifFree);
    }
    TPartialFile(const TPartialFile&) = delete;
    TPartialFile& operator=(const TPartialFile&) = delete;

    const std::string& Name() const { return FName; }
    int Error() const { return FError; }
    /// The file was renamed into place: nothing to remove any more.
    void Renamed() {
        FName.clear();
        if (FNode) FNode->State.store(ifFree);
        FNode = nullptr;
    }

private:
    std::string FName;
    int FError = 0;
    TInFlight* FNode = nullptr;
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
    // The file was made private (0600).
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

namespace {

// Name with the case of its ASCII letters swapped: "a.JPG" -> "A.jpg".
std::string SwappedCase(std::string Name) {
    for (char& c : Name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::islower(u))
            c = char(std::toupper(u));
        else if (std::isupper(u))
            c = char(std::tolower(u));
    }
    return Name;
}

bool HasLetter(const std::string& Name) {
    return std::any_of(Name.begin(), Name.end(),
                       [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

// Whether Name in Folder and its other spelling are one file: 1 when they are, 0 when the other
// spelling is missing or another file, -1 when Name itself cannot be looked up.
int SameUnderOtherCase(const std::filesystem::path& Folder, const std::string& Name) {
    struct stat Own, Other;
    if (::lstat((Folder / Name).c_str(), &Own) != 0) return -1;
    if (::lstat((Folder / SwappedCase(Name)).c_str(), &Other) != 0) return 0;
    return Own.st_dev == Other.st_dev && Own.st_ino == Other.st_ino ? 1 : 0;
}

} // namespace

bool NamesFoldCase(const std::string& Folder) {
    namespace fs = std::filesystem;
    std::error_code Error;
    fs::path Existing = Folder.empty() ? fs::path(".") : fs::path(Folder);
    while (!fs::is_directory(Existing, Error)) {
        fs::path Parent = Existing.parent_path();
        if (Parent.empty()) Parent = ".";
        if (Parent == Existing) return true;
        Existing = Parent;
    }
    // A name the folder holds, looked up in the other spelling: a few names suffice, as
    // nearly every file name has a letter.
    int Looked = 0;
    fs::directory_iterator It(Existing, Error), End;
    for (; !Error && It != End && Looked < 16; It.increment(Error)) {
        const std::string Name = It->path().filename().string();
        if (!HasLetter(Name)) continue;
        ++Looked;
        if (const int Same = SameUnderOtherCase(Existing, Name); Same >= 0) return Same == 1;
    }
    // An empty folder: a file of our own, made and removed again.
    TPartialFile Probe(Existing, ".case");
    if (Probe.Name().empty()) return true;
    return SameUnderOtherCase(Existing, fs::path(Probe.Name()).filename().string()) != 0;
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
    RemovingAll.store(true);
    // A file another thread is creating right now is waited for (briefly), so that it is
    // removed after it exists rather than before. This thread's own is removed as it stands.
    const pid_t Self = pid_t(::gettid());
    for (int Wait = 0; Wait < 1000; ++Wait) {
        bool Creating = false;
        for (TInFlight* n = InFlightHead.load(); n; n = n->Next)
            Creating |= n->State.load() == ifCreating && n->Creator.load() != Self;
        if (!Creating) break;
        const timespec Pause{0, 1000000};
        ::nanosleep(&Pause, nullptr);
    }
    char Path[PATH_MAX];
    for (TInFlight* n = InFlightHead.load(); n; n = n->Next) {
        const unsigned Before = n->Version.load();
        const int State = n->State.load();
        if ((Before & 1) || (State != ifCreating && State != ifOpen)) continue;
        for (size_t i = 0; i < sizeof Path; ++i)
            if (!(Path[i] = n->Path[i].load(std::memory_order_relaxed))) break;
        Path[sizeof Path - 1] = '\0';
        std::atomic_thread_fence(std::memory_order_acquire);
        if (n->Version.load() == Before) ::unlink(Path);
    }
}

} // namespace korvo
