// The JPEG 2000 reader (ITU-T T.800 / ISO/IEC 15444-1): JP2 files and bare code streams,
// recognised by their first bytes whatever the extension, decoded by OpenJPEG through a stream
// adapter on our own stream, then brought to pk24RGB (pk1g for 1-bit grey) by colour space.
#include "io/jp2/jp2_codec.h"

#include "io/jp2/jp2_library.h"

#include "io/io_params.h"
#include "io/picture_size.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace korvo {

namespace {

// --- recognition ---

constexpr uint8_t Jp2Signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                      0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
constexpr uint8_t CodeStreamStart[4] = {0xFF, 0x4F, 0xFF, 0x51}; // SOC, then SIZ

enum class TJp2Kind { None, Jp2, CodeStream };

TJp2Kind Recognise(TStream& Stream) {
    const int64_t Start = Stream.Position();
    uint8_t Head[12] = {};
    const size_t Got = Stream.Read(Head, sizeof Head);
    Stream.Seek(Start);
    if (Got >= sizeof Jp2Signature && std::memcmp(Head, Jp2Signature, sizeof Jp2Signature) == 0)
        return TJp2Kind::Jp2;
    if (Got >= sizeof CodeStreamStart &&
        std::memcmp(Head, CodeStreamStart, sizeof CodeStreamStart) == 0)
        return TJp2Kind::CodeStream;
    return TJp2Kind::None;
}

// --- limits checked before decoding ---

/// Decoded samples (OpenJPEG keeps 4 bytes each, so 64 MB) up to this count are accepted
/// whatever the file size; beyond it the file must hold at least one byte per
/// MaxSamplesPerByte samples.
constexpr int64_t FreeSamples = int64_t(16) << 20;
constexpr int64_t MaxSamplesPerByte = 1000;
/// The SIZ marker stores 3 bytes a component.
constexpr int64_t SizBytesPerComponent = 3;

// --- the JP2 resolution box (ISO/IEC 15444-1 annex I.5.3.7) ---

uint32_t Get32BE(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t Get16BE(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

struct TBox {
    uint32_t Type = 0;
    int64_t Content = 0, End = 0; // absolute positions
};

constexpr uint32_t BoxType(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 |
           uint32_t(uint8_t(t[2])) << 8 | uint8_t(t[3]);
}

/// The box at Position inside [.., Limit); false when its header is cut short or absurd.
bool ReadBox(TStream& Stream, int64_t Position, int64_t Limit, TBox& Box) {
    uint8_t h[16];
    if (Limit - Position < 8 || !Stream.Seek(Position) || !Stream.ReadExact(h, 8)) return false;
    uint64_t Length = Get32BE(h);
    Box.Type = Get32BE(h + 4);
    Box.Content = Position + 8;
    if (Length == 1) {
        if (Limit - Position < 16 || !Stream.ReadExact(h + 8, 8)) return false;
        Length = uint64_t(Get32BE(h + 8)) << 32 | Get32BE(h + 12);
        Box.Content = Position + 16;
        if (Length < 16) return false;
    } else if (Length == 0) {
        Length = uint64_t(Limit - Position); // to the end
    } else if (Length < 8) {
        return false;
    }
    if (Length > uint64_t(Limit - Position)) return false;
    Box.End = Position + int64_t(Length);
    return true;
}

/// The first box of Type among the boxes in [Begin, End).
bool FindBox(TStream& Stream, int64_t Begin, int64_t End, uint32_t Type, TBox& Found) {
    constexpr int MaxBoxes = 4096;
    int64_t p = Begin;
    for (int i = 0; i < MaxBoxes && p < End; ++i) {
        TBox b;
        if (!ReadBox(Stream, p, End, b)) return false;
        if (b.Type == Type) {
            Found = b;
            return true;
        }
        p = b.End;
    }
    return false;
}

/// Dots per inch of one resolution box (resc or resd): numerator / denominator x 10^exponent
/// pixels per metre, vertical first. False when absent or unusable.
bool ReadResolutionBox(TStream& Stream, const TBox& Box, int32_t& DpiX, int32_t& DpiY) {
    uint8_t c[10];
    if (Box.End - Box.Content < 10 || !Stream.Seek(Box.Content) || !Stream.ReadExact(c, 10))
        return false;
    auto Dpi = [](uint16_t Num, uint16_t Den, int8_t Exp) {
        if (Num == 0 || Den == 0) return 0.0;
        return double(Num) / Den * std::pow(10.0, Exp) * 0.0254;
    };
    const double y = Dpi(Get16BE(c), Get16BE(c + 2), int8_t(c[8]));
    const double x = Dpi(Get16BE(c + 4), Get16BE(c + 6), int8_t(c[9]));
    if (!(x >= 1 && y >= 1 && x < 1e6 && y < 1e6)) return false;
    DpiX = int32_t(std::nearbyint(x));
    DpiY = int32_t(std::nearbyint(y));
    return true;
}

/// The capture resolution of a JP2 file, else its display resolution. The stream position is
/// left where it was.
bool ReadJp2Resolution(TStream& Stream, int32_t& DpiX, int32_t& DpiY) {
    const int64_t Start = Stream.Position(), End = Stream.Size();
    bool Found = false;
    TBox Header, Res, Box;
    if (End > Start && FindBox(Stream, Start, End, BoxType("jp2h"), Header) &&
        FindBox(Stream, Header.Content, Header.End, BoxType("res "), Res)) {
        Found = (FindBox(Stream, Res.Content, Res.End, BoxType("resc"), Box) &&
                 ReadResolutionBox(Stream, Box, DpiX, DpiY)) ||
                (FindBox(Stream, Res.Content, Res.End, BoxType("resd"), Box) &&
                 ReadResolutionBox(Stream, Box, DpiX, DpiY));
    }
    Stream.Seek(Start);
    return Found;
}

/// Whether the tiles the SIZ marker lays out need more bytes than the code stream has: every
/// tile has at least one tile-part, a start-of-tile marker segment (12 bytes) and a
/// start-of-data marker (2). Checked before OpenJPEG reads the header, which sets up every tile
/// in memory. False when the marker cannot be read (OpenJPEG then judges the header). The
/// stream position is left where it was.
bool TilesExceedData(TStream& Stream, TJp2Kind Kind) {
    constexpr int64_t MinTileBytes = 14;
    const int64_t Start = Stream.Position(), End = Stream.Size();
    int64_t Code = Start, CodeEnd = End;
    TBox Box;
    if (Kind == TJp2Kind::Jp2) {
        if (End <= Start || !FindBox(Stream, Start, End, BoxType("jp2c"), Box)) {
            Stream.Seek(Start);
            return false;
        }
        Code = Box.Content;
        CodeEnd = Box.End;
    }
    // SOC, SIZ, Lsiz, Rsiz, then Xsiz, Ysiz, XOsiz, YOsiz, XTsiz, YTsiz, XTOsiz, YTOsiz.
    uint8_t m[40];
    const bool Read = Stream.Seek(Code) && Stream.ReadExact(m, sizeof m);
    Stream.Seek(Start);
    if (!Read || std::memcmp(m, CodeStreamStart, sizeof CodeStreamStart) != 0) return false;
    const uint8_t* f = m + 8;
    const int64_t X = Get32BE(f), Y = Get32BE(f + 4), TileW = Get32BE(f + 16),
                  TileH = Get32BE(f + 20), TileX = Get32BE(f + 24), TileY = Get32BE(f + 28);
    if (TileW == 0 || TileH == 0 || X <= TileX || Y <= TileY) return false;
    const int64_t Across = (X - TileX + TileW - 1) / TileW, Down = (Y - TileY + TileH - 1) / TileH;
    return Across > (CodeEnd - Code) / MinTileBytes / Down;
}

// --- OpenJPEG glue ---

/// What the stream adapter and the message handlers share.
struct TSource {
    TStream* Stream = nullptr;
    int64_t Start = 0, End = 0;
    std::string Error; // OpenJPEG's first error message
};

OPJ_SIZE_T ReadProc(void* Buffer, OPJ_SIZE_T Count, void* User) {
    auto* s = static_cast<TSource*>(User);
    const int64_t Left = s->End - s->Stream->Position();
    if (Left <= 0) return OPJ_SIZE_T(-1);
    const size_t Got = s->Stream->Read(Buffer, size_t(std::min<int64_t>(int64_t(Count), Left)));
    return Got ? OPJ_SIZE_T(Got) : OPJ_SIZE_T(-1);
}

OPJ_OFF_T SkipProc(OPJ_OFF_T Count, void* User) {
    auto* s = static_cast<TSource*>(User);
    const int64_t From = s->Stream->Position();
    const int64_t To = From + Count;
    if (To < s->Start) return -1;
    if (To > s->End) {
        s->Stream->Seek(s->End);
        return -1;
    }
    return s->Stream->Seek(To) ? Count : -1;
}

OPJ_BOOL SeekProc(OPJ_OFF_T Position, void* User) {
    auto* s = static_cast<TSource*>(User);
    if (Position < 0 || Position > s->End - s->Start) return OPJ_FALSE;
    return s->Stream->Seek(s->Start + Position) ? OPJ_TRUE : OPJ_FALSE;
}

void ErrorProc(const char* Message, void* User) {
    auto* s = static_cast<TSource*>(User);
    if (!s->Error.empty() || !Message) return;
    try {
        s->Error = Message;
        while (!s->Error.empty() && (s->Error.back() == '\n' || s->Error.back() == ' '))
            s->Error.pop_back();
    } catch (...) {
        // No exception may cross the library; the generic reason is used instead.
    }
}

void QuietProc(const char*, void*) {} // warnings and information print nothing

struct TStreamDeleter {
    void operator()(opj_stream_t* p) const { Jp2Library()->opj_stream_destroy(p); }
};
struct TCodecDeleter {
    void operator()(opj_codec_t* p) const { Jp2Library()->opj_destroy_codec(p); }
};
struct TImageDeleter {
    void operator()(opj_image_t* p) const { Jp2Library()->opj_image_destroy(p); }
};

// --- conversion to the picture ---

/// One component as the conversion uses it: where each picture column and row finds its
/// sample, and how its values become 8 bits.
struct TPlane {
    const opj_image_comp_t* Comp = nullptr;
    std::vector<uint32_t> Column; // sample index within a row, per picture column
    int32_t Offset = 0;           // added to signed samples
    int32_t Max = 0;              // largest unsigned value
    int Shift = 0;                // > 0: right shift to 8 bits; < 0: left shift

    void Build(const opj_image_t& Image, const opj_image_comp_t& c) {
        Comp = &c;
        const uint32_t W = Image.x1 - Image.x0;
        Column.resize(W);
        // Picture column x lies at reference-grid position x0 + x; the component's sample there
        // is (x0 + x) / dx, counted from the component's own origin.
        for (uint32_t x = 0; x < W; ++x) {
            const int64_t s = (int64_t(Image.x0) + x) / c.dx - int64_t(c.x0);
            Column[x] = uint32_t(std::clamp<int64_t>(s, 0, int64_t(c.w) - 1));
        }
        Offset = c.sgnd ? int32_t(1u << (c.prec - 1)) : 0;
        Max = int32_t((uint64_t(1) << c.prec) - 1);
        Shift = int(c.prec) - 8;
    }
    /// The row of samples that picture row y (0 = top) reads.
    const int32_t* Row(const opj_image_t& Image, uint32_t y) const {
        const int64_t s = (int64_t(Image.y0) + y) / Comp->dy - int64_t(Comp->y0);
        return Comp->data + size_t(std::clamp<int64_t>(s, 0, int64_t(Comp->h) - 1)) * Comp->w;
    }
    /// A sample as 8 bits: its top 8 bits (12 bits divided by 16, 4 bits multiplied by 16).
    uint8_t Value(int32_t Sample) const {
        const int32_t v = std::clamp(Sample + Offset, 0, Max);
        return uint8_t(Shift >= 0 ? v >> Shift : v << -Shift);
    }
};

/// YCbCr to RGB tables for 8-bit chroma: the nearest integers (ties to even) of the ITU-R BT.601
/// coefficients, computed from 0.299, 0.587 and 0.114 in single precision, times (i - 128).
struct TYccTables {
    std::array<int16_t, 256> Cr2R{}, Cb2G{}, Cr2G{}, Cb2B{};
    TYccTables() {
        const float Kr = 0.299f, Kg = 0.587f, Kb = 0.114f;
        const float R = 2 - 2 * Kr, Gb = Kb * (2 - 2 * Kb) / Kg, Gr = Kr * (2 - 2 * Kr) / Kg,
                    B = 2 - 2 * Kb;
        for (int i = 0; i < 256; ++i) {
            const float d = float(i - 128);
            Cr2R[size_t(i)] = int16_t(std::nearbyint(R * d));
            Cb2G[size_t(i)] = int16_t(std::nearbyint(-Gb * d));
            Cr2G[size_t(i)] = int16_t(std::nearbyint(-Gr * d));
            Cb2B[size_t(i)] = int16_t(std::nearbyint(B * d));
        }
    }
};

uint8_t Clamp8(int v) {
    return uint8_t(std::clamp(v, 0, 255));
}

enum class TModel { Grey, RGB, YCbCr };

/// Everything the conversion relies on, checked from the header before OpenJPEG allocates the
/// image: a non-empty image within the pixel limit, sane components, and a sample count the
/// file's size can carry.
bool CheckHeader(const opj_image_t& I, int64_t FileBytes, TProgressContext& Context) {
    auto Refuse = [&](const char* Reason) {
        Fail(Context, Reason);
        return false;
    };
    if (I.x1 <= I.x0 || I.y1 <= I.y0 || I.numcomps == 0 || !I.comps)
        return Refuse("empty JPEG 2000 image");
    // The data is checked below against the samples of the components, each of its own size.
    TPictureSize Size;
    Size.Width = int64_t(I.x1) - I.x0;
    Size.Height = int64_t(I.y1) - I.y0;
    if (!CheckPictureSize(Size, Context)) return false;
    if (int64_t(I.numcomps) * SizBytesPerComponent > FileBytes)
        return Refuse("more components than the file can hold");
    int64_t Samples = 0;
    for (uint32_t i = 0; i < I.numcomps; ++i) {
        const opj_image_comp_t& c = I.comps[i];
        if (c.dx == 0 || c.dy == 0 || c.prec == 0 || c.prec > 31)
            return Refuse("bad JPEG 2000 component");
        const int64_t w = (int64_t(I.x1) + c.dx - 1) / c.dx - (int64_t(I.x0) + c.dx - 1) / c.dx;
        const int64_t h = (int64_t(I.y1) + c.dy - 1) / c.dy - (int64_t(I.y0) + c.dy - 1) / c.dy;
        Samples += w * h;
        if (Samples > MaxReadPixels) return Refuse("picture too large");
    }
    if (Samples > FreeSamples && Samples / MaxSamplesPerByte > FileBytes)
        return Refuse("picture size does not match the data in the file");
    return true;
}

/// The decoded components: colour first, alpha (from the channel definitions) apart; and the
/// colour model, from the colour space or, when most code streams leave it unspecified, from
/// the component count.
struct TComponents {
    std::vector<const opj_image_comp_t*> Colour;
    const opj_image_comp_t* Alpha = nullptr;
    TModel Model = TModel::Grey;
    int Channels = 1;

    bool Sort(const opj_image_t& I, TProgressContext& Context) {
        for (uint32_t i = 0; i < I.numcomps; ++i) {
            const opj_image_comp_t& c = I.comps[i];
            if (!c.data || c.w == 0 || c.h == 0 || c.dx == 0 || c.dy == 0 || c.prec == 0 ||
                c.prec > 31) {
                Fail(Context, "JPEG 2000 component without data");
                return false;
            }
            if (c.alpha) {
                if (!Alpha) Alpha = &c;
            } else {
                Colour.push_back(&c);
            }
        }
        if (Colour.empty()) {
            Fail(Context, "JPEG 2000 image without colour components");
            return false;
        }
        switch (I.color_space) {
        case OPJ_CLRSPC_GRAY:
            Model = TModel::Grey;
            break;
        case OPJ_CLRSPC_SRGB:
            Model = TModel::RGB;
            break;
        case OPJ_CLRSPC_SYCC:
        case OPJ_CLRSPC_EYCC:
            Model = TModel::YCbCr;
            break;
        case OPJ_CLRSPC_UNKNOWN:
        case OPJ_CLRSPC_UNSPECIFIED:
            Model = I.numcomps <= 2 ? TModel::Grey : TModel::RGB;
            break;
        default:
            Fail(Context, "unsupported JPEG 2000 colour space");
            return false;
        }
        if (Model != TModel::Grey && Colour.size() < 3) Model = TModel::Grey;
        Channels = Model == TModel::Grey ? 1 : 3;
        return true;
    }
};

/// The decoded samples into the picture (pk1g for 1-bit grey, pk24RGB otherwise, already
/// defined) and its alpha plane; an alpha plane that comes out all opaque is dropped.
void ConvertRows(const opj_image_t& I, const TComponents& C, TPicture& Picture,
                 TProgressContext& Context) {
    const int W = Picture.Width(), H = Picture.Height();
    const bool OneBit = Picture.PixelKind() == pk1g;
    TPlane Planes[3];
    for (int k = 0; k < C.Channels; ++k) Planes[k].Build(I, *C.Colour[size_t(k)]);
    TPlane AlphaPlane;
    if (C.Alpha) AlphaPlane.Build(I, *C.Alpha);
    static const TYccTables Ycc;

    Context.SetRows(H);
    for (int y = 0; y < H; ++y) {
        uint8_t* Out = Picture.RowPointer(y);
        const int32_t* In0 = Planes[0].Row(I, uint32_t(y));
        if (OneBit) {
            std::memset(Out, 0, size_t(Picture.RowLength()));
            for (int x = 0; x < W; ++x)
                if (Planes[0].Value(In0[Planes[0].Column[size_t(x)]]))
                    Out[x >> 3] = uint8_t(Out[x >> 3] | (0x80 >> (x & 7)));
        } else if (C.Model == TModel::Grey) {
            for (int x = 0; x < W; ++x) {
                const uint8_t v = Planes[0].Value(In0[Planes[0].Column[size_t(x)]]);
                Out[3 * x] = Out[3 * x + 1] = Out[3 * x + 2] = v;
            }
        } else {
            const int32_t* In1 = Planes[1].Row(I, uint32_t(y));
            const int32_t* In2 = Planes[2].Row(I, uint32_t(y));
            for (int x = 0; x < W; ++x) {
                const size_t xs = size_t(x);
                const uint8_t a = Planes[0].Value(In0[Planes[0].Column[xs]]);
                const uint8_t b = Planes[1].Value(In1[Planes[1].Column[xs]]);
                const uint8_t c = Planes[2].Value(In2[Planes[2].Column[xs]]);
                uint8_t* p = Out + 3 * x;
                if (C.Model == TModel::RGB) {
                    p[0] = c, p[1] = b, p[2] = a;
                } else { // a = Y, b = Cb, c = Cr
                    p[2] = Clamp8(a + Ycc.Cr2R[c]);
                    p[1] = Clamp8(a + Ycc.Cb2G[b] + Ycc.Cr2G[c]);
                    p[0] = Clamp8(a + Ycc.Cb2B[b]);
                }
            }
        }
        if (C.Alpha) {
            uint8_t* A = Picture.AlphaPlane()->RowPointer(y);
            const int32_t* In = AlphaPlane.Row(I, uint32_t(y));
            for (int x = 0; x < W; ++x) A[x] = AlphaPlane.Value(In[AlphaPlane.Column[size_t(x)]]);
        }
        if (!Context.Step()) break;
    }
    Picture.ReleaseMappedRow();
    if (C.Alpha) {
        TPicture& Alpha = *Picture.AlphaPlane();
        Alpha.ReleaseMappedRow();
        Alpha.RecheckOpaque();
        if (Alpha.AlphaAllOpaque()) Picture.DiscardAlphaPlane();
    }
}

void ReadJpeg2000(TStream& Stream, TPicture& Picture, TIOParams& FileParams,
                  TProgressContext& Context) {
    const TJp2Kind Kind = Recognise(Stream);
    if (Kind == TJp2Kind::None) return Fail(Context, "not a JPEG 2000 file");
    TSource Source;
    Source.Stream = &Stream;
    Source.Start = Stream.Position();
    Source.End = Stream.Size();
    if (Source.End < Source.Start) return Fail(Context, "file size unknown");
    const int64_t FileBytes = Source.End - Source.Start;

    int32_t DpiX = DefaultResolution, DpiY = DefaultResolution;
    if (Kind == TJp2Kind::Jp2) ReadJp2Resolution(Stream, DpiX, DpiY);

    if (TilesExceedData(Stream, Kind))
        return Fail(Context, "picture size does not match the data in the file");

    std::string Why;
    const TJp2Library* Library = Jp2Library(&Why);
    if (!Library) return Fail(Context, Why);
    const TJp2Library& Opj = *Library;
    std::unique_ptr<opj_stream_t, TStreamDeleter> OpjStream(
        Opj.opj_stream_create(1 << 16, OPJ_TRUE));
    std::unique_ptr<opj_codec_t, TCodecDeleter> Codec(
        Opj.opj_create_decompress(Kind == TJp2Kind::Jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!OpjStream || !Codec) return Fail(Context, "cannot start the JPEG 2000 decoder");
    Opj.opj_stream_set_read_function(OpjStream.get(), ReadProc);
    Opj.opj_stream_set_skip_function(OpjStream.get(), SkipProc);
    Opj.opj_stream_set_seek_function(OpjStream.get(), SeekProc);
    Opj.opj_stream_set_user_data(OpjStream.get(), &Source, nullptr);
    Opj.opj_stream_set_user_data_length(OpjStream.get(), OPJ_UINT64(FileBytes));
    Opj.opj_set_error_handler(Codec.get(), ErrorProc, &Source);
    Opj.opj_set_warning_handler(Codec.get(), QuietProc, nullptr);
    Opj.opj_set_info_handler(Codec.get(), QuietProc, nullptr);
    opj_dparameters_t Parameters;
    Opj.opj_set_default_decoder_parameters(&Parameters);
    auto Failed = [&](const char* What) {
        Fail(Context, Source.Error.empty() ? std::string(What) : What + (": " + Source.Error));
    };
    if (!Opj.opj_setup_decoder(Codec.get(), &Parameters))
        return Failed("cannot start the JPEG 2000 decoder");

    opj_image_t* RawImage = nullptr;
    const bool HeaderRead = Opj.opj_read_header(OpjStream.get(), Codec.get(), &RawImage);
    std::unique_ptr<opj_image_t, TImageDeleter> Image(RawImage);
    if (!HeaderRead || !Image) return Failed("bad JPEG 2000 header");
    const opj_image_t& I = *Image;
    if (!CheckHeader(I, FileBytes, Context)) return;

    if (!Opj.opj_decode(Codec.get(), OpjStream.get(), Image.get()))
        return Failed("JPEG 2000 decoding failed");
    // Trailing boxes after the code stream are not needed for the picture: their errors are
    // not failures.
    Opj.opj_end_decompress(Codec.get(), OpjStream.get());

    TComponents C;
    if (!C.Sort(I, Context)) return;
    const int W = int(int64_t(I.x1) - I.x0), H = int(int64_t(I.y1) - I.y0);
    FileParams.SampleBits = int32_t(C.Colour[0]->prec);
    FileParams.ChannelCount = C.Channels;
    FileParams.PixelWidth = W;
    FileParams.PixelHeight = H;
    FileParams.SetResolutionX(DpiX);
    FileParams.SetResolutionY(DpiY);
    FileParams.Palette.clear();

    const bool OneBit = C.Model == TModel::Grey && C.Colour[0]->prec == 1;
    if (!Picture.Define(W, H, OneBit ? pk1g : pk24RGB) || Picture.IsEmpty())
        return Fail(Context, "not enough memory for the picture");
    Picture.DiscardAlphaPlane();
    ConvertRows(I, C, Picture, Context);
}

} // namespace

TCodecInfo Jp2Codec() {
    TCodecInfo Info;
    Info.FormatId = fiJP2;
    Info.Description = "JPEG2000";
    Info.Read = ReadJpeg2000;
    Info.ListExtensions = ".jp2";
    return Info;
}

TCodecInfo J2kCodec() {
    TCodecInfo Info;
    Info.FormatId = fiJ2K;
    Info.Description = "JPEG2000 Code Stream";
    Info.Read = ReadJpeg2000;
    Info.ListExtensions = ".j2k";
    return Info;
}

} // namespace korvo
