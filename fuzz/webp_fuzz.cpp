// Fuzz target: the WebP reader on libwebp: the first frame, then for an animation the last
// frame, every frame composed under it.
#include "fuzz/fuzz_support.h"
#include "io/webp/webp_codec.h"

#include <webp/decode.h>

namespace {

// A lossless picture of one colour, or a small animation frame on a large canvas, takes a few
// bytes for any size up to 16383 x 16383: such a file is valid, and the reader decodes it in
// full like libwebp does. Left to the fuzzer, those inputs would be reported for their size
// alone (the memory and time limits), so the target, like libwebp's own, skips canvases past
// four megapixels. The reader's own size checks are fuzzed below that.
constexpr int64_t MaxFuzzedPixels = int64_t(1) << 22;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace korvo;
    WebPBitstreamFeatures Features;
    if (WebPGetFeatures(Data, Size, &Features) == VP8_STATUS_OK &&
        int64_t(Features.width) * Features.height > MaxFuzzedPixels)
        return 0;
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
