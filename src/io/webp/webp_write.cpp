// The WebP writer: the picture (and its alpha plane) handed to libwebp's encoder as BGR or BGRA
// rows, lossy or lossless, then the EXIF, ICCP and "XMP " chunks added with libwebpmux; and
// the writer of animations, frame by frame into libwebpmux's frame list.
#include "io/animation.h"
#include "io/exif/exif_edit.h"
#include "io/io_params.h"
#include "io/webp/webp_internal.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace korvo {

namespace {

// Turns the error code that WebPEncode leaves in a picture into a message for Fail;
// VP8_ENC_ERROR_USER_ABORT comes from ProgressHook returning 0, which is why it reads only
// "stopped".
const char* EncodeErrorText(WebPEncodingError Error) {
    switch (Error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
        return "not enough memory to encode the WebP picture";
    case VP8_ENC_ERROR_BAD_DIMENSION:
        return "WebP pictures are at most 16383 pixels wide and high";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
        return "the WebP file would pass 4 GiB";
    case VP8_ENC_ERROR_USER_ABORT:
        return "stopped";
    default:
        return "WebP encoding failed";
    }
}

/// Reports libwebp's progress and stops the encoder once StopFlag is set.
int ProgressHook(int Percent, const WebPPicture* Picture) {
    // user_data is the TProgressContext that WriteWebp stores in the picture before encoding.
    // Returning 0 makes WebPEncode give up with VP8_ENC_ERROR_USER_ABORT, and returning 1 lets it
    // go on.
    auto* Context = static_cast<TProgressContext*>(Picture->user_data);
    if (Context->OnProgress) Context->OnProgress(Percent);
    return Context->Stopped() ? 0 : 1;
}

// Frees whatever WebPPictureImport* allocated inside the WebPPicture, on every return after it is
// declared, whether the encode succeeded or not.
struct TPictureFree {
    WebPPicture* Picture;
    ~TPictureFree() { WebPPictureFree(Picture); }
};
// Frees the coded bytes the memory writer collected once the function returns; in WriteWebp this
// comes after the mux, which points at those bytes, has assembled the file.
struct TMemoryWriterClear {
    WebPMemoryWriter* Writer;
    ~TMemoryWriterClear() { WebPMemoryWriterClear(Writer); }
};
struct TMuxDeleter {
    void operator()(WebPMux* p) const { WebPMuxDelete(p); }
};

/// The picture's pixels as contiguous BGR (or BGRA with Alpha) rows, top first.
std::vector<uint8_t> PackedPixels(TPicture& Picture, TPicture* Alpha) {
    const int W = Picture.Width(), H = Picture.Height();
    const size_t Bpp = Alpha ? 4 : 3;
    // The rows are packed with no gaps, so the row stride is W * Bpp. For example, 100 x 50 with
    // alpha gives 20000 bytes and a stride of 400, which is the stride passed to the import calls.
    std::vector<uint8_t> Pixels(size_t(W) * size_t(H) * Bpp);
    for (int y = 0; y < H; ++y) {
        const uint8_t* Row = Picture.RowPointer(y);
        uint8_t* Out = Pixels.data() + size_t(y) * size_t(W) * Bpp;
        if (!Alpha) {
            std::copy(Row, Row + size_t(W) * 3, Out);
            continue;
        }
        const uint8_t* AlphaRow = Alpha->RowPointer(y);
        for (int x = 0; x < W; ++x, Row += 3, Out += 4) {
            Out[0] = Row[0];
            Out[1] = Row[1];
            Out[2] = Row[2];
            Out[3] = AlphaRow[x];
        }
    }
    Picture.ReleaseMappedRow();
    if (Alpha) Alpha->ReleaseMappedRow();
    return Pixels;
}

/// Sets one metadata chunk of the mux; false when libwebpmux refuses it.
bool SetChunk(WebPMux* Mux, const char* Id, const uint8_t* Bytes, size_t Size) {
    // An empty buffer adds no chunk and still counts as success, so callers can pass every
    // metadata field without checking it first.
    if (Size == 0) return true;
    const WebPData Data{Bytes, Size};
    // With copy_data set to 1 the mux keeps its own copy, so a local buffer such as the EXIF block
    // may be freed before the file is assembled.
    return WebPMuxSetChunk(Mux, Id, &Data, 1) == WEBP_MUX_OK;
}

} // namespace

void WriteWebp(TStream& Stream, TPicture& Picture, TIOParams& P, TProgressContext& Context) {
    // A stop raised earlier ends the call without a new message, and the size limit is checked
    // before any conversion or encoding work.
    if (Context.Stopped()) return;
    if (Picture.IsEmpty()) return Fail(Context, "empty picture");
    const int W = Picture.Width(), H = Picture.Height();
    if (W > MaxWebpSide || H > MaxWebpSide)
        return Fail(Context, "WebP pictures are at most 16383 pixels wide and high; this one is " +
                                 std::to_string(W) + " x " + std::to_string(H));

    // The encoder takes BGR rows: other kinds go through a converted copy.
    TPicture Converted;
    TPicture* Source = &Picture;
    // Other pixel kinds are converted in a separate copy, so the caller's picture is left as it
    // was. The alpha plane is still taken from the caller's picture.
    if (Picture.PixelKind() != pk24RGB) {
        Converted.CopyPixelsOnly(Picture);
        Converted.ConvertTo(pk24RGB);
        if (Converted.IsEmpty() || Converted.PixelKind() != pk24RGB)
            return Fail(Context, "the picture cannot be converted to RGB");
        Source = &Converted;
    }
    TPicture* Alpha = Picture.HasAlphaPlane() ? Picture.AlphaPlane() : nullptr;
    // A fully opaque plane is dropped so that the picture is coded as BGR with no alpha. A plane
    // smaller than the picture is also dropped, because PackedPixels reads W values from each of H
    // alpha rows.
    if (Alpha && (Alpha->AlphaAllOpaque() || Alpha->Width() < W || Alpha->Height() < H))
        Alpha = nullptr;

    WebPConfig Config;
    // Out-of-range settings are pulled into libwebp's range instead of being refused: for example
    // a quality of 150 becomes 100 and -5 becomes 0.
    const float Quality = float(std::clamp(P.WebpQuality, 0, 100));
    if (!WebPConfigPreset(&Config, WEBP_PRESET_DEFAULT, Quality))
        return Fail(Context, "WebP library mismatch");
    // Method 0 is the fastest and 6 the slowest, and the slower methods usually give smaller
    // files.
    Config.method = std::clamp(P.WebpMethod, 0, 6);
    if (P.WebpLossless) {
        Config.lossless = 1;
        Config.exact = 1; // keep the colour of transparent pixels too: nothing is lost
    }
    if (!WebPValidateConfig(&Config)) return Fail(Context, "invalid WebP settings");

    WebPPicture Pic;
    if (!WebPPictureInit(&Pic)) return Fail(Context, "WebP library mismatch");
    // Declared right after initialisation, so every later return frees the picture's buffers.
    TPictureFree FreePicture{&Pic};
    Pic.width = W;
    Pic.height = H;
    Pic.use_argb = Config.lossless; // lossy pictures go straight to YUV, as cwebp does
    {
        // The packed copy lives only inside this block and is released once the import has copied
        // the pixels into Pic's own buffers.
        const std::vector<uint8_t> Pixels = PackedPixels(*Source, Alpha);
        // The stride is given in bytes: 4 per pixel for BGRA and 3 for BGR, which matches the
        // packing in PackedPixels.
        const int Imported = Alpha ? WebPPictureImportBGRA(&Pic, Pixels.data(), W * 4)
                                   : WebPPictureImportBGR(&Pic, Pixels.data(), W * 3);
        if (!Imported) return Fail(Context, "not enough memory to encode the WebP picture");
    }

    WebPMemoryWriter Coded;
    WebPMemoryWriterInit(&Coded);
    TMemoryWriterClear ClearCoded{&Coded};
    Pic.writer = WebPMemoryWrite;
    // WebPMemoryWrite appends each piece the encoder produces to Coded, so the whole encoded
    // picture ends up in memory.
    Pic.custom_ptr = &Coded;
    Pic.progress_hook = &ProgressHook;
    Pic.user_data = &Context;
    // A stop raised during encoding shows up here as USER_ABORT, and the message "stopped" is
    // reported.
    if (!WebPEncode(&Config, &Pic)) return Fail(Context, EncodeErrorText(Pic.error_code));
    if (Context.Stopped()) return;

    // The EXIF block is built from P with the written size and orientation; an empty result means
    // no EXIF chunk is written.
    const std::vector<uint8_t> Exif = ExifBlockToWrite(P, W, H, P.TiffOrientation);
    const bool HasMetadata = !Exif.empty() || !P.IccProfile.empty() || !P.XmpPacket.empty();
    // Without metadata the encoder's output is already a complete WebP file and goes straight to
    // the stream.
    if (!HasMetadata) {
        if (!Stream.WriteExact(Coded.mem, Coded.size))
            return Fail(Context, "short write: the disk may be full");
        return;
    }

    // The metadata chunks turn the file into the extended layout; libwebpmux writes it.
    std::unique_ptr<WebPMux, TMuxDeleter> Mux(WebPMuxNew());
    if (!Mux) return Fail(Context, "not enough memory to write the WebP file");
    // copy_data is 0, so the mux refers to Coded.mem instead of copying it. This works because
    // ClearCoded frees that memory only when the function returns, after WebPMuxAssemble.
    const WebPData Image{Coded.mem, Coded.size};
    if (WebPMuxSetImage(Mux.get(), &Image, 0) != WEBP_MUX_OK ||
        !SetChunk(Mux.get(), "ICCP", P.IccProfile.data(), P.IccProfile.size()) ||
        !SetChunk(Mux.get(), "EXIF", Exif.data(), Exif.size()) ||
        !SetChunk(Mux.get(), "XMP ", reinterpret_cast<const uint8_t*>(P.XmpPacket.data()),
                  P.XmpPacket.size()))
        return Fail(Context, "the WebP metadata chunks cannot be added");
    // The assembled file is owned here and is cleared on both the failure path and the success
    // path.
    WebPData File;
    WebPDataInit(&File);
    if (WebPMuxAssemble(Mux.get(), &File) != WEBP_MUX_OK) {
        WebPDataClear(&File);
        return Fail(Context, "the WebP file cannot be assembled");
    }
    const bool Written = Stream.WriteExact(File.bytes, File.size);
    WebPDataClear(&File);
    if (!Written) return Fail(Context, "short write: the disk may be full");
}

// ---------------------------------------------------------------------------------------------
// Animations: every frame coded as it comes and kept only coded, in libwebpmux's frame list.
// A frame is written as the rectangle that differs from the frame before, replacing what is
// there (no blending), so each frame shows exactly as given; a frame like the one before is a
// single transparent pixel blended over it, so that it keeps its place and its duration.

namespace {

/// A frame rectangle; WebP places frames at even offsets.
struct TFrameBox {
    // Right and Bottom are exclusive, so a box with a width or height of zero or less is empty.
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
};

// Start must succeed before the first Add. Add is called once for each frame and Finish once at
// the end; frames are coded as they arrive and only their coded bytes are kept in FMux.
class TWebpFrameWriter : public TFrameWriter {
public:
    TWebpFrameWriter(TStream& Stream, const TAnimationInfo& Info, TIOParams& P)
        : FOut(Stream), FParams(P), FInfo(Info) {}
    bool Start(TProgressContext& Context);
    void Add(TPicture& Frame, int Duration, TProgressContext& Context) override;
    void Finish(TProgressContext& Context) override;

private:
    /// The frame as BGRA words, top row first.
    bool Pack(TPicture& Frame, std::vector<uint32_t>& Out);
    // Compares FCurrent with FPrevious, so both must hold a frame packed at the canvas size.
    TFrameBox Changed() const;
    bool Encode(const TFrameBox& Box, const uint32_t* Pixels, int Stride, int Duration,
                WebPMuxAnimBlend Blend, TProgressContext& Context);

    TStream& FOut;
    TIOParams& FParams;
    TAnimationInfo FInfo;
    WebPConfig FConfig;
    std::unique_ptr<WebPMux, TMuxDeleter> FMux;
    // Each holds Width x Height BGRA words. After a successful Add they are swapped, so the frame
    // just written becomes FPrevious.
    std::vector<uint32_t> FPrevious, FCurrent;
    // The number of frames pushed to the mux; the first frame is coded whole, and zero frames at
    // Finish is an error.
    int FFrames = 0;
};

// Uses the same quality, method and lossless settings as WriteWebp, so that a still picture and an
// animation come out alike.
bool TWebpFrameWriter::Start(TProgressContext& Context) {
    const float Quality = float(std::clamp(FParams.WebpQuality, 0, 100));
    if (!WebPConfigPreset(&FConfig, WEBP_PRESET_DEFAULT, Quality)) {
        Fail(Context, "WebP library mismatch");
        return false;
    }
    FConfig.method = std::clamp(FParams.WebpMethod, 0, 6);
    if (FParams.WebpLossless) {
        FConfig.lossless = 1;
        FConfig.exact = 1;
    }
    FMux.reset(WebPMuxNew());
    // The message is chosen by which of the two checks failed: a mux that does exist means the
    // settings were refused.
    if (!WebPValidateConfig(&FConfig) || !FMux) {
        Fail(Context, FMux ? "invalid WebP settings" : "not enough memory to write the WebP file");
        return false;
    }
    return true;
}

bool TWebpFrameWriter::Pack(TPicture& Frame, std::vector<uint32_t>& Out) {
    TPicture Converted;
    TPicture* Source = &Frame;
    if (Frame.PixelKind() != pk24RGB) {
        Converted.CopyPixelsOnly(Frame);
        Converted.ConvertTo(pk24RGB);
        // Returns false when the frame cannot be converted; Add reports that as a conversion
        // failure.
        if (Converted.PixelKind() != pk24RGB) return false;
        Source = &Converted;
    }
    TPicture* Alpha = Frame.HasAlphaPlane() && !Frame.AlphaPlane()->AlphaAllOpaque()
                          ? Frame.AlphaPlane()
                          : nullptr;
    const int W = FInfo.Width, H = FInfo.Height;
    Out.resize(size_t(W) * size_t(H));
    for (int y = 0; y < H; ++y) {
        const uint8_t* p = Source->RowPointer(y);
        const uint8_t* a = Alpha ? Alpha->RowPointer(y) : nullptr;
        // Each word is filled byte by byte as B, G, R, A in memory, which is the byte order
        // WebPPictureImportBGRA reads.
        uint8_t* o = reinterpret_cast<uint8_t*>(Out.data() + size_t(y) * size_t(W));
        for (int x = 0; x < W; ++x, p += 3, o += 4) {
            o[0] = p[0];
            o[1] = p[1];
            o[2] = p[2];
            // Frames without a usable alpha plane get alpha 255, fully opaque, on every pixel.
            o[3] = a ? a[x] : 255;
        }
    }
    Source->ReleaseMappedRow();
    if (Alpha) Alpha->ReleaseMappedRow();
    return true;
}

// The pixels of the current frame that differ from the previous one, the left and top edges
// moved to even offsets.
TFrameBox TWebpFrameWriter::Changed() const {
    const int W = FInfo.Width, H = FInfo.Height;
    // The box starts inverted (Left = W, Right = 0) so that the min/max below can grow it; if no
    // row differs it stays empty.
    TFrameBox Box{W, H, 0, 0};
    for (int y = 0; y < H; ++y) {
        const uint32_t* a = FCurrent.data() + size_t(y) * size_t(W);
        const uint32_t* b = FPrevious.data() + size_t(y) * size_t(W);
        // Rows that are the same in both frames do not widen the box.
        if (std::equal(a, a + W, b)) continue;
        // The row is known to differ, so both scans stop at a differing pixel and never run past
        // the row.
        int x0 = 0, x1 = W;
        while (a[x0] == b[x0]) ++x0;
        while (a[x1 - 1] == b[x1 - 1]) --x1;
        // For example, with W = 10 and only x 3..6 of row 3 changed, x0 = 3 and x1 = 7, giving the
        // box {3, 3, 7, 4}.
        Box.Left = std::min(Box.Left, x0), Box.Right = std::max(Box.Right, x1);
        Box.Top = std::min(Box.Top, y), Box.Bottom = std::max(Box.Bottom, y + 1);
    }
    // Only the left and top edges move, down to even values, and Right and Bottom stay where they
    // are: the example becomes {2, 2, 7, 4}, a 5 x 2 frame at (2, 2). The extra pixels carry the
    // current values, and with NO_BLEND they overwrite the canvas with those same values.
    Box.Left &= ~1;
    Box.Top &= ~1;
    return Box;
}

// Codes the rectangle Box of Pixels (Stride words a row) and adds it to the frame list.
bool TWebpFrameWriter::Encode(const TFrameBox& Box, const uint32_t* Pixels, int Stride,
                              int Duration, WebPMuxAnimBlend Blend, TProgressContext& Context) {
    WebPPicture Pic;
    if (!WebPPictureInit(&Pic)) {
        Fail(Context, "WebP library mismatch");
        return false;
    }
    TPictureFree FreePicture{&Pic};
    // The frame's size is the box's size, and its top-left corner becomes the offset at which the
    // frame is placed.
    Pic.width = Box.Right - Box.Left;
    Pic.height = Box.Bottom - Box.Top;
    Pic.use_argb = FConfig.lossless;
    // First points at the box's top-left pixel inside the full canvas buffer, and rows are Stride
    // words apart.
    const uint32_t* First = Pixels + size_t(Box.Top) * size_t(Stride) + size_t(Box.Left);
    // The import takes its stride in bytes, so the stride in words is multiplied by 4.
    if (!WebPPictureImportBGRA(&Pic, reinterpret_cast<const uint8_t*>(First), Stride * 4)) {
        Fail(Context, "not enough memory to encode the WebP picture");
        return false;
    }
    WebPMemoryWriter Coded;
    WebPMemoryWriterInit(&Coded);
    TMemoryWriterClear ClearCoded{&Coded};
    Pic.writer = WebPMemoryWrite;
    Pic.custom_ptr = &Coded;
    // No progress hook is set here, so a single frame is not interrupted partway; a stop is
    // checked in Add.
    if (!WebPEncode(&FConfig, &Pic)) {
        Fail(Context, EncodeErrorText(Pic.error_code));
        return false;
    }
    WebPMuxFrameInfo Frame;
    // The bitstream points into Coded. Pushing with copy set to 1 gives the mux its own copy
    // before ClearCoded frees Coded.
    Frame.bitstream = WebPData{Coded.mem, Coded.size};
    Frame.x_offset = Box.Left;
    Frame.y_offset = Box.Top;
    // The duration is clamped to fit in 24 bits, at most 16777215 ms; a negative duration becomes
    // 0.
    Frame.duration = std::clamp(Duration, 0, (1 << 24) - 1);
    Frame.id = WEBP_CHUNK_ANMF;
    // The canvas is kept as it is after each frame, so the next frame's rectangle is drawn over
    // the picture so far.
    Frame.dispose_method = WEBP_MUX_DISPOSE_NONE;
    Frame.blend_method = Blend;
    if (WebPMuxPushFrame(FMux.get(), &Frame, 1) != WEBP_MUX_OK) {
        Fail(Context, "not enough memory to write the WebP file");
        return false;
    }
    return true;
}

void TWebpFrameWriter::Add(TPicture& Frame, int Duration, TProgressContext& Context) {
    if (Context.Stopped()) return;
    if (Frame.Width() != FInfo.Width || Frame.Height() != FInfo.Height)
        return Fail(Context, "a frame differs in size from the animation");
    if (!Pack(Frame, FCurrent)) return Fail(Context, "the picture cannot be converted to RGB");
    // The first frame has nothing to compare with, so it covers the whole canvas.
    TFrameBox Box{0, 0, FInfo.Width, FInfo.Height};
    if (FFrames > 0) Box = Changed();
    // A frame identical to the one before becomes a 1 x 1 frame at (0, 0) whose word is 0, that is
    // alpha 0. Blended, it leaves the canvas unchanged but still adds its duration.
    if (Box.IsEmpty()) {
        const uint32_t Clear = 0;
        if (!Encode({0, 0, 1, 1}, &Clear, 1, Duration, WEBP_MUX_BLEND, Context)) return;
    } else if (!Encode(Box, FCurrent.data(), FInfo.Width, Duration, WEBP_MUX_NO_BLEND, Context)) {
        return;
    }
    // The swap happens only after a successful push, so a failed frame leaves FPrevious as the
    // last frame written.
    std::swap(FPrevious, FCurrent);
    ++FFrames;
}

void TWebpFrameWriter::Finish(TProgressContext& Context) {
    if (Context.Stopped()) return;
    if (FFrames == 0) return Fail(Context, "no frame to write");
    WebPMuxAnimParams Params;
    Params.bgcolor = 0; // transparent: viewers that clear to it show what the frames leave open
    // The loop count is kept within the 16-bit field the mux stores.
    Params.loop_count = std::clamp(FInfo.Plays, 0, 65535);
    const std::vector<uint8_t> Exif =
        ExifBlockToWrite(FParams, FInfo.Width, FInfo.Height, FParams.TiffOrientation);
    // The canvas size and the animation parameters are set only now, after every frame has been
    // pushed, just before assembly.
    if (WebPMuxSetCanvasSize(FMux.get(), FInfo.Width, FInfo.Height) != WEBP_MUX_OK ||
        WebPMuxSetAnimationParams(FMux.get(), &Params) != WEBP_MUX_OK ||
        !SetChunk(FMux.get(), "ICCP", FParams.IccProfile.data(), FParams.IccProfile.size()) ||
        !SetChunk(FMux.get(), "EXIF", Exif.data(), Exif.size()) ||
        !SetChunk(FMux.get(), "XMP ", reinterpret_cast<const uint8_t*>(FParams.XmpPacket.data()),
                  FParams.XmpPacket.size()))
        return Fail(Context, "the WebP animation cannot be assembled");
    WebPData File;
    WebPDataInit(&File);
    if (WebPMuxAssemble(FMux.get(), &File) != WEBP_MUX_OK) {
        WebPDataClear(&File);
        return Fail(Context, "the WebP animation cannot be assembled");
    }
    FMux.reset(); // the coded frames are in File now
    const bool Written = FOut.WriteExact(File.bytes, File.size);
    WebPDataClear(&File);
    if (!Written) Fail(Context, "short write: the disk may be full");
}

} // namespace

// The size is checked before a writer is made, so a writer is returned only for a canvas between 1
// and MaxWebpSide on each side whose settings Start accepted.
std::unique_ptr<TFrameWriter> WriteWebpFrames(TStream& Stream, const TAnimationInfo& Info,
                                              TIOParams& P, TProgressContext& Context) {
    if (Info.Width <= 0 || Info.Height <= 0) {
        Fail(Context, "empty picture");
        return nullptr;
    }
    if (Info.Width > MaxWebpSide || Info.Height > MaxWebpSide) {
        Fail(Context, "WebP pictures are at most 16383 pixels wide and high; this one is " +
                          std::to_string(Info.Width) + " x " + std::to_string(Info.Height));
        return nullptr;
    }
    auto Writer = std::make_unique<TWebpFrameWriter>(Stream, Info, P);
    if (!Writer->Start(Context)) return nullptr;
    return Writer;
}

} // namespace korvo
