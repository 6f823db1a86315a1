// Stamps a text-like mark onto the bottom-right corner of a JPEG file with StampJpegBlocks,
// for jpeg_blocks_bench.sh to time against libjpeg-turbo's own tools.
//
//   bench_jpeg_blocks IN.jpg OUT.jpg [auto|coefficients] [MARK_WIDTH MARK_HEIGHT]
#include "io/jpeg/jpeg_blocks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace korvo;

namespace {

/// A mark like a line of white text with a dark outline: letter-sized boxes of strokes on a
/// transparent background.
void MakeTextMark(TPicture& Mark, int Width, int Height) {
    // The mark is 24-bit RGB with an alpha plane: stroke pixels get alpha 230, so they stay
    // slightly see-through, and all other pixels get alpha 0.
    Mark.Define(Width, Height, pk24RGB);
    TPicture& Alpha = *Mark.AlphaPlane();
    for (int y = 0; y < Height; ++y) {
        auto* Row = reinterpret_cast<TRGBPixel*>(Mark.RowPointer(y));
        uint8_t* A = Alpha.RowPointer(y);
        for (int x = 0; x < Width; ++x) {
            // Each letter cell is Height/2 columns wide. At the default height of 60 a cell is 30
            // columns, so a 360-wide mark holds 12 letters; Letter picks the shape and lx, ly are
            // positions inside the cell.
            const int Letter = x / (Height / 2), lx = x % (Height / 2), ly = y;
            // The last 4 columns of each cell and the top and bottom sixth of the rows (10 rows at
            // height 60) never get ink, which separates the letters and frames the line.
            const bool Gap = lx >= Height / 2 - 4 || ly < Height / 6 || ly >= Height - Height / 6;
            // Shape runs from 0 to 4. For example, letter 1 gives 7919 % 5 = 4, a filled cell, and
            // letter 2 gives 15838 % 5 = 3, which draws bars and a right stem.
            const int Shape = (Letter * 7919) % 5;
            // Every letter has a 4-column left stem. Bit 1 adds bars 4 rows high every Height/3
            // rows, bit 2 adds a right stem (columns 21 to 25 at height 60, up to the gap), and
            // shape 4 inks the whole cell.
            const bool Stroke = !Gap && (lx < 4 || (Shape & 1 && ly % (Height / 3) < 4) ||
                                         (Shape & 2 && lx > Height / 2 - 10) || Shape == 4);
            // The colour of the transparent pixels is hidden by their alpha of 0.
            Row[x] = Stroke ? MakeRGB(250, 250, 250) : MakeRGB(20, 20, 20);
            A[x] = Stroke ? 230 : 0;
        }
    }
    // Clears the all-opaque flag now that the plane holds zero and partial alphas.
    Alpha.SetAlphaAllOpaque(false);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s IN.jpg OUT.jpg [auto|coefficients] [WIDTH HEIGHT]\n",
                     argv[0]);
        return 2;
    }
    TJpegBlocksOptions Options;
    // Any third argument other than "coefficients", including "auto", keeps the method that
    // TJpegBlocksOptions starts with.
    if (argc > 3 && std::strcmp(argv[3], "coefficients") == 0) Options.Method = jbCoefficients;
    // The size is read only when both WIDTH and HEIGHT are given; with one of them the 360 x 60
    // default stays.
    const int Width = argc > 5 ? std::atoi(argv[4]) : 360;
    const int Height = argc > 5 ? std::atoi(argv[5]) : 60;

    TFileStream In(argv[1], TFileStream::fmOpenRead);
    if (!In.IsOpen()) {
        std::fprintf(stderr, "%s: %s\n", argv[1], In.ErrorText().c_str());
        return 1;
    }
    TJpegGeometry Geometry;
    if (!ReadJpegGeometry(In, Geometry) || !Geometry.CanKeepBlocks) {
        std::fprintf(stderr, "%s: %s\n", argv[1], Geometry.Reason.c_str());
        return 1;
    }
    // Reading the geometry moved the stream, and StampJpegBlocks reads the file from its start.
    In.Seek(0);
    TPicture Mark;
    MakeTextMark(Mark, Width, Height);
    // The mark is placed in upright coordinates with a 20-pixel margin at the right and bottom.
    // For example, a 4000 x 3000 upright picture puts a 360 x 60 mark at (3620, 2920).
    const std::vector<TJpegMark> Marks = {
        {&Mark, Geometry.UprightWidth - Width - 20, Geometry.UprightHeight - Height - 20, 255}};

    TFileStream Out(argv[2], TFileStream::fmCreate);
    TIOParams Params;
    TIOStatus Status;
    TProgressContext Context;
    Context.Status = &Status;
    TJpegBlocksResult Result;
    StampJpegBlocks(In, Out, Marks, Params, Context, Options, &Result);
    if (Status.StopFlag || !Out.Close()) {
        std::fprintf(stderr, "%s: %s\n", argv[1], Status.Reason.c_str());
        return 1;
    }
    // The fallback reason is appended in parentheses only when it is non-empty; the temporary
    // string lives until the call ends.
    std::fprintf(stderr, "%s: %lld of %lld MCUs stamped, %s%s\n", argv[1],
                 static_cast<long long>(Result.McusStamped),
                 static_cast<long long>(Result.McuCount),
                 Result.CopiedBits ? "bits copied" : "coefficient path",
                 Result.FallbackReason.empty() ? "" : (" (" + Result.FallbackReason + ")").c_str());
    return 0;
}
