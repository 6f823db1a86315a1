// libjpeg used directly by the tests: reference decode and an RGB-coded encoder.
#include "libjpeg_reference.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace korvo::test {
namespace {

// Pub must stay first, because JumpOnError casts the error manager pointer libjpeg holds back to
// this struct to reach Jump.
struct TErrorJump {
    jpeg_error_mgr Pub;
    std::jmp_buf Jump;
};

void JumpOnError(j_common_ptr Info) {
    std::longjmp(reinterpret_cast<TErrorJump*>(Info->err)->Jump, 1);
}
// Replaces output_message so that warnings and the error text are not printed during the reference
// decode; the encoder keeps libjpeg's default.
void Quiet(j_common_ptr) {}

/// Plain C state only: the decode below jumps back on a library error.
struct TDecodeState {
    jpeg_decompress_struct Info;
    TErrorJump Error;
    unsigned char* Pixels; // malloc'd output, width x height x components
    unsigned Width, Height, Components;
};

// On any error, the jump branch destroys the decompressor here and returns false. Pixels may
// already be allocated by then, and ReferenceDecode frees it on both paths.
bool DecodeRaw(const unsigned char* Data, unsigned long Size, TDecodeState& s) {
    s.Info.err = jpeg_std_error(&s.Error.Pub);
    s.Error.Pub.error_exit = &JumpOnError;
    s.Error.Pub.output_message = &Quiet;
    if (setjmp(s.Error.Jump)) {
        jpeg_destroy_decompress(&s.Info);
        return false;
    }
    jpeg_create_decompress(&s.Info);
    jpeg_mem_src(&s.Info, Data, Size);
    jpeg_read_header(&s.Info, TRUE);
    // Files coded as CMYK or YCCK are asked for as CMYK and everything else as RGB;
    // output_components then tells ReferenceDecode how to turn each pixel into three bytes.
    const bool Cmyk = s.Info.jpeg_color_space == JCS_CMYK || s.Info.jpeg_color_space == JCS_YCCK;
    s.Info.out_color_space = Cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&s.Info);
    s.Width = s.Info.output_width;
    s.Height = s.Info.output_height;
    s.Components = unsigned(s.Info.output_components);
    // One buffer of Width × Height × Components bytes, with rows packed without padding, matching
    // the Row offsets below.
    s.Pixels = static_cast<unsigned char*>(std::malloc(size_t(s.Width) * s.Height * s.Components));
    if (!s.Pixels) {
        jpeg_destroy_decompress(&s.Info);
        return false;
    }
    while (s.Info.output_scanline < s.Height) {
        JSAMPROW Row = s.Pixels + size_t(s.Info.output_scanline) * s.Width * s.Components;
        jpeg_read_scanlines(&s.Info, &Row, 1);
    }
    jpeg_finish_decompress(&s.Info);
    jpeg_destroy_decompress(&s.Info);
    return true;
}

struct TEncodeState {
    jpeg_compress_struct Info;
    TErrorJump Error;
    unsigned char* Out;
    unsigned long OutSize;
};

bool EncodeRaw(const unsigned char* Rgb, unsigned Width, unsigned Height, TEncodeState& s) {
    s.Info.err = jpeg_std_error(&s.Error.Pub);
    s.Error.Pub.error_exit = &JumpOnError;
    if (setjmp(s.Error.Jump)) {
        jpeg_destroy_compress(&s.Info);
        return false;
    }
    jpeg_create_compress(&s.Info);
    // libjpeg allocates the output buffer and sets Out and OutSize; EncodeRgbCoded frees Out.
    jpeg_mem_dest(&s.Info, &s.Out, &s.OutSize);
    s.Info.image_width = Width;
    s.Info.image_height = Height;
    s.Info.input_components = 3;
    s.Info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&s.Info);
    // Called after jpeg_set_defaults, which picks YCbCr for RGB input, so the stored components
    // are red, green and blue with no transform.
    jpeg_set_colorspace(&s.Info, JCS_RGB);
    // TRUE forces baseline-compatible tables, each value limited to 255.
    jpeg_set_quality(&s.Info, 95, TRUE);
    jpeg_start_compress(&s.Info, TRUE);
    while (s.Info.next_scanline < Height) {
        // The const_cast is only because JSAMPROW is non-const; jpeg_write_scanlines reads the
        // row.
        JSAMPROW Row = const_cast<unsigned char*>(Rgb) + size_t(s.Info.next_scanline) * Width * 3;
        jpeg_write_scanlines(&s.Info, &Row, 1);
    }
    jpeg_finish_compress(&s.Info);
    jpeg_destroy_compress(&s.Info);
    return true;
}

} // namespace

bool ReferenceDecode(const std::vector<uint8_t>& File, TReferenceImage& Out) {
    // Zero-initialised so that Pixels is null when DecodeRaw fails before allocating, and the free
    // below then does nothing.
    TDecodeState s{};
    const bool Ok = DecodeRaw(File.data(), File.size(), s);
    if (Ok) {
        Out.Width = int(s.Width);
        Out.Height = int(s.Height);
        Out.Rgb.resize(size_t(s.Width) * s.Height * 3);
        for (size_t i = 0, n = size_t(s.Width) * s.Height; i < n; ++i) {
            const unsigned char* p = s.Pixels + i * s.Components;
            for (int c = 0; c < 3; ++c)
                Out.Rgb[i * 3 + size_t(c)] =
                    s.Components == 4 ? uint8_t(p[c] * p[3] / 255) : p[s.Components == 1 ? 0 : c];
        }
    }
    std::free(s.Pixels);
    return Ok;
}

std::vector<uint8_t> EncodeRgbCoded(const TReferenceImage& Image) {
    // Zero-initialised: on failure Out stays null and File stays empty, and free(nullptr) does
    // nothing.
    TEncodeState s{};
    std::vector<uint8_t> File;
    if (EncodeRaw(Image.Rgb.data(), unsigned(Image.Width), unsigned(Image.Height), s))
        File.assign(s.Out, s.Out + s.OutSize);
    std::free(s.Out);
    return File;
}

} // namespace korvo::test
