// The wireless bitmap reader (WAP Wireless Application Environment, WBMP type 0): four
// multi-byte integers (type, fixed header, width, height), then the rows top-down, each padded
// to a whole byte, the leftmost pixel in the high bit, a set bit white.
#include "io/wbmp/wbmp_codec.h"

#include "io/io_params.h"
#include "io/picture_size.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace korvo {

namespace {

/// Longest multi-byte integer accepted: four bytes of seven bits each.
constexpr int MaxIntegerBytes = 4;

/// Reads one multi-byte integer (seven bits a byte, most significant group first, a set high
/// bit announcing another byte). False at the end of the data or past four bytes.
bool ReadMultiByte(TStream& Stream, uint32_t& Value, TProgressContext& Context) {
    Value = 0;
    for (int i = 0; i < MaxIntegerBytes; ++i) {
        uint8_t b = 0;
        if (!Stream.ReadValue(b)) {
            Fail(Context, "file ends inside the header");
            return false;
        }
        Value = (Value << 7) | (b & 0x7Fu);
        if (!(b & 0x80)) return true;
    }
    Fail(Context, "header integer longer than four bytes");
    return false;
}

void ReadWbmp(TStream& Stream, TPicture& Picture, TIOParams& FileParams,
              TProgressContext& Context) {
    uint32_t Type = 0, Fixed = 0, Width = 0, Height = 0;
    if (!ReadMultiByte(Stream, Type, Context) || !ReadMultiByte(Stream, Fixed, Context)) return;
    if (Type != 0) return Fail(Context, "not a type 0 wireless bitmap");
    if (Fixed != 0) return Fail(Context, "unsupported wireless bitmap header");
    if (!ReadMultiByte(Stream, Width, Context) || !ReadMultiByte(Stream, Height, Context)) return;
    if (Width == 0 || Height == 0) return Fail(Context, "zero width or height");
    TPictureSize Size; // rows of whole bytes, stored as they are
    Size.Width = Width;
    Size.Height = Height;
    Size.BitsPerPixel = 1;
    Size.BytesAvailable = Stream.Remaining();
    Size.MaxExpansion = 1;
    Size.ShortDataReason = "file ends before the last row";
    if (!CheckPictureSize(Size, Context)) return;
    const size_t RowBytes = (size_t(Width) + 7) / 8;

    FileParams.SampleBits = 1;
    FileParams.ChannelCount = 1;
    FileParams.PixelWidth = int32_t(Width);
    FileParams.PixelHeight = int32_t(Height);
    FileParams.SetResolutionX(DefaultResolution);
    FileParams.SetResolutionY(DefaultResolution);
    FileParams.Palette.clear();

    if (!Picture.Define(int(Width), int(Height), pk1g) || Picture.IsEmpty())
        return Fail(Context, "not enough memory for the picture");
    Picture.DiscardAlphaPlane();
    Context.SetRows(Height);
    std::vector<uint8_t> Row(RowBytes);
    const uint8_t LastMask = uint8_t(0xFF00 >> ((Width - 1) % 8 + 1));
    for (uint32_t y = 0; y < Height; ++y) {
        // The file's convention is the picture's (a set bit is white): rows copy unchanged.
        // A stream of unknown size that ends early zeroes the rest (ReadExact) and fails.
        const bool Whole = Stream.ReadExact(Row.data(), RowBytes);
        Row.back() &= LastMask; // bits past the right edge
        uint8_t* Out = Picture.RowPointer(int(y));
        std::memcpy(Out, Row.data(), RowBytes);
        std::memset(Out + RowBytes, 0, size_t(Picture.RowLength()) - RowBytes);
        if (!Whole) {
            for (uint32_t k = y + 1; k < Height; ++k)
                std::memset(Picture.RowPointer(int(k)), 0, size_t(Picture.RowLength()));
            Picture.ReleaseMappedRow();
            return Fail(Context, "file ends before the last row");
        }
        if (!Context.Step()) break;
    }
    Picture.ReleaseMappedRow();
}

} // namespace

TCodecInfo WbmpCodec() {
    TCodecInfo Info;
    Info.FormatId = fiWBMP;
    Info.Description = "Wireless Bitmap";
    Info.Read = ReadWbmp;
    Info.ListExtensions = ".wbmp";
    return Info;
}

} // namespace korvo
