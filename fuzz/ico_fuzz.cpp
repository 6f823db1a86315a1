// Fuzz target: the icon and cursor readers, every entry of the directory (up to 16), each read
// as an icon and as a cursor.
#include "fuzz/fuzz_support.h"
#include "io/ico/ico_codec.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace korvo;
    constexpr int MaxEntries = 16;
    const bool Native = fuzz::InputHash(Data, Size) & 1;
    for (const TCodecInfo& Codec : {IcoCodec(), CurCodec()}) {
        int Count = 1;
        for (int i = 0; i < Count; ++i) {
            TPicture Picture;
            TIOParams Params;
            Params.SetNativePixelFormat(Native);
            Params.SetFrameIndex(i);
            fuzz::RunReader(Codec.Read, Data, Size, Picture, Params);
            if (i == 0) Count = std::clamp(Params.FrameCount, 1, MaxEntries);
        }
    }
    return 0;
}
