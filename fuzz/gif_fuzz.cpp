// Fuzz target: the GIF load, first the still first frame, then every frame composed up to the
// last one as an animation is.
#include "fuzz/fuzz_support.h"
#include "io/gif/gif_codec.h"

#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace korvo;
    TPicture Picture;
    TIOParams Params;
    Params.SetNativePixelFormat(fuzz::InputHash(Data, Size) & 1);
    Params.SetFrameIndex(0);
    const TIOStatus First = fuzz::RunReader(GifCodec().Read, Data, Size, Picture, Params);
    if (First.StopFlag || Params.GifFrameCount < 2) return 0;
    // An index past the last frame reads the last one, composing every frame on the way.
    TPicture Last;
    Params.SetFrameIndex(std::numeric_limits<int32_t>::max());
    fuzz::RunReader(GifCodec().Read, Data, Size, Last, Params);
    return 0;
}
