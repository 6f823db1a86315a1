// Fuzz target: the JPEG reader with its metadata: EXIF (and its thumbnail), IPTC, XMP and ICC
// markers, at every read scale, upright or as stored.
#include "fuzz/fuzz_support.h"
#include "io/jpeg/jpeg_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace korvo;
    const uint64_t Options = fuzz::InputHash(Data, Size);
    TPicture Picture;
    TIOParams Params;
    Params.SetNativePixelFormat(Options & 1);
    Params.JpegApplyExifOrientation = (Options >> 1) & 1;
    Params.JpegReadScale = uint8_t((Options >> 2) % 5);
    Params.JpegDctAlgorithm = uint8_t((Options >> 5) % 3);
    // The automatic scale picks by the size asked for.
    if (Params.JpegReadScale == 0) {
        Params.PixelWidth = int32_t((Options >> 8) & 0xFF);
        Params.PixelHeight = int32_t((Options >> 16) & 0xFF);
    }
    fuzz::RunReader(JpegCodec().Read, Data, Size, Picture, Params);
    return 0;
}
