// The BMP writer: 1, 4, 8, 24 or 32 bits per pixel under an OS/2 1.x, Windows 3.x or OS/2 2.x
// header, 4- and 8-bit rows optionally RLE4/RLE8 coded. The depth follows the last file read
// (SampleBits, ChannelCount), not the picture's pixel kind.
#include "image/pixel_helpers.h"
#include "image/pixel_rows.h"
#include "io/bmp/bmp_format.h"
#include "io/bmp/bmp_internal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace korvo {

using namespace bmp;

namespace {

/// Checked writes: a short write sets StopFlag; nothing more is written after a stop.
class TWriter {
public:
    TWriter(TStream& Stream, TProgressContext& Context) : FStream(Stream), FContext(Context) {}
    bool Put(const void* Data, size_t Count) {
        if (FContext.Stopped()) return false;
        if (Count == 0) return true;
        if (FStream.Write(Data, Count) != Count) {
            Fail(FContext, "cannot write the BMP file (disk full?)");
            return false;
        }
        return true;
    }
    bool Put(const std::vector<uint8_t>& Data) { return Put(Data.data(), Data.size()); }

private:
    TStream& FStream;
    TProgressContext& FContext;
};

/// A palette picture for 4- or 8-bit output and the map from its indexes to the written ones.
/// The colour reduction is the image library's (ConvertTo pk8p); when it leaves more indexes
/// in use than the depth holds, the most used ones are kept and the rest go to the nearest kept.
struct TIndexed {
    TPicture Copy;
    TPicture* Source = nullptr;
    std::array<uint8_t, 256> Map{};
    std::vector<TRGBPixel> Palette; // 2^bits entries
};

void MakeIndexed(TPicture& Picture, int Bits, TIndexed& Out) {
    const int Colours = 1 << Bits;
    Out.Source = &Picture;
    if (Picture.PixelKind() != pk8p) {
        Out.Copy.CopyFrom(Picture);
        Out.Copy.QuantizeColors = Colours;
        Out.Copy.ConvertTo(pk8p);
        Out.Source = &Out.Copy;
    }
    TPicture& Src = *Out.Source;
    const auto SrcPalette = PaletteOf(Src);
    std::array<int64_t, 256> Uses{};
    for (int y = 0; y < Src.Height(); ++y) {
        const uint8_t* Row = Src.RowPointer(y);
        for (int x = 0; x < Src.Width(); ++x) ++Uses[Row[x]];
    }
    Src.ReleaseMappedRow();

    int MaxUsed = 0;
    for (int i = 0; i < 256; ++i)
        if (Uses[size_t(i)]) MaxUsed = i;
    Out.Palette.assign(size_t(Colours), TRGBPixel{});
    if (MaxUsed < Colours) {
        // Fits as it is: keep the indexes.
        for (int i = 0; i < Colours; ++i) {
            Out.Palette[size_t(i)] = SrcPalette[size_t(i)];
            Out.Map[size_t(i)] = uint8_t(i);
        }
        return;
    }
    std::vector<int> Order;
    for (int i = 0; i < 256; ++i)
        if (Uses[size_t(i)]) Order.push_back(i);
    std::stable_sort(Order.begin(), Order.end(),
                     [&](int a, int b) { return Uses[size_t(a)] > Uses[size_t(b)]; });
    const size_t Kept = std::min(Order.size(), size_t(Colours));
    for (size_t k = 0; k < Kept; ++k) {
        Out.Palette[k] = SrcPalette[size_t(Order[k])];
        Out.Map[size_t(Order[k])] = uint8_t(k);
    }
    for (size_t k = Kept; k < Order.size(); ++k) {
        const TRGBPixel c = SrcPalette[size_t(Order[k])];
        int64_t Best = -1;
        for (size_t j = 0; j < Kept; ++j) {
            const TRGBPixel q = Out.Palette[j];
            const int64_t d = int64_t(c.r - q.r) * (c.r - q.r) + int64_t(c.g - q.g) * (c.g - q.g) +
                              int64_t(c.b - q.b) * (c.b - q.b);
            if (Best < 0 || d < Best) {
                Best = d;
                Out.Map[size_t(Order[k])] = uint8_t(j);
            }
        }
    }
}

/// Appends literal indexes as the RLE coding allows (runs of 1 or 2 as encoded runs).
void FlushLiterals(const uint8_t* Lit, size_t Count, bool Four, std::vector<uint8_t>& Out) {
    while (Count > 0) {
        const size_t k = std::min<size_t>(Count, 255);
        if (k == 1) {
            Out.push_back(1);
            Out.push_back(Four ? uint8_t(Lit[0] << 4) : Lit[0]);
        } else if (k == 2 && Four) {
            Out.push_back(2);
            Out.push_back(uint8_t((Lit[0] << 4) | Lit[1]));
        } else if (k == 2) {
            Out.insert(Out.end(), {1, Lit[0], 1, Lit[1]});
        } else {
            Out.push_back(0);
            Out.push_back(uint8_t(k));
            size_t Bytes = 0;
            if (Four) {
                for (size_t i = 0; i < k; i += 2) {
                    Out.push_back(uint8_t((Lit[i] << 4) | (i + 1 < k ? Lit[i + 1] : 0)));
                    ++Bytes;
                }
            } else {
                Out.insert(Out.end(), Lit, Lit + k);
                Bytes = k;
            }
            if (Bytes & 1) Out.push_back(0); // literal runs end on a 16-bit boundary
        }
        Lit += k;
        Count -= k;
    }
}

/// One row of indexes as RLE8 (Four false) or RLE4 codes, ending with the end-of-line escape.
void EncodeRleRow(const uint8_t* Idx, int Width, bool Four, std::vector<uint8_t>& Out) {
    size_t LitStart = 0, i = 0;
    const size_t W = size_t(Width);
    while (i < W) {
        size_t Run = 1;
        while (i + Run < W && Run < 255 && Idx[i + Run] == Idx[i]) ++Run;
        if (Run >= 2) {
            FlushLiterals(Idx + LitStart, i - LitStart, Four, Out);
            Out.push_back(uint8_t(Run));
            Out.push_back(Four ? uint8_t(Idx[i] * 17) : Idx[i]);
            i += Run;
            LitStart = i;
        } else {
            ++i;
            if (i - LitStart == 255) {
                FlushLiterals(Idx + LitStart, i - LitStart, Four, Out);
                LitStart = i;
            }
        }
    }
    FlushLiterals(Idx + LitStart, W - LitStart, Four, Out);
    Out.push_back(0);
    Out.push_back(RleEndOfLine);
}

/// The rows' source and the colour map of one write.
struct TRowSource {
    TIndexed Indexed;
    TPicture Copy;
    TPicture* Src = nullptr;
    std::vector<TRGBPixel> Palette;
    TRGBPixel TwoColours[2] = {};
    bool OwnTwoColours = false; // 1-bit output mapped from two colours of the picture
};

/// 4 and 8 bits: an indexed picture; 1 bit: black and white, the picture's two colours or a
/// dithered copy; 24 and 32 bits: pk24RGB.
void PrepareSource(TPicture& Picture, int Bits, TRowSource& R) {
    R.Src = &Picture;
    if (Bits == 4 || Bits == 8) {
        MakeIndexed(Picture, Bits, R.Indexed);
        R.Src = R.Indexed.Source;
        R.Palette = R.Indexed.Palette;
    } else if (Bits == 1) {
        R.Palette = {MakeRGB(0, 0, 0), MakeRGB(255, 255, 255)};
        if (Picture.PixelKind() != pk1g) {
            std::vector<TRGBPixel> Found = DistinctColours(Picture, 2);
            if (Found.size() == 1) // one colour: pair it with black (or white when it is black)
                Found.push_back(Found[0] == MakeRGB(0, 0, 0) ? MakeRGB(255, 255, 255)
                                                             : MakeRGB(0, 0, 0));
            if (Found.size() == 2) {
                // The darker colour becomes entry 0, so black and white pictures stay 0 = black.
                const bool Swap = RoundedGreyOf(Found[1]) < RoundedGreyOf(Found[0]);
                R.TwoColours[0] = Found[Swap ? 1 : 0];
                R.TwoColours[1] = Found[Swap ? 0 : 1];
                R.Palette = {R.TwoColours[0], R.TwoColours[1]};
                R.OwnTwoColours = true;
            } else {
                R.Copy.CopyFrom(Picture);
                R.Copy.ConvertTo(pk1g);
                R.Src = &R.Copy;
            }
        }
    } else if (Picture.PixelKind() != pk24RGB) {
        R.Copy.CopyFrom(Picture);
        R.Copy.ConvertTo(pk24RGB);
        R.Src = &R.Copy;
    }
}

/// The file header and the info header (core or Windows/OS/2 2.x); sizes and offsets stay 0
/// until every row is out.
void MakeHeaders(const TIOParams& FileParams, int W, int H, int Bits, int InfoSize, bool Rle,
                 std::vector<uint8_t>& Fh, std::vector<uint8_t>& Ih) {
    Fh.assign(FileHeaderSize, 0);
    Put16(Fh.data() + FhType, TypeBM);
    Ih.assign(size_t(InfoSize), 0);
    Put32(Ih.data() + IhSize, uint32_t(InfoSize));
    if (InfoSize == CoreHeaderSize) {
        Put16(Ih.data() + ChWidth, uint32_t(W));
        Put16(Ih.data() + ChHeight, uint32_t(H));
        Put16(Ih.data() + ChPlanes, 1);
        Put16(Ih.data() + ChBitCount, uint32_t(Bits));
        return;
    }
    Put32(Ih.data() + IhWidth, uint32_t(W));
    Put32(Ih.data() + IhHeight, uint32_t(H)); // positive: rows bottom-up
    Put16(Ih.data() + IhPlanes, 1);
    Put16(Ih.data() + IhBitCount, uint32_t(Bits));
    Put32(Ih.data() + IhCompression, Rle ? (Bits == 4 ? BiRle4 : BiRle8) : BiRgb);
    Put32(Ih.data() + IhXPelsPerMeter, uint32_t(PixelsPerMetreFromDpi(FileParams.ResolutionX)));
    Put32(Ih.data() + IhYPelsPerMeter, uint32_t(PixelsPerMetreFromDpi(FileParams.ResolutionY)));
    Put32(Ih.data() + IhColorsUsed, Bits <= 8 ? 1u << Bits : 0u);
    Put32(Ih.data() + IhColorsImportant, Bits <= 8 ? 1u << Bits : Bits == 24 ? 16777216u : 1u);
}

/// Buffers of the row loop.
struct TRowBuffers {
    std::array<TRGBPixel, 256> SrcPalette{};
    std::vector<uint8_t> Row, Idx;
    std::vector<TRGBPixel> Line;
};

/// One row of the file from picture row In into B.Row (4 and 8 bits: the indexes also in
/// B.Idx, for the RLE coder); AlphaRow only at 32 bits.
void LayRow(const TRowSource& R, int Bits, int W, const uint8_t* In, const uint8_t* AlphaRow,
            TRowBuffers& B) {
    std::vector<uint8_t>& Row = B.Row;
    std::fill(Row.begin(), Row.end(), uint8_t(0));
    switch (Bits) {
    case 1:
        if (R.OwnTwoColours) {
            RowToRGB(In, R.Src->PixelKind(), B.SrcPalette.data(), 0, W, B.Line.data());
            for (int x = 0; x < W; ++x)
                if (B.Line[size_t(x)] == R.TwoColours[1])
                    Row[size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
        } else {
            std::memcpy(Row.data(), In, (size_t(W) + 7) / 8);
        }
        break;
    case 4:
    case 8:
        for (int x = 0; x < W; ++x) B.Idx[size_t(x)] = R.Indexed.Map[In[x]];
        if (Bits == 8)
            std::memcpy(Row.data(), B.Idx.data(), size_t(W));
        else
            for (int x = 0; x < W; ++x)
                Row[size_t(x >> 1)] |= (x & 1) ? B.Idx[size_t(x)] : uint8_t(B.Idx[size_t(x)] << 4);
        break;
    case 24:
        std::memcpy(Row.data(), In, size_t(W) * 3);
        break;
    case 32:
        for (int x = 0; x < W; ++x) {
            std::memcpy(&Row[size_t(4 * x)], In + 3 * x, 3);
            Row[size_t(4 * x + 3)] = 255;
        }
        if (AlphaRow)
            for (int x = 0; x < W; ++x) Row[size_t(4 * x + 3)] = AlphaRow[x];
        break;
    default:
        break;
    }
}

/// The rows, bottom first, plain or RLE coded, then the RLE end-of-bitmap escape.
void WriteRows(TWriter& Out, const TRowSource& R, TPicture* Alpha, int Bits, bool Rle,
               TProgressContext& Context) {
    const int W = R.Src->Width(), H = R.Src->Height();
    TRowBuffers B;
    B.SrcPalette = PaletteOf(*R.Src);
    B.Row.resize(size_t(FileRowLength(W, Bits)));
    B.Idx.resize(static_cast<size_t>(W));
    B.Line.resize(R.OwnTwoColours ? size_t(W) : 0);
    std::vector<uint8_t> Rle8;
    Context.SetRows(H);
    for (int y = H - 1; y >= 0; --y) {
        const uint8_t* In = R.Src->RowPointer(y);
        LayRow(R, Bits, W, In, Alpha ? Alpha->RowPointer(y) : nullptr, B);
        bool Ok;
        if (Rle) {
            Rle8.clear();
            EncodeRleRow(B.Idx.data(), W, Bits == 4, Rle8);
            Ok = Out.Put(Rle8);
        } else {
            Ok = Out.Put(B.Row);
        }
        if (!Ok || !Context.Step()) break;
    }
    R.Src->ReleaseMappedRow();
    if (Alpha) Alpha->ReleaseMappedRow();
    if (Rle) {
        const uint8_t EndOfBitmap[2] = {0, RleEndOfBitmap};
        Out.Put(EndOfBitmap, 2);
    }
}

} // namespace

void WriteBmp(TStream& Stream, TPicture& Picture, TIOParams& FileParams,
              TProgressContext& Context) {
    if (Picture.IsEmpty()) return Fail(Context, "no picture to write");
    const int W = Picture.Width(), H = Picture.Height();

    int Bits;
    if (FileParams.SampleBits == 1 || FileParams.SampleBits == 4)
        Bits = FileParams.SampleBits;
    else if (FileParams.ChannelCount == 1)
        Bits = 8;
    else if (Picture.HasAlphaPlane())
        Bits = 32;
    else
        Bits = 24;

    const bool Core = FileParams.BmpHeaderKind == 2;
    const int InfoSize = Core                            ? CoreHeaderSize
                         : FileParams.BmpHeaderKind == 3 ? Os2V2HeaderSize
                                                         : InfoHeaderSize;
    if (Core && (W > 0xFFFF || H > 0xFFFF))
        return Fail(Context, "picture too large for an OS/2 1.x bitmap header");
    const bool Rle = !Core && FileParams.BmpRunLength == 1 && (Bits == 4 || Bits == 8);

    TRowSource R;
    PrepareSource(Picture, Bits, R);
    if (R.Src->IsEmpty() || R.Src->Width() != W || R.Src->Height() != H)
        return Fail(Context, "cannot convert the picture for BMP output");
    if (!R.Palette.empty()) FileParams.Palette = R.Palette;

    // Headers and colour map; sizes and offsets are completed once every row is out.
    TWriter Out(Stream, Context);
    const int64_t Start = Stream.Position();
    std::vector<uint8_t> Fh, Ih;
    MakeHeaders(FileParams, W, H, Bits, InfoSize, Rle, Fh, Ih);
    if (!Out.Put(Fh) || !Out.Put(Ih)) return;
    if (!R.Palette.empty()) {
        std::vector<uint8_t> Map;
        for (const TRGBPixel& c : R.Palette) {
            Map.insert(Map.end(), {c.b, c.g, c.r});
            if (!Core) Map.push_back(0);
        }
        if (!Out.Put(Map)) return;
    }
    const int64_t PixelStart = Stream.Position();

    TPicture* Alpha = Bits == 32 && FileParams.BmpUseAlpha && Picture.HasAlphaPlane()
                          ? Picture.AlphaPlane()
                          : nullptr;
    WriteRows(Out, R, Alpha, Bits, Rle, Context);
    if (Context.Stopped()) return; // the headers keep their zero sizes: an incomplete file

    // Complete the headers.
    const int64_t EndPos = Stream.Position();
    Put32(Fh.data() + FhFileSize, uint32_t(EndPos - Start));
    Put32(Fh.data() + FhPixelOffset, uint32_t(PixelStart - Start));
    if (!Core) Put32(Ih.data() + IhImageSize, uint32_t(EndPos - PixelStart));
    if (!Stream.Seek(Start)) return Fail(Context, "cannot complete the BMP headers");
    if (!Out.Put(Fh) || !Out.Put(Ih)) return;
    if (!Stream.Seek(EndPos)) Fail(Context, "cannot complete the BMP headers");
}

} // namespace korvo
