// Helpers of the JPEG tests: run the codec on memory streams, compare pictures by PSNR.
#pragma once

#include "io/codec.h"
#include "io/io_params.h"
#include "io/jpeg/jpeg_codec.h"

#include "libjpeg_reference.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace korvo::test {

struct TRun {
    TIOStatus Status;
    std::vector<uint8_t> Bytes; // written file (writes only)
};

inline TRun WriteJpeg(TPicture& Picture, TIOParams& Params) {
    TRun Run;
    TMemoryStream Stream;
    TProgressContext Context;
    Context.Status = &Run.Status;
    JpegCodec().Write(Stream, Picture, Params, Context);
    Run.Bytes = Stream.Data();
    return Run;
}

inline TIOStatus ReadJpeg(const std::vector<uint8_t>& File, TPicture& Picture, TIOParams& Params) {
    TIOStatus Status;
    TSpanStream Stream(File.data(), File.size());
    TProgressContext Context;
    Context.Status = &Status;
    Params.ResetForRead();
    JpegCodec().Read(Stream, Picture, Params, Context);
    return Status;
}

/// Peak signal-to-noise ratio over the red, green and blue bytes; 99 for identical pictures.
inline double Psnr(const uint8_t* a, const uint8_t* b, size_t Count) {
    double Sum = 0;
    for (size_t i = 0; i < Count; ++i) Sum += double(a[i] - b[i]) * double(a[i] - b[i]);
    if (Sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(Count) / Sum);
}

/// A pk24RGB picture as red, green, blue bytes, rows top down.
inline TReferenceImage AsRgb(TPicture& Picture) {
    TReferenceImage Out{Picture.Width(), Picture.Height(), {}};
    Out.Rgb.reserve(size_t(Out.Width) * size_t(Out.Height) * 3);
    for (int y = 0; y < Out.Height; ++y) {
        const auto* Row = reinterpret_cast<const TRGBPixel*>(Picture.RowPointer(y));
        for (int x = 0; x < Out.Width; ++x)
            Out.Rgb.insert(Out.Rgb.end(), {Row[x].r, Row[x].g, Row[x].b});
    }
    return Out;
}

inline double Psnr(const TReferenceImage& a, const TReferenceImage& b) {
    if (a.Width != b.Width || a.Height != b.Height) return 0;
    return Psnr(a.Rgb.data(), b.Rgb.data(), a.Rgb.size());
}

} // namespace korvo::test
