// The carried EXIF block: bounded edits in place, the block of a TIFF file's metadata, and the
// upright turn that goes with it.
#include "io/exif/exif_edit.h"

#include "image/orientation.h"
#include "io/exif/exif_block.h"
#include "io/exif/exif_tags.h"
#include "io/exif/metadata_drop.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace korvo {

using namespace tiff;

namespace {

constexpr uint16_t TagImageWidth = 256;
constexpr uint16_t TagImageLength = 257;
constexpr uint16_t TagStripOffsets = 273;
constexpr uint16_t TagOrientation = 274;
constexpr uint16_t TagStripByteCounts = 279;
constexpr uint16_t TagThumbnailOffset = 513;
constexpr uint16_t TagThumbnailLength = 514;
constexpr uint16_t TagMakerNoteEntry = 37500;
constexpr uint16_t TagExifPixelXDimension = 40962;
constexpr uint16_t TagExifPixelYDimension = 40963;
constexpr uint16_t TagInteropPointer = 40965;

/// Strips of a thumbnail followed at most (a thumbnail has one or a few).
constexpr size_t MaxThumbnailStrips = 64;

uint32_t BlockLoad32(const uint8_t* p, bool Little) {
    return Little
               ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
               : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint16_t BlockLoad16(const uint8_t* p, bool Little) {
    return Little ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]);
}

/// A span of block bytes, End not included.
struct TRange {
    size_t Begin = 0, End = 0;
};

/// A TIFF structure held in memory, read and patched with every position checked against its
/// size. A directory is usable only when its count and all its entries lie in the block.
class TBlock {
public:
    explicit TBlock(std::vector<uint8_t>& Bytes) : B(Bytes) {}

    /// Reads the header; false when the block is no TIFF structure.
    bool Open() {
        if (B.size() < 8) return false;
        if (B[0] == 'I' && B[1] == 'I')
            Little = true;
        else if (B[0] == 'M' && B[1] == 'M')
            Little = false;
        else
            return false;
        First = U32(4);
        size_t Count;
        return Directory(First, Count);
    }

    uint16_t U16(size_t p) const {
        return Little ? uint16_t(B[p] | B[p + 1] << 8) : uint16_t(B[p] << 8 | B[p + 1]);
    }
    uint32_t U32(size_t p) const {
        return Little ? uint32_t(B[p]) | uint32_t(B[p + 1]) << 8 | uint32_t(B[p + 2]) << 16 |
                            uint32_t(B[p + 3]) << 24
                      : uint32_t(B[p]) << 24 | uint32_t(B[p + 1]) << 16 | uint32_t(B[p + 2]) << 8 |
                            uint32_t(B[p + 3]);
    }
    void Put16(size_t p, uint16_t v) {
        B[p + (Little ? 0 : 1)] = uint8_t(v);
        B[p + (Little ? 1 : 0)] = uint8_t(v >> 8);
    }
    void Put32(size_t p, uint32_t v) {
        for (int i = 0; i < 4; ++i) B[p + size_t(Little ? i : 3 - i)] = uint8_t(v >> (8 * i));
    }

    /// The entry count of the directory at Offset, when it and its entries lie in the block.
    bool Directory(uint32_t Offset, size_t& Count) const {
        if (Offset < 8 || Offset > B.size() || B.size() - Offset < 2) return false;
        Count = U16(Offset);
        return (B.size() - Offset - 2) / 12 >= Count;
    }
    static size_t EntryAt(uint32_t Dir, size_t i) { return size_t(Dir) + 2 + 12 * i; }
    /// Position of the link after the entries; it lies in the block only when HasLink.
    static size_t LinkAt(uint32_t Dir, size_t Count) { return EntryAt(Dir, Count); }
    bool HasLink(uint32_t Dir, size_t Count) const {
        return B.size() >= 4 && LinkAt(Dir, Count) <= B.size() - 4;
    }

    /// Position of the first entry with Tag in the directory, or 0 (never an entry position).
    size_t Find(uint32_t Dir, size_t Count, uint16_t Tag) const {
        for (size_t i = 0; i < Count; ++i)
            if (U16(EntryAt(Dir, i)) == Tag) return EntryAt(Dir, i);
        return 0;
    }

    /// Where the values of the entry at E lie (inline ones in its value field); false for an
    /// unknown type, a size that overflows or values outside the block.
    bool Values(size_t E, TRange& r) const {
        const size_t Unit = TiffTypeSize(U16(E + 2));
        const uint64_t Size = uint64_t(U32(E + 4)) * Unit;
        if (Unit == 0 || Size > B.size()) return false;
        if (Size <= 4) {
            r = {E + 8, E + 8 + size_t(Size)};
            return true;
        }
        const uint32_t Offset = U32(E + 8);
        if (Offset > B.size() || Size > B.size() - Offset) return false;
        r = {Offset, Offset + size_t(Size)};
        return true;
    }

    /// The directory a pointer entry (LONG or IFD) names: its offset, or 0.
    uint32_t SubDirectory(uint32_t Dir, size_t Count, uint16_t Tag) const {
        const size_t E = Find(Dir, Count, Tag);
        if (E == 0) return 0;
        const uint16_t Type = U16(E + 2);
        if ((Type != ttLong && Type != ttIfd) || U32(E + 4) == 0) return 0;
        size_t SubCount;
        const uint32_t Offset = U32(E + 8);
        return Directory(Offset, SubCount) ? Offset : 0;
    }

    /// The bytes of a directory (count, entries, link) and of its values.
    void AddDirectory(uint32_t Dir, std::vector<TRange>& Out) const {
        size_t Count;
        if (Dir == 0 || !Directory(Dir, Count)) return;
        Out.push_back({Dir, std::min(B.size(), LinkAt(Dir, Count) + 4)});
        for (size_t i = 0; i < Count; ++i) {
            TRange r;
            if (Values(EntryAt(Dir, i), r) && r.Begin >= 8 && r.End > r.Begin &&
                r.Begin != EntryAt(Dir, i) + 8)
                Out.push_back(r);
        }
    }

    /// Zeroes the bytes of the ranges of Gone that no range of Keep covers.
    void ZeroOutside(const std::vector<TRange>& Gone, std::vector<TRange> Keep) {
        std::sort(Keep.begin(), Keep.end(),
                  [](const TRange& a, const TRange& b) { return a.Begin < b.Begin; });
        std::vector<TRange> Merged;
        for (const TRange& k : Keep) {
            if (!Merged.empty() && k.Begin <= Merged.back().End)
                Merged.back().End = std::max(Merged.back().End, k.End);
            else
                Merged.push_back(k);
        }
        for (const TRange& r : Gone) {
            const size_t End = std::min(r.End, B.size());
            size_t p = r.Begin;
            auto k = std::lower_bound(Merged.begin(), Merged.end(), p,
                                      [](const TRange& m, size_t At) { return m.End <= At; });
            while (p < End) {
                if (k != Merged.end() && k->Begin <= p) {
                    p = k->End;
                    ++k;
                    continue;
                }
                const size_t Stop = k != Merged.end() ? std::min(End, k->Begin) : End;
                std::memset(B.data() + p, 0, Stop - p);
                p = Stop;
            }
        }
    }

    /// The main directory and the EXIF, GPS and interoperability directories it reaches.
    struct TDirectories {
        uint32_t Main = 0, Exif = 0, Gps = 0, Interop = 0, Second = 0;
    };
    TDirectories Walk() const {
        TDirectories d;
        size_t Count;
        if (!Directory(First, Count)) return d;
        d.Main = First;
        d.Exif = SubDirectory(First, Count, TagExifIfd);
        d.Gps = SubDirectory(First, Count, TagGpsIfd);
        size_t ExifCount;
        if (d.Exif && Directory(d.Exif, ExifCount))
            d.Interop = SubDirectory(d.Exif, ExifCount, TagInteropPointer);
        if (HasLink(First, Count)) {
            const uint32_t Next = U32(LinkAt(First, Count));
            size_t NextCount;
            if (Next != 0 && Directory(Next, NextCount)) d.Second = Next;
        }
        // A directory met twice (a loop in a damaged block) counts once, as the first one.
        const uint32_t Known[] = {d.Main, d.Exif, d.Gps, d.Interop};
        auto Seen = [&](uint32_t Offset, size_t Before) {
            return std::find(Known, Known + Before, Offset) != Known + Before;
        };
        if (Seen(d.Exif, 1)) d.Exif = 0;
        if (Seen(d.Gps, 2)) d.Gps = 0;
        if (Seen(d.Interop, 3)) d.Interop = 0;
        if (Seen(d.Second, 4)) d.Second = 0;
        return d;
    }

    /// Sets a dimension entry (SHORT or LONG, one value) to Value; a SHORT too small for it
    /// (or any, with Long) becomes a LONG in the same place.
    void SetDimension(size_t E, uint32_t Value, bool Long) {
        if (E == 0 || U32(E + 4) != 1) return;
        const uint16_t Type = U16(E + 2);
        if (Type == ttShort && Value <= 0xFFFF && !Long) {
            if (U16(E + 8) != Value) Put16(E + 8, uint16_t(Value));
        } else if (Type == ttShort || Type == ttLong) {
            if (Type == ttLong && U32(E + 8) == Value) return;
            Put16(E + 2, ttLong);
            Put32(E + 8, Value);
        }
    }

    std::vector<uint8_t>& B;
    bool Little = true;
    uint32_t First = 0;
};

/// Everything of the block but the directory Except and what it points to.
std::vector<TRange> KeptRanges(const TBlock& Block, const TBlock::TDirectories& d,
                               uint32_t Except) {
    std::vector<TRange> Keep{{0, 8}};
    for (const uint32_t Dir : {d.Main, d.Exif, d.Gps, d.Interop, d.Second})
        if (Dir != Except) Block.AddDirectory(Dir, Keep);
    return Keep;
}

void DropThumbnail(TBlock& Block) {
    const TBlock::TDirectories d = Block.Walk();
    size_t Count = 0;
    if (!Block.Directory(Block.First, Count) || !Block.HasLink(Block.First, Count)) return;
    const size_t Link = TBlock::LinkAt(Block.First, Count);
    if (Block.U32(Link) == 0) return;
    Block.Put32(Link, 0);
    if (d.Second == 0) return;

    // The second directory, its values and the thumbnail it points at.
    std::vector<TRange> Gone;
    Block.AddDirectory(d.Second, Gone);
    size_t SecondCount = 0;
    Block.Directory(d.Second, SecondCount);
    const size_t Size = Block.B.size();
    auto Span = [&](uint32_t Offset, uint32_t Length) {
        if (Offset >= 8 && Offset < Size && Length > 0) {
            const size_t End = Offset + std::min<size_t>(Length, Size - Offset);
            Gone.push_back({Offset, End});
        }
    };
    const size_t JpegOffset = Block.Find(d.Second, SecondCount, TagThumbnailOffset);
    const size_t JpegLength = Block.Find(d.Second, SecondCount, TagThumbnailLength);
    if (JpegOffset && JpegLength && Block.U32(JpegOffset + 4) == 1 &&
        Block.U32(JpegLength + 4) == 1)
        Span(Block.U16(JpegOffset + 2) == ttShort ? Block.U16(JpegOffset + 8)
                                                  : Block.U32(JpegOffset + 8),
             Block.U16(JpegLength + 2) == ttShort ? Block.U16(JpegLength + 8)
                                                  : Block.U32(JpegLength + 8));
    // An uncompressed thumbnail: its strips.
    const size_t Offsets = Block.Find(d.Second, SecondCount, TagStripOffsets);
    const size_t Counts = Block.Find(d.Second, SecondCount, TagStripByteCounts);
    TRange o, c;
    if (Offsets && Counts && Block.Values(Offsets, o) && Block.Values(Counts, c) &&
        Block.U16(Offsets + 2) == ttLong && Block.U16(Counts + 2) == ttLong) {
        const size_t Strips =
            std::min({(o.End - o.Begin) / 4, (c.End - c.Begin) / 4, MaxThumbnailStrips});
        for (size_t i = 0; i < Strips; ++i)
            Span(Block.U32(o.Begin + 4 * i), Block.U32(c.Begin + 4 * i));
    }

    const std::vector<TRange> Keep = KeptRanges(Block, d, d.Second);
    Block.ZeroOutside(Gone, Keep);

    // Cut the block where the thumbnail's bytes make up its whole end (a few bytes of padding
    // between them allowed) and nothing kept lies beyond.
    std::sort(Gone.begin(), Gone.end(),
              [](const TRange& a, const TRange& b) { return a.Begin < b.Begin; });
    size_t KeptEnd = 0;
    for (const TRange& k : Keep) KeptEnd = std::max(KeptEnd, k.End);
    size_t Cut = Size;
    size_t Reach = Size;
    for (auto r = Gone.rbegin(); r != Gone.rend(); ++r) {
        if (r->End + 3 < Reach) break; // a gap: something else lies between
        Cut = std::min(Cut, r->Begin);
        Reach = std::min(Reach, r->Begin);
    }
    if (Cut < Size && Cut >= KeptEnd &&
        std::all_of(Block.B.begin() + std::ptrdiff_t(Cut), Block.B.end(),
                    [](uint8_t b) { return b == 0; }))
        Block.B.resize(Cut);
}

} // namespace

bool IsExifTiffBlock(const uint8_t* Data, size_t Size) {
    if (!Data || Size < 8 || Size > MaxCarriedExifBytes) return false;
    bool Little;
    if (Data[0] == 'I' && Data[1] == 'I')
        Little = true;
    else if (Data[0] == 'M' && Data[1] == 'M')
        Little = false;
    else
        return false;
    const uint32_t First = BlockLoad32(Data + 4, Little);
    if (First < 8 || First > Size || Size - First < 2) return false;
    return (Size - First - 2) / 12 >= BlockLoad16(Data + First, Little);
}

void EditExifBlock(std::vector<uint8_t>& Bytes, const TExifBlockEdits& Edits) {
    TBlock Block(Bytes);
    if (!Block.Open()) return;
    size_t Count = 0;
    Block.Directory(Block.First, Count);
    if (Edits.Orientation >= 1 && Edits.Orientation <= 8) {
        const size_t E = Block.Find(Block.First, Count, TagOrientation);
        if (E && Block.U32(E + 4) >= 1) {
            if (Block.U16(E + 2) == ttShort && Block.U16(E + 8) != Edits.Orientation)
                Block.Put16(E + 8, uint16_t(Edits.Orientation));
            else if (Block.U16(E + 2) == ttLong && Block.U32(E + 8) != uint32_t(Edits.Orientation))
                Block.Put32(E + 8, uint32_t(Edits.Orientation));
        }
    }
    if (Edits.Width > 0 && Edits.Height > 0) {
        const auto W = uint32_t(Edits.Width), H = uint32_t(Edits.Height);
        const bool Long = Edits.LongDimensions;
        Block.SetDimension(Block.Find(Block.First, Count, TagImageWidth), W, Long);
        Block.SetDimension(Block.Find(Block.First, Count, TagImageLength), H, Long);
        const TBlock::TDirectories d = Block.Walk();
        size_t ExifCount = 0;
        if (d.Exif && Block.Directory(d.Exif, ExifCount)) {
            Block.SetDimension(Block.Find(d.Exif, ExifCount, TagExifPixelXDimension), W, Long);
            Block.SetDimension(Block.Find(d.Exif, ExifCount, TagExifPixelYDimension), H, Long);
        }
    }
    if (Edits.DropThumbnail) DropThumbnail(Block);
}

void DropExifBlockGps(std::vector<uint8_t>& Bytes) {
    TBlock Block(Bytes);
    if (!Block.Open()) return;
    const TBlock::TDirectories d = Block.Walk();
    // The directory and its values go first, while the pointer still names them.
    if (d.Gps) {
        std::vector<TRange> Gone;
        Block.AddDirectory(d.Gps, Gone);
        Block.ZeroOutside(Gone, KeptRanges(Block, d, d.Gps));
    }
    // Every pointer entry leaves the main directory; those after it move up one place, the
    // link with them.
    size_t Count = 0;
    Block.Directory(Block.First, Count);
    while (const size_t E = Block.Find(Block.First, Count, TagGpsIfd)) {
        const size_t End = Block.HasLink(Block.First, Count)
                               ? TBlock::LinkAt(Block.First, Count) + 4
                               : TBlock::LinkAt(Block.First, Count);
        std::memmove(Bytes.data() + E, Bytes.data() + E + 12, End - E - 12);
        std::memset(Bytes.data() + End - 12, 0, 12);
        --Count;
        Block.Put16(Block.First, uint16_t(Count));
    }
}

std::vector<uint8_t> ExifBlockToWrite(const TIOParams& Params, int Width, int Height,
                                      int Orientation) {
    TExifBlockEdits Edits;
    Edits.Orientation = Orientation;
    if (!Params.ExifBlock.empty()) {
        std::vector<uint8_t> Block = Params.ExifBlock;
        Edits.Width = Width;
        Edits.Height = Height;
        EditExifBlock(Block, Edits);
        return Block;
    }
    std::vector<uint8_t> Block = BuildExifTiffBlock(Params, Width, Height);
    EditExifBlock(Block, Edits);
    return Block;
}

bool IsImageDataTag(uint16_t Tag) {
    switch (Tag) {
    case 254: // NewSubfileType
    case 255: // SubfileType
    case 256: // ImageWidth
    case 257: // ImageLength
    case 258: // BitsPerSample
    case 259: // Compression
    case 262: // PhotometricInterpretation
    case 263: // Threshholding
    case 266: // FillOrder
    case 273: // StripOffsets
    case 277: // SamplesPerPixel
    case 278: // RowsPerStrip
    case 279: // StripByteCounts
    case 280: // MinSampleValue
    case 281: // MaxSampleValue
    case 284: // PlanarConfiguration
    case 292: // T4Options
    case 293: // T6Options
    case 317: // Predictor
    case 320: // ColorMap
    case 322: // TileWidth
    case 323: // TileLength
    case 324: // TileOffsets
    case 325: // TileByteCounts
    case 327: // CleanFaxData
    case 330: // SubIFDs
    case 338: // ExtraSamples
    case 339: // SampleFormat
    case 340: // SMinSampleValue
    case 341: // SMaxSampleValue
    case 347: // JPEGTables
    case 530: // YCbCrSubSampling
        return true;
    default:
        return Tag >= 512 && Tag <= 521; // old-style JPEG, the thumbnail of an EXIF block
    }
}

namespace {

/// Tags the metadata block of a TIFF directory leaves out: the image data's own, blocks that
/// travel on their own (XMP, IPTC, Photoshop, ICC), and the pointers it makes anew.
bool LeftOutOfBlock(uint16_t Tag) {
    return IsImageDataTag(Tag) || Tag == 700 || Tag == 33723 || Tag == 34377 || Tag == 34675 ||
           Tag == TagExifIfd || Tag == TagGpsIfd;
}

/// Largest single value copied into a block.
constexpr size_t MaxCopiedValue = size_t(1) << 20;

/// A maker note moved from Old to New (offsets counted from the TIFF header): when it is a
/// directory (at its start or after a maker's header) whose values lie inside the note at
/// offsets counted from the TIFF header, those offsets move with it. Notes that count from
/// their own start or carry a TIFF header of their own need nothing.
void MoveMakerNote(std::vector<uint8_t>& Note, bool Little, int64_t Old, int64_t New) {
    const size_t n = Note.size();
    for (const size_t Start : {0, 6, 8, 10, 12, 14, 18, 20, 26}) {
        if (Start + 2 > n) break;
        const size_t Count = BlockLoad16(Note.data() + Start, Little);
        if (Count == 0 || Count > 512 || (n - Start - 2) / 12 < Count) continue;
        bool Plausible = true, HeaderRelative = true, Any = false;
        for (size_t i = 0; i < Count && Plausible; ++i) {
            const uint8_t* e = Note.data() + Start + 2 + 12 * i;
            const uint16_t Type = BlockLoad16(e + 2, Little);
            const size_t Unit = TiffTypeSize(Type);
            if (Unit == 0) {
                Plausible = false;
                break;
            }
            const uint64_t Size = uint64_t(BlockLoad32(e + 4, Little)) * Unit;
            if (Size <= 4) continue;
            Any = true;
            const int64_t Offset = BlockLoad32(e + 8, Little);
            if (Offset < Old || uint64_t(Offset - Old) + Size > n) HeaderRelative = false;
        }
        if (!Plausible) continue;
        if (!Any || !HeaderRelative) return;
        for (size_t i = 0; i < Count; ++i) {
            uint8_t* e = Note.data() + Start + 2 + 12 * i;
            const uint64_t Size =
                uint64_t(BlockLoad32(e + 4, Little)) * TiffTypeSize(BlockLoad16(e + 2, Little));
            if (Size <= 4) continue;
            const uint32_t Moved = uint32_t(int64_t(BlockLoad32(e + 8, Little)) + New - Old);
            for (int b = 0; b < 4; ++b) e[8 + (Little ? b : 3 - b)] = uint8_t(Moved >> (8 * b));
        }
        return;
    }
}

/// Copies the entries of Dir into Writer with their values as stored. Sub-directories named
/// in Pointers are copied first (depth-limited) and pointed at anew.
struct TCopier {
    TStream& Stream;
    TMemoryStream& Out;
    bool Little;
    bool Failed = false;

    uint32_t CopyDirectory(const TTiffDirectory& Dir, bool Main, int Depth) {
        TTiffDirectoryWriter W(Out, Little, 0);
        for (const TTiffEntry& e : Dir.Entries()) {
            if (Failed) return 0;
            if (Main && LeftOutOfBlock(e.Tag)) continue;
            if (W.Has(e.Tag)) continue; // a repeated tag: the first one counts
            if (e.Tag == TagInteropPointer && !Main) {
                const uint32_t At = Dir.SubDirectoryOffset(TagInteropPointer);
                TTiffDirectory Sub;
                if (Depth > 0 && At && At != Dir.Offset() &&
                    Sub.Load(Stream, Dir.Base(), At, Little) && !Sub.Truncated())
                    if (const uint32_t New = CopyDirectory(Sub, false, Depth - 1))
                        W.AddLong(TagInteropPointer, New);
                continue;
            }
            int64_t Position;
            size_t Size;
            bool Inline;
            if (!Dir.ValueLocation(e, Position, Size, Inline) || Size > MaxCopiedValue) continue;
            if (Inline) {
                W.AddRaw(e.Tag, e.Type, e.Count, e.ValueField, Size);
                continue;
            }
            std::vector<uint8_t> Bytes(Size);
            if (!Stream.Seek(Position) || !Stream.ReadExact(Bytes.data(), Size)) continue;
            if (e.Tag == TagMakerNoteEntry && !Main)
                MoveMakerNote(Bytes, Little, Position - Dir.Base(), int64_t(W.AlignEven()));
            W.AddRaw(e.Tag, e.Type, e.Count, Bytes.data(), Size);
            if (Out.Size() > int64_t(MaxCarriedExifBytes)) Failed = true;
        }
        if (W.EntryCount() == 0 && !Main) return 0;
        return Main ? 0 : W.WriteDirectory(0);
    }
};

} // namespace

std::vector<uint8_t> CopyExifBlock(TStream& Stream, const TTiffDirectory& Main) {
    const bool Little = Main.LittleEndian();
    const uint32_t ExifAt = Main.SubDirectoryOffset(TagExifIfd);
    const uint32_t GpsAt = Main.SubDirectoryOffset(TagGpsIfd);
    TTiffDirectory Exif, Gps;
    if (ExifAt == 0 || ExifAt == Main.Offset() || !Exif.Load(Stream, Main.Base(), ExifAt, Little) ||
        Exif.Truncated())
        return {};
    const bool HasGps = GpsAt != 0 && GpsAt != Main.Offset() && GpsAt != ExifAt &&
                        Gps.Load(Stream, Main.Base(), GpsAt, Little) && !Gps.Truncated();

    const int64_t Saved = Stream.Position();
    TMemoryStream Out;
    const uint8_t Header[8] = {Little ? uint8_t('I') : uint8_t('M'),
                               Little ? uint8_t('I') : uint8_t('M'),
                               Little ? uint8_t(42) : uint8_t(0),
                               Little ? uint8_t(0) : uint8_t(42),
                               0,
                               0,
                               0,
                               0};
    Out.WriteExact(Header, sizeof Header);
    TCopier Copier{Stream, Out, Little};
    const uint32_t NewExif = Copier.CopyDirectory(Exif, false, 1);
    const uint32_t NewGps = HasGps ? Copier.CopyDirectory(Gps, false, 0) : 0;

    TTiffDirectoryWriter W(Out, Little, 0);
    for (const TTiffEntry& e : Main.Entries()) {
        if (Copier.Failed || LeftOutOfBlock(e.Tag) || W.Has(e.Tag)) continue;
        int64_t Position;
        size_t Size;
        bool Inline;
        if (!Main.ValueLocation(e, Position, Size, Inline) || Size > MaxCopiedValue) continue;
        std::vector<uint8_t> Bytes(e.ValueField, e.ValueField + std::min<size_t>(Size, 4));
        if (!Inline) {
            Bytes.resize(Size);
            if (!Stream.Seek(Position) || !Stream.ReadExact(Bytes.data(), Size)) continue;
        }
        W.AddRaw(e.Tag, e.Type, e.Count, Bytes.data(), Size);
    }
    if (NewExif) W.AddLong(TagExifIfd, NewExif);
    if (NewGps) W.AddLong(TagGpsIfd, NewGps);
    const uint32_t MainAt = W.WriteDirectory(0);
    W.PatchLong(4, MainAt);
    Stream.Seek(Saved);
    if (Copier.Failed || W.Failed() || NewExif == 0 || Out.Size() > int64_t(MaxCarriedExifBytes))
        return {};
    return std::move(Out.Data());
}

bool TurnPictureUpright(TPicture& Picture, TIOParams& Params) {
    const int Orientation = Params.TiffOrientation;
    if (Orientation < 2 || Orientation > 8) return false;
    if (!ApplyOrientation(Picture, Orientation)) return false;
    if (Params.ExifThumbnail && !ApplyOrientation(*Params.ExifThumbnail, Orientation))
        Params.ExifThumbnail.reset();
    if (OrientationSwapsSides(Orientation)) {
        std::swap(Params.PixelWidth, Params.PixelHeight);
        std::swap(Params.ExifPixelXDimension, Params.ExifPixelYDimension);
    }
    Params.SetTiffOrientation(1);
    if (!Params.XmpPacket.empty()) Params.XmpPacket = XmpWithOrientation(Params.XmpPacket, 1);
    return true;
}

} // namespace korvo
