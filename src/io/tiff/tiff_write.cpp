// The TIFF writer (TIFF 6.0, one image a call; little-endian, or the byte order of a carried
// EXIF block that opens the file): picture normalisation from the TIFF fields, strips of about 512
// KiB coded as none, CCITT fax, LZW (with the horizontal predictor), JPEG, PackBits or deflate, the
// palette and grey paths, and the append and no-picture modes the EXIF block of JPEG files uses.
#include "image/pixel_helpers.h"
#include "image/pixel_rows.h"
#include "image/quantizer.h"
#include "io/ccitt/ccitt.h"
#include "io/exif/exif_edit.h"
#include "io/exif/exif_tags.h"
#include "io/jpeg/jpeg_internal.h"
#include "io/tagdir/tiff_directory.h"
#include "io/tiff/tiff_coders.h"
#include "io/tiff/tiff_internal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace korvo::tiff {

namespace {

constexpr int64_t StripTargetBytes = 524288;

// True when the picture holds exactly two colours; Dark and Light receive them.
bool TwoColours(TPicture& Picture, TRGBPixel& Dark, TRGBPixel& Light) {
    const std::vector<TRGBPixel> Found = DistinctColours(Picture, 2);
    if (Found.size() != 2) return false;
    bool FirstDarker = GreyOf(Found[0]) <= GreyOf(Found[1]);
    Dark = FirstDarker ? Found[0] : Found[1];
    Light = FirstDarker ? Found[1] : Found[0];
    return true;
}

/// One call of WriteTiff: the steps below share the picture, the layout chosen for it, and where
/// the new directory is linked in.
struct TWriter {
    TStream& Stream;
    const bool Append;
    TProgressContext& Context;
    TIOParams& P;
    TPicture* Work;
    TPicture Copy;
    std::unique_ptr<TQuantizer> Quantizer;

    // The layout: photometric interpretation, compression tag, predictor.
    int Photo = 2, CT = 1, Predictor = 1;
    bool TwoD = false, Fax = false;

    // Where the file starts and, when appending, the link that will point at the new directory.
    int64_t Start = 0;
    // A carried EXIF block that opens the file (see WriteHeader), and the byte order it sets.
    std::vector<uint8_t> Prefix;
    bool Little = true;
    int64_t LinkPos = -1;
    uint32_t LinkValue = 0;
    int Images = 1;

    // The rows as written: S samples of Bits a pixel, RowBytes a row.
    int W = 0, H = 0;
    TPixelKind K = pkNoFormat;
    int Bits = 8, S = 3;
    bool Alpha = false;
    size_t RowBytes = 0;
    std::array<TRGBPixel, 256> Pal{};
    std::vector<TRGBPixel> Rgb;
    std::vector<uint8_t> Row;
    std::vector<uint32_t> StripOffsets, StripCounts;
    int Rps = 0;

    TWriter(TStream& s, bool a, TPicture* p, TProgressContext& c, TIOParams& f)
        : Stream(s), Append(a), Context(c), P(f), Work(p) {}

    void OwnCopy() {
        if (Work != &Copy) {
            Copy.CopyFrom(*Work);
            Work = &Copy;
        }
    }

    bool Prepare();
    bool MatchDepth();
    void NormaliseFields();
    void ChooseCompression();
    void ChooseRowKind();
    bool WriteHeader();
    bool FindAppendLink();
    void WriteFirstTags(TTiffDirectoryWriter& Tags);
    bool WritePicture(TTiffDirectoryWriter& Tags);
    void LayRow(int y);
    bool WriteJpegData(TTiffDirectoryWriter& Tags);
    void WriteStrips(TTiffDirectoryWriter& Tags);
    void WriteLastTags(TTiffDirectoryWriter& Tags);
    int Finish(TTiffDirectoryWriter& Tags);
};

// 1. Preparation: the written depth and kind follow SampleBits and ChannelCount.
bool TWriter::Prepare() {
    if (!Work) return true;
    if (Work->IsEmpty()) {
        Fail(Context, "empty picture");
        return false;
    }
    if (!MatchDepth()) return false;
    NormaliseFields();
    ChooseCompression();
    ChooseRowKind();
    Fax = CT == 2 || CT == 3 || CT == 4;
    return true;
}

// One bit a sample makes a two-colour or dithered pk1g picture; 2 to 8 or 16 bits of one
// channel a grey or palette picture through the quantizer.
bool TWriter::MatchDepth() {
    if (P.SampleBits != 1 || P.ChannelCount != 1) {
        if (Work->PixelKind() == pk1g) {
            OwnCopy();
            Copy.ConvertTo(pk24RGB);
        }
    } else if (Work->PixelKind() != pk1g) {
        TRGBPixel Dark, Light;
        if (TwoColours(*Work, Dark, Light)) {
            TPicture Bits;
            if (!Bits.Define(Work->Width(), Work->Height(), pk1g)) {
                Fail(Context, "not enough memory");
                return false;
            }
            std::vector<TRGBPixel> Line(static_cast<size_t>(Work->Width()));
            const auto Entries = PaletteOf(*Work);
            for (int y = 0; y < Work->Height(); ++y) {
                RowToRGB(Work->RowPointer(y), Work->PixelKind(), Entries.data(), 0, Work->Width(),
                         Line.data());
                uint8_t* d = Bits.RowPointer(y);
                for (int x = 0; x < Work->Width(); ++x)
                    if (Line[size_t(x)] == Light) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
            }
            Copy.TakeFrom(Bits);
            Work = &Copy;
        } else {
            OwnCopy();
            Copy.ConvertTo(pk1g);
        }
    }
    if (P.ChannelCount == 1 && ((P.SampleBits >= 2 && P.SampleBits <= 8) || P.SampleBits == 16) &&
        Work->PixelKind() != pk1g) {
        int N = std::min(1 << std::min(P.SampleBits, 8), 256);
        if (!(Work->PixelKind() == pkGrey16 && P.SampleBits == 16)) {
            Quantizer = std::make_unique<TQuantizer>(*Work, N);
            if (Quantizer->IsGrey())
                P.TiffPhotometric = 1;
            else {
                P.TiffPhotometric = 3;
                if (P.SampleBits == 16) P.SampleBits = 8;
            }
        } else {
            P.TiffPhotometric = 1;
        }
        if (P.TiffCompression != 5 && P.TiffCompression != 8 && P.TiffCompression != 9 &&
            P.TiffCompression != 10)
            P.TiffCompression = 0;
    }
    return true;
}

// The fields made consistent with each other and with the pixel kind; then the photometric
// interpretation written.
void TWriter::NormaliseFields() {
    const TPixelKind Kind = Work->PixelKind();
    if (P.TiffPhotometric == 3 && P.ChannelCount > 1) P.TiffPhotometric = 2;
    if (Kind == pkRGB48) {
        P.ChannelCount = 3;
        P.SampleBits = 16;
        P.TiffPhotometric = 2;
    }
    if (P.SampleBits > 8 && P.ChannelCount != 1) {
        P.ChannelCount = 3;
        P.SampleBits = 8;
        P.TiffPhotometric = 2;
    }
    if (P.TiffPhotometric <= 1 && P.SampleBits == 8 && P.ChannelCount == 3) P.TiffPhotometric = 2;
    if (P.TiffPhotometric == 2 && P.ChannelCount == 1 && P.SampleBits == 1) P.TiffPhotometric = 1;
    if (P.TiffPhotometric == 6 && P.TiffCompression != 7 && P.TiffCompression != 6)
        P.TiffPhotometric = 2;
    if (P.TiffPhotometric == 2 && P.ChannelCount > 3) P.ChannelCount = 3;
    if (Kind == pkRGB48) {
        P.ChannelCount = 3;
        P.SampleBits = 16;
        P.TiffPhotometric = 2;
    }
    if (Kind == pkCMYK) {
        P.ChannelCount = 4;
        P.SampleBits = 8;
        P.TiffPhotometric = 5;
    }

    Photo = P.TiffPhotometric <= 1   ? 1
            : P.TiffPhotometric == 3 ? 3
            : P.TiffPhotometric == 5 ? 5
            : P.TiffPhotometric == 7 ? 7
                                     : 2;
    if (Photo == 5) P.ChannelCount = 4;
}

// The compression tag from TiffCompression; fax only for pk1g pictures.
void TWriter::ChooseCompression() {
    switch (P.TiffCompression) {
    case 0:
        CT = 1;
        break;
    case 1:
        CT = 2;
        break;
    case 2:
        CT = 3;
        break;
    case 3:
        CT = 3;
        TwoD = true;
        break;
    case 4:
        CT = 4;
        break;
    case 5:
        CT = 5;
        Predictor = 2;
        break;
    case 6:
    case 7: {
        // Old-style JPEG (6) is deprecated and refused by most readers: both are written
        // as compression 7.
        CT = 7;
        int Cs = P.TiffJpegColorSpace;
        Photo = Cs == 0 ? 2 : Cs == 1 ? 1 : Cs == 2 ? 6 : Cs == 3 ? 5 : 2;
        if (Cs == 4) P.TiffJpegColorSpace = 0;
        break;
    }
    case 8:
        CT = 32773;
        break;
    case 9:
    case 10:
        CT = 32946;
        break;
    default:
        CT = 1;
        break;
    }
    if (CT >= 2 && CT <= 4) {
        if (Work->PixelKind() != pk1g)
            CT = 1;
        else
            Photo = 0;
    }
}

// Pixels this writer lays out only as RGB go through a pk24RGB copy; the predictor only for
// 8-bit RGB without alpha.
void TWriter::ChooseRowKind() {
    const TPixelKind Kind = Work->PixelKind();
    bool Native = Kind == pk24RGB || Kind == pk1g || (Kind == pkCMYK && Photo == 5) ||
                  (Kind == pkRGB48 && Photo == 2) ||
                  ((Photo == 1 || Photo == 3) && Work->PixelKind() != pk1g);
    if (!Native) {
        OwnCopy();
        Copy.ConvertTo(pk24RGB);
    }
    if (CT == 7 && Work->PixelKind() != pk24RGB) {
        OwnCopy();
        Copy.ConvertTo(pk24RGB);
        if (Photo == 3) Photo = 2;
    }
    if (Work->PixelKind() == pk1g && CT != 2 && CT != 3 && CT != 4 && CT != 7)
        Photo = Photo == 0 ? 0 : 1;
    bool HasAlpha = Work->HasAlphaPlane() && !Work->AlphaPlane()->AlphaAllOpaque();
    if (!(P.SampleBits == 8 && (P.ChannelCount == 1 || P.ChannelCount == 3) && Photo == 2 &&
          !HasAlpha && Work->PixelKind() == pk24RGB))
        Predictor = 1;
    if (CT != 5) Predictor = 1;
}

// 2. Header: eight bytes to fill in at the end, or the link of an existing file to take over.
// A carried EXIF block opens a new file whole, its header the file's: its directories, values
// and maker note keep their offsets (the maker note's own offsets too, wherever they count
// from), and the image's directory takes its first directory's tags and points at its EXIF
// and GPS directories where they are.
bool TWriter::WriteHeader() {
    Start = Stream.Position();
    if (!Append) {
        if (Work && !P.ExifBlock.empty()) {
            Prefix = ExifBlockToWrite(P, Work->Width(), Work->Height(), P.TiffOrientation);
            TExifBlockEdits Long;
            Long.Width = Work->Width(), Long.Height = Work->Height();
            Long.DropThumbnail = false;
            Long.LongDimensions = true;
            EditExifBlock(Prefix, Long);
            if (!IsExifTiffBlock(Prefix.data(), Prefix.size())) Prefix.clear();
        }
        if (!Prefix.empty()) {
            Little = Prefix[0] == 'I';
            const uint8_t Zero = 0;
            if (!Stream.WriteExact(Prefix.data(), Prefix.size()) ||
                ((Prefix.size() & 1) && !Stream.WriteExact(&Zero, 1))) {
                Fail(Context, "write error");
                return false;
            }
            return true;
        }
        uint8_t Zero8[8] = {0};
        if (!Stream.WriteExact(Zero8, 8)) {
            Fail(Context, "write error");
            return false;
        }
        return true;
    }
    return FindAppendLink();
}

// Walks the directory chain of the file being appended to; the new directory goes in at link
// TiffFrameIndex, or last. Leaves the stream at the file's end.
bool TWriter::FindAppendLink() {
    uint8_t h[8];
    int64_t Size = Stream.Size();
    if (!Stream.Seek(Start) || Stream.Read(h, 8) != 8 || h[0] != 'I' || h[1] != 'I') {
        Fail(Context, "append: not a little-endian TIFF file");
        return false;
    }
    int64_t Pos = Start + 4;
    uint32_t Link = uint32_t(h[4] | (h[5] << 8) | (h[6] << 16) | (uint32_t(h[7]) << 24));
    int i = 0;
    std::vector<uint32_t> Seen;
    for (;;) {
        if (i == P.TiffFrameIndex || (Link == 0 && i < P.TiffFrameIndex && LinkPos < 0) ||
            (Link == 0 && LinkPos < 0)) {
            if (LinkPos < 0) {
                LinkPos = Pos;
                LinkValue = Link;
            }
        }
        if (Link == 0 || std::find(Seen.begin(), Seen.end(), Link) != Seen.end() ||
            Start + int64_t(Link) + 2 > Size || Seen.size() > MaxTiffDirectories)
            break;
        Seen.push_back(Link);
        uint8_t c[2];
        if (!Stream.Seek(Start + Link) || Stream.Read(c, 2) != 2) break;
        Pos = Start + Link + 2 + int64_t(c[0] | (c[1] << 8)) * 12;
        uint8_t l[4];
        if (!Stream.Seek(Pos) || Stream.Read(l, 4) != 4) break;
        Link = uint32_t(l[0] | (l[1] << 8) | (l[2] << 16) | (uint32_t(l[3]) << 24));
        ++i;
    }
    Images = int(Seen.size()) + 1;
    if (LinkPos < 0) {
        Fail(Context, "append: directory chain cannot be followed");
        return false;
    }
    Stream.Seek(Size);
    return true;
}

// 3. First tags: description, resolution and the camera tags.
void TWriter::WriteFirstTags(TTiffDirectoryWriter& Tags) {
    if (!Prefix.empty()) {
        // The block's first directory as stored, but for what describes image data: this
        // picture's own tags say that.
        TSpanStream Block(Prefix.data(), Prefix.size());
        bool BlockLittle = true;
        uint32_t First = 0;
        TTiffDirectory Main;
        if (ReadTiffHeader(Block, 0, BlockLittle, First) && Main.Load(Block, 0, First, BlockLittle))
            for (const TTiffEntry& e : Main.Entries())
                if (!IsImageDataTag(e.Tag) && !Tags.Has(e.Tag)) Tags.AddStored(e);
        if (!Tags.Has(tagImageDescription))
            Tags.AddText(tagImageDescription, P.TiffImageDescription);
        if (!Tags.Has(tagXResolution) || !Tags.Has(tagYResolution)) {
            Tags.AddRational(tagXResolution, uint32_t(std::max(P.ResolutionX, 0)), 1);
            Tags.AddRational(tagYResolution, uint32_t(std::max(P.ResolutionY, 0)), 1);
            Tags.AddShort(tagResolutionUnit, 2);
        }
        return;
    }
    Tags.AddText(tagImageDescription, P.TiffImageDescription);
    Tags.AddRational(tagXResolution, uint32_t(std::max(P.ResolutionX, 0)), 1);
    Tags.AddRational(tagYResolution, uint32_t(std::max(P.ResolutionY, 0)), 1);
    Tags.AddShort(tagResolutionUnit, 2);
    if (P.ExifPresent) // the camera tags, with the EXIF and GPS sub-directories
        WriteExifTags(Tags, P, {Work ? Work->Width() : 0, Work ? Work->Height() : 0});
}

// 4. Picture tags and 5. image data. False when the JPEG coder failed (StopFlag set).
bool TWriter::WritePicture(TTiffDirectoryWriter& Tags) {
    if (!Work) return true;
    TPicture& Pic = *Work;
    W = Pic.Width();
    H = Pic.Height();
    K = Pic.PixelKind();
    if (K == pk1g) {
        Bits = 1;
        S = 1;
    } else if (Photo == 1 || Photo == 3) {
        Bits = P.SampleBits;
        S = 1;
    } else if (Photo == 5) {
        Bits = 8;
        S = 4;
    } else if (K == pkRGB48) {
        Bits = 16;
        S = 3;
    }
    Alpha = S == 3 && Pic.HasAlphaPlane() && !Pic.AlphaPlane()->AlphaAllOpaque() && CT != 7;
    if (Alpha) S = 4;
    Tags.AddLong(tagImageWidth, uint32_t(W));
    Tags.AddLong(tagImageLength, uint32_t(H));
    Tags.AddShorts(tagBitsPerSample, std::vector<uint16_t>(size_t(S), uint16_t(Bits)));
    Tags.AddShort(tagCompression, uint16_t(CT));
    Tags.AddShort(tagPhotometric, uint16_t(Photo == 7 ? 8 : Photo));
    Tags.AddText(tagDocumentName, P.TiffDocumentName);
    if (Fax) {
        Tags.AddShort(tagFillOrder, uint16_t(P.TiffFillOrder == 2 ? 2 : 1));
        Tags.AddShort(tagCleanFaxData, 0);
    }
    Tags.AddShort(tagPlanarConfig, 1);

    // Row layout.
    RowBytes = (size_t(W) * size_t(S) * size_t(Bits) + 7) / 8;
    Pal = PaletteOf(Pic);
    Rgb.assign(static_cast<size_t>(W), TRGBPixel{});
    Row.assign(RowBytes, 0);

    Rps = H;
    if (CT == 7) {
        if (!WriteJpegData(Tags)) return false;
    } else {
        WriteStrips(Tags);
    }
    if (Tags.Failed()) Fail(Context, "write error");
    Tags.AddLong(tagRowsPerStrip, uint32_t(Rps));
    Tags.AddLongs(tagStripOffsets, StripOffsets);
    Tags.AddLongs(tagStripByteCounts, StripCounts);
    if (!Context.Stopped()) WriteLastTags(Tags);
    return true;
}

// Row y of the picture as the file stores it, into Row.
void TWriter::LayRow(int y) {
    const uint8_t* src = Work->RowPointer(y);
    if (K == pk1g) {
        std::memcpy(Row.data(), src, RowBytes);
        if (Photo == 0 && !Fax)
            for (uint8_t& b : Row) b = uint8_t(~b);
        return;
    }
    // 16-bit samples are stored in the file's byte order (big-endian after a block that is).
    const size_t Lo = Little ? 0 : 1, Hi = Little ? 1 : 0;
    if (Photo == 1 && K == pkGrey16 && Bits == 16) {
        for (int x = 0; x < W; ++x) {
            Row[size_t(x) * 2 + Lo] = src[x * 2];
            Row[size_t(x) * 2 + Hi] = src[x * 2 + 1];
        }
        return;
    }
    if (K == pkRGB48) {
        std::memcpy(Row.data(), src, RowBytes);
        if (!Little)
            for (size_t i = 0; i + 1 < RowBytes; i += 2) std::swap(Row[i], Row[i + 1]);
        return;
    }
    if (K == pkCMYK) {
        for (size_t i = 0; i < RowBytes; ++i) Row[i] = uint8_t(255 - src[i]);
        return;
    }
    // Plain RGB from pk24RGB needs no conversion; the byte order is swapped below.
    const bool Direct = K == pk24RGB && Photo != 1 && Photo != 3 && Photo != 5 && Photo != 7;
    if (!Direct) RowToRGB(src, K, Pal.data(), 0, W, Rgb.data());
    if (Photo == 1 || Photo == 3) {
        if (Bits < 8) std::fill(Row.begin(), Row.end(), uint8_t(0));
        for (int x = 0; x < W; ++x) {
            int v = Quantizer ? Quantizer->MapColor(Rgb[size_t(x)]) : GreyOf(Rgb[size_t(x)]);
            int Max = (1 << std::min(Bits, 8)) - 1;
            if (v < 0 || v > Max) v = 0;
            if (Bits == 8)
                Row[size_t(x)] = uint8_t(v);
            else if (Bits == 16) {
                Row[size_t(x) * 2] = uint8_t(v);
                Row[size_t(x) * 2 + 1] = uint8_t(v);
            } else
                for (int b = 0; b < Bits; ++b)
                    if ((v >> (Bits - 1 - b)) & 1) {
                        size_t Bit = size_t(x) * size_t(Bits) + size_t(b);
                        Row[Bit >> 3] |= uint8_t(0x80 >> (Bit & 7));
                    }
        }
        return;
    }
    if (Photo == 5) {
        for (int x = 0; x < W; ++x) {
            TCMYKPixel q = RGBToCMYK(Rgb[size_t(x)]);
            Row[size_t(x) * 4] = uint8_t(255 - q.c);
            Row[size_t(x) * 4 + 1] = uint8_t(255 - q.m);
            Row[size_t(x) * 4 + 2] = uint8_t(255 - q.y);
            Row[size_t(x) * 4 + 3] = uint8_t(255 - q.k);
        }
        return;
    }
    if (Photo == 7) {
        for (int x = 0; x < W; ++x) {
            TLabPixel q = RGBToLab(Rgb[size_t(x)]);
            Row[size_t(x) * 3] = uint8_t(std::min(255, q.L * 255 / 250));
            Row[size_t(x) * 3 + 1] = uint8_t(q.a);
            Row[size_t(x) * 3 + 2] = uint8_t(q.b);
        }
        return;
    }
    const uint8_t* a = Alpha ? Work->AlphaPlane()->RowPointer(y) : nullptr;
    if (S != 3) std::fill(Row.begin(), Row.end(), uint8_t(0));
    if (Direct && S == 3) {
        uint8_t* d = Row.data();
        for (int x = 0; x < W; ++x, d += 3, src += 3) {
            d[0] = src[2];
            d[1] = src[1];
            d[2] = src[0];
        }
    } else {
        for (int x = 0; x < W; ++x) {
            uint8_t* d = Row.data() + size_t(x) * size_t(S);
            const TRGBPixel c =
                Direct ? TRGBPixel{src[x * 3], src[x * 3 + 1], src[x * 3 + 2]} : Rgb[size_t(x)];
            d[0] = c.r;
            d[1] = c.g;
            d[2] = c.b;
            if (a) d[3] = a[x];
        }
    }
    if (Predictor == 2)
        for (size_t i = RowBytes; i-- > size_t(S);) Row[i] = uint8_t(Row[i] - Row[i - size_t(S)]);
}

// Compression 7: one JPEG stream for the whole picture, in one strip.
bool TWriter::WriteJpegData(TTiffDirectoryWriter& Tags) {
    int Comps = Photo == 1 ? 1 : Photo == 5 ? 4 : 3;
    std::vector<uint8_t> Pixels(size_t(W) * size_t(H) * size_t(Comps));
    for (int y = 0; y < H; ++y) {
        RowToRGB(Work->RowPointer(y), K, Pal.data(), 0, W, Rgb.data());
        uint8_t* d = Pixels.data() + size_t(y) * size_t(W) * size_t(Comps);
        for (int x = 0; x < W; ++x) {
            TRGBPixel c = Rgb[size_t(x)];
            if (Comps == 1)
                d[x] = GreyOf(c);
            else if (Comps == 3) {
                d[x * 3] = c.r;
                d[x * 3 + 1] = c.g;
                d[x * 3 + 2] = c.b;
            } else {
                TCMYKPixel q = RGBToCMYK(c);
                d[x * 4] = uint8_t(255 - q.c);
                d[x * 4 + 1] = uint8_t(255 - q.m);
                d[x * 4 + 2] = uint8_t(255 - q.y);
                d[x * 4 + 3] = uint8_t(255 - q.k);
            }
        }
        if (!Context.Step()) break;
    }
    std::vector<uint8_t> Jpeg;
    std::string Why;
    if (!EncodeJpegBlock(Pixels.data(), W, H, Comps, Photo == 6, P.TiffJpegQuality, Jpeg, Why)) {
        Fail(Context, Why);
        return false;
    }
    StripOffsets.push_back(Tags.AlignEven());
    Tags.WriteData(Jpeg.data(), Jpeg.size());
    StripCounts.push_back(uint32_t(Jpeg.size()));
    if (Photo == 6) Tags.AddShorts(tagYCbCrSubSampling, {2, 2});
    return true;
}

// The other compressions: strips of about StripTargetBytes (deflate: one strip), each row laid
// out and handed to the strip's coder.
void TWriter::WriteStrips(TTiffDirectoryWriter& Tags) {
    if (CT != 32946) {
        int64_t n = std::max<int64_t>(int64_t(H) * Work->RowLength() / StripTargetBytes, 1);
        Rps = int(std::max<int64_t>(H / n, 1));
    }
    Context.SetRows(H);
    TFaxOptions Fo;
    Fo.Scheme = CT == 2   ? TFaxScheme::ModifiedHuffman
                : CT == 4 ? TFaxScheme::Group4
                : TwoD    ? TFaxScheme::Group3TwoD
                          : TFaxScheme::Group3OneD;
    Fo.LsbFirst = P.TiffFillOrder == 2;
    Fo.OneIsWhite = true;
    TTiffLzwCompressProc Lzw = P.TiffLzwCompressor ? P.TiffLzwCompressor : &TiffLzwCompressRow;
    std::vector<uint8_t> Out;
    for (int y0 = 0; y0 < H && !Context.Stopped(); y0 += Rps) {
        int Rows = std::min(Rps, H - y0);
        uint32_t Off = Tags.AlignEven();
        int64_t Begin = Stream.Position();
        void* LzwState = nullptr;
        std::unique_ptr<TDeflateWriter> Zip;
        std::unique_ptr<TFaxEncoder> FaxCoder;
        if (CT == 32946) Zip = std::make_unique<TDeflateWriter>(Stream, P.TiffZipLevel);
        if (Fax) FaxCoder = std::make_unique<TFaxEncoder>(Fo, uint32_t(W));
        for (int y = y0; y < y0 + Rows; ++y) {
            LayRow(y);
            Out.clear();
            switch (CT) {
            case 5:
                Lzw(Row.data(), Row.size(), Stream, LzwState);
                break;
            case 32773:
                PackBitsEncodeRow(Row.data(), Row.size(), Out);
                break;
            case 32946:
                if (!Zip->Write(Row.data(), Row.size())) Fail(Context, "write error");
                break;
            case 2:
            case 3:
            case 4:
                FaxCoder->EncodeRow(Row.data(), Out);
                break;
            default:
                Out.assign(Row.begin(), Row.end());
                break;
            }
            Tags.WriteData(Out.data(), Out.size());
            if (!Context.Step()) break;
        }
        Out.clear();
        if (CT == 5) Lzw(nullptr, 0, Stream, LzwState);
        if (Zip && !Zip->Finish()) Fail(Context, "write error");
        if (FaxCoder) FaxCoder->Finish(Out);
        Tags.WriteData(Out.data(), Out.size());
        StripOffsets.push_back(Off);
        StripCounts.push_back(uint32_t(Stream.Position() - Begin));
    }
}

// The tags that follow the image data: samples, alpha, predictor, page, positions, fax
// options, XMP, ICC and the colour map.
void TWriter::WriteLastTags(TTiffDirectoryWriter& Tags) {
    Tags.AddShort(tagSamplesPerPixel, uint16_t(S));
    if (Alpha) Tags.AddShort(tagExtraSamples, 2); // unassociated alpha
    if (Predictor == 2) Tags.AddShort(tagPredictor, 2);
    Tags.AddText(tagPageName, P.TiffPageName);
    if (P.TiffX != 0) Tags.AddRational(tagXPosition, uint32_t(std::max(P.TiffX, 0)), 1);
    if (P.TiffY != 0) Tags.AddRational(tagYPosition, uint32_t(std::max(P.TiffY, 0)), 1);
    if (CT == 3) Tags.AddLong(tagT4Options, TwoD ? 1 : 0);
    if (CT == 4) Tags.AddLong(tagT6Options, 0);
    Tags.AddLong(tagNewSubfileType, 0);
    if (P.TiffPageNumber >= 0 || P.TiffPageCount >= 0)
        Tags.AddShorts(tagPageNumber, {uint16_t(std::max(P.TiffPageNumber, 0)),
                                       uint16_t(std::max(P.TiffPageCount, 0))});
    if (!P.XmpPacket.empty()) Tags.AddBytes(tagXmp, ttByte, P.XmpPacket.data(), P.XmpPacket.size());
    if (!P.IccProfile.empty())
        Tags.AddBytes(tagIccProfile, ttUndefined, P.IccProfile.data(), P.IccProfile.size());
    // A JPEG file's Photoshop resources (what its APP13 block holds besides the IPTC records,
    // which have their own tag), without the thumbnail of the picture as it was.
    for (const TJpegMarker& m : P.JpegMarkers) {
        if (m.Code != 0xED || m.Data.size() <= jpeg::PhotoshopSignatureSize ||
            std::memcmp(m.Data.data(), "Photoshop 3.0", jpeg::PhotoshopSignatureSize) != 0)
            continue;
        const std::vector<uint8_t> Kept =
            jpeg::WithoutPhotoshopResources(m.Data, {0x0404, 0x0409, 0x040C});
        if (Kept.size() > jpeg::PhotoshopSignatureSize)
            Tags.AddBytes(tagPhotoshop, ttByte, Kept.data() + jpeg::PhotoshopSignatureSize,
                          Kept.size() - jpeg::PhotoshopSignatureSize);
        break;
    }
    if (!P.IptcRecords.empty()) {
        // LONG, as Photoshop and exiftool write it: the records' bytes as they are, padded to
        // a whole number of values.
        std::vector<uint8_t> Iim = jpeg::BuildIptcRecords(P.IptcRecords);
        Iim.resize((Iim.size() + 3) / 4 * 4, 0);
        if (!Iim.empty())
            Tags.AddRaw(tagIptc, ttLong, uint32_t(Iim.size() / 4), Iim.data(), Iim.size());
    }
    if (Photo == 3) {
        size_t N = size_t(1) << std::min(Bits, 8);
        std::vector<uint16_t> Map(3 * N, 0);
        const std::vector<TRGBPixel>& Q = Quantizer->Palette();
        for (size_t i = 0; i < N && i < Q.size(); ++i) {
            Map[i] = uint16_t(Q[i].r * 257);
            Map[N + i] = uint16_t(Q[i].g * 257);
            Map[2 * N + i] = uint16_t(Q[i].b * 257);
        }
        Tags.AddShorts(tagColorMap, Map);
    }
}

// 6. Directory, then the link to it: the header's, or the appended file's chosen link.
int TWriter::Finish(TTiffDirectoryWriter& Tags) {
    int64_t NextLinkPos = 0;
    uint32_t Dir = Tags.WriteDirectory(Append ? LinkValue : 0, &NextLinkPos);
    int64_t End = Stream.Position();
    if (!Append) {
        uint8_t h[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
        if (!Little) h[0] = h[1] = 'M', h[2] = 0, h[3] = 42;
        Tags.Put32(h + 4, Dir);
        if (!Stream.Seek(Start) || !Stream.WriteExact(h, 8)) Fail(Context, "write error");
    } else {
        Tags.PatchLong(LinkPos, Dir);
    }
    Stream.Seek(End);
    if (Tags.Failed()) Fail(Context, "write error");
    return Context.Stopped() ? 0 : Images;
}

} // namespace

int WriteTiff(TStream& Stream, bool Append, TPicture* Picture, TProgressContext& Context,
              TIOParams& Params) {
    TWriter Writer(Stream, Append, Picture, Context, Params);
    if (!Writer.Prepare() || !Writer.WriteHeader()) return 0;
    TTiffDirectoryWriter Tags(Stream, Writer.Little, Writer.Start);
    Writer.WriteFirstTags(Tags);
    if (!Writer.WritePicture(Tags)) return 0;
    if (Tags.Failed()) Fail(Context, "write error");
    if (Context.Stopped()) return 0;
    return Writer.Finish(Tags);
}

} // namespace korvo::tiff
