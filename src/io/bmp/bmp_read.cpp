// The BMP reader: OS/2 1.x and 2.x, Windows 3.x, V4 and V5 headers; 1, 4, 8, 16, 24 and 32 bits
// per pixel; bit fields; RLE4 and RLE8. Every size from the file is checked before it is used.
#include "io/bmp/bmp_format.h"
#include "io/bmp/bmp_internal.h"
#include "io/picture_size.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace korvo {

using namespace bmp;

namespace {

/// Pictures up to this many bytes are defined whatever the file holds: a truncated file of
/// ordinary size still loads in part. Beyond it the stream must hold data in proportion.
constexpr int64_t FreePictureBytes = int64_t(64) << 20;
/// Most picture bytes one byte of uncompressed data may yield (1-bit rows widened to indexes,
/// 4-bit rows widened to colours, with room for a file cut short).
constexpr int64_t MaxRawExpansion = 64;
/// The same for run-length data: one 2-byte run paints up to 255 pixels of 3 bytes.
constexpr int64_t MaxRleExpansion = 512;

/// One channel of a bit-field pixel: where its bits sit and how many there are.
struct TChannel {
    uint32_t Mask = 0;
    int Shift = 0;
    int Width = 0; // consecutive set bits from the lowest set bit
};

TChannel MakeChannel(uint32_t Mask) {
    TChannel c;
    c.Mask = Mask;
    if (Mask == 0) return c;
    while (!((Mask >> c.Shift) & 1u)) ++c.Shift;
    while (c.Shift + c.Width < 32 && ((Mask >> (c.Shift + c.Width)) & 1u)) ++c.Width;
    return c;
}

/// The channel's value scaled to 8 bits by keeping its top bits (5 bits 31 give 248).
inline uint8_t Extract(uint32_t Pixel, const TChannel& c) {
    if (c.Width == 0) return 0;
    uint32_t v = (Pixel & c.Mask) >> c.Shift;
    if (c.Width < 32) v &= (uint32_t(1) << c.Width) - 1;
    return c.Width >= 8 ? uint8_t(v >> (c.Width - 8)) : uint8_t(v << (8 - c.Width));
}

bool IsBlack(TRGBPixel p) {
    return p.r == 0 && p.g == 0 && p.b == 0;
}
bool IsWhite(TRGBPixel p) {
    return p.r == 255 && p.g == 255 && p.b == 255;
}

/// Everything the header says, after checking.
struct THeader {
    int32_t Width = 0, Height = 0; // Height made positive
    bool TopDown = false;
    int BitCount = 0;
    uint32_t Compression = BiRgb;
    uint32_t HeaderSize = 0;
    bool Core = false;      // the OS/2 1.x header
    bool BitFields = false; // channels by the masks of the file
    uint32_t ColorsUsed = 0;
    TChannel Red, Green, Blue, Alpha;
};

/// Stores decoded values into picture rows; knows the target kind and the palette.
class TRowSink {
public:
    TRowSink(TPicture& Picture, const TRGBPixel* Palette) : FPicture(Picture), FPalette(Palette) {
        FKind = Picture.PixelKind();
    }
    uint8_t* Row(int y) {
        if (y != FRowIndex) {
            FRow = FPicture.RowPointer(y);
            FRowIndex = y;
        }
        return FRow;
    }
    /// One palette index at column x of the current row.
    void PutIndex(int x, uint8_t Index) {
        if (FKind == pk8p)
            FRow[x] = Index;
        else
            std::memcpy(FRow + 3 * x, &FPalette[Index], 3);
    }

private:
    TPicture& FPicture;
    const TRGBPixel* FPalette;
    TPixelKind FKind;
    uint8_t* FRow = nullptr;
    int FRowIndex = -1;
};

/// Uncompressed rows, file order; returns after the last row, a stop or the end of the data.
void ReadRawRows(TStream& Stream, TPicture& Picture, TProgressContext& Context, const THeader& h,
                 const TRGBPixel* Palette, bool InvertBits, bool UseAlpha, int64_t Available) {
    const int W = h.Width, H = h.Height;
    const size_t FileRow = size_t(FileRowLength(W, h.BitCount));
    const size_t DataBytes = (size_t(W) * size_t(h.BitCount) + 7) / 8;
    std::vector<uint8_t> Row(FileRow);
    std::vector<uint8_t> AlphaRow(UseAlpha ? size_t(W) : 0);
    bool AllAlphaZero = true;
    TRowSink Sink(Picture, Palette);
    const TPixelKind Kind = Picture.PixelKind();
    const bool Generic32 = h.BitCount == 32 && h.Compression == BiBitFields;

    for (int i = 0; i < H; ++i) {
        const int y = h.TopDown ? i : H - 1 - i;
        size_t Got = 0;
        if (Available > 0) {
            const size_t Want = size_t(std::min<int64_t>(int64_t(FileRow), Available));
            Got = Stream.Read(Row.data(), Want);
            Available -= int64_t(Got);
        }
        if (Got < FileRow) std::fill(Row.begin() + std::ptrdiff_t(Got), Row.end(), uint8_t(0));
        const bool Short = Got < DataBytes;
        if (Short && Got == 0) {
            Partial(Context, "file ends before the last row");
            break;
        }
        uint8_t* Out = Sink.Row(y);
        const uint8_t* In = Row.data();
        switch (h.BitCount) {
        case 1:
            if (Kind == pk1g) {
                std::memcpy(Out, In, DataBytes);
                if (InvertBits) // bytes the file did not hold stay 0
                    for (size_t k = 0; k < std::min(Got, DataBytes); ++k) Out[k] = uint8_t(~Out[k]);
                if (W % 8) Out[DataBytes - 1] &= uint8_t(0xFF00 >> (W % 8)); // bits past the edge
            } else {
                for (int x = 0; x < W; ++x) Sink.PutIndex(x, (In[x >> 3] >> (7 - (x & 7))) & 1);
            }
            break;
        case 4:
            for (int x = 0; x < W; ++x)
                Sink.PutIndex(x, (x & 1) ? (In[x >> 1] & 0x0F) : (In[x >> 1] >> 4));
            break;
        case 8:
            for (int x = 0; x < W; ++x) Sink.PutIndex(x, In[x]);
            break;
        case 16:
            for (int x = 0; x < W; ++x) {
                const uint32_t p = Get16(In + 2 * x);
                Out[3 * x] = Extract(p, h.Blue);
                Out[3 * x + 1] = Extract(p, h.Green);
                Out[3 * x + 2] = Extract(p, h.Red);
            }
            break;
        case 24:
            std::memcpy(Out, In, size_t(W) * 3);
            break;
        case 32:
            for (int x = 0; x < W; ++x) {
                const uint8_t* q = In + 4 * x;
                if (Generic32) {
                    const uint32_t p = Get32(q);
                    Out[3 * x] = Extract(p, h.Blue);
                    Out[3 * x + 1] = Extract(p, h.Green);
                    Out[3 * x + 2] = Extract(p, h.Red);
                    if (UseAlpha) AlphaRow[size_t(x)] = Extract(p, h.Alpha);
                } else {
                    std::memcpy(Out + 3 * x, q, 3);
                    if (UseAlpha) AlphaRow[size_t(x)] = q[3];
                }
            }
            break;
        default:
            break;
        }
        if (UseAlpha) {
            // Only the pixels the file really held count towards the all-zero test.
            const size_t Real = std::min<size_t>(size_t(W), Got / 4);
            bool Opaque = true;
            for (size_t x = 0; x < Real; ++x) {
                if (AlphaRow[x] != 0) AllAlphaZero = false;
                if (AlphaRow[x] != 255) Opaque = false;
            }
            for (size_t x = Real; x < size_t(W); ++x) AlphaRow[x] = 255;
            if (!Opaque || Picture.HasAlphaPlane()) {
                // Created on the first row that is not opaque: earlier rows were all 255.
                TPicture* Plane = Picture.AlphaPlane();
                std::memcpy(Plane->RowPointer(y), AlphaRow.data(), size_t(W));
            }
        }
        if (Short) {
            Partial(Context, "file ends before the last row");
            break;
        }
        if (!Context.Step()) break;
    }
    Picture.ReleaseMappedRow();
    if (UseAlpha && Picture.HasAlphaPlane()) {
        if (AllAlphaZero)
            Picture.DiscardAlphaPlane(); // the fourth byte is unused padding
        else {
            Picture.AlphaPlane()->ReleaseMappedRow();
            Picture.AlphaPlane()->RecheckOpaque();
        }
    }
}

/// RLE8 (Four false) or RLE4 data: runs, literal runs, end of line, end of bitmap and delta
/// escapes. Pixels past the right edge and rows past the last are dropped: encoders often pad
/// a row's last run (an odd RLE4 width, a literal rounded up), so a run that passes the edge is
/// not damage and the load stays ok.
void ReadRleRows(TStream& Stream, TPicture& Picture, TProgressContext& Context, const THeader& h,
                 const TRGBPixel* Palette, int64_t Available) {
    const bool Four = h.Compression == BiRle4;
    const int W = h.Width, H = h.Height;
    std::vector<uint8_t> Data(size_t(std::max<int64_t>(Available, 0)));
    const size_t Got = Data.empty() ? 0 : Stream.Read(Data.data(), Data.size());
    Data.resize(Got);

    TRowSink Sink(Picture, Palette);
    int64_t x = 0;
    int FileRow = 0;
    bool Ended = false;
    size_t p = 0;
    const size_t n = Data.size();
    auto Target = [&](int Row) { return h.TopDown ? Row : H - 1 - Row; };
    Sink.Row(Target(0));
    auto Put = [&](uint8_t Index) {
        if (x < W) Sink.PutIndex(int(x), Index);
        if (x <= W) ++x;
    };
    auto NextRows = [&](int Count) {
        for (int k = 0; k < Count; ++k) {
            ++FileRow;
            if (FileRow >= H) return false;
            if (!Context.Step()) return false;
        }
        Sink.Row(Target(FileRow));
        return true;
    };

    while (!Ended) {
        if (p + 2 > n) break;
        const uint8_t Count = Data[p], Value = Data[p + 1];
        p += 2;
        if (Count > 0) {
            for (int k = 0; k < Count; ++k)
                Put(Four ? ((k & 1) ? (Value & 0x0F) : (Value >> 4)) : Value);
            continue;
        }
        if (Value == RleEndOfLine) {
            x = 0;
            if (!NextRows(1)) Ended = true;
        } else if (Value == RleEndOfBitmap) {
            Ended = true;
        } else if (Value == RleDelta) {
            if (p + 2 > n) break;
            const int dx = Data[p], dy = Data[p + 1];
            p += 2;
            x = std::min<int64_t>(x + dx, W + 1);
            if (dy > 0 && !NextRows(dy)) Ended = true;
        } else {
            // Literal run of Value pixels, padded to a whole 16-bit word.
            const size_t Bytes = Four ? (size_t(Value) + 1) / 2 : size_t(Value);
            const size_t Have = std::min(Bytes, n - p);
            for (int k = 0; k < Value && size_t(Four ? k / 2 : k) < Have; ++k) {
                const uint8_t b = Data[p + size_t(Four ? k / 2 : k)];
                Put(Four ? ((k & 1) ? (b & 0x0F) : (b >> 4)) : b);
            }
            if (Have < Bytes) {
                p = n;
                break;
            }
            p += Bytes + (Bytes & 1);
        }
    }
    Picture.ReleaseMappedRow();
    // Data that stops on the last row with that row full is complete even without the escapes.
    const bool Complete = Ended || FileRow >= H || (FileRow == H - 1 && x >= W);
    if (!Complete && !Context.Stopped())
        Partial(Context, "RLE data ends before the end of the picture");
}

/// Fail for the steps that return whether the read goes on.
bool Refuse(TProgressContext& Context, std::string_view Reason) {
    Fail(Context, Reason);
    return false;
}

/// SampleBits and ChannelCount of a bit count; false for a bit count BMP does not have.
bool ReportDepth(int BitCount, TIOParams& FileParams) {
    switch (BitCount) {
    case 1:
        FileParams.SampleBits = 1, FileParams.ChannelCount = 1;
        return true;
    case 2:
        FileParams.SampleBits = 2, FileParams.ChannelCount = 1;
        return true;
    case 4:
        FileParams.SampleBits = 4, FileParams.ChannelCount = 1;
        return true;
    case 8:
        FileParams.SampleBits = 8, FileParams.ChannelCount = 1;
        return true;
    case 16:
        FileParams.SampleBits = 5, FileParams.ChannelCount = 3;
        return true;
    case 24:
        FileParams.SampleBits = 8, FileParams.ChannelCount = 3;
        return true;
    case 32:
        FileParams.SampleBits = 8, FileParams.ChannelCount = 4;
        return true;
    default:
        return false;
    }
}

/// The info header (OS/2 1.x core header or a Windows/OS/2 2.x header of any size) into h and
/// Hb (its first MaxInterpretedHeader bytes); the stream is left after the header. Clears the
/// palette of FileParams and fills its header kind, depth, size and resolution.
bool ReadInfoHeader(TStream& Stream, int64_t End, uint8_t* Hb, THeader& h, TIOParams& FileParams,
                    TProgressContext& Context) {
    const int64_t HeaderStart = Stream.Position();
    if (!Stream.ReadExact(Hb, 4)) return Refuse(Context, "file ends inside the bitmap header");
    h.HeaderSize = Get32(Hb + IhSize);
    FileParams.Palette.clear();
    h.Core = h.HeaderSize == CoreHeaderSize;
    // A header must hold at least width, height, planes and bit count.
    if (!h.Core && (h.HeaderSize < 16 || int64_t(h.HeaderSize) > End - HeaderStart))
        return Refuse(Context, "bad bitmap header size");
    const size_t Interpreted = std::min<size_t>(h.HeaderSize, MaxInterpretedHeader);
    if (!Stream.ReadExact(Hb + 4, Interpreted - 4))
        return Refuse(Context, "file ends inside the bitmap header");
    if (h.HeaderSize > MaxInterpretedHeader && !Stream.Seek(HeaderStart + h.HeaderSize))
        return Refuse(Context, "file ends inside the bitmap header");

    int64_t Width, Height;
    int32_t PpmX = 0, PpmY = 0;
    if (h.Core) {
        FileParams.BmpHeaderKind = 2;
        Width = Get16(Hb + ChWidth);
        Height = Get16(Hb + ChHeight);
        h.BitCount = Get16(Hb + ChBitCount);
    } else {
        FileParams.BmpHeaderKind = h.HeaderSize == Os2V2HeaderSize  ? 3
                                   : h.HeaderSize == InfoHeaderSize ? 1
                                                                    : 0;
        Width = GetI32(Hb + IhWidth);
        Height = GetI32(Hb + IhHeight);
        h.BitCount = Get16(Hb + IhBitCount);
        h.Compression = Get32(Hb + IhCompression);
        PpmX = GetI32(Hb + IhXPelsPerMeter);
        PpmY = GetI32(Hb + IhYPelsPerMeter);
        h.ColorsUsed = Get32(Hb + IhColorsUsed);
    }
    if (Height < 0) {
        h.TopDown = true;
        Height = -Height; // int64: even the most negative 32-bit height turns positive
    }
    if (!ReportDepth(h.BitCount, FileParams))
        return Refuse(Context, "unsupported bit count " + std::to_string(h.BitCount));
    if (Width < 0) return Refuse(Context, "negative bitmap width");
    if (Height > std::numeric_limits<int32_t>::max()) return Refuse(Context, "bad bitmap height");
    h.Width = int32_t(Width);
    h.Height = int32_t(Height);
    FileParams.PixelWidth = h.Width;
    FileParams.PixelHeight = h.Height;
    if (h.Core) {
        FileParams.SetResolutionX(300); // the OS/2 1.x header stores no resolution
        FileParams.SetResolutionY(300);
    } else {
        // 0 stays 0: "no resolution", which the dispatcher replaces by its default.
        FileParams.SetResolutionX(DpiFromPixelsPerMetre(PpmX));
        FileParams.SetResolutionY(DpiFromPixelsPerMetre(PpmY));
    }
    return true;
}

/// Which compressions the depth allows; an OS/2 2.x header's 3 is Huffman, not bit fields.
bool CheckCompression(THeader& h, TIOParams& FileParams, TProgressContext& Context) {
    h.BitFields = h.Compression == BiBitFields && !h.Core && h.HeaderSize != Os2V2HeaderSize &&
                  (h.BitCount == 16 || h.BitCount == 32);
    const bool Supported = (h.Compression == BiRgb && h.BitCount != 2) ||
                           (h.Compression == BiRle8 && h.BitCount == 8) ||
                           (h.Compression == BiRle4 && h.BitCount == 4) || h.BitFields;
    if (!Supported)
        return Refuse(Context, "unsupported BMP compression " + std::to_string(h.Compression) +
                                   " with " + std::to_string(h.BitCount) + " bits per pixel");
    FileParams.BmpRunLength = (h.Compression == BiRle8 || h.Compression == BiRle4) ? 1 : 0;
    return true;
}

/// The channels of 16- and 32-bit pixels. Bit-field masks: inside V2..V5 headers, else 12
/// bytes right after a 40-byte header; without bit fields 5-5-5 and 8-8-8-8.
bool ReadMasks(TStream& Stream, const uint8_t* Hb, THeader& h, TProgressContext& Context) {
    uint32_t Masks[4] = {0, 0, 0, 0};
    if (h.BitFields) {
        if (h.HeaderSize >= 52) {
            Masks[0] = Get32(Hb + IhRedMask);
            Masks[1] = Get32(Hb + IhGreenMask);
            Masks[2] = Get32(Hb + IhBlueMask);
            if (h.HeaderSize >= 56) Masks[3] = Get32(Hb + IhAlphaMask);
        } else {
            uint8_t Mb[12];
            if (!Stream.ReadExact(Mb, sizeof Mb))
                return Refuse(Context, "file ends inside the bit-field masks");
            Masks[0] = Get32(Mb), Masks[1] = Get32(Mb + 4), Masks[2] = Get32(Mb + 8);
        }
        if (h.BitCount == 32 && Masks[3] == 0 && ((Masks[0] | Masks[1] | Masks[2]) >> 24) == 0)
            Masks[3] = 0xFF000000u; // the unused top byte carries alpha, as in plain 32-bit files
    } else if (h.BitCount == 16) {
        Masks[0] = 0x7C00, Masks[1] = 0x03E0, Masks[2] = 0x001F; // 5-5-5
    } else if (h.BitCount == 32) {
        Masks[0] = 0x00FF0000u, Masks[1] = 0x0000FF00u, Masks[2] = 0x000000FFu,
        Masks[3] = 0xFF000000u;
    }
    h.Red = MakeChannel(Masks[0]);
    h.Green = MakeChannel(Masks[1]);
    h.Blue = MakeChannel(Masks[2]);
    h.Alpha = MakeChannel(Masks[3]);
    return true;
}

/// The colour map into Palette and FileParams.Palette: 3-byte entries under the core header,
/// 4-byte entries otherwise. Returns the entry count; a map cut short is Partial.
uint32_t ReadColourMap(TStream& Stream, const THeader& h, TRGBPixel* Palette, TIOParams& FileParams,
                       TProgressContext& Context) {
    uint32_t Colors = h.Core ? (h.BitCount <= 8 ? 1u << h.BitCount : 0u) : h.ColorsUsed;
    if (Colors > 256) Colors = 0;
    if (Colors == 0 && h.BitCount <= 8) Colors = 1u << h.BitCount;
    if (Colors > 0) {
        const size_t Entry = h.Core ? 3 : 4;
        std::vector<uint8_t> Map(Colors * Entry);
        if (!Stream.ReadExact(Map.data(), Map.size()))
            Partial(Context, "file ends inside the colour map");
        FileParams.Palette.resize(Colors);
        for (uint32_t i = 0; i < Colors; ++i) {
            const uint8_t* e = Map.data() + i * Entry;
            Palette[i] = TRGBPixel{e[0], e[1], e[2]};
            FileParams.Palette[i] = Palette[i];
        }
    }
    return Colors;
}

} // namespace

int32_t DpiFromPixelsPerMetre(int32_t PixelsPerMetre) {
    return int32_t(std::nearbyint(double(PixelsPerMetre) / 100.0 * 2.54));
}

int32_t PixelsPerMetreFromDpi(int32_t Dpi) {
    const double v = std::nearbyint(double(Dpi) / 2.54 * 100.0);
    return int32_t(std::clamp(v, double(std::numeric_limits<int32_t>::min()),
                              double(std::numeric_limits<int32_t>::max())));
}

void ReadDib(TStream& Stream, TPicture& Picture, TIOParams& FileParams, TProgressContext& Context,
             const TDibReadOptions& Options) {
    const int64_t Start = Stream.Position();
    int64_t End = Stream.Size();
    if (End < 0) End = std::numeric_limits<int64_t>::max(); // size unknown: reads stop the loop
    if (Options.SizeLimit > 0) End = std::min(End, Start + Options.SizeLimit);
    if (End < Start) End = Start;

    uint32_t PixelOffset = 0;
    if (!Options.NoFileHeader) {
        uint8_t Fh[FileHeaderSize];
        if (!Stream.ReadExact(Fh, sizeof Fh) || Get16(Fh + FhType) != TypeBM)
            return Fail(Context, "not a BMP file");
        PixelOffset = Get32(Fh + FhPixelOffset);
    }

    THeader h;
    uint8_t Hb[MaxInterpretedHeader] = {};
    if (!ReadInfoHeader(Stream, End, Hb, h, FileParams, Context) ||
        !CheckCompression(h, FileParams, Context) || !ReadMasks(Stream, Hb, h, Context))
        return;
    TRGBPixel Palette[256] = {}; // indexes past the map read as black
    const uint32_t Colors = ReadColourMap(Stream, h, Palette, FileParams, Context);

    if (PixelOffset != 0) {
        if (int64_t(PixelOffset) > End - Start)
            return Fail(Context, "pixel data offset past the end of the file");
        if (!Stream.Seek(Start + PixelOffset))
            return Fail(Context, "cannot seek to the pixel data");
    }
    const int64_t Available = std::max<int64_t>(0, End - Stream.Position());

    if (h.Width == 0 || h.Height == 0 || Options.HeaderOnly) return;

    // 1-bit files with a black and white map stay 1-bit; other colours need a palette picture.
    TPixelKind Kind = pk24RGB;
    bool InvertBits = false;
    if (h.BitCount == 1) {
        const bool BlackWhite = Colors >= 2 && IsBlack(Palette[0]) && IsWhite(Palette[1]);
        const bool WhiteBlack = Colors >= 2 && IsWhite(Palette[0]) && IsBlack(Palette[1]);
        Kind = BlackWhite || WhiteBlack ? pk1g : pk8p;
        InvertBits = WhiteBlack;
    } else if (h.BitCount <= 8 && FileParams.KeepNativeFormat) {
        Kind = pk8p;
    }

    TPictureSize Size;
    Size.Width = h.Width;
    Size.Height = h.Height;
    Size.BitsPerPixel = BitsPerPixelOf(Kind);
    Size.BytesAvailable = Available;
    Size.MaxExpansion = FileParams.BmpRunLength ? MaxRleExpansion : MaxRawExpansion;
    Size.FreeBytes = FreePictureBytes;
    if (!CheckPictureSize(Size, Context)) return;

    const bool Same =
        Picture.Width() == h.Width && Picture.Height() == h.Height && Picture.PixelKind() == Kind;
    if (!Picture.Define(h.Width, h.Height, Kind) || Picture.IsEmpty())
        return Fail(Context, "not enough memory for the picture");
    if (Same) {
        // Define kept the old pixels: clear them so unread pixels are 0.
        Picture.FillAll(0);
        Picture.DiscardAlphaPlane();
    }
    if (Kind == pk8p)
        for (int i = 0; i < 256; ++i) Picture.SetPaletteEntry(i, Palette[i]);

    Context.SetRows(h.Height);
    if (FileParams.BmpRunLength) {
        ReadRleRows(Stream, Picture, Context, h, Palette, Available);
    } else {
        const bool UseAlpha = Options.UseAlpha && h.BitCount == 32 && h.Alpha.Width > 0;
        ReadRawRows(Stream, Picture, Context, h, Palette, InvertBits, UseAlpha, Available);
    }
}

void ReadBmp(TStream& Stream, TPicture& Picture, TIOParams& FileParams, TProgressContext& Context) {
    TDibReadOptions Options;
    Options.UseAlpha = FileParams.BmpUseAlpha != 0;
    ReadDib(Stream, Picture, FileParams, Context, Options);
}

} // namespace korvo
