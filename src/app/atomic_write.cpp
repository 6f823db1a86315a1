// SaveAtomically: write to a temporary name, then rename over the output.
#include "app/atomic_write.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace korvo {

namespace {

bool Fail(TImageIO& IO, const std::string& OutFile, std::string* Message, const char* Reason) {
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

} // namespace

bool SaveAtomically(TImageIO& IO, const std::string& OutFile, std::string* Message) {
    namespace fs = std::filesystem;
    IO.Status.Reset();
    if (OutFile.empty()) return Fail(IO, OutFile, Message, "no file name");
    const fs::path Out(OutFile);
    const std::string Name = Out.filename().string();
    if (Name.empty() || Name == "." || Name == "..")
        return Fail(IO, OutFile, Message, "not a file name");
    // The temporary name keeps the output's extension: the writer is chosen by it.
    const std::string Ext = Out.extension().string();
    const std::string Stem = Out.stem().string();
    const fs::path Folder = Out.has_parent_path() ? Out.parent_path() : fs::path(".");
    std::string Template = (Folder / ("." + Stem + ".XXXXXX" + Ext)).string();
    std::vector<char> Buffer(Template.begin(), Template.end());
    Buffer.push_back('\0');
    int Fd = ::mkstemps(Buffer.data(), int(Ext.size()));
    if (Fd < 0) return Fail(IO, OutFile, Message, std::strerror(errno));
    ::close(Fd);
    const std::string TempFile(Buffer.data());

    IO.SaveImageFile(TempFile);
    if (IO.Status.StopFlag) {
        std::remove(TempFile.c_str());
        return Fail(IO, OutFile, Message, "write failed");
    }
    // mkstemps made the file private (0600); give it the mode a plain create would have.
    const mode_t Mask = ::umask(0);
    ::umask(Mask);
    if (::chmod(TempFile.c_str(), 0666 & ~Mask) != 0 || !SyncFile(TempFile) ||
        std::rename(TempFile.c_str(), OutFile.c_str()) != 0) {
        const int Error = errno;
        std::remove(TempFile.c_str());
        return Fail(IO, OutFile, Message, std::strerror(Error));
    }
    IO.FileParams.SourceFileName = OutFile;
    return true;
}

} // namespace korvo
