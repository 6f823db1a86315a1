// The merge of a 6000 x 4000 photograph with a 2000 x 300 watermark that has an alpha plane at
// opacity 128, next to a plain copy of the same picture.
//   bench_merge                     Google Benchmark timings of both
//   bench_merge --once merge|copy   one operation, for /usr/bin/time -v (peak memory)
#include "layers/layer_view.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

using namespace korvo;

namespace {

constexpr int PhotoWidth = 6000, PhotoHeight = 4000, MarkWidth = 2000, MarkHeight = 300;

void FillPhoto(TPicture& Photo) {
    Photo.Define(PhotoWidth, PhotoHeight, pk24RGB);
    for (int y = 0; y < PhotoHeight; ++y) {
        uint8_t* p = Photo.RowPointer(y);
        for (int i = 0; i < PhotoWidth * 3; ++i) p[i] = uint8_t(i * 7 + y);
    }
}

// Layer 0 is the photograph; layer 1 the watermark with a soft alpha plane.
void BuildView(TLayerView& View) {
    FillPhoto(View.Picture());
    View.AddLayer();
    TPicture& Mark = View.Picture();
    Mark.Define(MarkWidth, MarkHeight, pk24RGB);
    Mark.FillAll(RGBToColor(255, 255, 255));
    TPicture& Alpha = *Mark.AlphaPlane();
    for (int y = 0; y < MarkHeight; ++y) {
        uint8_t* a = Alpha.RowPointer(y);
        for (int x = 0; x < MarkWidth; ++x) a[x] = uint8_t((x + y) % 3 ? 0 : 230);
    }
    Alpha.SetAlphaAllOpaque(false);
    TLayer& Layer = View.CurrentLayer();
    Layer.Left = PhotoWidth - MarkWidth - 100;
    Layer.Top = PhotoHeight - MarkHeight - 100;
    Layer.Opacity = 128;
}

void BM_PlainCopy(benchmark::State& State) {
    TPicture Photo;
    FillPhoto(Photo);
    for (auto _ : State) {
        TPicture Copy;
        Copy.CopyFrom(Photo);
        benchmark::DoNotOptimize(Copy.RowPointer(0));
    }
}

void BM_MergeAllLayers(benchmark::State& State) {
    for (auto _ : State) {
        State.PauseTiming();
        TLayerView View;
        BuildView(View);
        State.ResumeTiming();
        View.MergeAllLayers();
        benchmark::DoNotOptimize(View.Picture().RowPointer(0));
    }
}

BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MergeAllLayers)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--once") == 0) {
        TLayerView View;
        BuildView(View);
        if (std::strcmp(argv[2], "merge") == 0) {
            View.MergeAllLayers();
        } else {
            TPicture Copy;
            Copy.CopyFrom(*View.GetLayer(0).Picture);
        }
        std::printf("%d x %d\n", View.Picture().Width(), View.Picture().Height());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
