// The AVIF writer: the picture (and its alpha plane) as an 8-bit interleaved RGB(A) image coded
// by libheif's AV1 encoder, with the EXIF, XMP and ICC metadata, written through our stream.
#include "io/exif/exif_edit.h"
#include "io/heif/heif_internal.h"
#include "io/io_params.h"

#include <algorithm>
#include <string>
#include <vector>

namespace korvo {

namespace {

/// Largest width and height of an AV1 picture.
constexpr int MaxAvifSide = 65536;

// Deleter for the encoder's unique_ptr; it releases the encoder through the loaded libheif table
// rather than a directly linked symbol.
struct TEncoderRelease {
    void operator()(heif_encoder* p) const { HeifLibrary()->heif_encoder_release(p); }
};
struct TEncodingOptionsFree {
    void operator()(heif_encoding_options* p) const {
        HeifLibrary()->heif_encoding_options_free(p);
    }
};

// Passed to WriteBytes as its user pointer; Short records that the stream refused bytes, so a full
// disk can be told apart from a libheif error.
struct TWriteTarget {
    TStream* Stream = nullptr;
    bool Short = false;
};

// The libheif writer callback: each block of the finished file goes straight to the stream, and a
// refused write both sets Short and returns an error so that libheif stops.
heif_error WriteBytes(heif_context*, const void* Data, size_t Size, void* User) {
    auto* Target = static_cast<TWriteTarget*>(User);
    if (Target->Stream->WriteExact(Data, Size))
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
    Target->Short = true;
    return heif_error{heif_error_Encoding_error, heif_suberror_Cannot_write_output_data,
                      "short write"};
}

} // namespace

void WriteAvif(TStream& Stream, TPicture& Picture, TIOParams& P, TProgressContext& Context) {
    if (Context.Stopped()) return;
    if (Picture.IsEmpty()) return Fail(Context, "empty picture");
    const int W = Picture.Width(), H = Picture.Height();
    // Both sides are checked, so a picture of 65536 x 1 passes and one of 65537 x 1 fails.
    if (W > MaxAvifSide || H > MaxAvifSide)
        return Fail(Context, "AVIF pictures are at most 65536 pixels wide and high");

    TPicture Converted;
    TPicture* Source = &Picture;
    // Conversion goes into a separate copy, so the caller's picture keeps its pixel kind; only its
    // pixels are copied.
    if (Picture.PixelKind() != pk24RGB) {
        Converted.CopyPixelsOnly(Picture);
        Converted.ConvertTo(pk24RGB);
        if (Converted.IsEmpty() || Converted.PixelKind() != pk24RGB)
            return Fail(Context, "the picture cannot be converted to RGB");
        Source = &Converted;
    }
    // An alpha plane that is fully opaque adds nothing, and one smaller than the picture could not
    // supply a byte for every pixel; either way the file is written as plain RGB.
    TPicture* Alpha = Picture.HasAlphaPlane() ? Picture.AlphaPlane() : nullptr;
    if (Alpha && (Alpha->AlphaAllOpaque() || Alpha->Width() < W || Alpha->Height() < H))
        Alpha = nullptr;

    std::string Why;
    const THeifLibrary* Library = HeifLibrary(&Why);
    if (!Library) return Fail(Context, Why);
    const THeifLibrary& Heif = *Library;
    THeifContext HeifFile(Heif.heif_context_alloc());
    if (!HeifFile) return Fail(Context, "not enough memory to write the file");

    // The image: interleaved RGB(A) rows, copied from the picture's BGR rows.
    heif_image* RawImage = nullptr;
    // The chroma follows the alpha decision, so the interleaved plane holds 4 bytes per pixel with
    // alpha and 3 without.
    heif_error Error = Heif.heif_image_create(
        W, H, heif_colorspace_RGB,
        Alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &RawImage);
    THeifImage Image(RawImage);
    if (Error.code != heif_error_Ok || !Image)
        return Fail(Context, HeifErrorText(Error, "not enough memory for the AVIF image"));
    Error = Heif.heif_image_add_plane(Image.get(), heif_channel_interleaved, W, H, 8);
    if (Error.code != heif_error_Ok)
        return Fail(Context, HeifErrorText(Error, "not enough memory for the AVIF image"));
    int Stride = 0;
    uint8_t* Plane = Heif.heif_image_get_plane(Image.get(), heif_channel_interleaved, &Stride);
    if (!Plane) return Fail(Context, "not enough memory for the AVIF image");
    // The destination advances Bpp bytes per pixel while the source always advances 3; with alpha
    // and W = 2, one row fills 8 bytes from 6.
    const int Bpp = Alpha ? 4 : 3;
    Context.SetRows(H);
    for (int y = 0; y < H; ++y) {
        const uint8_t* Row = Source->RowPointer(y);
        const uint8_t* AlphaRow = Alpha ? Alpha->RowPointer(y) : nullptr;
        // libheif's stride may be wider than W * Bpp; the size_t product avoids int overflow on
        // tall, wide images.
        uint8_t* d = Plane + size_t(y) * size_t(Stride);
        for (int x = 0; x < W; ++x, Row += 3, d += Bpp) {
            d[0] = Row[2];
            d[1] = Row[1];
            d[2] = Row[0];
            if (AlphaRow) d[3] = AlphaRow[x];
        }
        // A false Step means the work was stopped, so this returns without calling Fail.
        if (!Context.Step()) return;
    }
    Source->ReleaseMappedRow();
    if (Alpha) Alpha->ReleaseMappedRow();
    // The profile is stored as raw bytes, tagged "prof".
    if (!P.IccProfile.empty()) {
        Error = Heif.heif_image_set_raw_color_profile(Image.get(), "prof", P.IccProfile.data(),
                                                      P.IccProfile.size());
        if (Error.code != heif_error_Ok)
            return Fail(Context, HeifErrorText(Error, "the colour profile cannot be stored"));
    }

    heif_encoder* RawEncoder = nullptr;
    Error =
        Heif.heif_context_get_encoder_for_format(HeifFile.get(), heif_compression_AV1, &RawEncoder);
    std::unique_ptr<heif_encoder, TEncoderRelease> Encoder(RawEncoder);
    if (Error.code != heif_error_Ok || !Encoder)
        return Fail(Context, HeifErrorText(Error, "libheif has no AV1 encoder"));
    // Out-of-range settings are clamped rather than refused: quality 150 becomes 100 and speed -3
    // becomes 0. The speed is set only if the quality was accepted, so the first error is the one
    // reported.
    Error = Heif.heif_encoder_set_lossy_quality(Encoder.get(), std::clamp(P.AvifQuality, 0, 100));
    if (Error.code == heif_error_Ok)
        Error = Heif.heif_encoder_set_parameter_integer(Encoder.get(), "speed",
                                                        std::clamp(P.AvifSpeed, 0, 9));
    if (Error.code != heif_error_Ok)
        return Fail(Context, HeifErrorText(Error, "invalid AVIF encoder settings"));

    std::unique_ptr<heif_encoding_options, TEncodingOptionsFree> Options(
        Heif.heif_encoding_options_alloc());
    if (!Options) return Fail(Context, "not enough memory to write the file");
    // This only lets libheif keep an alpha channel; an image built without RGBA has none to save.
    Options->save_alpha_channel = 1;
    // Pixels stay as stored; the EXIF orientation becomes the file's own rotation and mirror,
    // which AVIF readers obey (they ignore the EXIF tag).
    const int Orientation = P.TiffOrientation;
    // Values 2 to 8 map to libheif's orientations; 1 and any out-of-range value leave the default.
    if (Orientation >= 2 && Orientation <= 8)
        Options->image_orientation = heif_orientation(Orientation);

    heif_image_handle* RawHandle = nullptr;
    Error = Heif.heif_context_encode_image(HeifFile.get(), Image.get(), Encoder.get(),
                                           Options.get(), &RawHandle);
    THeifHandle Handle(RawHandle);
    if (Error.code != heif_error_Ok || !Handle)
        return Fail(Context, HeifErrorText(Error, "AV1 encoding failed"));
    if (Context.Stopped()) return;

    // The file's own rotation and mirror say how to show it: the EXIF orientation says 1, so
    // that readers that obey it do not turn the picture a second time.
    const std::vector<uint8_t> Exif = ExifBlockToWrite(P, W, H, 1);
    // With no EXIF block, Error still holds the successful encode result, so the XMP step below
    // still runs.
    if (!Exif.empty())
        Error = Heif.heif_context_add_exif_metadata(HeifFile.get(), Handle.get(), Exif.data(),
                                                    int(Exif.size()));
    if (Error.code == heif_error_Ok && !P.XmpPacket.empty())
        Error = Heif.heif_context_add_XMP_metadata(HeifFile.get(), Handle.get(), P.XmpPacket.data(),
                                                   int(P.XmpPacket.size()));
    if (Error.code != heif_error_Ok)
        return Fail(Context, HeifErrorText(Error, "the metadata cannot be stored"));

    // Version 1 of the writer interface, with WriteBytes as its only callback.
    heif_writer Writer{1, &WriteBytes};
    TWriteTarget Target{&Stream, false};
    Error = Heif.heif_context_write(HeifFile.get(), &Writer, &Target);
    // Short is checked first, so a refused write gives the disk-full reason instead of libheif's
    // generic error.
    if (Target.Short) return Fail(Context, "short write: the disk may be full");
    if (Error.code != heif_error_Ok)
        return Fail(Context, HeifErrorText(Error, "the AVIF file cannot be written"));
}

} // namespace korvo
