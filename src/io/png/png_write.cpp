// PNG writer (ISO/IEC 15948) on libpng: chooses the colour type and depth from the source
// settings and the picture, writes alpha from the alpha plane, the palette, tRNS, bKGD, pHYs,
// text chunks, the metadata chunks (eXIf with the carried EXIF block, iCCP, XMP in iTXt), and
// the rows of every interlace pass.
//
// As in the reader, every libpng call that can fail runs inside Guarded(), the one setjmp of this
// file; its steps hold no objects with destructors and use only what the caller prepared.
#include "io/png/png_internal.h"

#include "image/pixel_helpers.h"
#include "image/pixel_rows.h"
#include "io/exif/exif_edit.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cfenv>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

namespace korvo {

namespace {

// The layouts the writer produces.
enum class TMode {
    Grey1,        // pk1g rows as they are
    Grey1Built,   // black and white only: one byte a pixel, packed by libpng
    Palette1,     // two colours: 1-bit palette, one byte a pixel, packed by libpng
    Palette8,     // pk8p rows as they are
    PaletteAlpha, // 8-bit palette whose entry 0 is the transparent background
    Grey8,        // pk8g rows as they are
    Grey8Built,   // grey pk24RGB pixels
    Grey16,       // pkGrey16 rows as they are
    Grey16Built,  // 8-bit grey scaled to 16 bits
    GreyAlpha8,
    GreyAlpha16,
    RGB8, // pk24RGB rows as they are
    RGBA8,
};

struct TWriteState {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    TStream* Stream = nullptr;
    TProgressContext* Context = nullptr;
    bool WriteFailed = false;
    std::string Message;

    // Header and chunks, prepared before StepBegin.
    png_uint_32 Width = 0, Height = 0;
    int BitDepth = 8, ColorType = PNG_COLOR_TYPE_RGB;
    bool Interlaced = false;
    bool Packing = false, Swap16 = false, Bgr = false;
    std::array<png_color, 256> PaletteEntries{};
    int PaletteCount = 0;
    png_byte TransparentEntry = 0;
    bool WithTrns = false;
    png_color_16 Background{};
    png_uint_32 PixelsPerMetreX = 0, PixelsPerMetreY = 0;
    int Filter = -1;
    int DeflateLevel = 5;
    png_text* Texts = nullptr;
    int TextCount = 0;
    const std::vector<uint8_t>* Exif = nullptr;
    const std::vector<uint8_t>* Icc = nullptr;
    // Results of StepBegin / argument of StepRow.
    int Passes = 1;
    const uint8_t* Row = nullptr;

    TWriteState() = default;
    TWriteState(const TWriteState&) = delete;
    TWriteState& operator=(const TWriteState&) = delete;
    ~TWriteState() {
        if (Png) png_destroy_write_struct(&Png, Info ? &Info : nullptr);
    }
};

void OnWriteError(png_structp Png, png_const_charp Text) {
    auto* State = static_cast<TWriteState*>(png_get_error_ptr(Png));
    State->Message = Text ? Text : "PNG library error";
    png_longjmp(Png, 1);
}

void OnWriteWarning(png_structp, png_const_charp) {}

void OnWrite(png_structp Png, png_bytep Data, size_t Count) {
    auto* State = static_cast<TWriteState*>(png_get_io_ptr(Png));
    if (State->WriteFailed) return;
    if (State->Stream->Write(Data, Count) < Count) {
        State->WriteFailed = true;
        Fail(*State->Context, "fewer bytes written than asked (disk full?)");
    }
}

void OnFlush(png_structp) {}

bool Guarded(TWriteState& State, void (*Step)(TWriteState&)) {
    if (setjmp(png_jmpbuf(State.Png))) return false;
    Step(State);
    return true;
}

void StepBegin(TWriteState& S) {
    png_set_IHDR(S.Png, S.Info, S.Width, S.Height, S.BitDepth, S.ColorType,
                 S.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (S.ColorType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(S.Png, S.Info, S.PaletteEntries.data(), S.PaletteCount);
    if (S.WithTrns) png_set_tRNS(S.Png, S.Info, &S.TransparentEntry, 1, nullptr);
    png_set_bKGD(S.Png, S.Info, &S.Background);
    if (S.PixelsPerMetreX > 0 && S.PixelsPerMetreY > 0)
        png_set_pHYs(S.Png, S.Info, S.PixelsPerMetreX, S.PixelsPerMetreY, PNG_RESOLUTION_METER);
    if (S.TextCount > 0) png_set_text(S.Png, S.Info, S.Texts, S.TextCount);
    // The profile goes as it was read, also one of the sRGB profiles libpng knows to be
    // slightly off (cameras carry them); one libpng finds malformed is left out with a
    // warning instead of failing the file.
    png_set_option(S.Png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
    png_set_benign_errors(S.Png, 1);
    if (S.Icc && !S.Icc->empty())
        png_set_iCCP(S.Png, S.Info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, S.Icc->data(),
                     png_uint_32(S.Icc->size()));
    if (S.Exif && !S.Exif->empty())
        png_set_eXIf_1(S.Png, S.Info, png_uint_32(S.Exif->size()),
                       const_cast<png_bytep>(S.Exif->data()));
    if (S.Filter >= 0) png_set_filter(S.Png, PNG_FILTER_TYPE_BASE, S.Filter);
    png_set_compression_level(S.Png, S.DeflateLevel);
    png_write_info(S.Png, S.Info);
    if (S.Packing) png_set_packing(S.Png);
    if (S.Swap16) png_set_swap(S.Png);
    if (S.Bgr) png_set_bgr(S.Png);
    S.Passes = png_set_interlace_handling(S.Png);
}

void StepRow(TWriteState& S) {
    png_write_row(S.Png, S.Row);
}

void StepEnd(TWriteState& S) {
    png_write_end(S.Png, S.Info);
}

// Dots per inch to whole pixels per metre, half to even.
png_uint_32 PixelsPerMetre(int32_t Dpi) {
    if (Dpi <= 0) return 0;
    const int Saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double Value = std::nearbyint(double(Dpi) * 100.0 / 2.54);
    std::fesetround(Saved);
    return Value > 2147483647.0 ? 2147483647u : png_uint_32(Value);
}

// True when the alpha plane holds only 0 and 255.
bool IsBinaryAlpha(TPicture& Alpha, int Width) {
    bool Binary = true;
    for (int y = 0; y < Alpha.Height() && Binary; ++y) {
        const uint8_t* Row = Alpha.RowPointer(y);
        for (int x = 0; x < Width; ++x)
            if (Row[x] != 0 && Row[x] != 255) {
                Binary = false;
                break;
            }
    }
    Alpha.ReleaseMappedRow();
    return Binary;
}

// Highest palette index used by a pk8p picture.
int HighestIndex(TPicture& Picture) {
    int Highest = 0;
    for (int y = 0; y < Picture.Height(); ++y) {
        const uint8_t* Row = Picture.RowPointer(y);
        for (int x = 0; x < Picture.Width(); ++x) Highest = std::max<int>(Highest, Row[x]);
    }
    Picture.ReleaseMappedRow();
    return Highest;
}

// Index of the entry nearest to Colour (least sum of squared channel differences).
int NearestEntry(const png_color* Entries, int Count, TRGBPixel Colour) {
    int Best = 0;
    long BestDistance = -1;
    for (int i = 0; i < Count; ++i) {
        const long dr = long(Entries[i].red) - Colour.r, dg = long(Entries[i].green) - Colour.g,
                   db = long(Entries[i].blue) - Colour.b;
        const long Distance = dr * dr + dg * dg + db * db;
        if (BestDistance < 0 || Distance < BestDistance) {
            Best = i;
            BestDistance = Distance;
        }
    }
    return Best;
}

bool IsKeywordUsable(const std::string& Key) {
    for (unsigned char c : Key)
        if ((c >= 33 && c <= 126) || c >= 161) return true;
    return false;
}

void Store16(uint8_t* p, unsigned v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

/// The picture as it is written: the source or a converted copy of it, its alpha plane when
/// that holds something other than 255, and the layout chosen for them.
struct TLayout {
    TPicture& Picture;
    TPicture Copy;
    TPicture* Src;
    TPixelKind Kind;
    TPicture* Alpha = nullptr;
    TMode Mode = TMode::RGB8;
    TRGBPixel Dark, Light; // the colours of the two-colour layouts

    explicit TLayout(TPicture& p) : Picture(p), Src(&p), Kind(p.PixelKind()) {}

    void UseCopy(TPixelKind NewKind, int QuantizeColors) {
        Copy.CopyFrom(Picture);
        if (NewKind == pk8p && Copy.PixelKind() != pk24RGB) Copy.ConvertTo(pk24RGB);
        Copy.QuantizeColors = QuantizeColors;
        Copy.ConvertTo(NewKind);
        Src = &Copy;
        Kind = Copy.PixelKind();
    }

    void Choose(int32_t Channels, int32_t Bits);
    void ChooseWithoutAlpha(int32_t Bits);
};

// A grey or palette source keeps one channel (1, 8 or 16 bits); alpha takes a grey-alpha,
// palette-with-transparency or RGBA layout; the rest is RGB.
void TLayout::Choose(int32_t Channels, int32_t Bits) {
    if (Kind != pk1g && Kind != pk8p && Kind != pk8g && Kind != pkGrey16 && Kind != pk24RGB)
        UseCopy(pk24RGB, 256);
    if (Channels == 1 && !Alpha) {
        ChooseWithoutAlpha(Bits);
    } else if (Channels == 1 || Channels == 2) {
        // With alpha (any grey or palette source), or a grey-with-alpha source.
        if (IsGreyPicture(*Src)) {
            if (Alpha)
                Mode = Kind == pkGrey16 && Bits == 16 ? TMode::GreyAlpha16 : TMode::GreyAlpha8;
            else
                Mode = Kind == pkGrey16 && Bits == 16 ? TMode::Grey16 : TMode::Grey8Built;
        } else if (Channels == 1 && IsBinaryAlpha(*Alpha, Picture.Width())) {
            // Binary transparency fits a palette: entry 0 is the transparent background.
            UseCopy(pk8p, 255);
            Mode = HighestIndex(*Src) < 255 ? TMode::PaletteAlpha : TMode::RGBA8;
        } else {
            Mode = Alpha ? TMode::RGBA8 : TMode::RGB8;
        }
    } else {
        Mode = Alpha ? TMode::RGBA8 : TMode::RGB8;
    }
    // Modes reading colour triples need pk24RGB, except the grey and palette builders, which go
    // through RowToRGB and take any kind.
    if ((Mode == TMode::RGB8 || Mode == TMode::RGBA8) && Kind != pk24RGB) UseCopy(pk24RGB, 256);
}

// One channel, no alpha: 1 bit as black and white or two colours (else dithered), 8 or 16
// bits of grey, or a palette.
void TLayout::ChooseWithoutAlpha(int32_t Bits) {
    if (Kind == pk1g) {
        Mode = TMode::Grey1;
    } else if (Bits == 1) {
        const std::vector<TRGBPixel> Colours = DistinctColours(*Src, 2);
        if (Colours.size() <= 2) {
            Dark = Light = Colours.empty() ? TRGBPixel{} : Colours[0];
            if (Colours.size() == 2) {
                Dark = GreyOf(Colours[0]) <= GreyOf(Colours[1]) ? Colours[0] : Colours[1];
                Light = Dark == Colours[0] ? Colours[1] : Colours[0];
            }
            Mode =
                Colours.size() == 2 && Dark == MakeRGB(0, 0, 0) && Light == MakeRGB(255, 255, 255)
                    ? TMode::Grey1Built
                    : TMode::Palette1;
        } else {
            UseCopy(pk1g, 256);
            Mode = TMode::Grey1;
        }
    } else if (Kind == pkGrey16) {
        if (Bits == 16)
            Mode = TMode::Grey16;
        else {
            UseCopy(pk8g, 256);
            Mode = TMode::Grey8;
        }
    } else if (Kind == pk8g) {
        Mode = Bits == 16 ? TMode::Grey16Built : TMode::Grey8;
    } else if (Kind == pk8p) {
        Mode = TMode::Palette8;
    } else if (IsGreyPicture(*Src)) {
        Mode = Bits == 16 ? TMode::Grey16Built : TMode::Grey8Built;
    } else {
        UseCopy(pk8p, 256);
        Mode = TMode::Palette8;
    }
}

// Header, palette and background of the layout; a palette file's entries go to
// FileParams.Palette.
void SetHeader(TWriteState& S, const TLayout& L, TIOParams& FileParams) {
    const TRGBPixel Bg = FileParams.PngBackground;
    const uint8_t BgGrey = GreyOf(Bg);
    switch (L.Mode) {
    case TMode::Grey1:
    case TMode::Grey1Built:
        S.ColorType = PNG_COLOR_TYPE_GRAY;
        S.BitDepth = 1;
        S.Packing = L.Mode == TMode::Grey1Built;
        S.Background.gray = BgGrey >= 128 ? 1 : 0;
        break;
    case TMode::Palette1:
        S.ColorType = PNG_COLOR_TYPE_PALETTE;
        S.BitDepth = 1;
        S.Packing = true;
        S.PaletteEntries[0] = png_color{L.Dark.r, L.Dark.g, L.Dark.b};
        S.PaletteEntries[1] = png_color{L.Light.r, L.Light.g, L.Light.b};
        S.PaletteCount = L.Dark == L.Light ? 1 : 2;
        break;
    case TMode::Palette8: {
        const auto Entries = PaletteOf(*L.Src);
        S.ColorType = PNG_COLOR_TYPE_PALETTE;
        S.PaletteCount = HighestIndex(*L.Src) + 1;
        for (int i = 0; i < S.PaletteCount; ++i)
            S.PaletteEntries[size_t(i)] =
                png_color{Entries[size_t(i)].r, Entries[size_t(i)].g, Entries[size_t(i)].b};
        break;
    }
    case TMode::PaletteAlpha: {
        const auto Entries = PaletteOf(*L.Src);
        S.ColorType = PNG_COLOR_TYPE_PALETTE;
        S.PaletteCount = HighestIndex(*L.Src) + 2;
        S.PaletteEntries[0] = png_color{Bg.r, Bg.g, Bg.b};
        for (int i = 1; i < S.PaletteCount; ++i)
            S.PaletteEntries[size_t(i)] = png_color{
                Entries[size_t(i - 1)].r, Entries[size_t(i - 1)].g, Entries[size_t(i - 1)].b};
        S.WithTrns = true;
        S.TransparentEntry = 0;
        break;
    }
    case TMode::Grey8:
    case TMode::Grey8Built:
        S.ColorType = PNG_COLOR_TYPE_GRAY;
        S.Background.gray = BgGrey;
        break;
    case TMode::Grey16:
    case TMode::Grey16Built:
        S.ColorType = PNG_COLOR_TYPE_GRAY;
        S.BitDepth = 16;
        S.Swap16 = true;
        S.Background.gray = png_uint_16(BgGrey * 257);
        break;
    case TMode::GreyAlpha8:
        S.ColorType = PNG_COLOR_TYPE_GRAY_ALPHA;
        S.Background.gray = BgGrey;
        break;
    case TMode::GreyAlpha16:
        S.ColorType = PNG_COLOR_TYPE_GRAY_ALPHA;
        S.BitDepth = 16;
        S.Swap16 = true;
        S.Background.gray = png_uint_16(BgGrey * 257);
        break;
    case TMode::RGB8:
    case TMode::RGBA8:
        S.ColorType = L.Mode == TMode::RGB8 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
        S.Bgr = true;
        S.Background.red = Bg.r;
        S.Background.green = Bg.g;
        S.Background.blue = Bg.b;
        break;
    }
    if (S.ColorType == PNG_COLOR_TYPE_PALETTE) {
        S.Background.index =
            png_byte(L.Mode == TMode::PaletteAlpha
                         ? 0
                         : NearestEntry(S.PaletteEntries.data(), S.PaletteCount, Bg));
        FileParams.Palette.clear();
        for (int i = 0; i < S.PaletteCount; ++i)
            FileParams.Palette.push_back(MakeRGB(S.PaletteEntries[size_t(i)].red,
                                                 S.PaletteEntries[size_t(i)].green,
                                                 S.PaletteEntries[size_t(i)].blue));
    }
}

/// The keyword of the iTXt chunk that holds an XMP packet.
constexpr const char* XmpTextKeyword = "XML:com.adobe.xmp";

// Interlacing, pHYs, the row filter, the deflate level, the text chunks (whose texts Texts
// keeps alive until the header is written) with the XMP packet, and the colour profile.
void SetChunks(TWriteState& S, TIOParams& FileParams, std::vector<png_text>& Texts) {
    S.Interlaced = FileParams.PngInterlaced != 0;
    S.PixelsPerMetreX = PixelsPerMetre(FileParams.ResolutionX);
    S.PixelsPerMetreY = PixelsPerMetre(FileParams.ResolutionY);
    switch (FileParams.PngFilterKind) {
    case 0:
        S.Filter = PNG_FILTER_NONE;
        break;
    case 1:
        S.Filter = PNG_FILTER_SUB;
        break;
    case 2:
        S.Filter = PNG_FILTER_PAETH;
        break;
    default:
        S.Filter = -1;
        break;
    }
    S.DeflateLevel = std::clamp(FileParams.PngDeflateLevel, 0, 9);

    const size_t TextCount =
        std::min(FileParams.PngTextKeys.size(), FileParams.PngTextValues.size());
    for (size_t i = 0; i < TextCount; ++i) {
        if (!IsKeywordUsable(FileParams.PngTextKeys[i]) ||
            (FileParams.PngTextKeys[i] == XmpTextKeyword && !FileParams.XmpPacket.empty()))
            continue;
        png_text Text{};
        Text.compression = PNG_TEXT_COMPRESSION_NONE;
        Text.key = const_cast<char*>(FileParams.PngTextKeys[i].c_str());
        Text.text = const_cast<char*>(FileParams.PngTextValues[i].c_str());
        Text.text_length = FileParams.PngTextValues[i].size();
        Texts.push_back(Text);
    }
    // XMP as readers look for it: an uncompressed iTXt chunk under its own keyword.
    if (!FileParams.XmpPacket.empty()) {
        png_text Text{};
        Text.compression = PNG_ITXT_COMPRESSION_NONE;
        Text.key = const_cast<char*>(XmpTextKeyword);
        Text.text = const_cast<char*>(FileParams.XmpPacket.c_str());
        Text.itxt_length = FileParams.XmpPacket.size();
        Text.lang = const_cast<char*>("");
        Text.lang_key = const_cast<char*>("");
        Texts.push_back(Text);
    }
    S.Texts = Texts.data();
    S.TextCount = int(Texts.size());
    S.Icc = &FileParams.IccProfile;
}

/// Buffers for the rows that are built rather than taken as they are.
struct TRowBuffers {
    std::array<TRGBPixel, 256> SrcPalette{};
    std::vector<TRGBPixel> Line;
    std::vector<uint8_t> Out;
};

// The bytes libpng gets for one row: the picture's row itself, or one built in B.Out.
const uint8_t* LayRow(const TLayout& L, int W, const uint8_t* Row, const uint8_t* AlphaRow,
                      TRowBuffers& B) {
    uint8_t* Out = B.Out.data();
    TRGBPixel* Line = B.Line.data();
    switch (L.Mode) {
    case TMode::Grey1: {
        // Bits past the last pixel are not part of the picture: write them as 0.
        const size_t Grey1Bytes = (size_t(W) + 7) / 8;
        std::memcpy(Out, Row, Grey1Bytes);
        if (W % 8) Out[Grey1Bytes - 1] &= uint8_t(0xFF << (8 - W % 8));
        break;
    }
    case TMode::Palette8:
    case TMode::Grey8:
    case TMode::Grey16:
    case TMode::RGB8:
        return Row;
    case TMode::Grey1Built:
    case TMode::Palette1:
        RowToRGB(Row, L.Kind, B.SrcPalette.data(), 0, W, Line);
        for (int x = 0; x < W; ++x) Out[x] = Line[x] == L.Dark ? 0 : 1;
        break;
    case TMode::PaletteAlpha:
        for (int x = 0; x < W; ++x) Out[x] = AlphaRow[x] == 255 ? uint8_t(Row[x] + 1) : 0;
        break;
    case TMode::Grey8Built:
        RowToRGB(Row, L.Kind, B.SrcPalette.data(), 0, W, Line);
        for (int x = 0; x < W; ++x) Out[x] = Line[x].g;
        break;
    case TMode::Grey16Built:
        RowToRGB(Row, L.Kind, B.SrcPalette.data(), 0, W, Line);
        for (int x = 0; x < W; ++x) Store16(Out + 2 * x, Line[x].g * 257u);
        break;
    case TMode::GreyAlpha8:
        RowToRGB(Row, L.Kind, B.SrcPalette.data(), 0, W, Line);
        for (int x = 0; x < W; ++x) {
            Out[2 * x] = Line[x].g;
            Out[2 * x + 1] = AlphaRow[x];
        }
        break;
    case TMode::GreyAlpha16:
        for (int x = 0; x < W; ++x) {
            Out[4 * x] = Row[2 * x];
            Out[4 * x + 1] = Row[2 * x + 1];
            Store16(Out + 4 * x + 2, AlphaRow[x] * 257u);
        }
        break;
    case TMode::RGBA8:
        for (int x = 0; x < W; ++x) {
            std::memcpy(Out + 4 * x, Row + 3 * x, 3);
            Out[4 * x + 3] = AlphaRow[x];
        }
        break;
    }
    return Out;
}

// The rows of every interlace pass; a libpng error or a stop ends the write (StopFlag set).
void WriteRows(TWriteState& S, const TLayout& L, TProgressContext& Context) {
    const int W = int(S.Width), H = int(S.Height);
    TRowBuffers B;
    B.SrcPalette = PaletteOf(*L.Src);
    B.Line.resize(static_cast<size_t>(W));
    B.Out.resize(size_t(W) * 4);
    Context.SetRows(int64_t(H) * S.Passes);
    for (int Pass = 0; Pass < S.Passes; ++Pass) {
        for (int y = 0; y < H; ++y) {
            const uint8_t* Row = L.Src->RowPointer(y);
            const uint8_t* AlphaRow = L.Alpha ? L.Alpha->RowPointer(y) : nullptr;
            S.Row = LayRow(L, W, Row, AlphaRow, B);
            if (!Guarded(S, StepRow)) {
                L.Src->ReleaseMappedRow();
                return Fail(Context, S.Message);
            }
            if (!Context.Step()) break;
        }
        if (Context.Stopped()) break;
    }
    L.Src->ReleaseMappedRow();
    if (L.Alpha) L.Alpha->ReleaseMappedRow();
}

} // namespace

void WritePng(TStream& Stream, TPicture& Picture, TIOParams& FileParams,
              TProgressContext& Context) {
    if (Picture.IsEmpty()) return Fail(Context, "no picture to write");

    TWriteState S;
    S.Stream = &Stream;
    S.Context = &Context;
    S.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &S, OnWriteError, OnWriteWarning);
    if (!S.Png) return Fail(Context, "Error on creating PNG");
    S.Info = png_create_info_struct(S.Png);
    if (!S.Info) return Fail(Context, "Error on creating PNG");
    png_set_write_fn(S.Png, &S, OnWrite, OnFlush);

    const int W = Picture.Width(), H = Picture.Height();
    S.Width = png_uint_32(W);
    S.Height = png_uint_32(H);

    // A grey or palette source keeps 1, 8 or 16 bits; other depths become 8.
    const int32_t Channels = FileParams.ChannelCount;
    if (Channels == 1 && FileParams.SampleBits != 1 && FileParams.SampleBits != 8 &&
        FileParams.SampleBits != 16)
        FileParams.SampleBits = 8;

    // Alpha is written only when the plane holds something other than 255.
    TLayout L(Picture);
    if (Picture.HasAlphaPlane()) {
        L.Alpha = Picture.AlphaPlane();
        L.Alpha->RecheckOpaque();
        if (L.Alpha->AlphaAllOpaque() || L.Alpha->Width() < W || L.Alpha->Height() < H)
            L.Alpha = nullptr;
    }
    L.Choose(Channels, FileParams.SampleBits);
    if (L.Src->IsEmpty()) return Fail(Context, "not enough memory for the PNG conversion");

    SetHeader(S, L, FileParams);
    std::vector<png_text> Texts;
    SetChunks(S, FileParams, Texts);
    const std::vector<uint8_t> Exif =
        ExifBlockToWrite(FileParams, W, H, FileParams.TiffOrientation);
    S.Exif = &Exif;

    if (!Guarded(S, StepBegin)) return Fail(Context, S.Message);
    if (Context.Stopped()) return;
    WriteRows(S, L, Context);
    if (Context.Stopped()) return;
    if (!Guarded(S, StepEnd)) return Fail(Context, S.Message);
}

} // namespace korvo
