// The radix-2 transform: bit-reversed order, then butterflies with twiddles from a table made
// in double precision.
#include "image/invisible/fft.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <functional>
#include <numbers>
#include <utility>

namespace korvo::invisible {

int NextPowerOfTwo(int n) {
    int p = 1;
    while (p < n) p *= 2;
    return p;
}

TFftPlan::TFftPlan(int Size) : FSize(Size) {
    assert(IsPowerOfTwo(Size));
    for (int i = 1, j = 0; i < Size; ++i) {
        int Bit = Size >> 1;
        for (; j & Bit; Bit >>= 1) j ^= Bit;
        j ^= Bit;
        if (i < j) FSwap.insert(FSwap.end(), {i, j});
    }
    FTwiddle.resize(size_t(Size / 2));
    for (int k = 0; k < Size / 2; ++k) {
        const double Angle = -2.0 * std::numbers::pi * k / Size;
        FTwiddle[size_t(k)] = TComplex(float(std::cos(Angle)), float(std::sin(Angle)));
    }
}

void TFftPlan::Run(TComplex* Data, bool Inverse) const {
    for (size_t i = 0; i < FSwap.size(); i += 2) std::swap(Data[FSwap[i]], Data[FSwap[i + 1]]);
    for (int Length = 2; Length <= FSize; Length *= 2) {
        const int Half = Length / 2, Step = FSize / Length;
        for (int Start = 0; Start < FSize; Start += Length) {
            TComplex* Low = Data + Start;
            TComplex* High = Low + Half;
            for (int k = 0; k < Half; ++k) {
                // Written out: std::complex's operator* checks for infinities on every call.
                const TComplex w = FTwiddle[size_t(k * Step)];
                const float wr = w.real(), wi = Inverse ? -w.imag() : w.imag();
                const float hr = High[k].real(), hi = High[k].imag();
                const TComplex Odd(hr * wr - hi * wi, hr * wi + hi * wr);
                High[k] = Low[k] - Odd;
                Low[k] += Odd;
            }
        }
    }
    if (Inverse) {
        const float Scale = 1.0f / float(FSize);
        for (int i = 0; i < FSize; ++i) Data[i] *= Scale;
    }
}

void Fft2D(std::vector<TComplex>& Data, int Width, int Height, bool Inverse) {
    assert(Data.size() == size_t(Width) * size_t(Height));
    const TFftPlan Rows(Width), Columns(Height);
    for (int y = 0; y < Height; ++y) Rows.Run(Data.data() + size_t(y) * size_t(Width), Inverse);
    // Columns go through a contiguous buffer a few at a time, so that every cache line read
    // from a row serves several columns.
    constexpr int Batch = 8;
    std::vector<TComplex> Column(size_t(Height) * Batch);
    for (int x0 = 0; x0 < Width; x0 += Batch) {
        const int Count = std::min(Batch, Width - x0);
        for (int y = 0; y < Height; ++y)
            for (int c = 0; c < Count; ++c)
                Column[size_t(c) * size_t(Height) + size_t(y)] =
                    Data[size_t(y) * size_t(Width) + size_t(x0 + c)];
        for (int c = 0; c < Count; ++c)
            Columns.Run(Column.data() + size_t(c) * size_t(Height), Inverse);
        for (int y = 0; y < Height; ++y)
            for (int c = 0; c < Count; ++c)
                Data[size_t(y) * size_t(Width) + size_t(x0 + c)] =
                    Column[size_t(c) * size_t(Height) + size_t(y)];
    }
}

std::vector<float> Autocorrelate(const std::vector<float>& Values, int Size,
                                 const std::function<void(std::vector<float>&)>& Shape) {
    assert(IsPowerOfTwo(Size) && Size >= 2 && Values.size() == size_t(Size) * size_t(Size));
    const TFftPlan Plan(Size);
    const int Half = Size / 2 + 1;
    const size_t N = size_t(Size), H = size_t(Half);
    // The half spectrum, Half columns of every row.
    std::vector<TComplex> Spectrum(H * N);
    std::vector<TComplex> Row(N);
    for (size_t y = 0; y < N; y += 2) {
        for (size_t x = 0; x < N; ++x)
            Row[x] = TComplex(Values[y * N + x], Values[(y + 1) * N + x]);
        Plan.Run(Row.data(), false);
        // Z = A + iB with A, B the spectra of the two real rows: A(k) = (Z(k) + conj Z(-k)) / 2,
        // B(k) = (Z(k) - conj Z(-k)) / 2i.
        for (size_t k = 0; k < H; ++k) {
            const TComplex z = Row[k], m = std::conj(Row[(N - k) & (N - 1)]);
            Spectrum[y * H + k] = 0.5f * (z + m);
            const TComplex d = 0.5f * (z - m);
            Spectrum[(y + 1) * H + k] = TComplex(d.imag(), -d.real());
        }
    }
    // Down the columns to the power, which the caller may shape, and back.
    std::vector<TComplex> Column(N);
    std::vector<float> Power(H * N);
    for (size_t k = 0; k < H; ++k) {
        for (size_t y = 0; y < N; ++y) Column[y] = Spectrum[y * H + k];
        Plan.Run(Column.data(), false);
        for (size_t y = 0; y < N; ++y) Power[y * H + k] = std::norm(Column[y]);
    }
    if (Shape) Shape(Power);
    for (size_t k = 0; k < H; ++k) {
        for (size_t y = 0; y < N; ++y) Column[y] = Power[y * H + k];
        Plan.Run(Column.data(), true);
        for (size_t y = 0; y < N; ++y) Spectrum[y * H + k] = Column[y];
    }
    // Along the rows, two real outputs at a time from their half spectra G: Z = Ga + i Gb over
    // the whole row, with G(-k) = conj G(k).
    std::vector<float> Out(N * N);
    for (size_t y = 0; y < N; y += 2) {
        const TComplex* a = &Spectrum[y * H];
        const TComplex* b = &Spectrum[(y + 1) * H];
        for (size_t k = 0; k < N; ++k) {
            const bool Low = k < H;
            const TComplex ga = Low ? a[k] : std::conj(a[N - k]);
            const TComplex gb = Low ? b[k] : std::conj(b[N - k]);
            Row[k] = TComplex(ga.real() - gb.imag(), ga.imag() + gb.real());
        }
        Plan.Run(Row.data(), true);
        for (size_t x = 0; x < N; ++x) {
            Out[y * N + x] = Row[x].real();
            Out[(y + 1) * N + x] = Row[x].imag();
        }
    }
    return Out;
}

} // namespace korvo::invisible
