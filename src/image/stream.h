// Byte streams: the one stream interface of the library, over memory and over files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace korvo {

/// A seekable byte stream. Read and Write return how many bytes they moved; a short count is
/// the end of the data or an error, never an exception.
class TStream {
public:
    virtual ~TStream() = default;
    virtual size_t Read(void* Buffer, size_t Count) = 0;
    virtual size_t Write(const void* Buffer, size_t Count) = 0;
    /// Moves to an absolute position; false when the stream cannot go there.
    virtual bool Seek(int64_t Position) = 0;
    virtual int64_t Position() const = 0;
    /// Total size in bytes, or -1 when it is not known.
    virtual int64_t Size() const = 0;

    /// Bytes left between the position and the end, or -1 when the size is not known.
    int64_t Remaining() const;
    /// Reads exactly Count bytes; false (and the rest of Buffer zeroed) on a short read.
    bool ReadExact(void* Buffer, size_t Count);
    bool WriteExact(const void* Buffer, size_t Count) { return Write(Buffer, Count) == Count; }

    template <class T> bool ReadValue(T& Value) { return ReadExact(&Value, sizeof(T)); }
    template <class T> bool WriteValue(const T& Value) { return WriteExact(&Value, sizeof(T)); }
};

/// A growable stream in memory.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> Data) : FData(std::move(Data)) {}
    size_t Read(void* Buffer, size_t Count) override;
    size_t Write(const void* Buffer, size_t Count) override;
    bool Seek(int64_t Position) override;
    int64_t Position() const override { return int64_t(FPosition); }
    int64_t Size() const override { return int64_t(FData.size()); }

    const std::vector<uint8_t>& Data() const { return FData; }
    std::vector<uint8_t>& Data() { return FData; }

private:
    std::vector<uint8_t> FData;
    size_t FPosition = 0;
};

/// A read-only stream over bytes owned by someone else.
class TSpanStream : public TStream {
public:
    TSpanStream(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
    size_t Read(void* Buffer, size_t Count) override;
    size_t Write(const void*, size_t) override { return 0; }
    bool Seek(int64_t Position) override;
    int64_t Position() const override { return int64_t(FPosition); }
    int64_t Size() const override { return int64_t(FSize); }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPosition = 0;
};

/// A file on disk. Open failures are reported by IsOpen() and ErrorText(), not by exceptions.
/// Only regular files are opened for reading: a FIFO, device, socket or folder is refused at
/// once (opening never blocks). The first failed write keeps its errno for WriteErrorText().
class TFileStream : public TStream {
public:
    enum TMode { fmOpenRead, fmCreate, fmOpenReadWrite };
    TFileStream(const std::string& FileName, TMode Mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    bool IsOpen() const { return FFile != nullptr; }
    const std::string& ErrorText() const { return FError; }
    const std::string& FileName() const { return FFileName; }
    /// Flushes and closes; false when buffered data could not be written.
    bool Close();
    /// Why a write or the closing flush failed, as the system says it ("file too large", "no
    /// space left on device"); empty while every write succeeded.
    std::string WriteErrorText() const;

    size_t Read(void* Buffer, size_t Count) override;
    size_t Write(const void* Buffer, size_t Count) override;
    bool Seek(int64_t Position) override;
    int64_t Position() const override;
    int64_t Size() const override;

private:
    std::FILE* FFile = nullptr;
    std::string FFileName;
    std::string FError;
    int FWriteErrno = 0;
};

/// strerror's text for an errno value with its first letter in lower case, to fit inside a
/// longer message: "no space left on device".
std::string ErrnoText(int Error);

/// Why Path cannot be opened as a picture file, or empty when it names a regular file (or does
/// not exist, which the open reports). Follows symbolic links; never opens anything.
std::string NotARegularFileReason(const std::string& Path);

} // namespace korvo
