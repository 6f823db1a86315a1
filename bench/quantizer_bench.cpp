// Colour reduction of a camera photograph: 256 colours (the neural network, which samples at
// most 1/30 of the pixels) and 64 colours (box splitting), next to one pass that only reads
// every pixel, the floor of any method that looks at the whole picture.
//   bench_quantizer [PHOTO.jpg]   default: 09_samsung_sm_g935l_galaxy_s7_edge.jpg (12.2 MP)
//                                 from $KORVO_PHOTOS, else ../shared/photos beside the checkout
#include "image/quantizer.h"
#include "io/image_io.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace korvo;

namespace {

std::string PhotoPath = "09_samsung_sm_g935l_galaxy_s7_edge.jpg";
TImageIO Photo;

TPicture& Picture() {
    return *Photo.TargetPicture();
}

void BM_ReadEveryPixel(benchmark::State& State) {
    TPicture& P = Picture();
    for (auto _ : State) {
        uint32_t Sum = 0;
        for (int y = 0; y < P.Height(); ++y) {
            const uint8_t* Row = P.RowPointer(y);
            for (int x = 0; x < P.Width() * 3; ++x) Sum += Row[x];
        }
        benchmark::DoNotOptimize(Sum);
    }
}

void BM_Quantize(benchmark::State& State) {
    TPicture& P = Picture();
    for (auto _ : State) {
        TQuantizer Q(P, int(State.range(0)));
        benchmark::DoNotOptimize(Q.Palette().data());
    }
}

BENCHMARK(BM_ReadEveryPixel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Quantize)->Arg(256)->Arg(64)->Unit(benchmark::kMillisecond);

std::string FindPhoto(const std::string& Name) {
    if (std::filesystem::exists(Name)) return Name;
    const char* Env = std::getenv("KORVO_PHOTOS");
    const std::filesystem::path Dir =
        Env && *Env ? std::filesystem::path(Env)
                    : std::filesystem::path(KORVO_SOURCE_DIR) / ".." / "shared" / "photos";
    return (Dir / Name).string();
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc > 1) PhotoPath = argv[1];
    const std::string File = FindPhoto(PhotoPath);
    Photo.LoadImageFile(File);
    if (Photo.StopFlag()) {
        std::fprintf(stderr, "bench_quantizer: cannot read %s: %s\n", File.c_str(),
                     Photo.Status.Reason.c_str());
        return 1;
    }
    std::fprintf(stderr, "photo %s: %d x %d\n", File.c_str(), Picture().Width(),
                 Picture().Height());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
