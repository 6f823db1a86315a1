// The GIF reader (GIF87a and GIF89a): one frame per ReadGif run, the stream load that composes
// the frames of an animated file on a canvas the size of the logical screen, and the frame
// reader that hands out every frame of an animation in one walk through the file.
#include "image/pixel_helpers.h"
#include "image/pixel_rows.h"
#include "io/animation.h"
#include "io/gif/gif_format.h"
#include "io/gif/gif_internal.h"
#include "io/image_io.h"
#include "io/picture_size.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace korvo {

using namespace gif;

namespace {

void Report(TProgressContext& Context, int Percent) {
    if (Context.OnProgress) Context.OnProgress(Percent);
}

uint16_t Le16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}

/// A colour table read from the file (red, green, blue) as TRGBPixel entries.
bool ReadColourTable(TStream& Stream, int Entries, std::vector<TRGBPixel>& Table) {
    std::vector<uint8_t> Bytes(static_cast<size_t>(Entries) * 3);
    if (!Stream.ReadExact(Bytes.data(), Bytes.size())) return false;
    Table.resize(size_t(Entries));
    for (int i = 0; i < Entries; ++i)
        Table[size_t(i)] =
            MakeRGB(Bytes[size_t(i) * 3], Bytes[size_t(i) * 3 + 1], Bytes[size_t(i) * 3 + 2]);
    return true;
}

/// The file stream as the reader walks it: the position is counted here and skips read
/// through the buffer, because asking a file for its position or seeking costs a system call
/// and an animated file is walked once per frame up to the wanted one. A stream in memory
/// seeks instead (SeekToSkip).
class TTrackedStream : public TStream {
public:
    TTrackedStream(TStream& Inner, bool SeekToSkip)
        : FInner(Inner), FPosition(Inner.Position()), FSize(Inner.Size()), FSeekToSkip(SeekToSkip) {
    }
    size_t Read(void* Buffer, size_t Count) override {
        const size_t Got = FInner.Read(Buffer, Count);
        FPosition += int64_t(Got);
        return Got;
    }
    size_t Write(const void*, size_t) override { return 0; }
    bool Seek(int64_t Position) override {
        if (!FInner.Seek(Position)) return false;
        FPosition = Position;
        return true;
    }
    int64_t Position() const override { return FPosition; }
    int64_t Size() const override { return FSize; }
    /// Moves on Count bytes; false at the end of the data.
    bool Skip(size_t Count) {
        if (FSeekToSkip) {
            const bool Whole = int64_t(Count) <= FSize - FPosition;
            return Seek(Whole ? FPosition + int64_t(Count) : FSize) && Whole;
        }
        uint8_t Scratch[256];
        while (Count > 0) {
            const size_t Part = std::min(Count, sizeof Scratch);
            if (Read(Scratch, Part) != Part) return false;
            Count -= Part;
        }
        return true;
    }

private:
    TStream& FInner;
    int64_t FPosition;
    int64_t FSize;
    bool FSeekToSkip;
};

/// Skips data sub-blocks up to a zero length byte or the end of the stream.
void SkipSubBlocks(TTrackedStream& Stream) {
    for (;;) {
        uint8_t Length = 0;
        if (Stream.Read(&Length, 1) != 1 || Length == 0 || !Stream.Skip(Length)) return;
    }
}

/// The most pixels LZW data of Bytes bytes could produce: at best every code yields one pixel
/// more than the one before (at most 4096), and codes are at least CodeSize + 1 bits wide.
/// Nor does a code of w bits stand for more than 2^w pixels (the table it indexes has 2^w
/// entries), so no bit holds more than 4096 / 12 of them, however the widths grow.
int64_t MostPixelsFrom(int64_t Bytes, int CodeSize) {
    const int64_t Codes = Bytes * 8 / (CodeSize + 1);
    const int64_t PerBit = Bytes * 8 * MaxCodes / MaxCodeBits;
    if (Codes <= MaxCodes) return std::min(Codes * (Codes + 1) / 2, PerBit);
    return std::min(int64_t(MaxCodes) * (MaxCodes + 1) / 2 + (Codes - MaxCodes) * MaxCodes, PerBit);
}

/// A grey ramp of 2^Bits entries, for a frame the file gives no colour table.
std::vector<TRGBPixel> GreyRamp(int Bits) {
    const int Entries = 1 << Bits;
    std::vector<TRGBPixel> Ramp(static_cast<size_t>(Entries));
    for (int i = 0; i < Entries; ++i) {
        const uint8_t v = uint8_t(i * 255 / (Entries - 1));
        Ramp[size_t(i)] = MakeRGB(v, v, v);
    }
    return Ramp;
}

/// The graphic control extension that applies to the wanted frame.
struct TGraphicControl {
    uint8_t Packed = 0;
    uint16_t Delay = 0;
    uint8_t TransparentIndex = 0;
};

/// One image descriptor and the local colour table after it.
struct TFrameHeader {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool Interlaced = false;
    std::vector<TRGBPixel> LocalTable;
    int LocalBits = 0;
};

/// One ReadGif run: the stream walked block by block from the header to the wanted frame, and
/// on to the trailer to count the frames.
struct TGifReader {
    TTrackedStream Stream;
    TPicture& Picture;
    TIOParams& FileParams;
    TProgressContext& Context;
    const TGifReadOptions& Options;
    int64_t StreamSize = -1;
    std::vector<TRGBPixel> GlobalTable;
    int GlobalBits = 0;
    TGraphicControl Control;
    int Wanted = 0;
    int Counter = 0; // images met so far

    TGifReader(TStream& FileStream, TPicture& p, TIOParams& f, TProgressContext& c,
               const TGifReadOptions& o)
        : Stream(FileStream, o.SeekToSkip), Picture(p), FileParams(f), Context(c), Options(o) {}

    /// Loop count of the Netscape extension; -1 without one.
    int LoopCount = -1;
    /// The first image's size, once the walk has met it.
    int FirstWidth = 0, FirstHeight = 0;

    /// What one step of the walk met.
    enum class TStep { Block, Image, End };

    int Run();
    bool ReadNextImage();
    TStep NextBlock();
    bool ReadScreen();
    bool ReadExtension();
    void ReadApplication();
    bool ReadFrameHeader(TFrameHeader& Frame);
    bool ReadWantedFrame(TFrameHeader& Frame);
    bool DataCanGive(int64_t DataStart, int CodeSize, int64_t Pixels);
    bool DecodeIndexes(const TFrameHeader& Frame, int64_t DataStart, std::vector<uint8_t>& Indexes,
                       int64_t& Reached);
    bool StoreFrame(const TFrameHeader& Frame, const std::vector<TRGBPixel>& Table, int TableBits,
                    std::vector<uint8_t>& Indexes, int64_t Reached);
};

int TGifReader::Run() {
    if (!ReadScreen()) return 0;
    Wanted = FileParams.GifFrameIndex;
    while (!Context.Stopped() && NextBlock() != TStep::End) {
    }
    FileParams.SetFrameCount(Counter);
    if (!Context.Stopped()) Report(Context, 100);
    return Counter;
}

// Walks on from the last image to the next one and reads it, with the graphic control that
// comes before it (a frame without one of its own is opaque and shown without delay). False
// at the end of the data and on a failure.
bool TGifReader::ReadNextImage() {
    Wanted = Counter;
    Control = TGraphicControl{};
    while (!Context.Stopped()) {
        const TStep Step = NextBlock();
        if (Step == TStep::End) return false;
        if (Step == TStep::Image) return !Context.Stopped();
    }
    return false;
}

// One block after the header: an extension, an image (read when it is the wanted one, skipped
// otherwise), or the end: the trailer, the end of the data, or a failure.
TGifReader::TStep TGifReader::NextBlock() {
    uint8_t Introducer = 0;
    if (Stream.Read(&Introducer, 1) != 1) return TStep::End;
    if (StreamSize >= 0 && Stream.Position() >= StreamSize) return TStep::End; // the trailer
    if (Introducer == Trailer) return TStep::End;
    if (Introducer == ExtensionIntroducer) return ReadExtension() ? TStep::Block : TStep::End;
    if (Introducer != ImageSeparator) return TStep::Block; // stray bytes between blocks

    TFrameHeader Frame;
    if (!ReadFrameHeader(Frame)) return TStep::End;
    if (Counter == 0) {
        FirstWidth = Frame.Width;
        FirstHeight = Frame.Height;
    }
    if (Counter != Wanted) {
        uint8_t CodeSize = 0;
        Stream.Read(&CodeSize, 1);
        SkipSubBlocks(Stream);
    } else if (!ReadWantedFrame(Frame)) {
        return TStep::End;
    }
    ++Counter;
    return TStep::Image;
}

// The header, the logical screen descriptor and the global colour table.
bool TGifReader::ReadScreen() {
    uint8_t Header[HeaderSize] = {};
    const size_t HeaderRead = Stream.Read(Header, HeaderSize);
    if (HeaderRead < 3 || std::memcmp(Header, "GIF", 3) != 0) {
        Fail(Context, "not a GIF file");
        return false;
    }
    if (HeaderRead < size_t(HeaderSize)) {
        Fail(Context, "file ends in the GIF header");
        return false;
    }
    FileParams.GifVersion.assign(reinterpret_cast<const char*>(Header), 6);
    FileParams.GifScreenWidth = Le16(Header + 6);
    FileParams.GifScreenHeight = Le16(Header + 8);
    FileParams.GifAspect = Header[12];
    FileParams.SetResolutionX(DefaultResolution);
    FileParams.SetResolutionY(DefaultResolution);
    FileParams.ChannelCount = 1;

    if (Header[10] & TablePresent) {
        GlobalBits = (Header[10] & TableSizeMask) + 1;
        if (!ReadColourTable(Stream, 1 << GlobalBits, GlobalTable)) {
            Fail(Context, "file ends in the colour table");
            return false;
        }
        FileParams.GifBackground =
            Header[11] < GlobalTable.size() ? GlobalTable[Header[11]] : MakeRGB(0, 0, 0);
    }
    StreamSize = Stream.Size();
    if (StreamSize >= 0 && Stream.Position() >= StreamSize) {
        Fail(Context, "no image in the file");
        return false;
    }
    return true;
}

// An extension after its introducer: the graphic control of the wanted frame and comments are
// kept, the rest skipped. False when the stream ends at the label.
bool TGifReader::ReadExtension() {
    uint8_t Label = 0;
    if (Stream.Read(&Label, 1) != 1) return false;
    if (Label == GraphicControlLabel && Counter == Wanted) {
        // Block size 4 by the standard; shorter blocks leave the other fields 0.
        const std::vector<uint8_t> Data = ReadSubBlocks(Stream);
        Control = TGraphicControl{};
        if (Data.size() >= 1) Control.Packed = Data[0];
        if (Data.size() >= 3) Control.Delay = Le16(Data.data() + 1);
        if (Data.size() >= 4) Control.TransparentIndex = Data[3];
    } else if (Label == ApplicationLabel) {
        ReadApplication();
    } else if (Label == CommentLabel && Options.CollectComments) {
        // One comment an extension; its text ends at the first zero byte.
        const std::vector<uint8_t> Data = ReadSubBlocks(Stream);
        const auto Zero = std::find(Data.begin(), Data.end(), uint8_t(0));
        if (Zero != Data.begin()) FileParams.GifComments.emplace_back(Data.begin(), Zero);
    } else {
        SkipSubBlocks(Stream);
    }
    return true;
}

// An application extension after its label: the loop count of the first Netscape block is
// kept; the rest (XMP packets, say) is skipped without being held.
void TGifReader::ReadApplication() {
    uint8_t Length = 0;
    if (Stream.Read(&Length, 1) != 1 || Length == 0) return;
    uint8_t Id[ApplicationIdSize];
    if (Length != ApplicationIdSize) {
        if (Stream.Skip(Length)) SkipSubBlocks(Stream);
        return;
    }
    if (Stream.Read(Id, sizeof Id) != sizeof Id) return;
    if (std::memcmp(Id, LoopApplication, sizeof Id) != 0 &&
        std::memcmp(Id, LoopApplicationTwin, sizeof Id) != 0)
        return SkipSubBlocks(Stream);
    if (Stream.Read(&Length, 1) != 1 || Length == 0) return;
    uint8_t Data[255];
    if (Stream.Read(Data, Length) != Length) return;
    if (Length >= 3 && Data[0] == LoopSubBlockId && LoopCount < 0) LoopCount = Le16(Data + 1);
    SkipSubBlocks(Stream);
}

// The image descriptor after its separator and the local colour table. False when the file
// ends in them (a failure up to the wanted frame).
bool TGifReader::ReadFrameHeader(TFrameHeader& Frame) {
    uint8_t Descriptor[ImageDescriptorSize];
    if (!Stream.ReadExact(Descriptor, ImageDescriptorSize)) {
        if (Counter <= Wanted) Fail(Context, "file ends in an image descriptor");
        return false;
    }
    Frame.Left = Le16(Descriptor);
    Frame.Top = Le16(Descriptor + 2);
    Frame.Width = Le16(Descriptor + 4);
    Frame.Height = Le16(Descriptor + 6);
    const uint8_t Packed = Descriptor[8];
    Frame.Interlaced = (Packed & InterlacedFlag) != 0;
    if (Packed & TablePresent) {
        Frame.LocalBits = (Packed & TableSizeMask) + 1;
        if (!ReadColourTable(Stream, 1 << Frame.LocalBits, Frame.LocalTable)) {
            if (Counter <= Wanted) Fail(Context, "file ends in a colour table");
            return false;
        }
    }
    return true;
}

// The wanted frame: its colour table and graphic control into FileParams, the sizes checked,
// the LZW data decoded and the picture made. False when the read ends here.
bool TGifReader::ReadWantedFrame(TFrameHeader& Frame) {
    Report(Context, 30);
    if (Context.Stopped()) return false;
    // The code size byte tells the grey ramp's size and the narrowest code.
    uint8_t CodeSize = 0;
    const int64_t DataStart = Stream.Position();
    Stream.Read(&CodeSize, 1);
    Stream.Seek(DataStart);

    const bool UseLocal = !Frame.LocalTable.empty();
    std::vector<TRGBPixel> Table = UseLocal ? std::move(Frame.LocalTable)
                                   : !GlobalTable.empty()
                                       ? GlobalTable
                                       : GreyRamp(std::clamp<int>(CodeSize, 1, 8));
    int TableBits = UseLocal ? Frame.LocalBits : GlobalBits;
    if (TableBits == 0) TableBits = std::clamp<int>(CodeSize, 1, 8);
    const int TableSize = int(Table.size());
    const int TransparentIndex = Control.TransparentIndex;
    FileParams.GifTransparentColor =
        TransparentIndex < TableSize ? Table[size_t(TransparentIndex)] : MakeRGB(0, 0, 0);
    FileParams.GifLeft = Frame.Left;
    FileParams.GifTop = Frame.Top;
    FileParams.PixelWidth = Frame.Width;
    FileParams.PixelHeight = Frame.Height;
    FileParams.GifDelay = Control.Delay;
    FileParams.GifHasTransparency = (Control.Packed & 1) != 0 ? 1 : 0;
    FileParams.GifInterlaced = Frame.Interlaced ? 1 : 0;
    FileParams.GifDisposal = uint8_t((Control.Packed >> 2) & 7);

    // Sizes are checked before anything is allocated: the frame's data against the most pixels
    // LZW codes of its length can give.
    TPictureSize Size;
    Size.Width = Frame.Width;
    Size.Height = Frame.Height;
    if (!CheckPictureSize(Size, Context)) return false;
    const int64_t Pixels = int64_t(Frame.Width) * Frame.Height;
    if (!DataCanGive(DataStart, std::clamp<int>(CodeSize, MinCodeSize, MaxCodeSize), Pixels)) {
        Fail(Context, "image data too short for the picture size");
        return false;
    }

    std::vector<uint8_t> Indexes(static_cast<size_t>(Pixels), 0);
    int64_t Reached = Pixels;
    if (!DecodeIndexes(Frame, DataStart, Indexes, Reached)) return false;
    Report(Context, 70);
    if (Context.Stopped()) return false;

    FileParams.Palette = Table;
    FileParams.SampleBits = TableBits;
    return StoreFrame(Frame, Table, TableBits, Indexes, Reached);
}

// Whether the frame's data sub-blocks, after the code size byte at DataStart, are long enough
// for Pixels pixels. Only the frame's own sub-blocks count: the decoder stops at their
// terminator, so the bytes after it (the next frames) give this frame nothing. A frame cut
// short still reads in part when it has some data and a last KiB more could have completed
// it. The chain is walked only until it is long enough, then the stream goes back to
// DataStart.
bool TGifReader::DataCanGive(int64_t DataStart, int CodeSize, int64_t Pixels) {
    constexpr int64_t MissingBytes = 1024;
    int64_t Bytes = 0;
    bool Ended = !Stream.Seek(DataStart + 1);
    auto Enough = [&] {
        return Bytes > 0 && MostPixelsFrom(Bytes + MissingBytes, CodeSize) >= Pixels;
    };
    while (!Ended && !Enough()) {
        uint8_t Length = 0;
        if (Stream.Read(&Length, 1) != 1 || Length == 0) break;
        const int64_t Before = Stream.Position();
        Ended = !Stream.Skip(Length);
        Bytes += Stream.Position() - Before;
    }
    Stream.Seek(DataStart);
    return Enough();
}

// The LZW data into Indexes, through the caller's decoder when one is set. Reached: the pixels
// the data reached, in coded order. False on bad data (StopFlag set).
bool TGifReader::DecodeIndexes(const TFrameHeader& Frame, int64_t DataStart,
                               std::vector<uint8_t>& Indexes, int64_t& Reached) {
    if (FileParams.GifDecompressor) {
        FileParams.GifDecompressor(Stream, Frame.Height, Frame.Width, Frame.Interlaced,
                                   Indexes.data());
        if (Stream.Position() == DataStart) {
            Fail(Context, "bad LZW data");
            return false;
        }
        return true;
    }
    const TGifLzwResult Result =
        DecodeGifLzw(Stream, Frame.Height, Frame.Width, Frame.Interlaced, Indexes.data());
    if (Result.Outcome == TGifLzwResult::lzFailed) {
        Fail(Context, Result.Reason);
        return false;
    }
    if (Result.Outcome == TGifLzwResult::lzShort) {
        Partial(Context, "image data ends early");
        Reached = Result.PixelsWritten;
    }
    return true;
}

// The indexes into the picture (pk1g, pk8p or pk24RGB) and, when some pixel is transparent,
// its alpha plane. False when the picture cannot be allocated (StopFlag set).
bool TGifReader::StoreFrame(const TFrameHeader& Frame, const std::vector<TRGBPixel>& Table,
                            int TableBits, std::vector<uint8_t>& Indexes, int64_t Reached) {
    const int Width = Frame.Width, Height = Frame.Height;
    const int64_t Pixels = int64_t(Width) * Height;
    const int TableSize = int(Table.size());
    const bool Transparent = (Control.Packed & 1) != 0;
    const int TransparentIndex = Control.TransparentIndex;
    // Indexes past the table and pixels the data never reached: index 0, and transparent
    // in a transparent frame.
    std::vector<uint8_t> Undefined;
    if (Reached < Pixels) {
        Undefined.assign(static_cast<size_t>(Pixels), 0);
        for (int64_t n = Reached; n < Pixels; ++n) {
            const int Row = int(n / Width), x = int(n % Width);
            const int y = Frame.Interlaced ? GifInterlacedRow(Row, Height) : Row;
            Undefined[size_t(y) * size_t(Width) + size_t(x)] = 1;
        }
    }
    const bool OneBit = TableBits == 1 && TableSize == 2 && Table[0] == MakeRGB(0, 0, 0) &&
                        Table[1] == MakeRGB(255, 255, 255);
    const TPixelKind Kind = OneBit ? pk1g : FileParams.KeepNativeFormat ? pk8p : pk24RGB;
    Picture.DiscardAlphaPlane(false);
    if (!Picture.Define(Width, Height, Kind)) {
        Fail(Context, "not enough memory for the picture");
        return false;
    }
    if (Kind == pk8p)
        for (int i = 0; i < 256; ++i)
            Picture.SetPaletteEntry(i, i < TableSize ? Table[size_t(i)] : MakeRGB(0, 0, 0));

    std::vector<uint8_t> Mask(static_cast<size_t>(Pixels), 255);
    bool AnyTransparent = false;
    for (int y = 0; y < Height; ++y) {
        uint8_t* Source = Indexes.data() + size_t(y) * size_t(Width);
        uint8_t* MaskRow = Mask.data() + size_t(y) * size_t(Width);
        for (int x = 0; x < Width; ++x) {
            const bool Bad =
                Source[x] >= TableSize ||
                (!Undefined.empty() && Undefined[size_t(y) * size_t(Width) + size_t(x)]);
            if (Bad) Source[x] = 0;
            if (Transparent && (Bad || Source[x] == TransparentIndex)) {
                MaskRow[x] = 0;
                AnyTransparent = true;
            }
        }
        uint8_t* Row = Picture.RowPointer(y);
        switch (Kind) {
        case pk1g:
            std::memset(Row, 0, size_t((Width + 7) / 8));
            for (int x = 0; x < Width; ++x)
                if (Source[x]) Row[x >> 3] |= uint8_t(0x80 >> (x & 7));
            break;
        case pk8p:
            std::memcpy(Row, Source, size_t(Width));
            break;
        default: {
            TRGBPixel* Out = reinterpret_cast<TRGBPixel*>(Row);
            for (int x = 0; x < Width; ++x) Out[x] = Table[Source[x]];
            break;
        }
        }
    }
    Picture.ReleaseMappedRow();
    if (AnyTransparent) {
        TPicture& Alpha = *Picture.AlphaPlane();
        for (int y = 0; y < Height; ++y)
            std::memcpy(Alpha.RowPointer(y), Mask.data() + size_t(y) * size_t(Width),
                        size_t(Width));
        Alpha.ReleaseMappedRow();
        Alpha.SetAlphaAllOpaque(false);
    }
    return true;
}

} // namespace

int ReadGif(TStream& FileStream, TPicture& Picture, TIOParams& FileParams,
            TProgressContext& Context, const TGifReadOptions& Options) {
    Report(Context, 0);
    if (Context.Stopped()) return 0;
    TGifReader Reader(FileStream, Picture, FileParams, Context, Options);
    return Reader.Run();
}

namespace {

struct TFrameRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
};

/// A canvas is refused past the library's pixel limit, and past 4 megapixels (16 MB with its
/// alpha plane) unless the frame drawn on it covers at least a quarter of it: a tiny image on a
/// huge screen is a bomb (a few bytes of file asked for hundreds of megabytes of canvas).
bool CanvasTooLarge(int64_t Width, int64_t Height, int64_t FramePixels) {
    const int64_t Pixels = Width * Height;
    return Pixels > MaxReadPixels || (Pixels > (int64_t(1) << 22) && Pixels > 4 * FramePixels);
}

/// The part of a rectangle that lies on the canvas.
TFrameRect Clipped(const TFrameRect& r, TPicture& Canvas) {
    TFrameRect c;
    c.Left = std::max(r.Left, 0);
    c.Top = std::max(r.Top, 0);
    c.Width = std::max(0, std::min(r.Left + r.Width, Canvas.Width()) - c.Left);
    c.Height = std::max(0, std::min(r.Top + r.Height, Canvas.Height()) - c.Top);
    return c;
}

/// The canvas pixels and alpha under a rectangle, kept for "restore to previous" disposal.
struct TSavedArea {
    TFrameRect Rect;
    std::vector<TRGBPixel> Pixels;
    std::vector<uint8_t> Alpha;

    void Save(TPicture& Canvas, const TFrameRect& Area) {
        Rect = Clipped(Area, Canvas);
        Pixels.resize(size_t(Rect.Width) * size_t(Rect.Height));
        Alpha.resize(Pixels.size());
        TPicture& CanvasAlpha = *Canvas.AlphaPlane();
        for (int y = 0; y < Rect.Height; ++y) {
            const auto* Row = reinterpret_cast<const TRGBPixel*>(Canvas.RowPointer(Rect.Top + y));
            std::copy_n(Row + Rect.Left, Rect.Width,
                        Pixels.data() + size_t(y) * size_t(Rect.Width));
            const uint8_t* A = CanvasAlpha.RowPointer(Rect.Top + y);
            std::copy_n(A + Rect.Left, Rect.Width, Alpha.data() + size_t(y) * size_t(Rect.Width));
        }
    }
    void Restore(TPicture& Canvas) {
        TPicture& CanvasAlpha = *Canvas.AlphaPlane();
        for (int y = 0; y < Rect.Height; ++y) {
            auto* Row = reinterpret_cast<TRGBPixel*>(Canvas.RowPointer(Rect.Top + y));
            std::copy_n(Pixels.data() + size_t(y) * size_t(Rect.Width), Rect.Width,
                        Row + Rect.Left);
            uint8_t* A = CanvasAlpha.RowPointer(Rect.Top + y);
            std::copy_n(Alpha.data() + size_t(y) * size_t(Rect.Width), Rect.Width, A + Rect.Left);
        }
        Canvas.ReleaseMappedRow();
        CanvasAlpha.ReleaseMappedRow();
    }
};

/// Draws a frame onto the canvas: opaque pixels are copied exactly and made opaque on the
/// canvas; transparent ones leave the canvas as it is.
void DrawFrame(TPicture& Frame, TPicture& Canvas, const TFrameRect& At) {
    const TFrameRect Area = Clipped(At, Canvas);
    if (Area.Width <= 0 || Area.Height <= 0) return;
    const int x0 = Area.Left - At.Left, y0 = Area.Top - At.Top;
    const std::array<TRGBPixel, 256> Palette = PaletteOf(Frame);
    std::vector<TRGBPixel> Line(static_cast<size_t>(Area.Width));
    std::vector<uint8_t> FrameAlpha(static_cast<size_t>(Area.Width), 255);
    TPicture* Alpha = Frame.HasAlphaPlane() ? Frame.AlphaPlane() : nullptr;
    TPicture& CanvasAlpha = *Canvas.AlphaPlane();
    for (int y = 0; y < Area.Height; ++y) {
        RowToRGB(Frame.RowPointer(y0 + y), Frame.PixelKind(), Palette.data(), x0, Area.Width,
                 Line.data());
        if (Alpha) std::copy_n(Alpha->RowPointer(y0 + y) + x0, Area.Width, FrameAlpha.data());
        auto* Row = reinterpret_cast<TRGBPixel*>(Canvas.RowPointer(Area.Top + y)) + Area.Left;
        uint8_t* A = CanvasAlpha.RowPointer(Area.Top + y) + Area.Left;
        for (int x = 0; x < Area.Width; ++x) {
            if (FrameAlpha[size_t(x)] == 0) continue;
            Row[x] = Line[size_t(x)];
            A[x] = std::max(A[x], FrameAlpha[size_t(x)]);
        }
    }
    Frame.ReleaseMappedRow();
    if (Alpha) Alpha->ReleaseMappedRow();
    Canvas.ReleaseMappedRow();
    CanvasAlpha.ReleaseMappedRow();
    CanvasAlpha.SetAlphaAllOpaque(false);
}

/// The canvas of an animated file: each frame drawn on it after the previous frame's disposal
/// (2: its rectangle back to the background colour, transparent; 3: what was under it put
/// back).
class TGifCanvas {
public:
    /// Draws a frame ReadGif has just read, with the facts it left in FileParams. The first
    /// frame makes the canvas: the logical screen, or the frame's size where that is larger. A
    /// later, larger frame grows the canvas when Grow is set and is clipped at its edges
    /// otherwise. False, with StopFlag set, when the canvas would be too large or cannot be
    /// had.
    bool Draw(TPicture& Frame, const TIOParams& FileParams, bool Grow, TProgressContext& Context);
    TPicture& Picture() { return FCanvas; }
    bool IsEmpty() const { return !FComposed; }

private:
    TPicture FCanvas;
    bool FComposed = false;
    TFrameRect FPrevious;
    int FPreviousDisposal = 0;
    TSavedArea FSaved;
};

bool TGifCanvas::Draw(TPicture& Frame, const TIOParams& FileParams, bool Grow,
                      TProgressContext& Context) {
    const TColor Background = PixelToColor(FileParams.GifBackground);
    const int w = std::max(FileParams.GifScreenWidth, Frame.Width());
    const int h = std::max(FileParams.GifScreenHeight, Frame.Height());
    const int64_t FramePixels = int64_t(Frame.Width()) * Frame.Height();
    if (FComposed && FPreviousDisposal == 2) {
        FCanvas.FillBox(FPrevious.Left, FPrevious.Top, FPrevious.Left + FPrevious.Width - 1,
                        FPrevious.Top + FPrevious.Height - 1, Background);
        FCanvas.AlphaPlane()->FillBox(FPrevious.Left, FPrevious.Top,
                                      FPrevious.Left + FPrevious.Width - 1,
                                      FPrevious.Top + FPrevious.Height - 1, 0);
    } else if (FComposed && FPreviousDisposal == 3) {
        FSaved.Restore(FCanvas);
    }
    if (!FComposed) {
        if (CanvasTooLarge(w, h, FramePixels)) {
            Fail(Context, "logical screen too large");
            return false;
        }
        if (!FCanvas.Define(w, h, pk24RGB)) {
            Fail(Context, "not enough memory for the picture");
            return false;
        }
        FCanvas.FillAll(Background);
        FCanvas.AlphaPlane()->FillAll(0);
        FComposed = true;
    }
    if (Grow && (FCanvas.Width() < w || FCanvas.Height() < h)) {
        const int NewW = std::max(FCanvas.Width(), w), NewH = std::max(FCanvas.Height(), h);
        if (CanvasTooLarge(NewW, NewH, FramePixels)) {
            Fail(Context, "logical screen too large");
            return false;
        }
        FCanvas.ChangeCanvasSize(NewW, NewH, Background, 255, 0, 0);
    }
    const TFrameRect Rect{FileParams.GifLeft, FileParams.GifTop, Frame.Width(), Frame.Height()};
    if (FileParams.GifDisposal == 3) FSaved.Save(FCanvas, Rect);
    DrawFrame(Frame, FCanvas, Rect);
    FPrevious = Rect;
    FPreviousDisposal = FileParams.GifDisposal;
    return true;
}

// Largest file held in memory to find a later frame.
constexpr int64_t MaxHeldFileBytes = int64_t(256) << 20;

} // namespace

int LoadGifStream(TStream& FileStream, TPicture& Target, TIOParams& FileParams,
                  TProgressContext& Context) {
    FileParams.ResetForRead();
    Target.DiscardAlphaPlane(false);
    const int Wanted = std::max(FileParams.GifFrameIndex, 0);
    // Frame k is found by walking the file once per frame up to k: for a later frame the file
    // is read into memory once, so that each walk skips through it by seeking.
    std::vector<uint8_t> Held;
    std::optional<TSpanStream> Memory;
    const int64_t Left = FileStream.Size() - FileStream.Position();
    if (Wanted > 0 && Left > 0 && Left <= MaxHeldFileBytes) {
        const int64_t At = FileStream.Position();
        Held.resize(static_cast<size_t>(Left));
        if (FileStream.ReadExact(Held.data(), Held.size()))
            Memory.emplace(Held.data(), Held.size());
        else
            FileStream.Seek(At);
    }
    TStream& Stream = Memory ? static_cast<TStream&>(*Memory) : FileStream;
    const int64_t Start = Stream.Position();
    // Frames before the wanted one are read without progress reports.
    TProgressContext Quiet;
    Quiet.Status = Context.Status;

    TGifCanvas Canvas;
    TPixelKind Kind = pkNoFormat;
    int FrameCount = 0;
    std::unique_ptr<TPicture> Single;
    for (int i = 0;; ++i) {
        auto Frame = std::make_unique<TPicture>();
        Stream.Seek(Start);
        FileParams.SetFrameIndex(i);
        TGifReadOptions Options;
        Options.CollectComments = i == 0;
        Options.SeekToSkip = Memory.has_value();
        FrameCount = ReadGif(Stream, *Frame, FileParams, Wanted == 0 ? Context : Quiet, Options);
        if (Context.Stopped()) break;
        if (FrameCount == 0) {
            Fail(Context, "no image in the file");
            break;
        }
        Kind = Frame->PixelKind();
        if (FrameCount == 1) {
            Single = std::move(Frame);
        } else {
            if (!Canvas.Draw(*Frame, FileParams, true, Context)) break;
            FileParams.GifDisposal = 2;
            FileParams.GifLeft = FileParams.GifTop = 0;
        }

        Report(Context, int(i * (100.0 / FrameCount)));
        if (i + 1 >= FrameCount || i >= Wanted) break;
    }

    // The picture: the single image, or the canvas (also after a failure part-way, so the
    // target shows what was composed).
    if (Single && !Context.Stopped()) {
        Target.TakeFrom(*Single);
    } else if (!Canvas.IsEmpty()) {
        Target.CopyFrom(Canvas.Picture());
        if (Kind != pkNoFormat && Kind != pk24RGB) Target.ConvertTo(Kind);
        // A later frame shows over what the frames before it left, in the colours of their
        // tables too: the picture is true colour, whatever depth the last table had (writers
        // take their depth from these facts; a 1-bit table would leave a 1-bit output).
        if (Wanted > 0 && FrameCount > 1 && Kind == pk24RGB) {
            FileParams.SampleBits = 8;
            FileParams.ChannelCount = 3;
        }
    }

    FileParams.SetFrameIndex(Wanted);
    if (FileParams.OwnerIO)
        FileParams.OwnerIO->Background =
            PixelToColor(FileParams.GifHasTransparency ? FileParams.GifTransparentColor
                                                       : FileParams.GifBackground);
    FileParams.SourceFormat = fiGIF;
    FileParams.SourceFileName.clear();
    return FrameCount;
}

namespace {

/// The frames of an animated file in one walk through it: each image is read after the one
/// before, drawn on the canvas, and handed out. A first walk that decodes nothing counts the
/// frames and finds the loop count.
class TGifFrameReader : public TFrameReader {
public:
    explicit TGifFrameReader(TStream& Stream) : FStream(Stream) { FContext.Status = &FStatus; }
    bool Open(const TIOParams& Caller, TProgressContext& Context);
    bool Next(TPicture& Frame, int& Duration, TProgressContext& Context) override;

private:
    /// Hands a failure of the reader's own context on to the caller's.
    bool Failed(TProgressContext& Context) {
        Fail(Context, FStatus.Reason.empty() ? "cannot read the GIF file" : FStatus.Reason);
        return false;
    }

    TStream& FStream;
    TIOParams FParams;
    TIOStatus FStatus;
    TProgressContext FContext;
    TGifReadOptions FOptions;
    TPicture FImage;
    std::unique_ptr<TGifReader> FWalker;
    TGifCanvas FCanvas;
    int FRead = 0;
};

bool TGifFrameReader::Open(const TIOParams& Caller, TProgressContext& Context) {
    FParams.GifDecompressor = Caller.GifDecompressor;
    FOptions.CollectComments = false;
    const int64_t Start = FStream.Position();
    {
        TPicture Unused;
        FParams.SetFrameIndex(-1); // no image is wanted: every one is skipped
        TGifReader Walk(FStream, Unused, FParams, FContext, FOptions);
        FInfo.FrameCount = Walk.Run();
        if (FStatus.StopFlag) return Failed(Context);
        // A GIF without the loop extension plays once; its count is the plays after the first.
        FInfo.Plays = Walk.LoopCount < 0 ? 1 : Walk.LoopCount == 0 ? 0 : Walk.LoopCount + 1;
        FInfo.Width = std::max(FParams.GifScreenWidth, Walk.FirstWidth);
        FInfo.Height = std::max(FParams.GifScreenHeight, Walk.FirstHeight);
    }
    if (FInfo.FrameCount == 0) {
        Fail(Context, "no image in the file");
        return false;
    }
    if (!FStream.Seek(Start)) {
        Fail(Context, "cannot read the file again");
        return false;
    }
    FWalker = std::make_unique<TGifReader>(FStream, FImage, FParams, FContext, FOptions);
    return FWalker->ReadScreen() || Failed(Context);
}

bool TGifFrameReader::Next(TPicture& Frame, int& Duration, TProgressContext& Context) {
    if (!FWalker || FStatus.StopFlag || FRead >= FInfo.FrameCount) return false;
    const bool Read = FWalker->ReadNextImage();
    if (FStatus.StopFlag) return Failed(Context);
    if (!Read) return false;
    // The canvas keeps the first frame's size: later frames reaching past it are clipped.
    if (!FCanvas.Draw(FImage, FParams, false, FContext)) return Failed(Context);
    ++FRead;
    Duration = FParams.GifDelay * 10;
    Frame.CopyFrom(FCanvas.Picture());
    if (FStatus.Partial) Partial(Context, FStatus.Reason);
    return !Context.Stopped();
}

} // namespace

std::unique_ptr<TFrameReader> ReadGifFrames(TStream& Stream, TIOParams& FileParams,
                                            TProgressContext& Context) {
    auto Reader = std::make_unique<TGifFrameReader>(Stream);
    if (!Reader->Open(FileParams, Context)) return nullptr;
    return Reader;
}

void ReadGifFile(TStream& Stream, TPicture& Picture, TIOParams& FileParams,
                 TProgressContext& Context) {
    LoadGifStream(Stream, Picture, FileParams, Context);
}

} // namespace korvo
