// The icon and cursor reader: the directory walk, the choice of one entry, and its image as a
// DIB (BITMAPINFOHEADER, colour map, XOR rows, 1-bit AND rows, all bottom-up, rows padded to 32
// bits, the header's height counting both row sets) or as a PNG file ("Vista" icons).
#include "io/bmp/bmp_format.h"
#include "io/bmp/bmp_internal.h"
#include "io/ico/ico_internal.h"
#include "io/png/png_internal.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace korvo {

using namespace ico;

namespace {

/// Headers whose width and height are both below this are believed over the directory entry.
constexpr int32_t PlausibleHeaderSide = 2048;

struct TEntry {
    int Width = 0, Height = 0; // 1..256
    uint8_t ColorCount = 0;
    uint16_t Field1 = 0, Field2 = 0; // planes and bit count; cursors: hot spot x and y
    uint32_t Size = 0, Offset = 0;
};

/// Bit count of an entry as the directory reports it.
int EntryBitCount(const TEntry& e, bool CursorFile, TStream& Stream, int64_t Start) {
    if (!CursorFile && e.Field2 != 0) return e.Field2;
    if (int b = BitCountForColors(e.ColorCount)) return b;
    // Cursor entries store the hot spot where icons store the depth: ask the image header.
    uint8_t h[16] = {};
    if (CursorFile && Stream.Seek(Start + e.Offset) && e.Size >= 16 && Stream.ReadExact(h, 16)) {
        if (IsPngSignature(h, 16)) return 32;
        if (int b = bmp::Get16(h + bmp::IhBitCount)) return b;
    }
    return 24;
}

/// True when any 32-bit pixel of the stored colour rows has a non-zero fourth byte.
bool AnyAlphaByte(const std::vector<uint8_t>& Data, size_t PixelStart, int Width, int Height) {
    const size_t RowLength = size_t(Width) * 4;
    for (int y = 0; y < Height; ++y) {
        const size_t Row = PixelStart + size_t(y) * RowLength;
        if (Row >= Data.size()) break;
        const size_t End = std::min(Data.size(), Row + RowLength);
        for (size_t i = Row + 3; i < End; i += 4)
            if (Data[i] != 0) return true;
    }
    return false;
}

/// Turns the AND mask into the alpha plane: pixels whose bit is set get alpha 0 and the
/// background colour. Rows the file does not hold stay opaque; no bit set leaves no plane.
void ApplyAndMask(const std::vector<uint8_t>& Data, int64_t AndStart, TPicture& Picture,
                  TRGBPixel Background) {
    const int W = Picture.Width(), H = Picture.Height();
    const size_t AndRow = size_t((int64_t(W) + 31) / 32 * 4);
    if (AndStart < 0 || size_t(AndStart) >= Data.size()) return;
    const int Rows = int(std::min<size_t>(size_t(H), (Data.size() - size_t(AndStart)) / AndRow));
    auto Bit = [&](int i, int x) {
        return (Data[size_t(AndStart) + size_t(i) * AndRow + size_t(x >> 3)] >> (7 - (x & 7))) & 1;
    };
    bool Any = false;
    for (int i = 0; i < Rows && !Any; ++i)
        for (int x = 0; x < W && !Any; ++x) Any = Bit(i, x) != 0;
    if (!Any) return;

    // Palette pictures cannot take an arbitrary background colour.
    if (Picture.PixelKind() != pk1g && Picture.PixelKind() != pk24RGB) Picture.ConvertTo(pk24RGB);
    const bool OneBit = Picture.PixelKind() == pk1g;
    const bool LightBackground = int(Background.r) + Background.g + Background.b >= 3 * 128;
    TPicture& Alpha = *Picture.AlphaPlane();
    for (int i = 0; i < Rows; ++i) {
        const int y = H - 1 - i; // bottom-up
        uint8_t* A = Alpha.RowPointer(y);
        uint8_t* P = Picture.RowPointer(y);
        for (int x = 0; x < W; ++x) {
            if (!Bit(i, x)) continue;
            A[x] = 0;
            if (!OneBit) {
                std::memcpy(P + 3 * x, &Background, 3);
            } else if (LightBackground) {
                P[x >> 3] = uint8_t(P[x >> 3] | (0x80 >> (x & 7)));
            } else {
                P[x >> 3] = uint8_t(P[x >> 3] & ~(0x80 >> (x & 7)));
            }
        }
    }
    Picture.ReleaseMappedRow();
    Alpha.ReleaseMappedRow();
    Alpha.RecheckOpaque();
}

/// One entry stored as a DIB. The header's height counts the colour rows and the AND rows; the
/// DIB reader gets a copy whose header describes the colour rows alone.
void ReadDibEntry(std::vector<uint8_t>& Data, const TEntry& e, bool CursorFile, TPicture& Picture,
                  TIOParams& FileParams, TProgressContext& Context, TRGBPixel Background) {
    using namespace bmp;
    if (Data.size() < size_t(InfoHeaderSize)) return Fail(Context, "icon image header cut short");
    const uint32_t HeaderSize = Get32(Data.data() + IhSize);
    if (HeaderSize < uint32_t(InfoHeaderSize) || HeaderSize > Data.size())
        return Fail(Context, "bad icon image header size");
    const int32_t HeaderWidth = GetI32(Data.data() + IhWidth);
    const int32_t HeaderHeight = GetI32(Data.data() + IhHeight) / 2;
    const uint32_t Compression = Get32(Data.data() + IhCompression);
    if (HeaderWidth <= 0 || HeaderHeight <= 0) return Fail(Context, "bad icon image size");
    if (Compression != BiRgb && Compression != BiBitFields)
        return Fail(Context, "compressed icon images are not supported");

    int Bits = Get16(Data.data() + IhBitCount);
    if (Bits == 0 && !CursorFile) Bits = e.Field2;
    if (Bits == 0) Bits = BitCountForColors(e.ColorCount);
    if (Bits == 0) return Fail(Context, "icon image has no bit count");

    // The header describes the stored rows; the entry's bytes are only a summary of them and
    // are used when the header's size is absurd.
    int32_t Width = HeaderWidth, Height = HeaderHeight;
    if (HeaderWidth >= PlausibleHeaderSide || HeaderHeight >= PlausibleHeaderSide)
        Width = e.Width, Height = e.Height;
    Put32(Data.data() + IhWidth, uint32_t(Width));
    Put32(Data.data() + IhHeight, uint32_t(Height));
    Put16(Data.data() + IhBitCount, uint32_t(Bits));

    TSpanStream Stream(Data.data(), Data.size());
    TDibReadOptions Options;
    Options.NoFileHeader = true;
    Options.UseAlpha = true;
    Options.HeaderOnly = true;
    ReadDib(Stream, Picture, FileParams, Context, Options);
    if (Context.Stopped()) return;
    const int64_t PixelStart = Stream.Position();
    Options.HeaderOnly = false;
    if (!Stream.Seek(0)) return Fail(Context, "cannot read the icon image");
    ReadDib(Stream, Picture, FileParams, Context, Options);
    if (Context.Stopped() || Picture.IsEmpty()) return;

    // A 32-bit image with any alpha byte set carries its own transparency; the AND mask decides
    // only for the other depths and for 32-bit images that leave the byte unused.
    if (Bits == 32 &&
        (Picture.HasAlphaPlane() || AnyAlphaByte(Data, size_t(PixelStart), Width, Height)))
        return;
    Picture.DiscardAlphaPlane();
    const int64_t AndStart = PixelStart + FileRowLength(Width, Bits) * int64_t(Height);
    ApplyAndMask(Data, AndStart, Picture, Background);
}

void ReadIconFile(TStream& Stream, TPicture& Picture, TIOParams& FileParams,
                  TProgressContext& Context, bool Cursor) {
    const int64_t Start = Stream.Position();
    const int64_t FileSize = Stream.Size() - Start;
    if (Stream.Size() < 0) return Fail(Context, "file size unknown");
    uint8_t Header[DirHeaderSize];
    if (!Stream.ReadExact(Header, sizeof Header))
        return Fail(Context, "file ends inside the icon header");

    if (!Cursor && bmp::Get16(Header) == bmp::TypeBM) {
        // A bitmap saved under an icon name.
        if (!Stream.Seek(Start)) return Fail(Context, "cannot read the file");
        TDibReadOptions Options;
        Options.SizeLimit = FileSize;
        Options.UseAlpha = true;
        return ReadDib(Stream, Picture, FileParams, Context, Options);
    }
    const uint16_t Type = bmp::Get16(Header + 2);
    const uint32_t Count = bmp::Get16(Header + 4);
    if (bmp::Get16(Header) != 0 || (Type != TypeIcon && Type != TypeCursor))
        return Fail(Context, Cursor ? "not a cursor file" : "not an icon file");
    if (Count == 0) return Fail(Context, "no images in the file");
    const int64_t DirectoryEnd = DirHeaderSize + int64_t(Count) * DirEntrySize;
    if (DirectoryEnd > FileSize)
        return Fail(Context, "more directory entries than the file can hold");
    const bool CursorFile = Type == TypeCursor;

    std::vector<uint8_t> Directory(size_t(Count) * DirEntrySize);
    if (!Stream.ReadExact(Directory.data(), Directory.size()))
        return Fail(Context, "file ends inside the icon directory");
    // Entries whose data lies outside the file (or inside the directory) are skipped; the
    // frame index counts the others.
    std::vector<TEntry> Entries;
    for (uint32_t i = 0; i < Count; ++i) {
        const uint8_t* d = Directory.data() + size_t(i) * DirEntrySize;
        TEntry e;
        e.Width = d[DeWidth] ? d[DeWidth] : 256;
        e.Height = d[DeHeight] ? d[DeHeight] : 256;
        e.ColorCount = d[DeColorCount];
        e.Field1 = bmp::Get16(d + DePlanes);
        e.Field2 = bmp::Get16(d + DeBitCount);
        e.Size = bmp::Get32(d + DeSize);
        e.Offset = bmp::Get32(d + DeOffset);
        if (e.Size == 0 || e.Offset < DirectoryEnd || int64_t(e.Offset) + e.Size > FileSize)
            continue;
        Entries.push_back(e);
    }
    for (auto& Size : FileParams.IcoSizes) Size[0] = Size[1] = 0;
    for (auto& Bits : FileParams.IcoBitCounts) Bits = 0;
    for (size_t i = 0; i < Entries.size() && i < size_t(MaxRecordedEntries); ++i) {
        FileParams.IcoSizes[i][0] = Entries[i].Width;
        FileParams.IcoSizes[i][1] = Entries[i].Height;
        FileParams.IcoBitCounts[i] = EntryBitCount(Entries[i], CursorFile, Stream, Start);
    }
    FileParams.FrameCount = int32_t(Entries.size());
    if (Entries.empty()) return Fail(Context, "no image of the directory lies inside the file");

    const int32_t Index = Cursor ? FileParams.CurFrameIndex : FileParams.IcoFrameIndex;
    if (Index < 0 || size_t(Index) >= Entries.size())
        return Fail(Context, "no image " + std::to_string(Index) + ": the file holds " +
                                 std::to_string(Entries.size()) + " images");
    const TEntry& e = Entries[size_t(Index)];
    if (CursorFile) {
        FileParams.CurHotSpotX = e.Field1;
        FileParams.CurHotSpotY = e.Field2;
    }

    // Some writers store a wrong data size (the 40-byte header alone, say): the image may use
    // every byte up to the end of the file, and its own header says how many it needs.
    std::vector<uint8_t> Data(static_cast<size_t>(FileSize - e.Offset));
    if (!Stream.Seek(Start + e.Offset) || !Stream.ReadExact(Data.data(), Data.size()))
        return Fail(Context, "cannot read the icon image");
    if (IsPngSignature(Data.data(), Data.size()))
        ReadPngFromMemory(Data.data(), Data.size(), Picture, FileParams, Context);
    else
        ReadDibEntry(Data, e, CursorFile, Picture, FileParams, Context,
                     Cursor ? FileParams.CurBackground : FileParams.IcoBackground);
    if (Context.Stopped()) return;
    if (FileParams.ResolutionX < 1) FileParams.SetResolutionX(DefaultResolution);
    if (FileParams.ResolutionY < 1) FileParams.SetResolutionY(DefaultResolution);
}

} // namespace

int BitCountForColors(uint32_t Colors) {
    if (Colors == 0) return 0;
    int High = 0;
    while ((Colors >> (High + 1)) != 0) ++High;
    return (Colors & (Colors - 1)) == 0 ? High : High + 1;
}

void ReadIco(TStream& Stream, TPicture& Picture, TIOParams& FileParams, TProgressContext& Context) {
    ReadIconFile(Stream, Picture, FileParams, Context, false);
}

void ReadCur(TStream& Stream, TPicture& Picture, TIOParams& FileParams, TProgressContext& Context) {
    ReadIconFile(Stream, Picture, FileParams, Context, true);
}

} // namespace korvo
