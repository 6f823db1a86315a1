// The outer glow of a watermark text layer and the Gaussian blur alone on a photograph-sized
// plane.
//   bench_effects          Google Benchmark timings of both
#include "image/effects.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace korvo;

namespace {

constexpr int TextWidth = 2000, TextHeight = 300, PlaneWidth = 6000, PlaneHeight = 4000;

// A white-on-transparent text layer: glyph-like strokes (vertical stems, bars, a diagonal) of
// opaque alpha in a band of rows, transparent elsewhere, as the colour key leaves a drawn text.
void BuildTextLayer(TPicture& Layer) {
    Layer.Define(TextWidth, TextHeight, pk24RGB);
    Layer.FillAll(RGBToColor(255, 255, 255));
    TPicture& Alpha = *Layer.AlphaPlane();
    for (int y = 0; y < TextHeight; ++y) {
        uint8_t* a = Alpha.RowPointer(y);
        for (int x = 0; x < TextWidth; ++x) {
            const int gx = x % 90, gy = y - 60; // one glyph cell every 90 pixels
            bool Ink = false;
            if (gy >= 0 && gy < 180 && gx < 70) {
                Ink = gx < 14 || gx >= 56 || (gy % 60) < 12 || std::abs(gx - gy * 70 / 180) < 7;
                if ((x / 90) % 3 == 1) Ink = Ink && gx < 40; // vary the shapes
            }
            a[x] = Ink ? 255 : 0;
        }
        uint8_t* p = Layer.RowPointer(y);
        for (int x = 0; x < TextWidth; ++x)
            if (a[x]) p[3 * x] = p[3 * x + 1] = p[3 * x + 2] = 0; // black ink
    }
    Alpha.SetAlphaAllOpaque(false);
}

void BM_AddSoftShadowTextLayer(benchmark::State& State) {
    for (auto _ : State) {
        State.PauseTiming();
        TPicture Layer;
        BuildTextLayer(Layer);
        State.ResumeTiming();
        AddSoftShadow(Layer, 5, 3, 3, true, RGBToColor(255, 128, 64));
        benchmark::DoNotOptimize(Layer.RowPointer(0));
    }
}

void BM_GaussianBlurPlane(benchmark::State& State) {
    TPicture Plane;
    Plane.Define(PlaneWidth, PlaneHeight, pk8g);
    for (int y = 0; y < PlaneHeight; ++y) {
        uint8_t* p = Plane.RowPointer(y);
        for (int x = 0; x < PlaneWidth; ++x) p[x] = uint8_t(x * 7 + y * 3);
    }
    const double Radius = double(State.range(0));
    for (auto _ : State) {
        GaussianBlur(Plane, Radius);
        benchmark::DoNotOptimize(Plane.RowPointer(0));
    }
}

BENCHMARK(BM_AddSoftShadowTextLayer)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GaussianBlurPlane)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
