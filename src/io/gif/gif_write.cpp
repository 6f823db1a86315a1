// The GIF writer: one image with a global colour table, a graphic control extension, the LZW
// data, a comment extension and the trailer (GIF89a). True-colour pictures are reduced to the
// table by TQuantizer; pixels with alpha below 255 take the transparent index.
#include "image/pixel_helpers.h"
#include "image/pixel_rows.h"
#include "image/quantizer.h"
#include "io/gif/gif_format.h"
#include "io/gif/gif_internal.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

namespace korvo {

using namespace gif;

namespace {

void ReportWrite(TProgressContext& Context, int Percent) {
    if (Context.OnProgress) Context.OnProgress(Percent);
}

/// Passes writes on and remembers whether one came up short; writing goes on regardless.
class TCheckedStream : public TStream {
public:
    explicit TCheckedStream(TStream& Inner) : FInner(Inner) {}
    size_t Read(void* Buffer, size_t Count) override { return FInner.Read(Buffer, Count); }
    size_t Write(const void* Buffer, size_t Count) override {
        const size_t Done = FInner.Write(Buffer, Count);
        if (Done != Count) FShort = true;
        return Done;
    }
    bool Seek(int64_t Position) override { return FInner.Seek(Position); }
    int64_t Position() const override { return FInner.Position(); }
    int64_t Size() const override { return FInner.Size(); }
    bool Short() const { return FShort; }

private:
    TStream& FInner;
    bool FShort = false;
};

/// A picture of exactly two colours as pk1g, the darker colour 0 and the lighter 1 (on equal
/// brightness the colour met first is 0). False when the picture has another number of colours.
bool TwoColourBits(TPicture& Picture, TPicture& Bits) {
    const int W = Picture.Width(), H = Picture.Height();
    const std::vector<TRGBPixel> Colours = DistinctColours(Picture, 2);
    if (Colours.size() != 2) return false;
    const TRGBPixel Dark =
        RoundedGreyOf(Colours[1]) < RoundedGreyOf(Colours[0]) ? Colours[1] : Colours[0];
    if (!Bits.Define(W, H, pk1g)) return false;
    const auto Palette = PaletteOf(Picture);
    std::vector<TRGBPixel> Line(static_cast<size_t>(W));
    TReadOnlyRows ReadOnly(Picture);
    for (int y = 0; y < H; ++y) {
        RowToRGB(Picture.RowPointer(y), Picture.PixelKind(), Palette.data(), 0, W, Line.data());
        uint8_t* Row = Bits.RowPointer(y);
        std::fill_n(Row, (W + 7) / 8, uint8_t(0));
        for (int x = 0; x < W; ++x)
            if (!(Line[size_t(x)] == Dark)) Row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    Bits.ReleaseMappedRow();
    return true;
}

/// The first of the first Count entries nearest to Colour (sum of channel differences).
int NearestEntry(const std::vector<TRGBPixel>& Table, int Count, TRGBPixel Colour) {
    int Best = 0, BestSum = 1000;
    for (int i = 0; i < Count && i < int(Table.size()); ++i) {
        const TRGBPixel& e = Table[size_t(i)];
        const int Sum =
            std::abs(e.b - Colour.b) + std::abs(e.g - Colour.g) + std::abs(e.r - Colour.r);
        if (Sum < BestSum) {
            BestSum = Sum;
            Best = i;
        }
    }
    return Best;
}

void Put16(std::vector<uint8_t>& Out, int Value) {
    const int v = std::clamp(Value, 0, 65535);
    Out.push_back(uint8_t(v));
    Out.push_back(uint8_t(v >> 8));
}

/// Maps colours through the quantizer, remembering each colour's index: photographs repeat
/// colours, and the neural search is the costly part of a write.
class TColourCache {
public:
    explicit TColourCache(const TQuantizer& Quantizer) : FQuantizer(Quantizer) { FKeys.fill(-1); }
    int Map(TRGBPixel c) {
        const int32_t Key = (c.r << 16) | (c.g << 8) | c.b;
        const size_t Slot = (uint32_t(Key) * 2654435761u) >> (32 - SlotBits);
        if (FKeys[Slot] != Key) {
            FKeys[Slot] = Key;
            FValues[Slot] = FQuantizer.MapColor(c);
        }
        return FValues[Slot];
    }

private:
    static constexpr int SlotBits = 16;
    const TQuantizer& FQuantizer;
    std::array<int32_t, size_t(1) << SlotBits> FKeys;
    std::array<int32_t, size_t(1) << SlotBits> FValues{};
};

/// A picture of at most Colours distinct colours gets exactly those, in order of first
/// appearance, grey pictures too (the quantizer would give them a ramp of Colours steps, which
/// moves levels when Colours is below 256). False, with Table and Indexes half filled, as soon
/// as one colour more is met.
bool ExactColours(TPicture& Picture, int Colours, std::vector<TRGBPixel>& Table, int& Used,
                  std::vector<uint8_t>& Indexes) {
    const int W = Picture.Width(), H = Picture.Height();
    const auto Palette = PaletteOf(Picture);
    std::vector<TRGBPixel> Line(static_cast<size_t>(W));
    // Open addressing from a colour (24 bits) to its index; 1024 slots for at most 256 colours.
    std::array<int32_t, 1024> Keys;
    std::array<uint8_t, 1024> Values{};
    Keys.fill(-1);
    int Found = 0;
    TReadOnlyRows ReadOnly(Picture);
    for (int y = 0; y < H; ++y) {
        RowToRGB(Picture.RowPointer(y), Picture.PixelKind(), Palette.data(), 0, W, Line.data());
        uint8_t* Out = Indexes.data() + size_t(y) * size_t(W);
        for (int x = 0; x < W; ++x) {
            const TRGBPixel c = Line[size_t(x)];
            const int32_t Key = (c.r << 16) | (c.g << 8) | c.b;
            size_t Slot = (uint32_t(Key) * 2654435761u) >> 22;
            while (Keys[Slot] >= 0 && Keys[Slot] != Key) Slot = (Slot + 1) & 1023;
            if (Keys[Slot] < 0) {
                if (Found == Colours) return false;
                Keys[Slot] = Key;
                Values[Slot] = uint8_t(Found);
                Table[size_t(Found++)] = c;
            }
            Out[x] = Values[Slot];
        }
    }
    Used = Found;
    return true;
}

/// The picture the indexes are taken from: Picture itself, or Copy converted to 1 bit (two
/// colours or dithered) or to pk24RGB for the quantizer, which takes any kind but pk24RGB and
/// pk8p for grey. Empty (or not pk1g at 1 bit) when the conversion failed.
TPicture* WorkPicture(TPicture& Picture, int Bits, TPicture& Copy) {
    const TPixelKind Kind = Picture.PixelKind();
    if (Bits == 1) {
        if (Kind == pk1g) return &Picture;
        if (!TwoColourBits(Picture, Copy)) {
            Copy.CopyPixelsOnly(Picture);
            Copy.ConvertTo(pk1g);
        }
        return &Copy;
    }
    if (Kind == pk1g ||
        !(Kind == pk8p || Kind == pk24RGB || Kind == pk8g || Kind == pkGrey16 || Kind == pk32f)) {
        Copy.CopyPixelsOnly(Picture);
        Copy.ConvertTo(pk24RGB);
        return &Copy;
    }
    return &Picture;
}

/// A palette picture whose indexes pass the table is written through its colours (a pk24RGB
/// copy); others are left as they are.
TPicture* FitPaletteIndexes(TPicture* Work, int Colours, TPicture& Copy) {
    if (Work->PixelKind() != pk8p) return Work;
    const int W = Work->Width(), H = Work->Height();
    int Highest = 0;
    TReadOnlyRows ReadOnly(*Work);
    for (int y = 0; y < H; ++y) {
        const uint8_t* Row = Work->RowPointer(y);
        Highest = std::max<int>(Highest, *std::max_element(Row, Row + W));
    }
    if (Highest < Colours) return Work;
    Copy.CopyPixelsOnly(*Work);
    Copy.ConvertTo(pk24RGB);
    return &Copy;
}

/// The colour table (Used entries hold a colour) and one index a pixel: black and white for
/// pk1g, the picture's own indexes for pk8p, its exact colours when they fit, the quantizer's
/// palette otherwise. Returns the quantizer when one was used.
std::unique_ptr<TQuantizer> IndexPicture(TPicture& Work, int Colours, std::vector<TRGBPixel>& Table,
                                         int& Used, std::vector<uint8_t>& Indexes) {
    const int W = Work.Width(), H = Work.Height();
    std::unique_ptr<TQuantizer> Quantizer;
    Used = 2;
    if (Work.PixelKind() == pk1g) {
        Table[0] = MakeRGB(0, 0, 0);
        Table[1] = MakeRGB(255, 255, 255);
        TReadOnlyRows ReadOnly(Work);
        for (int y = 0; y < H; ++y) {
            const uint8_t* Row = Work.RowPointer(y);
            uint8_t* Out = Indexes.data() + size_t(y) * size_t(W);
            for (int x = 0; x < W; ++x) Out[x] = (Row[x >> 3] >> (7 - (x & 7))) & 1;
        }
    } else if (Work.PixelKind() == pk8p) {
        Quantizer = std::make_unique<TQuantizer>(Work, Colours);
        const std::vector<TRGBPixel>& Palette = Quantizer->Palette();
        Used = std::min<int>(int(Palette.size()), Colours);
        std::copy_n(Palette.begin(), Used, Table.begin());
        TReadOnlyRows ReadOnly(Work);
        for (int y = 0; y < H; ++y)
            std::copy_n(Work.RowPointer(y), W, Indexes.data() + size_t(y) * size_t(W));
    } else if (!ExactColours(Work, Colours, Table, Used, Indexes)) {
        Quantizer = std::make_unique<TQuantizer>(Work, Colours);
        const std::vector<TRGBPixel>& Palette = Quantizer->Palette();
        Used = std::min<int>(int(Palette.size()), Colours);
        std::copy_n(Palette.begin(), Used, Table.begin());
        auto Cache = std::make_unique<TColourCache>(*Quantizer);
        const auto SourcePalette = PaletteOf(Work);
        std::vector<TRGBPixel> Line(static_cast<size_t>(W));
        TReadOnlyRows ReadOnly(Work);
        for (int y = 0; y < H; ++y) {
            RowToRGB(Work.RowPointer(y), Work.PixelKind(), SourcePalette.data(), 0, W, Line.data());
            uint8_t* Out = Indexes.data() + size_t(y) * size_t(W);
            for (int x = 0; x < W; ++x) {
                const int Index = Cache->Map(Line[size_t(x)]);
                Out[x] = uint8_t(Index >= 0 && Index < Colours ? Index : 0);
            }
        }
    }
    return Quantizer;
}

/// Pixels with alpha below 255 take the transparent index.
void MarkTransparent(TPicture& Alpha, int W, int H, int TransparentIndex,
                     std::vector<uint8_t>& Indexes) {
    TReadOnlyRows ReadOnly(Alpha);
    for (int y = 0; y < H; ++y) {
        const uint8_t* Row = Alpha.RowPointer(y);
        uint8_t* Out = Indexes.data() + size_t(y) * size_t(W);
        for (int x = 0; x < W; ++x)
            if (Row[x] < 255) Out[x] = uint8_t(TransparentIndex);
    }
}

/// What the header blocks need beside FileParams.
struct THeadFacts {
    int W = 0, H = 0, Bits = 1;
    const std::vector<TRGBPixel>* Table = nullptr;
    int Used = 0;
    int BackgroundIndex = -1;  // from the quantizer; -1: the nearest table entry
    int TransparentIndex = -1; // -1: the nearest entry to GifTransparentColor
};

/// Header, logical screen, global colour table, graphic control extension and image
/// descriptor.
std::vector<uint8_t> HeadBlocks(const TIOParams& FileParams, const THeadFacts& f) {
    std::vector<uint8_t> Head;
    // The extensions below are GIF89a: an older or unknown version is written as 89a.
    std::string Version = FileParams.GifVersion.substr(0, 6);
    if (Version.size() < 6 || Version.compare(0, 3, "GIF") != 0 || Version == "GIF87a")
        Version = "GIF89a";
    Head.insert(Head.end(), Version.begin(), Version.end());
    // The logical screen holds the image where GifLeft and GifTop put it (a screen of the
    // picture's own size would leave an offset image outside it, and readers clip it away).
    const int Left = std::clamp(FileParams.GifLeft, 0, 65535 - f.W);
    const int Top = std::clamp(FileParams.GifTop, 0, 65535 - f.H);
    Put16(Head, Left + f.W);
    Put16(Head, Top + f.H);
    Head.push_back(uint8_t(0x80 | (f.Bits - 1) << 4 | (f.Bits - 1)));
    int BackgroundIndex = f.BackgroundIndex;
    if (BackgroundIndex < 0 || BackgroundIndex >= f.Used)
        BackgroundIndex = NearestEntry(*f.Table, f.Used, FileParams.GifBackground);
    Head.push_back(uint8_t(BackgroundIndex));
    Head.push_back(0); // aspect
    for (const TRGBPixel& e : *f.Table) {
        Head.push_back(e.r);
        Head.push_back(e.g);
        Head.push_back(e.b);
    }
    const int GceTransparent = f.TransparentIndex >= 0
                                   ? f.TransparentIndex
                                   : NearestEntry(*f.Table, f.Used, FileParams.GifTransparentColor);
    const uint8_t Gce[] = {
        ExtensionIntroducer,
        GraphicControlLabel,
        4,
        uint8_t((FileParams.GifDisposal & 7) << 2 | (FileParams.GifHasTransparency ? 1 : 0)),
        uint8_t(std::clamp(FileParams.GifDelay, 0, 65535)),
        uint8_t(std::clamp(FileParams.GifDelay, 0, 65535) >> 8),
        uint8_t(GceTransparent),
        0};
    Head.insert(Head.end(), std::begin(Gce), std::end(Gce));
    Head.push_back(ImageSeparator);
    Put16(Head, Left);
    Put16(Head, Top);
    Put16(Head, f.W);
    Put16(Head, f.H);
    Head.push_back(FileParams.GifInterlaced ? InterlacedFlag : 0);
    return Head;
}

/// Comments: one extension each (an empty one when there are none), in sub-blocks of at most
/// 255 bytes, so every comment reads back whole; then the trailer.
std::vector<uint8_t> TailBlocks(const TIOParams& FileParams) {
    std::vector<uint8_t> Tail;
    for (size_t i = 0; i < std::max<size_t>(FileParams.GifComments.size(), 1); ++i) {
        if (i > 0) Tail.push_back(0);
        Tail.push_back(ExtensionIntroducer);
        Tail.push_back(CommentLabel);
        if (i >= FileParams.GifComments.size()) continue;
        const std::string& Comment = FileParams.GifComments[i];
        for (size_t At = 0; At < Comment.size(); At += 255) {
            const size_t Length = std::min<size_t>(255, Comment.size() - At);
            Tail.push_back(uint8_t(Length));
            Tail.insert(Tail.end(), Comment.begin() + ptrdiff_t(At),
                        Comment.begin() + ptrdiff_t(At + Length));
        }
    }
    Tail.push_back(0);
    Tail.push_back(Trailer);
    return Tail;
}

} // namespace

void WriteGif(TStream& Stream, TPicture& Picture, TIOParams& FileParams,
              TProgressContext& Context) {
    ReportWrite(Context, 0);
    if (Context.Stopped()) return;
    if (Picture.IsEmpty()) return Fail(Context, "no picture to write");
    const int W = Picture.Width(), H = Picture.Height();
    if (W > 65535 || H > 65535) return Fail(Context, "picture too large for GIF");

    // The header's table-size field holds 1 to 8 bits. A 1-bit picture with transparency
    // needs a third entry for the transparent index, so it is written with 2 bits.
    const bool HasAlpha = Picture.HasAlphaPlane();
    int Bits = std::clamp(FileParams.SampleBits, 1, 8);
    if (Bits == 1 && HasAlpha) Bits = 2;

    TPicture Copy;
    TPicture* Work = WorkPicture(Picture, Bits, Copy);
    if (Work->IsEmpty() || (Bits == 1 && Work->PixelKind() != pk1g))
        return Fail(Context, "cannot convert the picture for GIF");
    const int Colours = (1 << Bits) - (HasAlpha ? 1 : 0);
    Work = FitPaletteIndexes(Work, Colours, Copy);
    if (HasAlpha) FileParams.GifHasTransparency = 1;
    const int TransparentIndex = Colours;

    // The index buffer and the colour table.
    std::vector<uint8_t> Indexes(static_cast<size_t>(W) * size_t(H));
    std::vector<TRGBPixel> Table(static_cast<size_t>(1) << Bits);
    int Used = 2; // entries that hold a colour
    const std::unique_ptr<TQuantizer> Quantizer =
        IndexPicture(*Work, Colours, Table, Used, Indexes);
    if (HasAlpha) MarkTransparent(*Picture.AlphaPlane(), W, H, TransparentIndex, Indexes);
    ReportWrite(Context, 30);
    if (Context.Stopped()) return;

    TCheckedStream Out(Stream);
    THeadFacts Facts;
    Facts.W = W;
    Facts.H = H;
    Facts.Bits = Bits;
    Facts.Table = &Table;
    Facts.Used = Used;
    if (Quantizer && Work->PixelKind() == pk24RGB)
        Facts.BackgroundIndex = Quantizer->MapColor(FileParams.GifBackground);
    Facts.TransparentIndex = HasAlpha ? TransparentIndex : -1;
    const std::vector<uint8_t> Head = HeadBlocks(FileParams, Facts);
    Out.Write(Head.data(), Head.size());
    ReportWrite(Context, 70);
    if (Context.Stopped()) return;

    const TGifCompressProc Compressor =
        FileParams.GifCompressor ? FileParams.GifCompressor : &GifLzwCompress;
    Compressor(Out, H, W, FileParams.GifInterlaced != 0, Indexes.data(), Bits);

    const std::vector<uint8_t> Tail = TailBlocks(FileParams);
    Out.Write(Tail.data(), Tail.size());
    if (Out.Short()) return Fail(Context, "cannot write the GIF file (disk full?)");
    ReportWrite(Context, 100);
}

} // namespace korvo
