// Fuzz target: the PNG reader, to the widened or the native pixel kinds.
#include "fuzz/fuzz_support.h"
#include "io/png/png_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace korvo;
    TPicture Picture;
    TIOParams Params;
    Params.SetNativePixelFormat(fuzz::InputHash(Data, Size) & 1);
    fuzz::RunReader(PngCodec().Read, Data, Size, Picture, Params);
    return 0;
}
