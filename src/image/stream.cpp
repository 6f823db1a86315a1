// Byte streams over memory and files.
#include "image/stream.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvo {

// Returns -1 when the size is unknown. Returns 0, not a negative count, when the position is past
// the end, which Seek allows.
int64_t TStream::Remaining() const {
    int64_t Total = Size();
    return Total < 0 ? -1 : std::max<int64_t>(0, Total - Position());
}

// The unread tail is zeroed, so a caller that reads a value on a short read gets zeros instead of
// old buffer contents.
bool TStream::ReadExact(void* Buffer, size_t Count) {
    size_t Got = Read(Buffer, Count);
    if (Got == Count) return true;
    std::memset(static_cast<uint8_t*>(Buffer) + Got, 0, Count - Got);
    return false;
}

size_t TMemoryStream::Read(void* Buffer, size_t Count) {
    // After a Seek past the end, FPosition can exceed the size; the read then moves nothing.
    size_t n = FPosition < FData.size() ? std::min(Count, FData.size() - FPosition) : 0;
    if (n) std::memcpy(Buffer, FData.data() + FPosition, n);
    FPosition += n;
    return n;
}

size_t TMemoryStream::Write(const void* Buffer, size_t Count) {
    // Writing past the end grows the buffer, and resize zero-fills any gap. With size 10, position
    // 20 and 4 bytes written, the size becomes 24 and bytes 10..19 are 0.
    if (FPosition + Count > FData.size()) FData.resize(FPosition + Count);
    if (Count) std::memcpy(FData.data() + FPosition, Buffer, Count);
    FPosition += Count;
    return Count;
}

// Any non-negative position is accepted, even one past the end.
bool TMemoryStream::Seek(int64_t Position) {
    if (Position < 0) return false;
    FPosition = size_t(Position);
    return true;
}

size_t TSpanStream::Read(void* Buffer, size_t Count) {
    size_t n = FPosition < FSize ? std::min(Count, FSize - FPosition) : 0;
    if (n) std::memcpy(Buffer, FData + FPosition, n);
    FPosition += n;
    return n;
}

bool TSpanStream::Seek(int64_t Position) {
    if (Position < 0) return false;
    FPosition = size_t(Position);
    return true;
}

std::string ErrnoText(int Error) {
    std::string Text = std::strerror(Error);
    // Lower-cases only the first character, so the text can sit inside a sentence.
    if (!Text.empty()) Text[0] = char(std::tolower(static_cast<unsigned char>(Text[0])));
    return Text;
}

namespace {

// The kind of a file that is not a regular one, for messages.
const char* KindOfSpecialFile(mode_t Mode) {
    // Returns nullptr only for a regular file. A directory is handled by the caller before this is
    // reached.
    if (S_ISFIFO(Mode)) return "a FIFO";
    if (S_ISSOCK(Mode)) return "a socket";
    if (S_ISCHR(Mode) || S_ISBLK(Mode)) return "a device";
    return S_ISREG(Mode) ? nullptr : "not a regular file";
}

std::string SpecialFileReason(mode_t Mode) {
    // A directory gets the system's EISDIR text; other special files get a prefixed reason.
    if (S_ISDIR(Mode)) return std::strerror(EISDIR);
    const char* Kind = KindOfSpecialFile(Mode);
    if (!Kind) return {};
    return std::string("not a picture file: ") + Kind;
}

} // namespace

std::string NotARegularFileReason(const std::string& Path) {
    struct stat St;
    // A stat failure returns empty, so the later open reports the real error.
    if (::stat(Path.c_str(), &St) != 0) return {};
    return SpecialFileReason(St.st_mode);
}

TFileStream::TFileStream(const std::string& FileName, TMode Mode) : FFileName(FileName) {
    // Write modes go straight through fopen without the special-file check. fmCreate creates or
    // truncates the file, and fmOpenReadWrite needs an existing one.
    if (Mode != fmOpenRead) {
        FFile = std::fopen(FileName.c_str(), Mode == fmCreate ? "w+b" : "r+b");
        if (!FFile) FError = std::strerror(errno);
        return;
    }
    // Opened without blocking, so that a FIFO never waits for a writer; anything but a
    // regular file is refused before a byte is read.
    const int Fd = ::open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0) {
        FError = std::strerror(errno);
        return;
    }
    struct stat St;
    if (::fstat(Fd, &St) != 0) {
        FError = std::strerror(errno);
        ::close(Fd);
        return;
    }
    // An empty reason means a regular file; any other reason refuses the open.
    FError = SpecialFileReason(St.st_mode);
    if (!FError.empty()) {
        ::close(Fd);
        return;
    }
    ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) & ~O_NONBLOCK);
    // On success the FILE owns Fd and Close releases it; on failure Fd is closed here.
    FFile = ::fdopen(Fd, "rb");
    if (!FFile) {
        FError = std::strerror(errno);
        ::close(Fd);
    }
}

TFileStream::~TFileStream() {
    Close();
}

bool TFileStream::Close() {
    if (!FFile) return true;
    // fclose flushes buffered data, so a late write error shows up here. Only the first error is
    // kept.
    bool Ok = std::fclose(FFile) == 0;
    if (!Ok && FWriteErrno == 0) FWriteErrno = errno;
    FFile = nullptr;
    return Ok;
}

std::string TFileStream::WriteErrorText() const {
    return FWriteErrno ? ErrnoText(FWriteErrno) : std::string();
}

size_t TFileStream::Read(void* Buffer, size_t Count) {
    return FFile ? std::fread(Buffer, 1, Count, FFile) : 0;
}

size_t TFileStream::Write(const void* Buffer, size_t Count) {
    if (!FFile) return 0;
    const size_t Done = std::fwrite(Buffer, 1, Count, FFile);
    // If errno is 0 after a short write, EIO is recorded, so WriteErrorText is not empty after a
    // failed write.
    if (Done < Count && FWriteErrno == 0) FWriteErrno = errno ? errno : EIO;
    return Done;
}

bool TFileStream::Seek(int64_t Position) {
    return FFile && Position >= 0 && fseeko(FFile, off_t(Position), SEEK_SET) == 0;
}

int64_t TFileStream::Position() const {
    return FFile ? int64_t(ftello(FFile)) : 0;
}

// Flushing first makes st_size include buffered writes. A closed stream reports 0 and an fstat
// failure reports -1.
int64_t TFileStream::Size() const {
    if (!FFile) return 0;
    std::fflush(FFile);
    struct stat St;
    if (fstat(fileno(FFile), &St) != 0) return -1;
    return int64_t(St.st_size);
}

} // namespace korvo
