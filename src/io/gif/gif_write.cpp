// The GIF writer: one image with a global colour table, a graphic control extension, the LZW
// data, a comment extension and the trailer (GIF89a). True-colour pictures are reduced to the
// table by TQuantizer; pixels with alpha below 255 take the transparent index. And the writer
// of animations, which codes frames as they come.
#include "image/pixel_helpers.h"
#include "image/pixel_rows.h"
#include "image/quantizer.h"
#include "io/gif/gif_format.h"
#include "io/gif/gif_internal.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <new>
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

/// Comments: one extension each (an empty one when there are none and EmptyComment is set),
/// in sub-blocks of at most 255 bytes, so every comment reads back whole; then the trailer.
std::vector<uint8_t> TailBlocks(const TIOParams& FileParams, bool EmptyComment = true) {
    std::vector<uint8_t> Tail;
    const size_t Extensions = std::max<size_t>(FileParams.GifComments.size(), EmptyComment ? 1 : 0);
    for (size_t i = 0; i < Extensions; ++i) {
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
    if (Extensions > 0) Tail.push_back(0);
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

// ---------------------------------------------------------------------------------------------
// Animations: frames written as they come. Each frame is written as the rectangle that differs
// from what a viewer shows before it, with a colour table of its own where its colours are
// not all in the global one (the first frame's). A frame is held until the next one arrives:
// where the next one is transparent over pixels this one shows, this one's rectangle is
// disposed to the background (transparent) after it is shown, since a GIF frame can only draw
// over what is there.

namespace {

/// A pixel as the animation writer compares them: 0 where it is transparent (alpha below 128:
/// a GIF pixel is either shown or not), else 0xFF000000 | red << 16 | green << 8 | blue.
using TPacked = uint32_t;

/// A rectangle in canvas pixels, right and bottom exclusive.
struct TBox {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    void Add(const TBox& b) {
        if (b.IsEmpty()) return;
        if (IsEmpty()) {
            *this = b;
            return;
        }
        Left = std::min(Left, b.Left), Top = std::min(Top, b.Top);
        Right = std::max(Right, b.Right), Bottom = std::max(Bottom, b.Bottom);
    }
};

/// The colours of one rectangle, each with its index, up to 256.
class TColourIndex {
public:
    void Clear() {
        FKeys.fill(0);
        FCount = 0;
    }
    /// The index of an opaque colour, added when it is new; -1 when it would be one too many.
    int Add(TPacked Colour, int Limit) {
        size_t Slot = SlotOf(Colour);
        while (FKeys[Slot] != 0 && FKeys[Slot] != Colour) Slot = (Slot + 1) & (Slots - 1);
        if (FKeys[Slot] == Colour) return FValues[Slot];
        if (FCount == Limit) return -1;
        FKeys[Slot] = Colour;
        FValues[Slot] = uint8_t(FCount);
        FColours[size_t(FCount)] = Colour;
        return FCount++;
    }
    /// The index of a colour; -1 when it is not there.
    int Find(TPacked Colour) const {
        for (size_t Slot = SlotOf(Colour); FKeys[Slot] != 0; Slot = (Slot + 1) & (Slots - 1))
            if (FKeys[Slot] == Colour) return FValues[Slot];
        return -1;
    }
    int Count() const { return FCount; }
    TPacked Colour(int Index) const { return FColours[size_t(Index)]; }

private:
    static constexpr size_t Slots = 1024; // four times the colours: probes stay short
    static size_t SlotOf(TPacked c) { return ((c & 0xFFFFFF) * 2654435761u) >> 22; }
    std::array<TPacked, Slots> FKeys{}; // 0: a free slot (no opaque colour packs to 0)
    std::array<uint8_t, Slots> FValues{};
    std::array<TPacked, 256> FColours{};
    int FCount = 0;
};

TRGBPixel Unpacked(TPacked c) {
    return MakeRGB(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
}

/// Bits of a colour table with Entries entries (1..8).
int TableBitsFor(int Entries) {
    int Bits = 1;
    while ((1 << Bits) < Entries) ++Bits;
    return Bits;
}

/// The colour table of one frame: its colours and, where it has transparent pixels or is the
/// global table, the transparent entry after them.
struct TFrameTable {
    std::vector<TRGBPixel> Colours;
    int Transparent = -1;
    int Bits() const {
        return TableBitsFor(std::max<int>(int(Colours.size()) + (Transparent >= 0 ? 1 : 0), 2));
    }
    void PutInto(std::vector<uint8_t>& Out) const {
        for (int i = 0; i < 1 << Bits(); ++i) {
            const TRGBPixel c = i < int(Colours.size()) ? Colours[size_t(i)] : TRGBPixel{};
            Out.insert(Out.end(), {c.r, c.g, c.b});
        }
    }
};

class TGifFrameWriter : public TFrameWriter {
public:
    TGifFrameWriter(TStream& Stream, const TAnimationInfo& Info, TIOParams& FileParams)
        : FOut(Stream), FParams(FileParams), FW(Info.Width), FH(Info.Height), FPlays(Info.Plays),
          FBase(size_t(FW) * size_t(FH), 0) {}
    void Add(TPicture& Frame, int Duration, TProgressContext& Context) override;
    void Finish(TProgressContext& Context) override;

private:
    void Pack(TPicture& Frame, std::vector<TPacked>& Out);
    TBox Changed() const;
    TBox Cleared(const std::vector<TPacked>& Next) const;
    bool IndexExactly(const TBox& Box, TFrameTable& Table);
    void IndexQuantized(const TBox& Box, TFrameTable& Table);
    bool MapToGlobal(const TFrameTable& Table);
    void Emit(const std::vector<TPacked>* Next);
    void WriteHead();

    TCheckedStream FOut;
    TIOParams& FParams;
    const int FW, FH, FPlays;
    /// What a viewer shows before the pending frame, in the colours given to the writer.
    std::vector<TPacked> FBase;
    /// The frame held until the next one comes, and the next one as it comes.
    std::vector<TPacked> FPending, FIncoming;
    int FPendingDelay = 0; // hundredths of a second
    bool FHasPending = false;
    int FWritten = 0;
    TFrameTable FGlobal;
    TColourIndex FGlobalIndex;
    TColourIndex FColours;
    std::vector<uint8_t> FIndexes; // the rectangle's, row by row
    bool FTransparent = false;     // the rectangle has transparent pixels
};

void TGifFrameWriter::Pack(TPicture& Frame, std::vector<TPacked>& Out) {
    TPicture Converted;
    TPicture* Source = &Frame;
    if (Frame.PixelKind() != pk24RGB) {
        Converted.CopyPixelsOnly(Frame);
        Converted.ConvertTo(pk24RGB);
        Source = &Converted;
    }
    TPicture* Alpha = Frame.HasAlphaPlane() && !Frame.AlphaPlane()->AlphaAllOpaque()
                          ? Frame.AlphaPlane()
                          : nullptr;
    Out.resize(FBase.size());
    for (int y = 0; y < FH; ++y) {
        const uint8_t* p = Source->RowPointer(y);
        const uint8_t* a = Alpha ? Alpha->RowPointer(y) : nullptr;
        TPacked* o = Out.data() + size_t(y) * size_t(FW);
        for (int x = 0; x < FW; ++x, p += 3)
            o[x] =
                a && a[x] < 128 ? 0 : 0xFF000000u | TPacked(p[2]) << 16 | TPacked(p[1]) << 8 | p[0];
    }
    Source->ReleaseMappedRow();
    if (Alpha) Alpha->ReleaseMappedRow();
}

// The pixels of the pending frame that differ from what is shown before it.
TBox TGifFrameWriter::Changed() const {
    TBox Box;
    for (int y = 0; y < FH; ++y) {
        const TPacked* a = FPending.data() + size_t(y) * size_t(FW);
        const TPacked* b = FBase.data() + size_t(y) * size_t(FW);
        if (std::equal(a, a + FW, b)) continue;
        int x0 = 0, x1 = FW;
        while (a[x0] == b[x0]) ++x0;
        while (a[x1 - 1] == b[x1 - 1]) --x1;
        Box.Add({x0, y, x1, y + 1});
    }
    return Box;
}

// The pixels the pending frame shows and the next one leaves transparent.
TBox TGifFrameWriter::Cleared(const std::vector<TPacked>& Next) const {
    TBox Box;
    for (int y = 0; y < FH; ++y) {
        const TPacked* a = FPending.data() + size_t(y) * size_t(FW);
        const TPacked* b = Next.data() + size_t(y) * size_t(FW);
        int x0 = -1, x1 = -1;
        for (int x = 0; x < FW; ++x)
            if (a[x] && !b[x]) {
                if (x0 < 0) x0 = x;
                x1 = x + 1;
            }
        if (x0 >= 0) Box.Add({x0, y, x1, y + 1});
    }
    return Box;
}

// The rectangle's colours as they are: false when they do not fit a table beside the
// transparent entry its transparent pixels need.
bool TGifFrameWriter::IndexExactly(const TBox& Box, TFrameTable& Table) {
    FColours.Clear();
    FTransparent = false;
    const int BW = Box.Width();
    TPacked Last = 0;
    int LastIndex = 0;
    for (int y = Box.Top; y < Box.Bottom; ++y) {
        const TPacked* Row = FPending.data() + size_t(y) * size_t(FW) + Box.Left;
        uint8_t* Out = FIndexes.data() + size_t(y - Box.Top) * size_t(BW);
        for (int x = 0; x < BW; ++x) {
            const TPacked c = Row[x];
            if (c == 0) {
                FTransparent = true;
                continue;
            }
            if (c != Last) {
                LastIndex = FColours.Add(c, 256);
                if (LastIndex < 0) return false;
                Last = c;
            }
            Out[x] = uint8_t(LastIndex);
        }
    }
    if (FTransparent && FColours.Count() == 256) return false;
    Table.Colours.resize(size_t(FColours.Count()));
    for (int i = 0; i < FColours.Count(); ++i)
        Table.Colours[size_t(i)] = Unpacked(FColours.Colour(i));
    Table.Transparent = FTransparent ? FColours.Count() : -1;
    if (FTransparent)
        for (int y = Box.Top; y < Box.Bottom; ++y) {
            const TPacked* Row = FPending.data() + size_t(y) * size_t(FW) + Box.Left;
            uint8_t* Out = FIndexes.data() + size_t(y - Box.Top) * size_t(BW);
            for (int x = 0; x < BW; ++x)
                if (Row[x] == 0) Out[x] = uint8_t(Table.Transparent);
        }
    return true;
}

// Too many colours: the quantizer's palette for the rectangle (one entry left for the
// transparent pixels), each colour mapped to its entry.
void TGifFrameWriter::IndexQuantized(const TBox& Box, TFrameTable& Table) {
    const int BW = Box.Width(), BH = Box.Height();
    TPicture Work;
    if (!Work.Define(BW, BH, pk24RGB)) throw std::bad_alloc();
    // Transparent pixels take a colour the rectangle has, so they add none to the palette.
    TPacked Filler = 0;
    for (int y = Box.Top; y < Box.Bottom && !Filler; ++y)
        for (int x = Box.Left; x < Box.Right && !Filler; ++x)
            Filler = FPending[size_t(y) * size_t(FW) + size_t(x)];
    for (int y = 0; y < BH; ++y) {
        const TPacked* Row = FPending.data() + size_t(Box.Top + y) * size_t(FW) + Box.Left;
        uint8_t* p = Work.RowPointer(y);
        for (int x = 0; x < BW; ++x, p += 3) {
            const TPacked c = Row[x] ? Row[x] : Filler;
            p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16);
        }
    }
    Work.ReleaseMappedRow();
    const int Colours = FTransparent ? 255 : 256;
    const TQuantizer Quantizer(Work, Colours);
    const int Used = std::clamp<int>(int(Quantizer.Palette().size()), 1, Colours);
    Table.Colours.assign(Quantizer.Palette().begin(), Quantizer.Palette().begin() + Used);
    Table.Transparent = FTransparent ? Used : -1;
    auto Cache = std::make_unique<TColourCache>(Quantizer);
    for (int y = 0; y < BH; ++y) {
        const TPacked* Row = FPending.data() + size_t(Box.Top + y) * size_t(FW) + Box.Left;
        uint8_t* Out = FIndexes.data() + size_t(y) * size_t(BW);
        for (int x = 0; x < BW; ++x) {
            if (Row[x] == 0) {
                Out[x] = uint8_t(Table.Transparent);
                continue;
            }
            const int Index = Cache->Map(Unpacked(Row[x]));
            Out[x] = uint8_t(Index >= 0 && Index < Used ? Index : 0);
        }
    }
}

// A frame whose colours are all in the global table (with its transparent entry, when the
// frame needs one) is written with the global table's indexes and no table of its own.
bool TGifFrameWriter::MapToGlobal(const TFrameTable& Table) {
    if (FTransparent && FGlobal.Transparent < 0) return false;
    std::array<uint8_t, 256> Map{};
    for (int i = 0; i < FColours.Count(); ++i) {
        const int g = FGlobalIndex.Find(FColours.Colour(i));
        if (g < 0) return false;
        Map[size_t(i)] = uint8_t(g);
    }
    if (FTransparent) Map[size_t(Table.Transparent)] = uint8_t(FGlobal.Transparent);
    for (uint8_t& i : FIndexes) i = Map[i];
    return true;
}

// Header, logical screen, global colour table and, unless the animation plays once, the loop
// extension (its count is the plays after the first).
void TGifFrameWriter::WriteHead() {
    std::vector<uint8_t> Head = {'G', 'I', 'F', '8', '9', 'a'};
    Put16(Head, FW);
    Put16(Head, FH);
    const int Bits = FGlobal.Bits();
    Head.push_back(uint8_t(TablePresent | (Bits - 1) << 4 | (Bits - 1)));
    Head.push_back(uint8_t(std::max(FGlobal.Transparent, 0)));
    Head.push_back(0); // aspect
    FGlobal.PutInto(Head);
    if (FPlays != 1) {
        Head.insert(Head.end(), {ExtensionIntroducer, ApplicationLabel, ApplicationIdSize});
        Head.insert(Head.end(), LoopApplication, LoopApplication + ApplicationIdSize);
        Head.insert(Head.end(), {3, LoopSubBlockId});
        Put16(Head, FPlays <= 0 ? 0 : std::min(FPlays - 1, 65535));
        Head.push_back(0);
    }
    FOut.Write(Head.data(), Head.size());
}

// Writes the pending frame; Next is the frame after it (null for the last one).
void TGifFrameWriter::Emit(const std::vector<TPacked>* Next) {
    const bool First = FWritten == 0;
    const TBox Clear = Next ? Cleared(*Next) : TBox{};
    TBox Box = First ? TBox{0, 0, FW, FH} : Changed();
    Box.Add(Clear);
    if (Box.IsEmpty()) Box = {0, 0, 1, 1}; // a frame like the one before keeps its place
    FIndexes.assign(size_t(Box.Width()) * size_t(Box.Height()), 0);

    TFrameTable Table;
    const bool Exact = IndexExactly(Box, Table);
    if (!Exact) IndexQuantized(Box, Table);
    bool Local = true;
    if (First) {
        // The first frame's table is the global one, with a transparent entry kept free for
        // later frames when there is room.
        FGlobal = Table;
        if (FGlobal.Transparent < 0 && FGlobal.Colours.size() < 256)
            FGlobal.Transparent = int(FGlobal.Colours.size());
        FGlobalIndex.Clear();
        if (Exact)
            for (int i = 0; i < FColours.Count(); ++i) FGlobalIndex.Add(FColours.Colour(i), 256);
        Table = FGlobal;
        Local = false;
        WriteHead();
    } else if (Exact && MapToGlobal(Table)) {
        Table = FGlobal;
        Local = false;
    }

    const int Disposal = Clear.IsEmpty() ? 1 : 2;
    const int Delay = FPendingDelay;
    std::vector<uint8_t> Head = {ExtensionIntroducer, GraphicControlLabel, 4,
                                 uint8_t(Disposal << 2 | (FTransparent ? 1 : 0))};
    Put16(Head, Delay);
    Head.push_back(uint8_t(FTransparent ? Table.Transparent : 0));
    Head.push_back(0);
    Head.push_back(ImageSeparator);
    Put16(Head, Box.Left);
    Put16(Head, Box.Top);
    Put16(Head, Box.Width());
    Put16(Head, Box.Height());
    Head.push_back(Local ? uint8_t(TablePresent | (Table.Bits() - 1)) : 0);
    if (Local) Table.PutInto(Head);
    FOut.Write(Head.data(), Head.size());
    const TGifCompressProc Compressor =
        FParams.GifCompressor ? FParams.GifCompressor : &GifLzwCompress;
    Compressor(FOut, Box.Height(), Box.Width(), false, FIndexes.data(), Table.Bits());

    // What the next frame is drawn over.
    for (int y = Box.Top; y < Box.Bottom; ++y) {
        const size_t At = size_t(y) * size_t(FW) + size_t(Box.Left);
        if (Disposal == 2)
            std::fill_n(FBase.begin() + ptrdiff_t(At), Box.Width(), 0);
        else
            std::copy_n(FPending.begin() + ptrdiff_t(At), Box.Width(),
                        FBase.begin() + ptrdiff_t(At));
    }
    ++FWritten;
}

void TGifFrameWriter::Add(TPicture& Frame, int Duration, TProgressContext& Context) {
    if (Context.Stopped()) return;
    if (Frame.Width() != FW || Frame.Height() != FH)
        return Fail(Context, "a frame differs in size from the animation");
    Pack(Frame, FIncoming);
    if (FHasPending) Emit(&FIncoming);
    std::swap(FPending, FIncoming);
    FPendingDelay = std::clamp((Duration + 5) / 10, 0, 65535);
    FHasPending = true;
    if (FOut.Short()) Fail(Context, "cannot write the GIF file (disk full?)");
}

void TGifFrameWriter::Finish(TProgressContext& Context) {
    if (Context.Stopped()) return;
    if (!FHasPending) return Fail(Context, "no frame to write");
    Emit(nullptr);
    FHasPending = false;
    const std::vector<uint8_t> Tail = TailBlocks(FParams, false);
    FOut.Write(Tail.data(), Tail.size());
    if (FOut.Short()) Fail(Context, "cannot write the GIF file (disk full?)");
}

} // namespace

std::unique_ptr<TFrameWriter> WriteGifFrames(TStream& Stream, const TAnimationInfo& Info,
                                             TIOParams& FileParams, TProgressContext& Context) {
    if (Info.Width <= 0 || Info.Height <= 0) {
        Fail(Context, "no picture to write");
        return nullptr;
    }
    if (Info.Width > 65535 || Info.Height > 65535) {
        Fail(Context, "picture too large for GIF");
        return nullptr;
    }
    return std::make_unique<TGifFrameWriter>(Stream, Info, FileParams);
}

} // namespace korvo
