// Fuzz target: the wireless bitmap reader.
#include "fuzz/fuzz_support.h"
#include "io/wbmp/wbmp_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace korvo;
    TPicture Picture;
    TIOParams Params;
    fuzz::RunReader(WbmpCodec().Read, Data, Size, Picture, Params);
    return 0;
}
