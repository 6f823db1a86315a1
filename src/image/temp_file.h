// TFileBuffer: the temporary file that holds the rows of a picture too large for memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvo {

/// A temporary file in the system temporary folder ($TMPDIR, else /tmp) that has no name once
/// it is open: it is made with O_TMPFILE where the file system offers it, else created as
/// "IMG-XXXXXXXX.tmp" (8 upper-case hex digits of a random number) and unlinked at once, so
/// that no run, killed or crashed, ever leaves one behind. A new file reads as zeros.
class TFileBuffer {
public:
    TFileBuffer() = default;
    ~TFileBuffer();
    TFileBuffer(const TFileBuffer&) = delete;
    TFileBuffer& operator=(const TFileBuffer&) = delete;

    /// Creates the file with the given size; false, with Problem saying why, when the folder
    /// has not that much free space or the file cannot be created or sized.
    bool Create(int64_t Size, std::string* Problem = nullptr);
    int64_t Size() const { return FSize; }

    /// Reads or writes Count bytes at Offset; false on a short transfer (missing bytes read 0).
    bool ReadAt(int64_t Offset, void* Buffer, size_t Count) const;
    bool WriteAt(int64_t Offset, const void* Buffer, size_t Count);
    /// Copies the whole contents of another buffer of the same size, 1 MiB at a time.
    bool CopyContentsFrom(const TFileBuffer& Source);

private:
    int FHandle = -1;
    int64_t FSize = 0;
};

} // namespace korvo
