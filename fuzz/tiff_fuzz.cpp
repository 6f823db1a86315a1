// Fuzz target: the TIFF reader over every page of the directory chain and every sub-image a
// page lists (up to a few of each), to the widened or the native pixel kinds.
#include "fuzz/fuzz_support.h"
#include "image/stream.h"
#include "io/tagdir/tiff_directory.h"
#include "io/tiff/tiff_codec.h"

#include <algorithm>
#include <vector>

namespace {

constexpr int MaxPages = 8;
constexpr uint32_t MaxSubImages = 4;
constexpr uint16_t TagSubIFDs = 330;

/// Sub-images listed by each of the first MaxPages pages.
std::vector<uint32_t> SubImageCounts(const uint8_t* Data, size_t Size) {
    using namespace korvo;
    std::vector<uint32_t> Counts;
    TSpanStream Stream(Data, Size);
    bool Little = true;
    uint32_t First = 0;
    if (!tiff::ReadTiffHeader(Stream, 0, Little, First)) return Counts;
    for (uint32_t Offset : tiff::WalkTiffDirectories(Stream, 0, First, Little)) {
        if (Counts.size() == MaxPages) break;
        tiff::TTiffDirectory Dir;
        Counts.push_back(Dir.Load(Stream, 0, Offset, Little)
                             ? std::min(Dir.Count(TagSubIFDs), MaxSubImages)
                             : 0);
    }
    return Counts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace korvo;
    const uint64_t Options = fuzz::InputHash(Data, Size);
    const std::vector<uint32_t> SubImages = SubImageCounts(Data, Size);
    const int Pages = std::max<int>(1, int(SubImages.size()));
    for (int Page = 0; Page < Pages; ++Page) {
        const uint32_t Subs = Page < int(SubImages.size()) ? SubImages[size_t(Page)] : 0;
        for (int Sub = -1; Sub < int(Subs); ++Sub) {
            TPicture Picture;
            TIOParams Params;
            Params.SetNativePixelFormat(Options & 1);
            Params.TiffAutoOrient = (Options >> 1) & 1;
            Params.SetFrameIndex(Page);
            Params.TiffSubIndex = Sub;
            fuzz::RunReader(TiffCodec().Read, Data, Size, Picture, Params);
        }
    }
    return 0;
}
