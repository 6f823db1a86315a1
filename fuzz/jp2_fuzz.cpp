// Fuzz target: the JPEG 2000 reader (JP2 boxes and bare code streams) on OpenJPEG.
#include "fuzz/fuzz_support.h"
#include "io/jp2/jp2_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace korvo;
    TPicture Picture;
    TIOParams Params;
    Params.SetNativePixelFormat(fuzz::InputHash(Data, Size) & 1);
    fuzz::RunReader(Jp2Codec().Read, Data, Size, Picture, Params);
    return 0;
}
