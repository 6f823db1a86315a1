// TIFF 6.0 image file directories (IFDs): a bounded reader of one directory and of the
// directory chain, and a writer that collects tags and puts out one sorted directory. The TIFF
// codec and the EXIF/GPS metadata code (EXIF and GPS sub-directories, the EXIF block of JPEG
// files) share them.
#pragma once

#include "image/stream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvo::tiff {

/// TIFF field types (TIFF 6.0 section 2, plus IFD from the TIFF technical notes).
enum TTiffType : uint16_t {
    ttByte = 1,
    ttAscii = 2,
    ttShort = 3,
    ttLong = 4,
    ttRational = 5,
    ttSByte = 6,
    ttUndefined = 7,
    ttSShort = 8,
    ttSLong = 9,
    ttSRational = 10,
    ttFloat = 11,
    ttDouble = 12,
    ttIfd = 13,
};

/// Bytes one value of Type takes: 1, 2, 4 or 8; 0 for an unknown type.
size_t TiffTypeSize(uint16_t Type);

/// Directories a chain walk visits at most; longer chains are cut there.
constexpr size_t MaxTiffDirectories = 65536;

/// One 12-byte directory entry with its numbers in machine order. ValueField holds the four
/// value bytes exactly as they are in the file (in the file's byte order): the value itself
/// when Count x size fits in four bytes, else the offset of the values.
struct TTiffEntry {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    uint32_t Count = 0;
    uint8_t ValueField[4] = {0, 0, 0, 0};
};

/// A rational value as stored: numerator and denominator (signed for SRATIONAL).
struct TTiffRational {
    int64_t Numerator = 0;
    int64_t Denominator = 1;
    /// Numerator / denominator; a zero denominator counts as 1.
    double Value() const {
        return Denominator == 0 ? double(Numerator) : double(Numerator) / double(Denominator);
    }
};

/// Reads the 8-byte TIFF header at Base: "II" or "MM", 42, first-directory offset. Returns
/// false (and leaves the outputs alone) when the byte-order mark is wrong or the stream is too
/// short. The 42 is not checked; BigTIFF (43) is reported through IsBigTiff.
bool ReadTiffHeader(TStream& Stream, int64_t Base, bool& LittleEndian, uint32_t& FirstOffset,
                    bool* IsBigTiff = nullptr);

/// One image file directory, read from a stream. All offsets in the file count from Base (0
/// for a TIFF file, the start of the TIFF header for the EXIF block of a JPEG file).
///
/// Every value fetch is bounded: an offset or Count x size that passes the end of the stream
/// fetches nothing (the fetch returns false or the default). Value fetches seek the stream;
/// the directory keeps a pointer to it, so the stream must outlive the directory, and a caller
/// that relies on the stream position must restore it.
class TTiffDirectory {
public:
    TTiffDirectory() = default;

    /// Reads the directory at Base + Offset: the 16-bit entry count, the entries (only as many
    /// as the stream holds) and the 4-byte link to the next directory (0 when cut off). Returns
    /// false when Offset is outside the stream or the entry count cannot be read; an entry
    /// count of 0 loads an empty directory and returns true.
    bool Load(TStream& Stream, int64_t Base, uint32_t Offset, bool LittleEndian);

    bool LittleEndian() const { return FLittleEndian; }
    int64_t Base() const { return FBase; }
    /// Offset of this directory (relative to Base).
    uint32_t Offset() const { return FOffset; }
    /// Link to the next directory (relative to Base), 0 for the last one.
    uint32_t NextOffset() const { return FNextOffset; }
    /// True when the entry list or the link was cut short by the end of the stream.
    bool Truncated() const { return FTruncated; }

    const std::vector<TTiffEntry>& Entries() const { return FEntries; }
    /// The first entry with Tag, or null.
    const TTiffEntry* Find(uint16_t Tag) const;
    bool Has(uint16_t Tag) const { return Find(Tag) != nullptr; }
    /// Count of the entry, 0 when missing.
    uint32_t Count(uint16_t Tag) const;

    /// Element Index of an integer-typed entry (BYTE, SHORT, LONG, SBYTE, SSHORT, SLONG, IFD,
    /// UNDEFINED read as bytes; RATIONAL gives numerator / denominator truncated; FLOAT and
    /// DOUBLE truncated). False when missing, Index >= Count or out of the stream.
    bool GetInteger(uint16_t Tag, int64_t& Value, size_t Index = 0) const;
    /// GetInteger or Default.
    int64_t Integer(uint16_t Tag, int64_t Default, size_t Index = 0) const;
    /// The first min(Count, MaxCount) elements as integers; empty when missing or unreadable.
    std::vector<int64_t> Integers(uint16_t Tag, size_t MaxCount) const;

    /// Element Index of a RATIONAL or SRATIONAL entry; integer types give Value/1.
    bool GetRational(uint16_t Tag, TTiffRational& Value, size_t Index = 0) const;
    /// The rational's value (zero denominator taken as 1), or Default when missing.
    double Real(uint16_t Tag, double Default, size_t Index = 0) const;

    /// The bytes of an ASCII (or BYTE/UNDEFINED) entry up to the first zero, empty when missing.
    /// Counts above MaxCount are not read.
    std::string Text(uint16_t Tag, size_t MaxCount = 0xFFFFF) const;

    /// The raw value bytes (Count x type size, in the file's byte order); false when missing,
    /// larger than MaxBytes, or out of the stream.
    bool GetBytes(uint16_t Tag, std::vector<uint8_t>& Bytes, size_t MaxBytes) const;

    /// Where the values of Entry lie: absolute stream position and byte size. Inline values
    /// give Inline = true (the bytes are Entry.ValueField). False for unknown types or sizes
    /// that overflow or pass the end of the stream.
    bool ValueLocation(const TTiffEntry& Entry, int64_t& Position, size_t& Size,
                       bool& Inline) const;

    /// Offset (relative to Base) of a sub-directory named by Tag (EXIF 34665, GPS 34853,
    /// interoperability 40965, SubIFDs 330 with Index): 0 when missing or not inside the stream.
    uint32_t SubDirectoryOffset(uint16_t Tag, size_t Index = 0) const;

    /// Converts 16/32-bit values from the file's byte order.
    uint16_t Get16(const uint8_t* p) const;
    uint32_t Get32(const uint8_t* p) const;

private:
    TStream* FStream = nullptr;
    int64_t FBase = 0;
    int64_t FStreamSize = 0;
    uint32_t FOffset = 0;
    uint32_t FNextOffset = 0;
    bool FLittleEndian = true;
    bool FTruncated = false;
    std::vector<TTiffEntry> FEntries;
};

/// Walks the directory chain from FirstOffset and returns the offset of every directory
/// visited, in order. The walk stops at a zero link, at a directory that cannot be read, at a
/// link that points back to a directory already visited (a loop), outside the stream, below
/// the header (offset < 8), and after MaxTiffDirectories directories.
std::vector<uint32_t> WalkTiffDirectories(TStream& Stream, int64_t Base, uint32_t FirstOffset,
                                          bool LittleEndian);

/// Builds one directory: entries are collected with the Add* makers and put out sorted by tag
/// with WriteDirectory. Values that do not fit in the 4-byte value field are written to the
/// stream at once, at the stream's current position made even (a zero byte first when it is
/// odd), and the entry holds their offset (relative to Base). Several writers may work on the
/// same stream one after another (an EXIF sub-directory first, its parent after).
///
/// Every write is checked; a short write sets Failed() and writing goes on. Adding a tag that is
/// already present replaces the earlier entry (its out-of-line bytes stay unused in the file).
class TTiffDirectoryWriter {
public:
    explicit TTiffDirectoryWriter(TStream& Stream, bool LittleEndian = true, int64_t Base = 0)
        : FStream(&Stream), FBase(Base), FLittleEndian(LittleEndian) {}

    void AddShort(uint16_t Tag, uint16_t Value);
    void AddLong(uint16_t Tag, uint32_t Value);
    /// SHORT array: inline for up to two values.
    void AddShorts(uint16_t Tag, const std::vector<uint16_t>& Values);
    /// LONG array: inline for one value.
    void AddLongs(uint16_t Tag, const std::vector<uint32_t>& Values);
    void AddRational(uint16_t Tag, uint32_t Numerator, uint32_t Denominator);
    void AddRationals(uint16_t Tag, const std::vector<TTiffRational>& Values);
    void AddSRational(uint16_t Tag, int32_t Numerator, int32_t Denominator);
    /// ASCII with its terminating zero (count = length + 1); nothing for an empty text.
    void AddText(uint16_t Tag, const std::string& Text);
    /// BYTE, UNDEFINED or ASCII values as given (count = Size); nothing for Size 0.
    void AddBytes(uint16_t Tag, uint16_t Type, const void* Data, size_t Size);
    /// Any type: Count values already laid out in the writer's byte order (Size bytes =
    /// Count x type size).
    void AddRaw(uint16_t Tag, uint16_t Type, uint32_t Count, const void* Data, size_t Size);
    /// An entry exactly as stored in another directory of the same byte order: its value field
    /// is kept, so values outside it must already lie at that offset of this writer's stream
    /// (a block copied there whole).
    void AddStored(const TTiffEntry& Entry);
    /// A LONG entry whose value the caller fills in later through PatchLong (for example a
    /// sub-directory offset known only after the parent directory is written).
    void AddPlaceholderLong(uint16_t Tag) { AddLong(Tag, 0); }

    bool Has(uint16_t Tag) const;
    void Remove(uint16_t Tag);
    size_t EntryCount() const { return FEntries.size(); }

    /// Pads the stream to an even position and writes the directory there: entry count,
    /// the entries sorted by tag, and NextOffset as the link. Returns the directory's offset
    /// (relative to Base); NextLinkPosition (when given) receives the absolute stream position
    /// of the link (to chain a later directory through PatchLong). The stream is left after the
    /// link.
    uint32_t WriteDirectory(uint32_t NextOffset, int64_t* NextLinkPosition = nullptr);

    /// After WriteDirectory: absolute stream position of the value field of Tag's entry, or
    /// -1. Useful with PatchLong.
    int64_t ValueFieldPosition(uint16_t Tag) const;
    /// Writes a 32-bit value in the writer's byte order at an absolute stream position and
    /// returns to where the stream was.
    void PatchLong(int64_t Position, uint32_t Value);

    /// Writes Size bytes at the current position (checked), for image data between entries.
    void WriteData(const void* Data, size_t Size);
    /// Pads to an even position; returns the position relative to Base.
    uint32_t AlignEven();
    /// Current stream position relative to Base.
    uint32_t Here() const { return uint32_t(FStream->Position() - FBase); }

    /// Converts 16/32-bit values into the writer's byte order.
    void Put16(uint8_t* p, uint16_t v) const;
    void Put32(uint8_t* p, uint32_t v) const;

    bool Failed() const { return FFailed; }
    bool LittleEndian() const { return FLittleEndian; }
    TStream& Stream() { return *FStream; }

private:
    struct TItem {
        uint16_t Tag;
        uint16_t Type;
        uint32_t Count;
        uint8_t Value[4];
    };
    TStream* FStream;
    int64_t FBase;
    bool FLittleEndian;
    bool FFailed = false;
    std::vector<TItem> FEntries;
    std::vector<std::pair<uint16_t, int64_t>> FWrittenFields;
};

} // namespace korvo::tiff
