// The WebP writer: the picture (and its alpha plane) handed to libwebp's encoder as BGR or BGRA
// rows, lossy or lossless, then the EXIF, ICCP and "XMP " chunks added with libwebpmux.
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
    auto* Context = static_cast<TProgressContext*>(Picture->user_data);
    if (Context->OnProgress) Context->OnProgress(Percent);
    return Context->Stopped() ? 0 : 1;
}

struct TPictureFree {
    WebPPicture* Picture;
    ~TPictureFree() { WebPPictureFree(Picture); }
};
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
    if (Size == 0) return true;
    const WebPData Data{Bytes, Size};
    return WebPMuxSetChunk(Mux, Id, &Data, 1) == WEBP_MUX_OK;
}

} // namespace

void WriteWebp(TStream& Stream, TPicture& Picture, TIOParams& P, TProgressContext& Context) {
    if (Context.Stopped()) return;
    if (Picture.IsEmpty()) return Fail(Context, "empty picture");
    const int W = Picture.Width(), H = Picture.Height();
    if (W > MaxWebpSide || H > MaxWebpSide)
        return Fail(Context, "WebP pictures are at most 16383 pixels wide and high; this one is " +
                                 std::to_string(W) + " x " + std::to_string(H));

    // The encoder takes BGR rows: other kinds go through a converted copy.
    TPicture Converted;
    TPicture* Source = &Picture;
    if (Picture.PixelKind() != pk24RGB) {
        Converted.CopyPixelsOnly(Picture);
        Converted.ConvertTo(pk24RGB);
        if (Converted.IsEmpty() || Converted.PixelKind() != pk24RGB)
            return Fail(Context, "the picture cannot be converted to RGB");
        Source = &Converted;
    }
    TPicture* Alpha = Picture.HasAlphaPlane() ? Picture.AlphaPlane() : nullptr;
    if (Alpha && (Alpha->AlphaAllOpaque() || Alpha->Width() < W || Alpha->Height() < H))
        Alpha = nullptr;

    WebPConfig Config;
    const float Quality = float(std::clamp(P.WebpQuality, 0, 100));
    if (!WebPConfigPreset(&Config, WEBP_PRESET_DEFAULT, Quality))
        return Fail(Context, "WebP library mismatch");
    Config.method = std::clamp(P.WebpMethod, 0, 6);
    if (P.WebpLossless) {
        Config.lossless = 1;
        Config.exact = 1; // keep the colour of transparent pixels too: nothing is lost
    }
    if (!WebPValidateConfig(&Config)) return Fail(Context, "invalid WebP settings");

    WebPPicture Pic;
    if (!WebPPictureInit(&Pic)) return Fail(Context, "WebP library mismatch");
    TPictureFree FreePicture{&Pic};
    Pic.width = W;
    Pic.height = H;
    Pic.use_argb = Config.lossless; // lossy pictures go straight to YUV, as cwebp does
    {
        const std::vector<uint8_t> Pixels = PackedPixels(*Source, Alpha);
        const int Imported = Alpha ? WebPPictureImportBGRA(&Pic, Pixels.data(), W * 4)
                                   : WebPPictureImportBGR(&Pic, Pixels.data(), W * 3);
        if (!Imported) return Fail(Context, "not enough memory to encode the WebP picture");
    }

    WebPMemoryWriter Coded;
    WebPMemoryWriterInit(&Coded);
    TMemoryWriterClear ClearCoded{&Coded};
    Pic.writer = WebPMemoryWrite;
    Pic.custom_ptr = &Coded;
    Pic.progress_hook = &ProgressHook;
    Pic.user_data = &Context;
    if (!WebPEncode(&Config, &Pic)) return Fail(Context, EncodeErrorText(Pic.error_code));
    if (Context.Stopped()) return;

    const std::vector<uint8_t> Exif = ExifBlockToWrite(P, W, H, P.TiffOrientation);
    const bool HasMetadata = !Exif.empty() || !P.IccProfile.empty() || !P.XmpPacket.empty();
    if (!HasMetadata) {
        if (!Stream.WriteExact(Coded.mem, Coded.size))
            return Fail(Context, "short write: the disk may be full");
        return;
    }

    // The metadata chunks turn the file into the extended layout; libwebpmux writes it.
    std::unique_ptr<WebPMux, TMuxDeleter> Mux(WebPMuxNew());
    if (!Mux) return Fail(Context, "not enough memory to write the WebP file");
    const WebPData Image{Coded.mem, Coded.size};
    if (WebPMuxSetImage(Mux.get(), &Image, 0) != WEBP_MUX_OK ||
        !SetChunk(Mux.get(), "ICCP", P.IccProfile.data(), P.IccProfile.size()) ||
        !SetChunk(Mux.get(), "EXIF", Exif.data(), Exif.size()) ||
        !SetChunk(Mux.get(), "XMP ", reinterpret_cast<const uint8_t*>(P.XmpPacket.data()),
                  P.XmpPacket.size()))
        return Fail(Context, "the WebP metadata chunks cannot be added");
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

} // namespace korvo
