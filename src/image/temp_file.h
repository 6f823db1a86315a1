// TFileBuffer: the temporary file that holds the rows of a picture too large for memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvo {

/// A temporary file "IMG-XXXXXXXX.tmp" (8 upper-case hex digits of a random number) in the
/// system temporary folder ($TMPDIR, else /tmp), deleted when the buffer is destroyed.
/// A new file reads as zeros.
class TFileBuffer {
public:
    TFileBuffer() = default;
    ~TFileBuffer();
    TFileBuffer(const TFileBuffer&) = delete;
    TFileBuffer& operator=(const TFileBuffer&) = delete;

    /// Creates the file with the given size; false when it cannot be created or sized.
    bool Create(int64_t Size);
    const std::string& FileName() const { return FFileName; }
    int64_t Size() const { return FSize; }

    /// Reads or writes Count bytes at Offset; false on a short transfer (missing bytes read 0).
    bool ReadAt(int64_t Offset, void* Buffer, size_t Count) const;
    bool WriteAt(int64_t Offset, const void* Buffer, size_t Count);
    /// Copies the whole contents of another buffer of the same size, 1 MiB at a time.
    bool CopyContentsFrom(const TFileBuffer& Source);

private:
    int FHandle = -1;
    int64_t FSize = 0;
    std::string FFileName;
};

} // namespace korvo
