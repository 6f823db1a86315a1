// Byte streams over memory and files.
#include "image/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace korvo {

int64_t TStream::Remaining() const {
    int64_t Total = Size();
    return Total < 0 ? -1 : std::max<int64_t>(0, Total - Position());
}

bool TStream::ReadExact(void* Buffer, size_t Count) {
    size_t Got = Read(Buffer, Count);
    if (Got == Count) return true;
    std::memset(static_cast<uint8_t*>(Buffer) + Got, 0, Count - Got);
    return false;
}

size_t TMemoryStream::Read(void* Buffer, size_t Count) {
    size_t n = FPosition < FData.size() ? std::min(Count, FData.size() - FPosition) : 0;
    if (n) std::memcpy(Buffer, FData.data() + FPosition, n);
    FPosition += n;
    return n;
}

size_t TMemoryStream::Write(const void* Buffer, size_t Count) {
    if (FPosition + Count > FData.size()) FData.resize(FPosition + Count);
    if (Count) std::memcpy(FData.data() + FPosition, Buffer, Count);
    FPosition += Count;
    return Count;
}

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

TFileStream::TFileStream(const std::string& FileName, TMode Mode) : FFileName(FileName) {
    const char* How = Mode == fmOpenRead ? "rb" : Mode == fmCreate ? "w+b" : "r+b";
    FFile = std::fopen(FileName.c_str(), How);
    if (!FFile) FError = std::strerror(errno);
}

TFileStream::~TFileStream() {
    Close();
}

bool TFileStream::Close() {
    if (!FFile) return true;
    bool Ok = std::fclose(FFile) == 0;
    FFile = nullptr;
    return Ok;
}

size_t TFileStream::Read(void* Buffer, size_t Count) {
    return FFile ? std::fread(Buffer, 1, Count, FFile) : 0;
}

size_t TFileStream::Write(const void* Buffer, size_t Count) {
    return FFile ? std::fwrite(Buffer, 1, Count, FFile) : 0;
}

bool TFileStream::Seek(int64_t Position) {
    return FFile && Position >= 0 && fseeko(FFile, off_t(Position), SEEK_SET) == 0;
}

int64_t TFileStream::Position() const {
    return FFile ? int64_t(ftello(FFile)) : 0;
}

int64_t TFileStream::Size() const {
    if (!FFile) return 0;
    std::fflush(FFile);
    struct stat St;
    if (fstat(fileno(FFile), &St) != 0) return -1;
    return int64_t(St.st_size);
}

} // namespace korvo
