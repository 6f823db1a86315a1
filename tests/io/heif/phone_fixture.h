// A phone-style HEIC made in code: a small picture coded with libheif's HEVC encoder, turned by
// the file's own rotation box, with an EXIF block (camera, dates, exposure, GPS) built by our
// EXIF code, or a camera's own block, as a phone writes it.
#pragma once

#include "io/exif/exif_block.h"
#include "io/io_params.h"
#include "support/photo_fixture.h"

#include <libheif/heif.h>

#include <cstdint>
#include <vector>

namespace korvo::test {

/// Picture coded as HEIC (HEVC, quality 90) with the given EXIF orientation written both as the
/// file's rotation and mirror boxes and in the EXIF block of Params (Params.ExifBlock as it is
/// when it holds one); empty on failure.
inline std::vector<uint8_t> EncodeHeic(TPicture& Picture, const TIOParams& Params) {
    const int W = Picture.Width(), H = Picture.Height();
    std::vector<uint8_t> File;
    heif_context* Context = heif_context_alloc();
    heif_encoder* Encoder = nullptr;
    heif_image* Image = nullptr;
    heif_image_handle* Handle = nullptr;
    heif_encoding_options* Options = heif_encoding_options_alloc();
    bool Ok =
        heif_context_get_encoder_for_format(Context, heif_compression_HEVC, &Encoder).code ==
            heif_error_Ok &&
        heif_encoder_set_lossy_quality(Encoder, 90).code == heif_error_Ok &&
        heif_image_create(W, H, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &Image).code ==
            heif_error_Ok &&
        heif_image_add_plane(Image, heif_channel_interleaved, W, H, 8).code == heif_error_Ok;
    if (Ok) {
        int Stride = 0;
        uint8_t* Plane = heif_image_get_plane(Image, heif_channel_interleaved, &Stride);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const TRGBPixel c = GetRGB(Picture, x, y);
                uint8_t* d = Plane + y * Stride + x * 3;
                d[0] = c.r, d[1] = c.g, d[2] = c.b;
            }
        Options->image_orientation = heif_orientation(Params.TiffOrientation);
        Ok = heif_context_encode_image(Context, Image, Encoder, Options, &Handle).code ==
             heif_error_Ok;
    }
    const std::vector<uint8_t> Exif =
        Params.ExifBlock.empty() ? BuildExifTiffBlock(Params, W, H) : Params.ExifBlock;
    if (Ok && !Exif.empty())
        Ok = heif_context_add_exif_metadata(Context, Handle, Exif.data(), int(Exif.size())).code ==
             heif_error_Ok;
    heif_writer Writer{1, [](heif_context*, const void* Data, size_t Size, void* User) {
                           auto* Out = static_cast<std::vector<uint8_t>*>(User);
                           const auto* p = static_cast<const uint8_t*>(Data);
                           Out->insert(Out->end(), p, p + Size);
                           return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
                       }};
    if (Ok) Ok = heif_context_write(Context, &Writer, &File).code == heif_error_Ok;
    if (Handle) heif_image_handle_release(Handle);
    if (Image) heif_image_release(Image);
    if (Encoder) heif_encoder_release(Encoder);
    heif_encoding_options_free(Options);
    heif_context_free(Context);
    if (!Ok) File.clear();
    return File;
}

} // namespace korvo::test
