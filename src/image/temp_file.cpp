// TFileBuffer: creating, sizing and accessing the temporary picture file.
#include "image/temp_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace korvo {

namespace {

// An unset or empty TMPDIR falls back to /tmp. A trailing slash is added so file names can be
// appended directly.
std::string TempFolder() {
    const char* Dir = std::getenv("TMPDIR");
    std::string Folder = Dir && *Dir ? Dir : "/tmp";
    if (Folder.back() != '/') Folder += '/';
    return Folder;
}

// Problem may be null. The function always returns false, so callers can return its result
// directly.
bool Refuse(std::string* Problem, std::string Text) {
    if (Problem) *Problem = std::move(Text);
    return false;
}

// An open file without a name in Folder: O_TMPFILE, else a fresh name unlinked at once.
int OpenNamelessFile(const std::string& Folder) {
#ifdef O_TMPFILE
    // If O_TMPFILE is refused, for example on a file system without it, the named-file path below
    // is used instead.
    const int Handle = ::open(Folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (Handle >= 0) return Handle;
#endif
    std::random_device Seed;
    std::mt19937 Random(Seed());
    std::uniform_int_distribution<uint32_t> Number(0, 2147483646u);
    for (int Attempt = 0; Attempt < 100; ++Attempt) {
        char Name[32];
        std::snprintf(Name, sizeof Name, "IMG-%08X.tmp", Number(Random));
        const std::string Path = Folder + Name;
        // O_EXCL keeps an existing file from being reused, and mode 0600 limits access to the
        // owner.
        const int Handle = ::open(Path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (Handle >= 0) {
            ::unlink(Path.c_str());
            return Handle;
        }
        if (errno != EEXIST) return -1; // drawn again only while a file of that name exists
    }
    // After 100 name clashes, errno is set to EEXIST so the caller's strerror message reports it.
    errno = EEXIST;
    return -1;
}

} // namespace

TFileBuffer::~TFileBuffer() {
    if (FHandle >= 0) ::close(FHandle);
}

bool TFileBuffer::Create(int64_t Size, std::string* Problem) {
    const std::string Folder = TempFolder();
    // The file is sparse until its rows are written: check the space before, so that a
    // picture the disk cannot hold fails now instead of filling the disk part of the way.
    struct statvfs Fs;
    // If statvfs fails, the check is skipped. The free space is blocks available to unprivileged
    // users times the fragment size; the needed size is rounded up to whole MB and the free size
    // rounded down.
    if (::statvfs(Folder.c_str(), &Fs) == 0) {
        const uint64_t Free = uint64_t(Fs.f_bavail) * uint64_t(Fs.f_frsize);
        if (uint64_t(Size) > Free) {
            char Text[160];
            std::snprintf(Text, sizeof Text,
                          "the temporary folder %s has %llu MB free, the picture needs %llu MB",
                          Folder.c_str(), static_cast<unsigned long long>(Free >> 20),
                          static_cast<unsigned long long>((uint64_t(Size) + (1 << 20) - 1) >> 20));
            return Refuse(Problem, Text);
        }
    }
    const int Handle = OpenNamelessFile(Folder);
    if (Handle < 0)
        return Refuse(Problem,
                      "cannot create a temporary file in " + Folder + ": " + std::strerror(errno));
    // ftruncate gives the file its full size, and the new range reads as zeros. errno is saved
    // before close, which could overwrite it.
    if (::ftruncate(Handle, off_t(Size)) != 0) {
        const int Error = errno;
        ::close(Handle);
        return Refuse(Problem,
                      "cannot size a temporary file: " + std::string(std::strerror(Error)));
    }
    // The handle and size are stored only on success; a failed Create leaves the object unchanged.
    FHandle = Handle;
    FSize = Size;
    return true;
}

bool TFileBuffer::ReadAt(int64_t Offset, void* Buffer, size_t Count) const {
    auto* Out = static_cast<uint8_t*>(Buffer);
    size_t Done = 0;
    while (Done < Count) {
        // pread may return fewer bytes than asked, so it is repeated; EINTR retries, and 0 (end of
        // file) or another error stops the loop.
        ssize_t n = ::pread(FHandle, Out + Done, Count - Done, off_t(Offset + int64_t(Done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        Done += size_t(n);
    }
    if (Done < Count) std::memset(Out + Done, 0, Count - Done);
    return Done == Count;
}

bool TFileBuffer::WriteAt(int64_t Offset, const void* Buffer, size_t Count) {
    auto* In = static_cast<const uint8_t*>(Buffer);
    size_t Done = 0;
    while (Done < Count) {
        ssize_t n = ::pwrite(FHandle, In + Done, Count - Done, off_t(Offset + int64_t(Done)));
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte or failed write returns false; any bytes already written stay in the file.
        if (n <= 0) return false;
        Done += size_t(n);
    }
    return true;
}

bool TFileBuffer::CopyContentsFrom(const TFileBuffer& Source) {
    constexpr size_t Chunk = 1048576;
    std::vector<uint8_t> Buffer(Chunk);
    // Copies only the smaller of the two sizes. For example, 3 MiB plus 5 bytes takes four passes,
    // the last one 5 bytes.
    int64_t Total = std::min(Size(), Source.Size());
    for (int64_t Offset = 0; Offset < Total; Offset += int64_t(Chunk)) {
        size_t n = size_t(std::min<int64_t>(int64_t(Chunk), Total - Offset));
        if (!Source.ReadAt(Offset, Buffer.data(), n) || !WriteAt(Offset, Buffer.data(), n))
            return false;
    }
    return true;
}

} // namespace korvo
