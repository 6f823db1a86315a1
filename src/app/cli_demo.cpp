// The demo subcommand: a generated watermark with an alpha edge merged over a generated
// picture, written as a PPM file.
#include "app/cli.h"
#include "layers/layer_view.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace korvo::cli {

namespace {

// Writes a pk24RGB picture as a binary PPM (P6).
bool WritePpm(TPicture& Picture, const std::string& FileName) {
    // The stream is opened for creating the file; if it cannot be opened nothing is written and
    // false comes back.
    TFileStream Out(FileName, TFileStream::fmCreate);
    if (!Out.IsOpen()) return false;
    // The header is "P6", then the width and height, then 255 as the largest sample value, each
    // ended by a newline.
    std::string Header = "P6\n" + std::to_string(Picture.Width()) + " " +
                         std::to_string(Picture.Height()) + "\n255\n";
    bool Ok = Out.WriteExact(Header.data(), Header.size());
    // One buffer of width × 3 bytes is filled and written again for each row.
    std::string Row(size_t(Picture.Width()) * 3, '\0');
    // The loop stops at the first row whose write fails, because Ok is part of its condition.
    for (int y = 0; Ok && y < Picture.Height(); ++y) {
        const uint8_t* p = Picture.RowPointer(y);
        for (int x = 0; x < Picture.Width(); ++x) {
            // Each pixel's three bytes are written in reverse order, the third stored byte first,
            // so the channel the picture keeps last is the one PPM reads as red.
            Row[size_t(3 * x)] = char(p[3 * x + 2]);
            Row[size_t(3 * x + 1)] = char(p[3 * x + 1]);
            Row[size_t(3 * x + 2)] = char(p[3 * x]);
        }
        Ok = Out.WriteExact(Row.data(), Row.size());
    }
    // Close is evaluated before Ok, so the file is closed even after a failed write; the result is
    // true only when every write and the close succeeded.
    return Out.Close() && Ok;
}

} // namespace

int RunDemo(const std::vector<std::string>& Args) {
    // Anything other than exactly one argument prints the usage text and returns its exit code.
    if (Args.size() != 1) return Usage("demo takes one output file");
    const std::string& OutFile = Args[0];
    TLayerView View;
    View.Background = RGBToColor(128, 128, 128);
    TPicture& Photo = View.Picture();
    // The base picture is 640 × 400, three bytes a pixel; the loops below depend on these sizes.
    Photo.Define(640, 400, pk24RGB);
    for (int y = 0; y < 400; ++y) {
        uint8_t* p = Photo.RowPointer(y);
        for (int x = 0; x < 640; ++x, p += 3) {
            // At y = 0 this byte is 255, at y = 399 it is 0; at y = 200 it is 255 − 51000/399 =
            // 255 − 127 = 128.
            p[0] = uint8_t(255 - y * 255 / 399); // sky fading to the bottom
            // This byte runs from 80 at x = 0 to 200 at x = 639.
            p[1] = uint8_t(80 + x * 120 / 639);
            p[2] = uint8_t(x * 255 / 639);
        }
    }
    View.AddLayer();
    // The watermark is drawn into the picture View returns after AddLayer, which is sized here
    // apart from Photo.
    TPicture& Mark = View.Picture();
    Mark.Define(220, 60, pk24RGB);
    Mark.FillAll(RGBToColor(255, 255, 255));
    // The red box's corners sit 10 pixels in from each edge of the 220 × 60 mark, leaving a white
    // border.
    Mark.FillBox(10, 10, 209, 49, RGBToColor(200, 30, 30));
    TPicture& Alpha = *Mark.AlphaPlane();
    for (int y = 0; y < 60; ++y) {
        uint8_t* a = Alpha.RowPointer(y);
        for (int x = 0; x < 220; ++x) {
            // Edge is the pixel's distance to the nearest border, so alpha is 0 on the border, 125
            // at 5 pixels in, 250 at 10 and 255 from 11 pixels in.
            int Edge = std::min(std::min(x, 219 - x), std::min(y, 59 - y));
            a[x] = uint8_t(std::min(255, Edge * 25));
        }
    }
    Alpha.SetAlphaAllOpaque(false);
    TLayer& Layer = View.CurrentLayer();
    // Left 400 and Top 320 put the mark 20 pixels from the right and bottom edges of the 640 × 400
    // picture.
    Layer.Left = 640 - 220 - 20;
    Layer.Top = 400 - 60 - 20;
    // An opacity of 192 out of 255 is applied to the whole layer.
    Layer.Opacity = 192;
    View.MergeAllLayers();
    // After the merge View.Picture() is the merged result, and that is what is written.
    if (!WritePpm(View.Picture(), OutFile)) {
        std::fprintf(stderr, "korvo-watermark: cannot write '%s'\n", OutFile.c_str());
        return ExitFailed;
    }
    std::printf("wrote %s (%d x %d)\n", OutFile.c_str(), View.Picture().Width(),
                View.Picture().Height());
    return ExitOk;
}

int Usage(const std::string& Problem) {
    // An empty Problem prints only the usage text; otherwise the problem line comes first.
    if (!Problem.empty()) std::fprintf(stderr, "korvo-watermark: %s\n", Problem.c_str());
    std::fprintf(
        stderr,
        "usage: korvo-watermark demo OUT.ppm\n"
        "       korvo-watermark convert IN OUT [--quality N] [--smoothing N]\n"
        "                               [--compression NAME] [--lossless] [--speed N]\n"
        "                               [--frame N] [--auto-orient]\n"
        "       korvo-watermark info FILE [--pixels OUT] [--frame N] [--auto-orient]\n"
        "       korvo-watermark batch (--text TEXT... | --layers FILE) [--font NAME]\n"
        "           [--size PT] [--bold] [--italic] [--color C] [--transparent]\n"
        "           [--background C] [--outer-glow R,DX,DY,C] [--inner-glow R,DX,DY,C]\n"
        "           [--anchor top-left|top|top-right|left|center|right|bottom-left|\n"
        "            bottom|bottom-right] [--opacity 0-255] [--preview FILE]\n"
        "           [--save-layers FILE] [--out DIR] [--format .JPG|.GIF|.BMP|.PNG|.TIF|\n"
        "            .WEBP|.AVIF] [--quality N] [--smoothing N] [--home DIR] FILE|FOLDER...\n"
        "           colours: #RRGGBB or a decimal colour value (red in the low byte)\n");
    return ExitUsage;
}

} // namespace korvo::cli
