// The WebP reader: the file is held in memory, its features (size, alpha, animation) checked
// before anything is decoded, a still picture decoded by libwebp, an animation's frames composed
// by libwebpdemux's animation decoder (one frame for a load, every frame one after the other for
// the frame reader), the EXIF, ICCP and "XMP " chunks read through the demuxer, and a still
// picture turned upright by its EXIF orientation when asked.
#include "io/animation.h"
#include "io/exif/exif_block.h"
#include "io/exif/exif_edit.h"
#include "io/io_params.h"
#include "io/picture_size.h"
#include "io/webp/webp_internal.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace korvo {

namespace {

const char* StatusText(VP8StatusCode Status) {
    switch (Status) {
    case VP8_STATUS_OUT_OF_MEMORY:
        return "not enough memory to decode the WebP picture";
    case VP8_STATUS_INVALID_PARAM:
        return "invalid WebP decoding parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
        return "damaged WebP data";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return "unsupported WebP feature";
    case VP8_STATUS_SUSPENDED:
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return "the WebP file ends early";
    default:
        return "WebP decoding failed";
    }
}

struct TDemuxDeleter {
    void operator()(WebPDemuxer* p) const { WebPDemuxDelete(p); }
};
struct TAnimDecoderDeleter {
    void operator()(WebPAnimDecoder* p) const { WebPAnimDecoderDelete(p); }
};
struct TDecBufferFree {
    WebPDecBuffer* Buffer;
    ~TDecBufferFree() { WebPFreeDecBuffer(Buffer); }
};

/// The bytes of the first chunk named Id ("EXIF", "ICCP", "XMP "); empty when there is none.
std::vector<uint8_t> ChunkBytes(WebPDemuxer* Demux, const char* Id) {
    std::vector<uint8_t> Bytes;
    WebPChunkIterator Iter;
    if (WebPDemuxGetChunk(Demux, Id, 1, &Iter)) {
        Bytes.assign(Iter.chunk.bytes, Iter.chunk.bytes + Iter.chunk.size);
        WebPDemuxReleaseChunkIterator(&Iter);
    }
    return Bytes;
}

void ReadMetadata(WebPDemuxer* Demux, TIOParams& P) {
    const uint32_t Flags = WebPDemuxGetI(Demux, WEBP_FF_FORMAT_FLAGS);
    if (Flags & EXIF_FLAG) {
        const std::vector<uint8_t> Exif = ChunkBytes(Demux, "EXIF");
        ReadExifTiffBlock(Exif.data(), Exif.size(), P);
    }
    if (Flags & ICCP_FLAG) P.IccProfile = ChunkBytes(Demux, "ICCP");
    if (Flags & XMP_FLAG) {
        const std::vector<uint8_t> Xmp = ChunkBytes(Demux, "XMP ");
        P.XmpPacket.assign(Xmp.begin(), Xmp.end());
    }
}

/// Copies Width x Height pixels of BGR or BGRA rows (Stride bytes apart) into the picture, the
/// fourth byte into its alpha plane.
void StorePixels(const uint8_t* Pixels, int Stride, bool WithAlpha, TPicture& Picture,
                 TProgressContext& Context) {
    const int W = Picture.Width(), H = Picture.Height();
    TPicture* Alpha = nullptr;
    if (WithAlpha) {
        Alpha = Picture.AlphaPlane();
        Alpha->SetAlphaAllOpaque(false);
    }
    Context.SetRows(H);
    for (int y = 0; y < H; ++y) {
        const uint8_t* Source = Pixels + size_t(y) * size_t(Stride);
        uint8_t* Row = Picture.RowPointer(y);
        if (!Alpha) {
            std::memcpy(Row, Source, size_t(W) * 3);
        } else {
            uint8_t* AlphaRow = Alpha->RowPointer(y);
            for (int x = 0; x < W; ++x, Source += 4, Row += 3) {
                Row[0] = Source[0];
                Row[1] = Source[1];
                Row[2] = Source[2];
                AlphaRow[x] = Source[3];
            }
        }
        if (!Context.Step()) break;
    }
    Picture.ReleaseMappedRow();
    if (Alpha) {
        Alpha->ReleaseMappedRow();
        Alpha->RecheckOpaque();
    }
}

bool DefinePicture(TPicture& Picture, int Width, int Height, TProgressContext& Context) {
    if (!Picture.Define(Width, Height, pk24RGB) || Picture.IsEmpty()) {
        Fail(Context, "not enough memory for the picture");
        return false;
    }
    return true;
}

/// Frame Index of an animation, as it shows on the canvas.
void ReadAnimationFrame(const WebPData& Data, int Index, TPicture& Picture, TIOParams& P,
                        TProgressContext& Context) {
    WebPAnimDecoderOptions Options;
    if (!WebPAnimDecoderOptionsInit(&Options)) return Fail(Context, "WebP library mismatch");
    Options.color_mode = MODE_BGRA;
    Options.use_threads = 0;
    std::unique_ptr<WebPAnimDecoder, TAnimDecoderDeleter> Decoder(
        WebPAnimDecoderNew(&Data, &Options));
    if (!Decoder) return Fail(Context, "damaged WebP animation");
    WebPAnimInfo Info;
    if (!WebPAnimDecoderGetInfo(Decoder.get(), &Info))
        return Fail(Context, "damaged WebP animation");
    P.SetFrameCount(int32_t(Info.frame_count));
    if (Index < 0 || uint32_t(Index) >= Info.frame_count)
        return Fail(Context, "frame " + std::to_string(Index) + " is not in the file (" +
                                 std::to_string(Info.frame_count) + " frames)");
    uint8_t* Canvas = nullptr;
    int Timestamp = 0;
    for (int i = 0; i <= Index; ++i) {
        if (!WebPAnimDecoderGetNext(Decoder.get(), &Canvas, &Timestamp) || !Canvas)
            return Fail(Context, "damaged WebP animation frame " + std::to_string(i));
        if (Context.Stopped()) return;
    }
    if (!DefinePicture(Picture, int(Info.canvas_width), int(Info.canvas_height), Context)) return;
    StorePixels(Canvas, int(Info.canvas_width) * 4, true, Picture, Context);
    P.ChannelCount = 4;
}

void ReadStill(const WebPData& Data, const WebPBitstreamFeatures& Features, TPicture& Picture,
               TIOParams& P, TProgressContext& Context) {
    if (P.WebpFrameIndex > 0)
        return Fail(Context,
                    "frame " + std::to_string(P.WebpFrameIndex) + " is not in the file (1 frame)");
    WebPDecoderConfig Config;
    if (!WebPInitDecoderConfig(&Config)) return Fail(Context, "WebP library mismatch");
    Config.output.colorspace = Features.has_alpha ? MODE_BGRA : MODE_BGR;
    TDecBufferFree Free{&Config.output};
    const VP8StatusCode Status = WebPDecode(Data.bytes, Data.size, &Config);
    if (Status != VP8_STATUS_OK) return Fail(Context, StatusText(Status));
    const WebPRGBABuffer& Out = Config.output.u.RGBA;
    if (Config.output.width != Features.width || Config.output.height != Features.height)
        return Fail(Context, "damaged WebP data");
    if (!DefinePicture(Picture, Features.width, Features.height, Context)) return;
    StorePixels(Out.rgba, Out.stride, Features.has_alpha != 0, Picture, Context);
    P.ChannelCount = Features.has_alpha ? 4 : 3;
}

/// Pixels a byte of a lossy still can stand for at most: half a bit per 16 x 16 block.
constexpr int64_t MaxLossyPixelsPerByte = 8 * 2 * 256;

// The file held in Bytes and its features checked before anything is decoded: the signature,
// the size against the pixel limit, a lossy still's data against its size. False, with
// StopFlag set, when it will not do.
bool LoadCheckedFile(TStream& Stream, std::vector<uint8_t>& Bytes, WebPBitstreamFeatures& Features,
                     TProgressContext& Context) {
    if (!ReadRestOfStream(Stream, Bytes)) {
        Fail(Context, Stream.Remaining() > MaxInMemoryFileBytes ? "the file is too large"
                                                                : "the file cannot be read");
        return false;
    }
    if (Bytes.size() < 12 || std::memcmp(Bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(Bytes.data() + 8, "WEBP", 4) != 0) {
        Fail(Context, "not a WebP file");
        return false;
    }
    // The size first: nothing is decoded for a picture over the limit.
    const VP8StatusCode Status = WebPGetFeatures(Bytes.data(), Bytes.size(), &Features);
    if (Status != VP8_STATUS_OK) {
        Fail(Context, StatusText(Status));
        return false;
    }
    TPictureSize Size;
    Size.Width = Features.width;
    Size.Height = Features.height;
    if (Size.Width <= 0 || Size.Height <= 0) {
        Fail(Context, "damaged WebP header");
        return false;
    }
    if (PictureSizeProblem(Size)) { // past the pixel limit
        Fail(Context, "the picture is too large (" + std::to_string(Features.width) + " x " +
                          std::to_string(Features.height) + " pixels)");
        return false;
    }
    // A lossy still codes every 16 x 16 block with modes drawn from fixed probabilities: no
    // fewer than about 3 bits a block (a picture of one colour at the lowest quality). A file
    // with less than half a bit a block of data is cut short or damaged, and is refused before
    // libwebp allocates the whole picture for it. Lossless and animated files have no such
    // bound (one colour, or a small frame on a large canvas, takes a few bytes).
    if (Features.format == 1 && !Features.has_animation) {
        Size.BytesAvailable = int64_t(Bytes.size());
        Size.MaxExpansion = MaxLossyPixelsPerByte;
        Size.FreeBytes = int64_t(1) << 16;
        if (const char* Problem = PictureSizeProblem(Size)) {
            Fail(Context, Problem);
            return false;
        }
    }
    return true;
}

/// The frames of an animation as libwebpdemux's animation decoder composes them on its canvas,
/// one at a time; the file's bytes are held, the decoded frames are not.
class TWebpFrameReader : public TFrameReader {
public:
    bool Open(TStream& Stream, TProgressContext& Context);
    bool Next(TPicture& Frame, int& Duration, TProgressContext& Context) override;

private:
    std::vector<uint8_t> FBytes;
    std::unique_ptr<WebPAnimDecoder, TAnimDecoderDeleter> FDecoder;
    int FShown = 0; // the end of the last frame handed out, in milliseconds
    int FRead = 0;
};

bool TWebpFrameReader::Open(TStream& Stream, TProgressContext& Context) {
    WebPBitstreamFeatures Features;
    if (!LoadCheckedFile(Stream, FBytes, Features, Context)) return false;
    WebPAnimDecoderOptions Options;
    if (!WebPAnimDecoderOptionsInit(&Options)) {
        Fail(Context, "WebP library mismatch");
        return false;
    }
    Options.color_mode = MODE_BGRA;
    Options.use_threads = 0;
    const WebPData Data{FBytes.data(), FBytes.size()};
    FDecoder.reset(WebPAnimDecoderNew(&Data, &Options));
    WebPAnimInfo Info;
    if (!FDecoder || !WebPAnimDecoderGetInfo(FDecoder.get(), &Info)) {
        Fail(Context, "damaged WebP animation");
        return false;
    }
    FInfo.Width = int(Info.canvas_width);
    FInfo.Height = int(Info.canvas_height);
    FInfo.FrameCount = int(Info.frame_count);
    FInfo.Plays = int(Info.loop_count);
    return true;
}

bool TWebpFrameReader::Next(TPicture& Frame, int& Duration, TProgressContext& Context) {
    if (!FDecoder || Context.Stopped() || FRead >= FInfo.FrameCount) return false;
    uint8_t* Canvas = nullptr;
    int Timestamp = 0;
    if (!WebPAnimDecoderGetNext(FDecoder.get(), &Canvas, &Timestamp) || !Canvas) {
        Fail(Context, "damaged WebP animation frame " + std::to_string(FRead));
        return false;
    }
    ++FRead;
    Duration = Timestamp - FShown;
    FShown = Timestamp;
    if (!DefinePicture(Frame, FInfo.Width, FInfo.Height, Context)) return false;
    StorePixels(Canvas, FInfo.Width * 4, true, Frame, Context);
    return !Context.Stopped();
}

} // namespace

std::unique_ptr<TFrameReader> ReadWebpFrames(TStream& Stream, TIOParams&,
                                             TProgressContext& Context) {
    auto Reader = std::make_unique<TWebpFrameReader>();
    if (!Reader->Open(Stream, Context)) return nullptr;
    return Reader;
}

void ReadWebp(TStream& Stream, TPicture& Picture, TIOParams& P, TProgressContext& Context) {
    P.WebpBitstream = 0;
    P.WebpAnimated = 0;
    std::vector<uint8_t> Bytes;
    WebPBitstreamFeatures Features;
    if (!LoadCheckedFile(Stream, Bytes, Features, Context)) return;

    P.PixelWidth = Features.width;
    P.PixelHeight = Features.height;
    P.SampleBits = 8;
    P.WebpBitstream = uint8_t(Features.format);
    P.WebpAnimated = Features.has_animation ? 1 : 0;

    const WebPData Data{Bytes.data(), Bytes.size()};
    // The metadata chunks; a file the demuxer cannot walk still decodes without them.
    std::unique_ptr<WebPDemuxer, TDemuxDeleter> Demux(WebPDemux(&Data));
    if (Demux) ReadMetadata(Demux.get(), P);

    const int Wanted = P.WebpFrameIndex;
    if (Features.has_animation) {
        ReadAnimationFrame(Data, Wanted, Picture, P, Context);
    } else {
        P.SetFrameCount(1);
        ReadStill(Data, Features, Picture, P, Context);
    }
    P.SetFrameIndex(Wanted);
    // Viewers turn a WebP photograph by its EXIF orientation, as they turn a JPEG one. The frames
    // of an animation are written as stored, so one of them keeps the orientation it has too.
    if (P.WebpAutoOrient && !Features.has_animation && !Context.Stopped())
        TurnPictureUpright(Picture, P);
}

} // namespace korvo
