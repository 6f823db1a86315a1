// What the subcommands share: number parsing, reporting loads, the read options and the usage
// text; and the demo subcommand (a generated watermark merged over a generated picture,
// written as a PPM file).
#include "app/cli.h"

#include "app/batch_options.h"
#include "io/image_io.h"
#include "layers/layer_view.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>

namespace korvo::cli {

// The whole of Text must be the number: "12x" fails because from_chars stops at 'x' and Ptr is not
// End, and a value outside Low..High fails as well. On any failure Value is left unchanged.
bool ParseInt(const std::string& Text, int Low, int High, int& Value) {
    int Parsed = 0;
    const char* End = Text.data() + Text.size();
    auto [Ptr, Error] = std::from_chars(Text.data(), End, Parsed);
    if (Error != std::errc() || Ptr != End || Text.empty() || Parsed < Low || Parsed > High)
        return false;
    Value = Parsed;
    return true;
}

// A load that raises StopFlag counts as a failure, while a load that stops partway with
// Status.Partial set still succeeds and prints only a warning, so the caller goes on with what was
// read.
bool LoadReporting(TImageIO& IO, const std::string& File) {
    IO.LoadImageFile(File);
    if (IO.StopFlag()) {
        std::fprintf(stderr, "korvo-watermark: cannot read '%s': %s\n", File.c_str(),
                     IO.Status.Reason.c_str());
        return false;
    }
    if (IO.Status.Partial)
        std::fprintf(stderr, "korvo-watermark: warning: '%s' was read only in part: %s\n",
                     File.c_str(), IO.Status.Reason.c_str());
    return true;
}

// Returns 1 when Args[i] is a read option it consumed, 0 when Args[i] is something else for the
// caller to handle, and -1 on a bad value with Problem set. For --frame it moves i onto the value,
// so the caller's own ++i then steps past it.
int ParseReadOption(const std::vector<std::string>& Args, size_t& i, TReadOptions& Options,
                    std::string& Problem) {
    const std::string& Arg = Args[i];
    if (Arg == "--auto-orient") {
        Options.AutoOrient = true;
        return 1;
    }
    if (Arg != "--frame") return 0;
    // On a missing or rejected value, Options.Frame keeps what it held, i is not advanced, and -1
    // tells the caller to stop with Problem as the message; the accepted range is 0 to 1 << 20,
    // which is 1048576.
    if (i + 1 >= Args.size() || !ParseInt(Args[i + 1], 0, 1 << 20, Options.Frame)) {
        Problem = "--frame needs a whole number from 0";
        return -1;
    }
    ++i;
    return 1;
}

void ApplyReadOptions(const TReadOptions& Options, TImageIO& IO) {
    // A negative Frame means no --frame was given, and the file parameters' frame choice is left
    // alone.
    if (Options.Frame >= 0) IO.FileParams.SetFrameIndex(Options.Frame);
    if (Options.AutoOrient) {
        IO.FileParams.JpegApplyExifOrientation = 1;
        IO.FileParams.TiffAutoOrient = 1;
        IO.FileParams.WebpAutoOrient = 1;
    }
}

namespace {

// Writes a pk24RGB picture as a binary PPM (P6).
bool WritePpm(TPicture& Picture, const std::string& FileName) {
    // Writes the header first and then one row at a time, reusing a single row buffer of 3 bytes
    // per pixel.
    TFileStream Out(FileName, TFileStream::fmCreate);
    if (!Out.IsOpen()) return false;
    std::string Header = "P6\n" + std::to_string(Picture.Width()) + " " +
                         std::to_string(Picture.Height()) + "\n255\n";
    bool Ok = Out.WriteExact(Header.data(), Header.size());
    std::string Row(size_t(Picture.Width()) * 3, '\0');
    // After the first short write Ok is false and no further rows are attempted.
    for (int y = 0; Ok && y < Picture.Height(); ++y) {
        const uint8_t* p = Picture.RowPointer(y);
        for (int x = 0; x < Picture.Width(); ++x) {
            // Each stored pixel's bytes are written in reverse, so the third stored byte becomes
            // PPM's first byte (red) and the first stored byte becomes its last (blue).
            Row[size_t(3 * x)] = char(p[3 * x + 2]);
            Row[size_t(3 * x + 1)] = char(p[3 * x + 1]);
            Row[size_t(3 * x + 2)] = char(p[3 * x]);
        }
        Ok = Out.WriteExact(Row.data(), Row.size());
    }
    // Close runs even after a failed write, and the result is true only if every write and the
    // close succeeded.
    return Out.Close() && Ok;
}

} // namespace

int RunDemo(const std::vector<std::string>& Args) {
    if (Args.size() != 1) return Usage("demo takes one output file");
    const std::string& OutFile = Args[0];
    TLayerView View;
    View.Background = RGBToColor(128, 128, 128);
    TPicture& Photo = View.Picture();
    Photo.Define(640, 400, pk24RGB);
    for (int y = 0; y < 400; ++y) {
        uint8_t* p = Photo.RowPointer(y);
        for (int x = 0; x < 640; ++x, p += 3) {
            // Runs from 255 at y = 0 down to 0 at y = 399. Because of the swap in WritePpm this
            // byte ends up in the blue position.
            p[0] = uint8_t(255 - y * 255 / 399); // sky fading to the bottom
            // Rises from 80 at x = 0 to 200 at x = 639.
            p[1] = uint8_t(80 + x * 120 / 639);
            p[2] = uint8_t(x * 255 / 639);
        }
    }
    View.AddLayer();
    // After AddLayer, View.Picture() and CurrentLayer() are used as the new watermark layer, while
    // Photo still refers to the first picture.
    TPicture& Mark = View.Picture();
    Mark.Define(220, 60, pk24RGB);
    Mark.FillAll(RGBToColor(255, 255, 255));
    // Leaves a white band about 10 pixels wide around the red box.
    Mark.FillBox(10, 10, 209, 49, RGBToColor(200, 30, 30));
    TPicture& Alpha = *Mark.AlphaPlane();
    for (int y = 0; y < 60; ++y) {
        uint8_t* a = Alpha.RowPointer(y);
        for (int x = 0; x < 220; ++x) {
            // Edge is the distance to the nearest border of the mark. Alpha rises by 25 per pixel
            // inward: 0 on the outermost ring, 250 at Edge 10, and clamped to 255 from Edge 11 on.
            int Edge = std::min(std::min(x, 219 - x), std::min(y, 59 - y));
            a[x] = uint8_t(std::min(255, Edge * 25));
        }
    }
    Alpha.SetAlphaAllOpaque(false);
    TLayer& Layer = View.CurrentLayer();
    // Places the 220 x 60 mark 20 pixels in from the right and bottom: Left = 400, Top = 320.
    Layer.Left = 640 - 220 - 20;
    Layer.Top = 400 - 60 - 20;
    Layer.Opacity = 192;
    // After the merge, View.Picture() is the combined picture that gets written and reported.
    View.MergeAllLayers();
    if (!WritePpm(View.Picture(), OutFile)) {
        std::fprintf(stderr, "korvo-watermark: cannot write '%s'\n", OutFile.c_str());
        return ExitFailed;
    }
    std::printf("wrote %s (%d x %d)\n", OutFile.c_str(), View.Picture().Width(),
                View.Picture().Height());
    return ExitOk;
}

namespace {

// Each subcommand's usage lines open with the width of "usage: " in blanks.
constexpr size_t UsageIndent = 7;

const char* const ProgramUsage = "usage: korvo-watermark [--home DIR]\n";
const char* const OptionsUsage = "       korvo-watermark --help | -h | --version\n"
                                 "       korvo-watermark convert|info|batch|detect --help\n";

} // namespace

std::string UsageText(const std::string& Command) {
    const char* Lines = Command == "convert"  ? ConvertUsage
                        : Command == "info"   ? InfoUsage
                        : Command == "batch"  ? BatchUsage
                        : Command == "detect" ? DetectUsage
                                              : nullptr;
    // A known command gets only its own lines, with the seven-blank indent replaced by "usage: ".
    // Any other name, including an empty one, gets the full text for every subcommand.
    if (Lines) return "usage: " + std::string(Lines).substr(UsageIndent);
    return std::string(ProgramUsage) + ConvertUsage + InfoUsage + BatchUsage + DetectUsage +
           OptionsUsage;
}

int Usage(const std::string& Problem) {
    if (!Problem.empty()) std::fprintf(stderr, "korvo-watermark: %s\n", Problem.c_str());
    // Always prints the full usage text to stderr, whatever the command, and returns ExitUsage.
    std::fputs(UsageText().c_str(), stderr);
    return ExitUsage;
}

int Help(const std::string& Command) {
    std::fputs(UsageText(Command).c_str(), stdout);
    return ExitOk;
}

bool AsksForHelp(const std::vector<std::string>& Args) {
    for (const std::string& Arg : Args) {
        // Arguments after "--" are never taken as a help request, so a file named "--help" placed
        // there is treated as a file.
        if (Arg == "--") return false;
        if (Arg == "--help" || Arg == "-h") return true;
    }
    return false;
}

std::string VersionText() {
    return std::string("korvo-watermark ") + KORVO_VERSION;
}

bool IsOptionName(const std::string& Value) {
    return Value.starts_with("--");
}

} // namespace korvo::cli
