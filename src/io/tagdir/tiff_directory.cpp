// TIFF image file directories: bounded reading of entries and values, the chain walk, and the
// sorted directory writer.
#include "io/tagdir/tiff_directory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace korvo::tiff {

// Gives the byte size of one element of a field type. Unknown types give 0, which ValueLocation,
// GetInteger, Integers and Text treat as unreadable.
size_t TiffTypeSize(uint16_t Type) {
    switch (Type) {
    case ttByte:
    case ttAscii:
    case ttSByte:
    case ttUndefined:
        return 1;
    case ttShort:
    case ttSShort:
        return 2;
    case ttLong:
    case ttSLong:
    case ttFloat:
    case ttIfd:
        return 4;
    case ttRational:
    case ttSRational:
    case ttDouble:
        return 8;
    default:
        return 0;
    }
}

// Bytes 0x01 0x02 give 0x0201 in little-endian order and 0x0102 in big-endian order.
static uint16_t Load16(const uint8_t* p, bool Little) {
    return Little ? uint16_t(p[0] | (p[1] << 8)) : uint16_t((p[0] << 8) | p[1]);
}
static uint32_t Load32(const uint8_t* p, bool Little) {
    return Little ? uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                        (uint32_t(p[3]) << 24)
                  : (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) |
                        uint32_t(p[3]);
}

// The outputs are written only when the byte-order mark is "II" or "MM". The version word is not
// checked, except that a value of 43 sets IsBigTiff. FirstOffset is always read as 32 bits from
// bytes 4 to 7.
bool ReadTiffHeader(TStream& Stream, int64_t Base, bool& LittleEndian, uint32_t& FirstOffset,
                    bool* IsBigTiff) {
    uint8_t h[8];
    if (!Stream.Seek(Base) || Stream.Read(h, 8) != 8) return false;
    bool Little;
    if (h[0] == 'I' && h[1] == 'I')
        Little = true;
    else if (h[0] == 'M' && h[1] == 'M')
        Little = false;
    else
        return false;
    LittleEndian = Little;
    FirstOffset = Load32(h + 4, Little);
    if (IsBigTiff) *IsBigTiff = Load16(h + 2, Little) == 43;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Reading

uint16_t TTiffDirectory::Get16(const uint8_t* p) const {
    return Load16(p, FLittleEndian);
}
uint32_t TTiffDirectory::Get32(const uint8_t* p) const {
    return Load32(p, FLittleEndian);
}

// Resets all state, so one object can be loaded again for another directory. Offsets are relative
// to Base, and the stream pointer is kept for every later value read.
bool TTiffDirectory::Load(TStream& Stream, int64_t Base, uint32_t Offset, bool LittleEndian) {
    FStream = &Stream;
    FBase = Base;
    FOffset = Offset;
    FNextOffset = 0;
    FLittleEndian = LittleEndian;
    FTruncated = false;
    FEntries.clear();
    FStreamSize = Stream.Size();
    // A negative size means the size is unknown. It is treated as unlimited, so the bounds checks
    // pass and only a short Read fails.
    if (FStreamSize < 0) FStreamSize = std::numeric_limits<int64_t>::max();
    int64_t Pos = Base + int64_t(Offset);
    if (Pos + 2 > FStreamSize || !Stream.Seek(Pos)) return false;
    uint8_t b[12];
    if (Stream.Read(b, 2) != 2) return false;
    uint32_t N = Get16(b);
    // Only as many entries as the stream holds.
    int64_t Room = (FStreamSize - Pos - 2) / 12;
    if (int64_t(N) > Room) {
        N = uint32_t(std::max<int64_t>(Room, 0));
        FTruncated = true;
    }
    std::vector<uint8_t> Raw(size_t(N) * 12);
    if (N && Stream.Read(Raw.data(), Raw.size()) != Raw.size()) {
        FTruncated = true;
        // On a short read, false is returned with no entries loaded.
        return false;
    }
    FEntries.resize(N);
    for (uint32_t i = 0; i < N; ++i) {
        const uint8_t* e = Raw.data() + size_t(i) * 12;
        FEntries[i].Tag = Get16(e);
        FEntries[i].Type = Get16(e + 2);
        FEntries[i].Count = Get32(e + 4);
        // The value field keeps its raw file bytes. Whether it holds the value itself or an offset
        // depends on type and count, which is decided later by ValueLocation.
        std::memcpy(FEntries[i].ValueField, e + 8, 4);
    }
    // The next-directory link is read only when every entry was read. A truncated directory keeps
    // FNextOffset at 0, and a failed link read still returns true.
    if (!FTruncated) {
        if (Stream.Read(b, 4) == 4)
            FNextOffset = Get32(b);
        else
            FTruncated = true;
    }
    return true;
}

// Linear scan; with duplicate tags, the first entry wins.
const TTiffEntry* TTiffDirectory::Find(uint16_t Tag) const {
    for (const TTiffEntry& e : FEntries)
        if (e.Tag == Tag) return &e;
    return nullptr;
}

uint32_t TTiffDirectory::Count(uint16_t Tag) const {
    const TTiffEntry* e = Find(Tag);
    return e ? e->Count : 0;
}

// Values of up to 4 bytes live in the entry itself (Inline, Position -1). Larger values are at
// Base plus the stored offset, and the whole span must fit in the stream. Three SHORTs make 6
// bytes, so they are read from an offset. Count * size is computed in 64 bits, so a huge count
// cannot wrap.
bool TTiffDirectory::ValueLocation(const TTiffEntry& Entry, int64_t& Position, size_t& Size,
                                   bool& Inline) const {
    size_t t = TiffTypeSize(Entry.Type);
    if (t == 0) return false;
    uint64_t Bytes = uint64_t(Entry.Count) * t;
    if (Bytes <= 4) {
        Inline = true;
        Position = -1;
        Size = size_t(Bytes);
        return true;
    }
    Inline = false;
    int64_t Pos = FBase + int64_t(Get32(Entry.ValueField));
    // Bytes is compared with the room left after Pos rather than adding Pos + Bytes, which could
    // overflow.
    if (Pos < 0 || Pos > FStreamSize || int64_t(Bytes) > FStreamSize - Pos) return false;
    Position = Pos;
    Size = size_t(Bytes);
    return true;
}

// Reads Size bytes of element data starting at byte Skip of the entry's values.
static bool FetchValue(TStream& Stream, const TTiffDirectory& Dir, const TTiffEntry& Entry,
                       size_t Skip, size_t Size, uint8_t* Out) {
    int64_t Pos;
    size_t Total;
    bool Inline;
    if (!Dir.ValueLocation(Entry, Pos, Total, Inline)) return false;
    // The requested range Skip..Skip+Size must lie inside the value. The subtraction form avoids
    // overflow.
    if (Skip > Total || Size > Total - Skip) return false;
    if (Inline) {
        std::memcpy(Out, Entry.ValueField + Skip, Size);
        return true;
    }
    // Out-of-line reads move the stream position; the caller's position is not restored.
    return Stream.Seek(Pos + int64_t(Skip)) && Stream.Read(Out, Size) == Size;
}

// Decodes one element of an integer or real type from its bytes.
static bool DecodeElement(const TTiffDirectory& Dir, uint16_t Type, const uint8_t* p,
                          int64_t& Value) {
    // Rationals become their integer quotient, truncated toward zero: 7/2 gives 3. A zero
    // denominator yields the numerator.
    switch (Type) {
    case ttByte:
    case ttUndefined:
    case ttAscii:
        Value = p[0];
        return true;
    case ttSByte:
        Value = int8_t(p[0]);
        return true;
    case ttShort:
        Value = Dir.Get16(p);
        return true;
    case ttSShort:
        Value = int16_t(Dir.Get16(p));
        return true;
    case ttLong:
    case ttIfd:
        Value = Dir.Get32(p);
        return true;
    case ttSLong:
        Value = int32_t(Dir.Get32(p));
        return true;
    case ttRational:
    case ttSRational: {
        int64_t n = Type == ttRational ? int64_t(Dir.Get32(p)) : int64_t(int32_t(Dir.Get32(p)));
        int64_t d =
            Type == ttRational ? int64_t(Dir.Get32(p + 4)) : int64_t(int32_t(Dir.Get32(p + 4)));
        Value = d == 0 ? n : n / d;
        return true;
    }
    case ttFloat: {
        uint32_t u = Dir.Get32(p);
        float f;
        std::memcpy(&f, &u, 4);
        // Non-finite values and magnitudes above 9e18 are rejected, which keeps the cast below the
        // int64 limit of about 9.22e18.
        if (!std::isfinite(f) || std::fabs(f) > 9.0e18f) return false;
        Value = int64_t(f);
        return true;
    }
    case ttDouble: {
        // A double is assembled from two 32-bit words. In little-endian files the first word is
        // the low half.
        uint64_t u = Dir.LittleEndian()
                         ? uint64_t(Dir.Get32(p)) | (uint64_t(Dir.Get32(p + 4)) << 32)
                         : (uint64_t(Dir.Get32(p)) << 32) | uint64_t(Dir.Get32(p + 4));
        double f;
        std::memcpy(&f, &u, 8);
        if (!std::isfinite(f) || std::fabs(f) > 9.0e18) return false;
        Value = int64_t(f);
        return true;
    }
    default:
        return false;
    }
}

// Only the element at Index is fetched, at byte offset Index * size: index 2 of a SHORT entry
// reads bytes 4 and 5 of the value.
bool TTiffDirectory::GetInteger(uint16_t Tag, int64_t& Value, size_t Index) const {
    const TTiffEntry* e = Find(Tag);
    if (!e || !FStream || Index >= e->Count) return false;
    size_t t = TiffTypeSize(e->Type);
    if (t == 0) return false;
    uint8_t b[8];
    if (!FetchValue(*FStream, *this, *e, Index * t, t, b)) return false;
    return DecodeElement(*this, e->Type, b, Value);
}

// Default is returned when the tag is missing, the index is out of range, the type is unknown or
// the element cannot be decoded.
int64_t TTiffDirectory::Integer(uint16_t Tag, int64_t Default, size_t Index) const {
    int64_t v;
    return GetInteger(Tag, v, Index) ? v : Default;
}

// Reads at most MaxCount elements in one fetch. Elements that fail to decode become 0 instead of
// failing the call. A missing tag, unknown type, zero count or failed read gives an empty vector.
std::vector<int64_t> TTiffDirectory::Integers(uint16_t Tag, size_t MaxCount) const {
    std::vector<int64_t> Out;
    const TTiffEntry* e = Find(Tag);
    if (!e || !FStream) return Out;
    size_t t = TiffTypeSize(e->Type);
    if (t == 0) return Out;
    size_t n = std::min<size_t>(e->Count, MaxCount);
    std::vector<uint8_t> Raw(n * t);
    // Even when capped, ValueLocation still requires the entry's full span to fit in the stream,
    // not just the first n elements.
    if (n == 0 || !FetchValue(*FStream, *this, *e, 0, Raw.size(), Raw.data())) return Out;
    Out.resize(n);
    for (size_t i = 0; i < n; ++i)
        if (!DecodeElement(*this, e->Type, Raw.data() + i * t, Out[i])) Out[i] = 0;
    return Out;
}

// Rational types keep numerator and denominator as stored, including a zero denominator. Any other
// type goes through GetInteger and gets denominator 1.
bool TTiffDirectory::GetRational(uint16_t Tag, TTiffRational& Value, size_t Index) const {
    const TTiffEntry* e = Find(Tag);
    if (!e || !FStream || Index >= e->Count) return false;
    if (e->Type == ttRational || e->Type == ttSRational) {
        uint8_t b[8];
        if (!FetchValue(*FStream, *this, *e, Index * 8, 8, b)) return false;
        if (e->Type == ttRational) {
            Value.Numerator = Get32(b);
            Value.Denominator = Get32(b + 4);
        } else {
            Value.Numerator = int32_t(Get32(b));
            Value.Denominator = int32_t(Get32(b + 4));
        }
        return true;
    }
    int64_t v;
    if (!GetInteger(Tag, v, Index)) return false;
    Value.Numerator = v;
    Value.Denominator = 1;
    return true;
}

double TTiffDirectory::Real(uint16_t Tag, double Default, size_t Index) const {
    TTiffRational r;
    return GetRational(Tag, r, Index) ? r.Value() : Default;
}

// Only one-byte types are accepted. A count above MaxCount gives an empty string rather than a
// shortened one. The text ends at the first zero, so the terminator and anything after it are
// dropped.
std::string TTiffDirectory::Text(uint16_t Tag, size_t MaxCount) const {
    const TTiffEntry* e = Find(Tag);
    if (!e || !FStream || e->Count == 0 || e->Count > MaxCount) return {};
    if (TiffTypeSize(e->Type) != 1) return {};
    std::string s(e->Count, '\0');
    if (!FetchValue(*FStream, *this, *e, 0, s.size(), reinterpret_cast<uint8_t*>(s.data())))
        return {};
    size_t z = s.find('\0');
    if (z != std::string::npos) s.resize(z);
    return s;
}

// Returns the value's full span in file byte order, for any known type. A span above MaxBytes
// fails before reading. A zero count gives an empty vector and true.
bool TTiffDirectory::GetBytes(uint16_t Tag, std::vector<uint8_t>& Bytes, size_t MaxBytes) const {
    const TTiffEntry* e = Find(Tag);
    if (!e || !FStream) return false;
    int64_t Pos;
    size_t Size;
    bool Inline;
    if (!ValueLocation(*e, Pos, Size, Inline) || Size > MaxBytes) return false;
    Bytes.resize(Size);
    if (Size == 0) return true;
    if (!FetchValue(*FStream, *this, *e, 0, Size, Bytes.data())) {
        Bytes.clear();
        return false;
    }
    return true;
}

// Returns 0 when there is no usable subdirectory: the value is missing or not positive, or its
// 2-byte entry count would lie past the stream's end.
uint32_t TTiffDirectory::SubDirectoryOffset(uint16_t Tag, size_t Index) const {
    int64_t v;
    if (!GetInteger(Tag, v, Index) || v <= 0) return 0;
    if (FBase + v + 2 > FStreamSize) return 0;
    return uint32_t(v);
}

// Follows next links from FirstOffset. It stops at offset 0, at an offset below 8 (inside the
// header), past the end, on a repeated offset, at MaxTiffDirectories, or at a directory with no
// entries, which is not listed.
std::vector<uint32_t> WalkTiffDirectories(TStream& Stream, int64_t Base, uint32_t FirstOffset,
                                          bool LittleEndian) {
    std::vector<uint32_t> Offsets;
    std::set<uint32_t> Seen;
    uint32_t Off = FirstOffset;
    int64_t Size = Stream.Size();
    if (Size < 0) Size = std::numeric_limits<int64_t>::max();
    while (Off != 0 && Off >= 8 && Base + int64_t(Off) + 2 <= Size &&
           Offsets.size() < MaxTiffDirectories && Seen.insert(Off).second) {
        uint8_t b[2];
        if (!Stream.Seek(Base + Off) || Stream.Read(b, 2) != 2) break;
        uint32_t N = Load16(b, LittleEndian);
        if (N == 0) break;
        Offsets.push_back(Off);
        // The link follows the 2-byte count and 12-byte entries: a directory at offset 8 with 3
        // entries has its link at Base + 46.
        int64_t Link = Base + int64_t(Off) + 2 + int64_t(N) * 12;
        uint8_t l[4];
        // A directory whose link cannot be read stays in the result; the walk just ends.
        if (Link + 4 > Size || !Stream.Seek(Link) || Stream.Read(l, 4) != 4) break;
        Off = Load32(l, LittleEndian);
    }
    return Offsets;
}

// ---------------------------------------------------------------------------------------------
// Writing

void TTiffDirectoryWriter::Put16(uint8_t* p, uint16_t v) const {
    if (FLittleEndian) {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
    } else {
        p[0] = uint8_t(v >> 8);
        p[1] = uint8_t(v);
    }
}

void TTiffDirectoryWriter::Put32(uint8_t* p, uint32_t v) const {
    if (FLittleEndian) {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
        p[3] = uint8_t(v >> 24);
    } else {
        p[0] = uint8_t(v >> 24);
        p[1] = uint8_t(v >> 16);
        p[2] = uint8_t(v >> 8);
        p[3] = uint8_t(v);
    }
}

// A failed or short write is recorded in FFailed and is not reported by the call itself.
void TTiffDirectoryWriter::WriteData(const void* Data, size_t Size) {
    if (Size && FStream->Write(Data, Size) != Size) FFailed = true;
}

// Pads with one zero byte when the position relative to Base is odd, then returns Here(), taken
// after the padding.
uint32_t TTiffDirectoryWriter::AlignEven() {
    if ((FStream->Position() - FBase) & 1) {
        uint8_t z = 0;
        WriteData(&z, 1);
    }
    return Here();
}

// Values of up to 4 bytes go inline, left-aligned and zero-padded. Larger values are written to
// the stream at once, at an even position, and the entry stores their offset. Value data therefore
// comes before the directory that WriteDirectory writes later.
void TTiffDirectoryWriter::AddRaw(uint16_t Tag, uint16_t Type, uint32_t Count, const void* Data,
                                  size_t Size) {
    // Replacing a tag keeps a single entry for it. Out-of-line data written for the old entry
    // stays in the stream.
    Remove(Tag);
    TItem e{Tag, Type, Count, {0, 0, 0, 0}};
    if (Size <= 4) {
        if (Size) std::memcpy(e.Value, Data, Size);
    } else {
        uint32_t Off = AlignEven();
        WriteData(Data, Size);
        Put32(e.Value, Off);
    }
    FEntries.push_back(e);
}

// The 4-byte value field is copied with no byte swapping. For out-of-line values, the stored
// offset is copied unchanged and refers to whatever the output holds at that offset.
void TTiffDirectoryWriter::AddStored(const TTiffEntry& Entry) {
    Remove(Entry.Tag);
    TItem e{Entry.Tag, Entry.Type, Entry.Count, {0, 0, 0, 0}};
    std::memcpy(e.Value, Entry.ValueField, 4);
    FEntries.push_back(e);
}

void TTiffDirectoryWriter::AddShort(uint16_t Tag, uint16_t Value) {
    uint8_t b[2];
    Put16(b, Value);
    AddRaw(Tag, ttShort, 1, b, 2);
}

void TTiffDirectoryWriter::AddLong(uint16_t Tag, uint32_t Value) {
    uint8_t b[4];
    Put32(b, Value);
    AddRaw(Tag, ttLong, 1, b, 4);
}

void TTiffDirectoryWriter::AddShorts(uint16_t Tag, const std::vector<uint16_t>& Values) {
    std::vector<uint8_t> b(Values.size() * 2);
    for (size_t i = 0; i < Values.size(); ++i) Put16(b.data() + i * 2, Values[i]);
    AddRaw(Tag, ttShort, uint32_t(Values.size()), b.data(), b.size());
}

void TTiffDirectoryWriter::AddLongs(uint16_t Tag, const std::vector<uint32_t>& Values) {
    std::vector<uint8_t> b(Values.size() * 4);
    for (size_t i = 0; i < Values.size(); ++i) Put32(b.data() + i * 4, Values[i]);
    AddRaw(Tag, ttLong, uint32_t(Values.size()), b.data(), b.size());
}

void TTiffDirectoryWriter::AddRational(uint16_t Tag, uint32_t Numerator, uint32_t Denominator) {
    uint8_t b[8];
    Put32(b, Numerator);
    Put32(b + 4, Denominator);
    AddRaw(Tag, ttRational, 1, b, 8);
}

void TTiffDirectoryWriter::AddRationals(uint16_t Tag, const std::vector<TTiffRational>& Values) {
    std::vector<uint8_t> b(Values.size() * 8);
    for (size_t i = 0; i < Values.size(); ++i) {
        Put32(b.data() + i * 8, uint32_t(Values[i].Numerator));
        Put32(b.data() + i * 8 + 4, uint32_t(Values[i].Denominator));
    }
    AddRaw(Tag, ttRational, uint32_t(Values.size()), b.data(), b.size());
}

void TTiffDirectoryWriter::AddSRational(uint16_t Tag, int32_t Numerator, int32_t Denominator) {
    uint8_t b[8];
    Put32(b, uint32_t(Numerator));
    Put32(b + 4, uint32_t(Denominator));
    AddRaw(Tag, ttSRational, 1, b, 8);
}

// Empty text adds nothing. The count includes the terminating zero, so "ab" gets count 3 and is
// stored inline.
void TTiffDirectoryWriter::AddText(uint16_t Tag, const std::string& Text) {
    if (Text.empty()) return;
    std::string s(Text.c_str()); // up to an embedded zero
    AddRaw(Tag, ttAscii, uint32_t(s.size() + 1), s.c_str(), s.size() + 1);
}

// Count is set to Size, which equals the number of elements only for one-byte types.
void TTiffDirectoryWriter::AddBytes(uint16_t Tag, uint16_t Type, const void* Data, size_t Size) {
    if (Size == 0) return;
    AddRaw(Tag, Type, uint32_t(Size), Data, Size);
}

bool TTiffDirectoryWriter::Has(uint16_t Tag) const {
    for (const TItem& e : FEntries)
        if (e.Tag == Tag) return true;
    return false;
}

// Removes every entry with this tag.
void TTiffDirectoryWriter::Remove(uint16_t Tag) {
    FEntries.erase(std::remove_if(FEntries.begin(), FEntries.end(),
                                  [Tag](const TItem& e) { return e.Tag == Tag; }),
                   FEntries.end());
}

// Sorts entries by ascending tag, then writes the count, the 12-byte entries and the next link in
// one write, at an even position. Each value field's absolute stream position is recorded for
// PatchLong. The return value is the directory's offset.
uint32_t TTiffDirectoryWriter::WriteDirectory(uint32_t NextOffset, int64_t* NextLinkPosition) {
    std::stable_sort(FEntries.begin(), FEntries.end(),
                     [](const TItem& a, const TItem& b) { return a.Tag < b.Tag; });
    uint32_t Off = AlignEven();
    int64_t Start = FStream->Position();
    std::vector<uint8_t> b(2 + FEntries.size() * 12 + 4);
    Put16(b.data(), uint16_t(FEntries.size()));
    // Recorded positions refer only to the most recently written directory.
    FWrittenFields.clear();
    for (size_t i = 0; i < FEntries.size(); ++i) {
        uint8_t* e = b.data() + 2 + i * 12;
        Put16(e, FEntries[i].Tag);
        Put16(e + 2, FEntries[i].Type);
        Put32(e + 4, FEntries[i].Count);
        std::memcpy(e + 8, FEntries[i].Value, 4);
        // Entry i's value field is at Start + 2 + i * 12 + 8; for i = 2 that is Start + 34.
        FWrittenFields.push_back({FEntries[i].Tag, Start + 2 + int64_t(i) * 12 + 8});
    }
    Put32(b.data() + b.size() - 4, NextOffset);
    // Lets the caller patch this link with PatchLong once the next directory's offset is known.
    if (NextLinkPosition) *NextLinkPosition = Start + int64_t(b.size()) - 4;
    WriteData(b.data(), b.size());
    return Off;
}

// Returns -1 when the tag was not in the last written directory.
int64_t TTiffDirectoryWriter::ValueFieldPosition(uint16_t Tag) const {
    for (const auto& f : FWrittenFields)
        if (f.first == Tag) return f.second;
    return -1;
}

// Overwrites 4 bytes at an absolute stream position, then seeks back so appending continues where
// it was. Seek failures set FFailed.
void TTiffDirectoryWriter::PatchLong(int64_t Position, uint32_t Value) {
    int64_t Back = FStream->Position();
    uint8_t b[4];
    Put32(b, Value);
    if (!FStream->Seek(Position))
        FFailed = true;
    else
        WriteData(b, 4);
    if (!FStream->Seek(Back)) FFailed = true;
}

} // namespace korvo::tiff
