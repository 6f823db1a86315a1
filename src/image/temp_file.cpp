// TFileBuffer: creating, sizing and accessing the temporary picture file.
#include "image/temp_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>
#include <vector>

namespace korvo {

namespace {

std::string TempFolder() {
    const char* Dir = std::getenv("TMPDIR");
    std::string Folder = Dir && *Dir ? Dir : "/tmp";
    if (Folder.back() != '/') Folder += '/';
    return Folder;
}

} // namespace

TFileBuffer::~TFileBuffer() {
    if (FHandle >= 0) {
        ::close(FHandle);
        ::unlink(FFileName.c_str());
    }
}

bool TFileBuffer::Create(int64_t Size) {
    std::random_device Seed;
    std::mt19937 Random(Seed());
    std::uniform_int_distribution<uint32_t> Number(0, 2147483646u);
    std::string Folder = TempFolder();
    for (int Attempt = 0; Attempt < 100; ++Attempt) {
        char Name[32];
        std::snprintf(Name, sizeof Name, "IMG-%08X.tmp", Number(Random));
        std::string Path = Folder + Name;
        int Handle = ::open(Path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (Handle < 0) {
            if (errno == EEXIST) continue; // drawn again while a file of that name exists
            return false;
        }
        if (::ftruncate(Handle, off_t(Size)) != 0) {
            ::close(Handle);
            ::unlink(Path.c_str());
            return false;
        }
        FHandle = Handle;
        FSize = Size;
        FFileName = Path;
        return true;
    }
    return false;
}

bool TFileBuffer::ReadAt(int64_t Offset, void* Buffer, size_t Count) const {
    auto* Out = static_cast<uint8_t*>(Buffer);
    size_t Done = 0;
    while (Done < Count) {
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
        if (n <= 0) return false;
        Done += size_t(n);
    }
    return true;
}

bool TFileBuffer::CopyContentsFrom(const TFileBuffer& Source) {
    constexpr size_t Chunk = 1048576;
    std::vector<uint8_t> Buffer(Chunk);
    int64_t Total = std::min(Size(), Source.Size());
    for (int64_t Offset = 0; Offset < Total; Offset += int64_t(Chunk)) {
        size_t n = size_t(std::min<int64_t>(int64_t(Chunk), Total - Offset));
        if (!Source.ReadAt(Offset, Buffer.data(), n) || !WriteAt(Offset, Buffer.data(), n))
            return false;
    }
    return true;
}

} // namespace korvo
