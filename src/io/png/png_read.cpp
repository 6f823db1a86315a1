// PNG reader (ISO/IEC 15948) on libpng: header, transformations, rows of all passes, alpha from
// an alpha channel or a tRNS chunk, palette, pHYs resolution, text chunks, and the metadata
// chunks (eXIf, iCCP, the XMP packet in iTXt).
//
// libpng reports errors by longjmp. Every libpng call that can fail runs inside Guarded(), the one
// function of this file that calls setjmp; the steps it runs hold no objects with destructors,
// and everything they need is allocated by the caller before the step starts.
#include "io/exif/exif_block.h"
#include "io/picture_size.h"
#include "io/png/png_internal.h"

#include <png.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

namespace korvo {

namespace {

// Largest deflate expansion (about 1032:1) with some margin: a header whose decoded rows need more
// bytes than this times what is left of the stream cannot be satisfied and is refused early.
constexpr int64_t MaxInflateRatio = 1100;

// How the decoded rows reach the picture.
enum class TRowPath {
    Direct, // libpng writes the picture row itself (pk1g, pk8g, pkGrey16, pk8p, pk24RGB)
    Split,  // 4 bytes a pixel (blue, green, red, alpha) through a buffer
};

// Everything the libpng callbacks and the guarded steps use. Lives in ReadPng's frame, outside
// the setjmp frame; its destructor releases the libpng structures on every way out.
// The memory one chunk may always take, whatever the file's size.
constexpr int64_t ChunkMemoryFloor = int64_t(4) << 20;

struct TReadState {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    TStream* Stream = nullptr;
    bool StreamEnded = false;
    std::string Message;

    // Header.
    png_uint_32 Width = 0, Height = 0;
    int BitDepth = 0, ColorType = 0, InterlaceType = 0;
    // After the transformations.
    bool Native = false;
    int Passes = 1;
    size_t RowBytes = 0;
    int Channels = 0;
    // Argument of StepRow.
    uint8_t* Row = nullptr;
    // The largest single block libpng may allocate (see OnAllocate).
    png_alloc_size_t AllocationLimit = png_alloc_size_t(ChunkMemoryFloor);

    TReadState() = default;
    TReadState(const TReadState&) = delete;
    TReadState& operator=(const TReadState&) = delete;
    ~TReadState() {
        if (Png) png_destroy_read_struct(&Png, Info ? &Info : nullptr, nullptr);
    }
};

void OnError(png_structp Png, png_const_charp Text) {
    auto* State = static_cast<TReadState*>(png_get_error_ptr(Png));
    State->Message = Text ? Text : "PNG library error";
    png_longjmp(Png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// libpng allocates an ancillary chunk's declared length before it reads the chunk, and only
// warns when the length is absurd. A chunk can never hold more than the file: larger blocks
// are refused here, libpng then skips the chunk and meets the end of the file, so a damaged
// length costs nothing instead of gigabytes.
png_voidp OnAllocate(png_structp Png, png_alloc_size_t Size) {
    const auto* State = static_cast<const TReadState*>(png_get_mem_ptr(Png));
    if (State && Size > State->AllocationLimit) return nullptr;
    return std::malloc(Size);
}

void OnFree(png_structp, png_voidp Block) {
    std::free(Block);
}

void OnRead(png_structp Png, png_bytep Data, size_t Count) {
    auto* State = static_cast<TReadState*>(png_get_io_ptr(Png));
    if (State->Stream->Read(Data, Count) < Count) {
        State->StreamEnded = true;
        png_error(Png, "file is truncated");
    }
}

// The only setjmp of the reader. Returns false when libpng raised an error during Step.
bool Guarded(TReadState& State, void (*Step)(TReadState&)) {
    if (setjmp(png_jmpbuf(State.Png))) return false;
    Step(State);
    return true;
}

// libpng reads IDAT data in pieces of this size. Small pieces let a truncated file decode the
// rows that its remaining data still holds (a whole 8 KiB piece that cannot be filled would
// otherwise cost every row it carries).
constexpr size_t IdatReadSize = 1024;

void StepHeader(TReadState& S) {
    png_set_compression_buffer_size(S.Png, IdatReadSize);
    png_read_info(S.Png, S.Info);
    png_get_IHDR(S.Png, S.Info, &S.Width, &S.Height, &S.BitDepth, &S.ColorType, &S.InterlaceType,
                 nullptr, nullptr);
}

// Transformations: the native path keeps grey and palette samples as they are (16-bit samples
// byte-swapped to little-endian); 1-bit grey stays packed; everything else becomes 8-bit blue,
// green, red, with alpha where the file has an alpha channel or a tRNS chunk.
void StepTransforms(TReadState& S) {
    const bool OneBitGrey = S.ColorType == PNG_COLOR_TYPE_GRAY && S.BitDepth == 1;
    if (S.Native) {
        if (S.BitDepth == 16) png_set_swap(S.Png);
    } else if (!OneBitGrey) {
        png_set_expand(S.Png); // palette to colour, low-bit grey to 8 bits, tRNS to alpha
        if (S.BitDepth == 16) png_set_strip_16(S.Png);
        if (S.BitDepth < 8) png_set_packing(S.Png);
        if (!(S.ColorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(S.Png);
        png_set_bgr(S.Png);
    }
    S.Passes = png_set_interlace_handling(S.Png);
    png_read_update_info(S.Png, S.Info);
    S.RowBytes = png_get_rowbytes(S.Png, S.Info);
    S.Channels = png_get_channels(S.Png, S.Info);
}

void StepRow(TReadState& S) {
    png_read_row(S.Png, S.Row, nullptr);
}

void StepEnd(TReadState& S) {
    png_read_end(S.Png, S.Info);
}

// Pixels per metre to whole dots per inch, half to even.
int32_t DotsPerInch(png_uint_32 PixelsPerMetre) {
    const int Saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double Value = std::nearbyint(double(PixelsPerMetre) / 100.0 * 2.54);
    std::fesetround(Saved);
    return Value > 1e9 ? int32_t(1e9) : int32_t(Value);
}

/// The keyword of the iTXt chunk that holds an XMP packet.
constexpr const char* XmpKeyword = "XML:com.adobe.xmp";

// Appends the text chunks libpng has collected from index First on; returns the new count. The
// first XMP packet goes to XmpPacket instead.
int TakeTexts(TReadState& S, TIOParams& FileParams, int First) {
    png_textp Texts = nullptr;
    int Count = 0;
    png_get_text(S.Png, S.Info, &Texts, &Count);
    for (int i = First; i < Count; ++i) {
        if (Texts[i].key && Texts[i].text && std::strcmp(Texts[i].key, XmpKeyword) == 0 &&
            FileParams.XmpPacket.empty()) {
            FileParams.XmpPacket = Texts[i].text;
            continue;
        }
        FileParams.PngTextKeys.emplace_back(Texts[i].key ? Texts[i].key : "");
        // iTXt chunks leave text_length 0: the text is null-terminated in every case.
        FileParams.PngTextValues.emplace_back(Texts[i].text ? Texts[i].text : "");
    }
    return std::max(Count, First);
}

// The EXIF block (eXIf) and the colour profile (iCCP) once libpng has met them, before or
// after the image data.
void TakeMetadata(TReadState& S, TIOParams& FileParams) {
    png_bytep Exif = nullptr;
    png_uint_32 ExifSize = 0;
    if (!FileParams.ExifPresent && png_get_eXIf_1(S.Png, S.Info, &ExifSize, &Exif) && Exif)
        ReadExifTiffBlock(Exif, ExifSize, FileParams);
    png_charp Name = nullptr;
    int Compression = 0;
    png_bytep Profile = nullptr;
    png_uint_32 ProfileSize = 0;
    if (FileParams.IccProfile.empty() &&
        png_get_iCCP(S.Png, S.Info, &Name, &Compression, &Profile, &ProfileSize) && Profile)
        FileParams.IccProfile.assign(Profile, Profile + ProfileSize);
}

// Alpha of the tRNS chunk for rows libpng leaves unexpanded (1-bit grey, native grey and
// palette): the single transparent grey value, or one alpha a palette index.
struct TTransparency {
    bool Present = false;
    std::vector<uint8_t> IndexAlpha; // palette files: 256 entries, 255 beyond the chunk
    unsigned Grey = 0;               // grey files: the transparent sample value
};

void RowAlpha(const TTransparency& Trns, TPixelKind Kind, const uint8_t* Row, int Width,
              uint8_t* Alpha) {
    for (int x = 0; x < Width; ++x) {
        switch (Kind) {
        case pk1g: {
            const unsigned Bit = (Row[x >> 3] >> (7 - (x & 7))) & 1;
            Alpha[x] = Bit == (Trns.Grey & 1) ? 0 : 255;
            break;
        }
        case pk8g:
            Alpha[x] = Row[x] == Trns.Grey ? 0 : 255;
            break;
        case pkGrey16: {
            const unsigned v = Row[2 * x] | (unsigned(Row[2 * x + 1]) << 8);
            Alpha[x] = v == Trns.Grey ? 0 : 255;
            break;
        }
        case pk8p:
            Alpha[x] = Trns.IndexAlpha[Row[x]];
            break;
        default:
            Alpha[x] = 255;
            break;
        }
    }
}

// The tRNS chunk as the file stores it, for rows libpng leaves unexpanded.
TTransparency TransparencyOf(TReadState& S, bool Palette) {
    TTransparency Trns;
    if (!png_get_valid(S.Png, S.Info, PNG_INFO_tRNS)) return Trns;
    png_bytep TransAlpha = nullptr;
    int TransCount = 0;
    png_color_16p TransColor = nullptr;
    png_get_tRNS(S.Png, S.Info, &TransAlpha, &TransCount, &TransColor);
    Trns.Present = true;
    if (Palette) {
        Trns.IndexAlpha.assign(256, 255);
        for (int i = 0; i < std::min(TransCount, 256); ++i)
            Trns.IndexAlpha[size_t(i)] = TransAlpha[i];
    } else if (TransColor) {
        Trns.Grey = TransColor->gray;
    }
    return Trns;
}

// Facts about the file: size, depth, channels, resolution, palette, interlacing.
void ReportFile(TReadState& S, TIOParams& FileParams, png_colorp FilePalette, int PaletteCount) {
    FileParams.PixelWidth = int32_t(S.Width);
    FileParams.PixelHeight = int32_t(S.Height);
    FileParams.SampleBits = S.BitDepth;
    switch (S.ColorType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
        FileParams.ChannelCount = 1;
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        FileParams.ChannelCount = 2;
        break;
    case PNG_COLOR_TYPE_RGB:
        FileParams.ChannelCount = 3;
        break;
    default:
        FileParams.ChannelCount = 4;
        break;
    }
    png_uint_32 ResX = 0, ResY = 0;
    int Unit = 0;
    if (png_get_pHYs(S.Png, S.Info, &ResX, &ResY, &Unit) && Unit == PNG_RESOLUTION_METER) {
        FileParams.SetResolutionX(ResX ? DotsPerInch(ResX) : 300);
        FileParams.SetResolutionY(ResY ? DotsPerInch(ResY) : 300);
    } else {
        // No chunk, or only an aspect ratio: no usable resolution.
        FileParams.SetResolutionX(300);
        FileParams.SetResolutionY(300);
    }
    FileParams.Palette.clear();
    for (int i = 0; i < PaletteCount; ++i)
        FileParams.Palette.push_back(
            MakeRGB(FilePalette[i].red, FilePalette[i].green, FilePalette[i].blue));
    FileParams.PngInterlaced = S.InterlaceType == PNG_INTERLACE_ADAM7 ? 1 : 0;
}

// The rows of every pass into Picture (and its alpha plane). False when the rows end early: a
// truncated file (the picture keeps what was read), a libpng error or a stop (StopFlag set).
bool ReadRows(TReadState& S, TPicture& Picture, TPicture* Alpha, TPixelKind Kind, TRowPath Path,
              const TTransparency& Trns, TProgressContext& Context) {
    const int64_t W = S.Width, H = S.Height;
    const bool Split = Path == TRowPath::Split;
    std::vector<uint8_t> Buffer(Split ? S.RowBytes : 0);
    Context.SetRows(H * S.Passes);
    bool Complete = true;
    for (int Pass = 0; Pass < S.Passes && Complete; ++Pass) {
        for (int y = 0; y < int(H); ++y) {
            uint8_t* Row = Picture.RowPointer(y);
            uint8_t* AlphaRow = Alpha ? Alpha->RowPointer(y) : nullptr;
            if (Split) {
                // Later passes refine earlier ones: start from what the rows already hold.
                if (S.Passes > 1)
                    for (int64_t x = 0; x < W; ++x) {
                        std::memcpy(&Buffer[size_t(4 * x)], Row + 3 * x, 3);
                        Buffer[size_t(4 * x + 3)] = AlphaRow[x];
                    }
                S.Row = Buffer.data();
            } else {
                S.Row = Row;
            }
            if (!Guarded(S, StepRow)) {
                if (S.StreamEnded)
                    Partial(Context, "file is truncated");
                else
                    Fail(Context, S.Message);
                Complete = false;
                break;
            }
            if (Split) {
                for (int64_t x = 0; x < W; ++x) {
                    std::memcpy(Row + 3 * x, &Buffer[size_t(4 * x)], 3);
                    AlphaRow[x] = Buffer[size_t(4 * x + 3)];
                }
            } else if (Alpha) {
                RowAlpha(Trns, Kind, Row, int(W), AlphaRow);
            }
            if (!Context.Step()) {
                Complete = false;
                break;
            }
        }
    }
    return Complete;
}

} // namespace

bool IsPngSignature(const uint8_t* Data, size_t Size) {
    return Size >= 8 && png_sig_cmp(Data, 0, 8) == 0;
}

void ReadPng(TStream& Stream, TPicture& Picture, TIOParams& FileParams, TProgressContext& Context) {
    TReadState S;
    S.Stream = &Stream;
    // Text and profiles that inflate past the file's size still get a few megabytes.
    const int64_t FileBytes = Stream.Remaining();
    if (FileBytes > ChunkMemoryFloor) S.AllocationLimit = png_alloc_size_t(FileBytes + 1);
    S.Png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &S, OnError, OnWarning, &S, OnAllocate,
                                     OnFree);
    if (!S.Png) return Fail(Context, "cannot create the PNG reader");
    S.Info = png_create_info_struct(S.Png);
    if (!S.Info) return Fail(Context, "cannot create the PNG reader");
    png_set_read_fn(S.Png, &S, OnRead);
    png_set_user_limits(S.Png, png_uint_32(MaxReadPixels), png_uint_32(MaxReadPixels));
    png_set_chunk_malloc_max(S.Png, S.AllocationLimit); // bounds inflated text too

    if (!Guarded(S, StepHeader)) return Fail(Context, S.Message);

    // Bound the size before anything is allocated.
    const int64_t W = S.Width, H = S.Height;
    TPictureSize Size;
    Size.Width = W;
    Size.Height = H;
    Size.BitsPerPixel = S.BitDepth * png_get_channels(S.Png, S.Info);
    Size.BytesAvailable = Stream.Remaining();
    Size.MaxExpansion = MaxInflateRatio;
    Size.FreeBytes = 1024 * MaxInflateRatio; // what a last KiB of data could still give
    Size.ShortDataReason = "image data too short for the picture size";
    if (!CheckPictureSize(Size, Context)) return;
    // Row buffers of a picture the file can hold: 16-bit samples of four channels, twice over
    // for interlaced files.
    S.AllocationLimit = std::max(S.AllocationLimit, png_alloc_size_t(W) * 16 + 65536);

    const bool Palette = S.ColorType == PNG_COLOR_TYPE_PALETTE;
    const bool Grey = S.ColorType == PNG_COLOR_TYPE_GRAY;
    const bool OneBitGrey = Grey && S.BitDepth == 1;
    S.Native =
        FileParams.KeepNativeFormat && (S.BitDepth == 8 || S.BitDepth == 16) && (Grey || Palette);

    // Palette and tRNS as the file stores them.
    png_colorp FilePalette = nullptr;
    int PaletteCount = 0;
    if (Palette) png_get_PLTE(S.Png, S.Info, &FilePalette, &PaletteCount);
    TTransparency Trns;
    if (S.Native || OneBitGrey) Trns = TransparencyOf(S, Palette);

    if (!Guarded(S, StepTransforms)) return Fail(Context, S.Message);

    ReportFile(S, FileParams, FilePalette, PaletteCount);
    FileParams.PngTextKeys.clear();
    FileParams.PngTextValues.clear();
    const int TextsSeen = TakeTexts(S, FileParams, 0);
    TakeMetadata(S, FileParams);

    // The picture.
    TPixelKind Kind = pk24RGB;
    if (OneBitGrey)
        Kind = pk1g;
    else if (S.Native)
        Kind = Palette ? pk8p : S.BitDepth == 16 ? pkGrey16 : pk8g;
    const TRowPath Path = Kind == pk24RGB && S.Channels == 4 ? TRowPath::Split : TRowPath::Direct;
    const size_t ExpectedRowBytes =
        size_t(Path == TRowPath::Split ? 4 * W : TPicture::RowLengthFor(W, Kind, 8));
    if (S.RowBytes != ExpectedRowBytes || (Kind == pk24RGB && S.Channels != 3 && S.Channels != 4))
        return Fail(Context, "unexpected PNG row layout");

    Picture.DiscardAlphaPlane(false);
    // A fresh allocation, so that rows the file never reaches are 0.
    Picture.ReleasePixels(true);
    if (!Picture.Define(int(W), int(H), Kind))
        return Fail(Context, "not enough memory for the picture");
    if (Kind == pk8p)
        for (int i = 0; i < std::min(PaletteCount, 256); ++i)
            Picture.SetPaletteEntry(i, FileParams.Palette[size_t(i)]);
    const bool WithAlpha = Path == TRowPath::Split || Trns.Present;
    TPicture* Alpha = nullptr;
    if (WithAlpha) {
        Alpha = Picture.AlphaPlane();
        Alpha->SetAlphaAllOpaque(false);
    }

    const bool Complete = ReadRows(S, Picture, Alpha, Kind, Path, Trns, Context);
    Picture.ReleaseMappedRow();
    if (Alpha) {
        Alpha->ReleaseMappedRow();
        Alpha->RecheckOpaque();
    }

    if (Complete) {
        if (!Guarded(S, StepEnd))
            Partial(Context, S.StreamEnded ? "file ends before its end chunk" : S.Message);
        TakeTexts(S, FileParams, TextsSeen);
        TakeMetadata(S, FileParams);
    }
}

void ReadPngFromMemory(const uint8_t* Data, size_t Size, TPicture& Picture, TIOParams& FileParams,
                       TProgressContext& Context) {
    TSpanStream Stream(Data, Size);
    ReadPng(Stream, Picture, FileParams, Context);
}

} // namespace korvo
