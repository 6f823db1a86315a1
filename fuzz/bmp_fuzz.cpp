// Fuzz target: the BMP reader (every header kind, bit fields, RLE), with and without alpha and
// native pixel kinds.
#include "fuzz/fuzz_support.h"
#include "io/bmp/bmp_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace korvo;
    const uint64_t Options = fuzz::InputHash(Data, Size);
    TPicture Picture;
    TIOParams Params;
    Params.BmpUseAlpha = Options & 1;
    Params.SetNativePixelFormat(Options & 2);
    fuzz::RunReader(BmpCodec().Read, Data, Size, Picture, Params);
    return 0;
}
