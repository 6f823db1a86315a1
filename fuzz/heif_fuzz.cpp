// Fuzz target: the HEIF, HEIC and AVIF reader on libheif, every top-level image (up to a few).
#include "fuzz/fuzz_support.h"
#include "io/heif/heif_codec.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace korvo;
    constexpr int MaxImages = 4;
    int Count = 1;
    for (int i = 0; i < Count; ++i) {
        TPicture Picture;
        TIOParams Params;
        Params.SetFrameIndex(i);
        fuzz::RunReader(HeifCodec().Read, Data, Size, Picture, Params);
        if (i == 0) Count = std::clamp(Params.HeifFrameCount, 1, MaxImages);
    }
    return 0;
}
