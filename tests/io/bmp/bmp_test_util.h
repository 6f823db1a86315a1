// Helpers of the BMP tests: reading and writing through the codec in memory, and a builder of
// BMP files from their fields.
#pragma once

#include "io/bmp/bmp_codec.h"
#include "io/bmp/bmp_format.h"
#include "io/io_params.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace korvo::test {

struct TBmpRead {
    TIOStatus Status;
    TIOParams Params;
    std::unique_ptr<TPicture> Picture = std::make_unique<TPicture>();
};

/// Reads Bytes with the BMP codec into a fresh picture (or Into, when given).
inline TBmpRead ReadBmpBytes(const std::vector<uint8_t>& Bytes, TIOParams Params = {},
                             TPicture* Into = nullptr) {
    TBmpRead r;
    r.Params = std::move(Params);
    TMemoryStream Stream(Bytes);
    TProgressContext Context;
    Context.Status = &r.Status;
    BmpCodec().Read(Stream, Into ? *Into : *r.Picture, r.Params, Context);
    return r;
}

/// Writes Picture with the BMP codec; Status receives the outcome.
inline std::vector<uint8_t> WriteBmpBytes(TPicture& Picture, TIOParams& Params,
                                          TIOStatus* Status = nullptr) {
    TIOStatus Own;
    TMemoryStream Stream;
    TProgressContext Context;
    Context.Status = Status ? Status : &Own;
    BmpCodec().Write(Stream, Picture, Params, Context);
    return Stream.Data();
}

/// The fields of a BMP file to build. Pixels are the stored rows as they go to disk.
struct TBmpFile {
    uint32_t HeaderSize = 40; // 12: OS/2 1.x core header
    int32_t Width = 1, Height = 1;
    uint16_t BitCount = 24;
    uint32_t Compression = 0;
    int32_t PixelsPerMetre = 0;
    std::vector<TRGBPixel> Palette;
    uint32_t ColorsUsed = 0;
    std::vector<uint32_t> Masks; // 3 after a 40-byte header, else written inside the header
    std::vector<uint8_t> Pixels;
};

inline std::vector<uint8_t> BuildBmp(const TBmpFile& f) {
    using namespace bmp;
    const bool Core = f.HeaderSize == 12;
    const bool MasksAfter = !Core && f.HeaderSize < 52 && !f.Masks.empty();
    std::vector<uint8_t> Ih(f.HeaderSize, 0);
    Put32(Ih.data(), f.HeaderSize);
    if (Core) {
        Put16(Ih.data() + ChWidth, uint32_t(f.Width));
        Put16(Ih.data() + ChHeight, uint32_t(f.Height));
        Put16(Ih.data() + ChPlanes, 1);
        Put16(Ih.data() + ChBitCount, f.BitCount);
    } else {
        Put32(Ih.data() + IhWidth, uint32_t(f.Width));
        Put32(Ih.data() + IhHeight, uint32_t(f.Height));
        Put16(Ih.data() + IhPlanes, 1);
        Put16(Ih.data() + IhBitCount, f.BitCount);
        Put32(Ih.data() + IhCompression, f.Compression);
        Put32(Ih.data() + IhXPelsPerMeter, uint32_t(f.PixelsPerMetre));
        Put32(Ih.data() + IhYPelsPerMeter, uint32_t(f.PixelsPerMetre));
        Put32(Ih.data() + IhColorsUsed, f.ColorsUsed);
        if (!MasksAfter)
            for (size_t i = 0; i < f.Masks.size() && IhRedMask + 4 * i + 4 <= f.HeaderSize; ++i)
                Put32(Ih.data() + IhRedMask + 4 * i, f.Masks[i]);
    }
    std::vector<uint8_t> Rest;
    if (MasksAfter)
        for (uint32_t m : f.Masks) {
            uint8_t b[4];
            Put32(b, m);
            Rest.insert(Rest.end(), b, b + 4);
        }
    for (TRGBPixel c : f.Palette) {
        Rest.insert(Rest.end(), {c.b, c.g, c.r});
        if (!Core) Rest.push_back(0);
    }
    std::vector<uint8_t> File(FileHeaderSize, 0);
    const uint32_t Offset = uint32_t(FileHeaderSize + Ih.size() + Rest.size());
    Put16(File.data(), TypeBM);
    Put32(File.data() + FhFileSize, uint32_t(Offset + f.Pixels.size()));
    Put32(File.data() + FhPixelOffset, Offset);
    File.insert(File.end(), Ih.begin(), Ih.end());
    File.insert(File.end(), Rest.begin(), Rest.end());
    File.insert(File.end(), f.Pixels.begin(), f.Pixels.end());
    return File;
}

} // namespace korvo::test
