// Fuzz target: the WebP reader on libwebp: the first frame, then for an animation the last
// frame, every frame composed under it.
#include "fuzz/fuzz_support.h"
#include "io/webp/webp_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace korvo;
    TPicture Picture;
    TIOParams Params;
    Params.SetFrameIndex(0);
    const TIOStatus First = fuzz::RunReader(WebpCodec().Read, Data, Size, Picture, Params);
    if (First.StopFlag || Params.WebpFrameCount < 2) return 0;
    TPicture Last;
    const int32_t LastFrame = Params.WebpFrameCount - 1;
    Params.SetFrameIndex(LastFrame);
    fuzz::RunReader(WebpCodec().Read, Data, Size, Last, Params);
    return 0;
}
