// The picture-size check every reader makes before allocating: each reader gets a header
// claiming more pixels than the limit, and one claiming a size its few bytes of data cannot
// hold; both are refused with the reader's reason and leave the picture empty. (WebP decodes
// whole files in memory and has only the limit; HEIF headers are not forged here: libheif
// checks the file's structure before the size is seen.)
#include "io/codec_table.h"
#include "io/io_params.h"
#include "io/picture_size.h"

#include "support/picture_builders.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvo {
namespace {

using TBytes = std::vector<uint8_t>;

void Le(TBytes& b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void Be(TBytes& b, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

// A 24-bit BMP header of Width x Height and no pixel data.
TBytes Bmp(uint32_t Width, uint32_t Height) {
    TBytes b = {'B', 'M'};
    Le(b, 54, 4);
    Le(b, 0, 4);
    Le(b, 54, 4);
    for (uint64_t v : {40u, Width, Height}) Le(b, v, 4);
    Le(b, 1, 2);
    Le(b, 24, 2);
    for (int i = 0; i < 6; ++i) Le(b, 0, 4);
    return b;
}

uint32_t Crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// A PNG signature, an 8-bit RGB IHDR of Width x Height and the start of an IDAT chunk.
TBytes Png(uint32_t Width, uint32_t Height) {
    TBytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Be(b, 13, 4);
    const size_t Type = b.size();
    b.insert(b.end(), {'I', 'H', 'D', 'R'});
    Be(b, Width, 4);
    Be(b, Height, 4);
    b.insert(b.end(), {8, 2, 0, 0, 0});
    Be(b, Crc32(b.data() + Type, b.size() - Type), 4);
    Be(b, 100, 4);
    b.insert(b.end(), {'I', 'D', 'A', 'T', 0x78, 0x9C});
    return b;
}

// A GIF89a screen and one image of Width x Height with two bytes of LZW data.
TBytes Gif(uint32_t Width, uint32_t Height) {
    TBytes b = {'G', 'I', 'F', '8', '9', 'a'};
    Le(b, Width, 2);
    Le(b, Height, 2);
    b.insert(b.end(), {0, 0, 0, 0x2C});
    Le(b, 0, 4);
    Le(b, Width, 2);
    Le(b, Height, 2);
    b.insert(b.end(), {0, 8, 2, 0x00, 0x01, 0, 0x3B});
    return b;
}

// A little-endian TIFF of one 8-bit grey strip of Width x Height, with 8 bytes of data.
TBytes Tiff(uint32_t Width, uint32_t Height) {
    TBytes b = {'I', 'I', 42, 0};
    Le(b, 8, 4);
    const uint32_t Entries[][3] = {{256, 4, Width}, {257, 4, Height}, {258, 3, 8},
                                   {259, 3, 1},     {262, 3, 1},      {273, 4, 8 + 2 + 7 * 12 + 4},
                                   {279, 4, 8}};
    Le(b, 7, 2);
    for (const auto& e : Entries) {
        Le(b, e[0], 2);
        Le(b, e[1], 2);
        Le(b, 1, 4);
        Le(b, e[2], 4);
    }
    Le(b, 0, 4);
    Le(b, 0, 8);
    return b;
}

// A small JPEG made by the JPEG writer, its frame header claiming Width x Height.
TBytes Jpeg(uint16_t Width, uint16_t Height) {
    auto Picture = test::MakePicture(pk24RGB, 8, 8);
    TMemoryStream Out;
    TIOParams Params;
    TIOStatus Status;
    TProgressContext Context;
    Context.Status = &Status;
    FindCodec(fiJPEG)->Write(Out, *Picture, Params, Context);
    TBytes b(Out.Data().begin(), Out.Data().end());
    for (size_t i = 2; i + 8 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xC0) { // SOF0: length, precision, height, width
            b[i + 5] = uint8_t(Height >> 8), b[i + 6] = uint8_t(Height);
            b[i + 7] = uint8_t(Width >> 8), b[i + 8] = uint8_t(Width);
            break;
        }
    return b;
}

// The main header of a JPEG 2000 code stream (SIZ for one 8-bit component in one tile, COD,
// QCD) and an empty tile part.
TBytes J2k(uint32_t Width, uint32_t Height) {
    TBytes b = {0xFF, 0x4F, 0xFF, 0x51};
    Be(b, 41, 2);
    Be(b, 0, 2);
    for (uint32_t v : {Width, Height, 0u, 0u, Width, Height, 0u, 0u}) Be(b, v, 4);
    b.insert(b.end(), {0, 1, 7, 1, 1});
    b.insert(b.end(), {0xFF, 0x52, 0, 12, 0, 0, 0, 1, 0, 0, 4, 4, 0, 1});
    b.insert(b.end(), {0xFF, 0x5C, 0, 4, 0x40, 0x48});
    b.insert(b.end(), {0xFF, 0x90, 0, 10, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 0x93, 0xFF, 0xD9});
    return b;
}

// A WebP file whose extended header (VP8X) gives a canvas of Width x Height.
TBytes Webp(uint32_t Width, uint32_t Height) {
    TBytes b = {'R', 'I', 'F', 'F', 22, 0, 0, 0, 'W', 'E', 'B', 'P',
                'V', 'P', '8', 'X', 10, 0, 0, 0, 0,   0,   0,   0};
    for (uint32_t v : {Width - 1, Height - 1}) Le(b, v, 3);
    return b;
}

// A type 0 wireless bitmap header of Width x Height and no rows.
TBytes Wbmp(uint32_t Width, uint32_t Height) {
    TBytes b = {0, 0};
    for (uint32_t v : {Width, Height}) {
        for (int Shift = 28; Shift > 0; Shift -= 7)
            if (v >> Shift) b.push_back(uint8_t(0x80 | ((v >> Shift) & 0x7F)));
        b.push_back(uint8_t(v & 0x7F));
    }
    return b;
}

TEST(PictureSize, EveryReaderRefusesForgedSizesBeforeAllocating) {
    const struct {
        const char* Name;
        int32_t Format;
        TBytes File;
        std::string Reason;
    } Cases[] = {
        {"BMP over the limit", fiBMP, Bmp(40000, 40000), "picture too large"},
        {"BMP without data", fiBMP, Bmp(8000, 8000),
         "picture size does not match the data in the file"},
        {"PNG over the limit", fiPNG, Png(40000, 40000), "picture too large"},
        {"PNG without data", fiPNG, Png(10000, 10000), "image data too short for the picture size"},
        {"GIF over the limit", fiGIF, Gif(65535, 65535), "picture too large"},
        {"GIF without data", fiGIF, Gif(10000, 10000), "image data too short for the picture size"},
        {"TIFF over the limit", fiTIFF, Tiff(40000, 40000), "picture too large"},
        {"TIFF without data", fiTIFF, Tiff(20000, 20000), "file too small for the picture size"},
        {"JPEG over the limit", fiJPEG, Jpeg(65000, 65000), "picture too large"},
        {"JPEG without data", fiJPEG, Jpeg(8000, 8000), "picture too large"},
        {"JPEG 2000 over the limit", fiJ2K, J2k(40000, 40000), "picture too large"},
        {"JPEG 2000 without data", fiJ2K, J2k(20000, 20000),
         "picture size does not match the data in the file"},
        {"WebP over the limit", fiWEBP, Webp(40000, 40000),
         "the picture is too large (40000 x 40000 pixels)"},
        {"WBMP over the limit", fiWBMP, Wbmp(40000, 40000), "picture too large"},
        {"WBMP without data", fiWBMP, Wbmp(100, 100), "file ends before the last row"},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.Name);
        const TCodecInfo* Codec = FindCodec(c.Format);
        ASSERT_TRUE(Codec && Codec->Read);
        TSpanStream Stream(c.File.data(), c.File.size());
        TPicture Picture;
        TIOParams Params;
        TIOStatus Status;
        TProgressContext Context;
        Context.Status = &Status;
        Codec->Read(Stream, Picture, Params, Context);
        EXPECT_EQ(Status.StopFlag, 1);
        EXPECT_EQ(Status.Reason, c.Reason);
        EXPECT_TRUE(Picture.IsEmpty());
    }
}

// The check itself at the edges of its arithmetic.
TEST(PictureSize, LimitsAndOverflow) {
    const int64_t Big = int64_t(1) << 40;
    const struct {
        TPictureSize Size;
        const char* Problem;
    } Cases[] = {
        {{1, 1, 1, -1, 0, 0}, nullptr},
        {{0, 5, 8, -1, 0, 0}, "image has no pixels"},
        {{-1, 5, 8, -1, 0, 0}, "image has no pixels"},
        {{int64_t(1) << 31, 1, 8, -1, 0, 0}, "picture too large"},
        {{MaxReadPixels, 1, 8, -1, 0, 0}, nullptr},
        {{MaxReadPixels, 2, 8, -1, 0, 0}, "picture too large"},
        {{Big, Big, 8, -1, 0, 0}, "picture too large"},
        {{2, 2, 0, -1, 0, 0}, "unsupported bits per pixel"},
        {{2, 2, MaxBitsPerPixel + 1, -1, 0, 0}, "unsupported bits per pixel"},
        // 32768 x 32768 pixels of 2^24 bits: 2^51 bytes, against 1 byte at 1000:1.
        {{32768, 32768, MaxBitsPerPixel, 1, 1000, 0},
         "picture size does not match the data in "
         "the file"},
        // 100 x 100 bytes: refused only past the free bytes and the expansion.
        {{100, 100, 8, 9, 1000, 0}, "picture size does not match the data in the file"},
        {{100, 100, 8, 10, 1000, 0}, nullptr},
        {{100, 100, 8, 0, 1000, 10000}, nullptr},
        {{100, 100, 8, -1, 1000, 0}, nullptr}, // size of the stream unknown
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(std::to_string(c.Size.Width) + " x " + std::to_string(c.Size.Height) + " x " +
                     std::to_string(c.Size.BitsPerPixel));
        const char* Problem = PictureSizeProblem(c.Size);
        EXPECT_EQ(std::string(Problem ? Problem : ""), std::string(c.Problem ? c.Problem : ""));
    }
    EXPECT_EQ(DecodedBytes(3, 2, 12), 10);
    EXPECT_EQ(DecodedBytes(Big, Big, 8), -1);
}

} // namespace
} // namespace korvo
