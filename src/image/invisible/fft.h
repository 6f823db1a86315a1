// A radix-2 fast Fourier transform on complex floats, in one and two dimensions; the invisible
// mark's detector finds the tiling and the tile's shift with it.
#pragma once

#include <complex>
#include <functional>
#include <vector>

namespace korvo::invisible {

using TComplex = std::complex<float>;

/// True for 1, 2, 4, 8, ...
constexpr bool IsPowerOfTwo(int n) {
    return n > 0 && (n & (n - 1)) == 0;
}

/// The smallest power of two that is at least n (n >= 1).
int NextPowerOfTwo(int n);

/// The tables of one transform size (a power of two), made once and used for many rows.
class TFftPlan {
public:
    explicit TFftPlan(int Size);
    int Size() const { return FSize; }
    /// Transforms Data[0..Size) in place. The forward transform uses exp(-2 pi i k n / Size);
    /// the inverse exp(+...) and divides by Size, so that one undoes the other.
    void Run(TComplex* Data, bool Inverse) const;

private:
    int FSize;
    std::vector<int> FSwap;         // pairs (i, j), i < j, exchanged for the bit-reversed order
    std::vector<TComplex> FTwiddle; // exp(-2 pi i k / Size), k < Size / 2
};

/// Transforms a Width x Height array stored row by row (both powers of two) in place: every
/// row, then every column.
void Fft2D(std::vector<TComplex>& Data, int Width, int Height, bool Inverse);

/// The circular autocorrelation of a real Size x Size array (Size a power of two, row by row),
/// R(dx, dy) = sum over (x, y) of v(x, y) v(x + dx, y + dy), through the transform: the input's
/// rows go two at a time through one complex transform and only half of the spectrum is kept,
/// which halves the work of a complex transform of the whole array. R(dx, dy) is returned at
/// (dx mod Size, dy mod Size). Shape, when given, may change the power spectrum first: it gets
/// the Size / 2 + 1 non-negative horizontal frequencies of every vertical one, row by row
/// (vertical frequency ky at row ky mod Size), and must keep it even.
std::vector<float>
Autocorrelate(const std::vector<float>& Values, int Size,
              const std::function<void(std::vector<float>& Power)>& Shape = nullptr);

} // namespace korvo::invisible
