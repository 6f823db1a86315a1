// The convert subcommand: load a picture into layer 0 of a view and save it under another
// name, the writer chosen by the output's extension.
#include "app/atomic_write.h"
#include "app/cli.h"
#include "layers/view_io.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace korvo::cli {

// Every line starts with the seven blanks that UsageText replaces with "usage: " when only this
// command's help is shown.
const char* const ConvertUsage =
    "       korvo-watermark convert IN OUT [--quality N] [--smoothing N]\n"
    "                               [--compression NAME] [--lossless] [--speed N]\n"
    "                               [--frame N] [--auto-orient]\n";

namespace {

// The TIFF writer's compression codes by name.
bool ParseCompression(const std::string& Name, uint8_t& Code) {
    // Names must match exactly, including case. The number stored is the code placed in
    // TiffCompression.
    static constexpr std::pair<const char*, uint8_t> Names[] = {
        {"none", 0}, {"fax3", 2},     {"fax4", 4},    {"lzw", 5},
        {"jpeg", 7}, {"packbits", 8}, {"deflate", 9},
    };
    for (const auto& [Text, Value] : Names)
        if (Name == Text) {
            Code = Value;
            return true;
        }
    return false;
}

} // namespace

int RunConvert(const std::vector<std::string>& Args) {
    if (AsksForHelp(Args)) return Help("convert");
    std::vector<std::string> Files;
    // A value of -1 means the option was not given, and the matching file parameter is then left
    // untouched.
    int Quality = -1, Smoothing = -1;
    int Compression = -1, Speed = -1;
    bool Lossless = false;
    TReadOptions ReadOptions;
    bool OptionsEnded = false; // after "--" every argument is a file
    for (size_t i = 0; i < Args.size(); ++i) {
        const std::string& Arg = Args[i];
        std::string Problem;
        if (!OptionsEnded && Arg == "--") {
            OptionsEnded = true;
        } else if (OptionsEnded) {
            Files.push_back(Arg);
        } else if (int Taken = ParseReadOption(Args, i, ReadOptions, Problem)) {
            if (Taken < 0) return Usage(Problem);
        } else if (Arg == "--compression") {
            uint8_t Code = 0;
            if (i + 1 >= Args.size() || !ParseCompression(Args[i + 1], Code))
                return Usage(
                    "--compression takes none, lzw, packbits, deflate, fax3, fax4 or jpeg");
            Compression = Code;
            ++i;
        } else if (Arg == "--lossless") {
            Lossless = true;
        } else if (Arg == "--speed") {
            // Speed is written only when the value parses within 0 to 9, so a rejected value never
            // replaces the -1.
            if (i + 1 >= Args.size() || !ParseInt(Args[i + 1], 0, 9, Speed))
                return Usage("--speed needs a whole number from 0 to 9");
            ++i;
        } else if (Arg == "--quality" || Arg == "--smoothing") {
            // Target binds to whichever variable this option sets. Quality accepts 1 to 100 and
            // smoothing accepts 0 to 100.
            int& Target = Arg == "--quality" ? Quality : Smoothing;
            const int Low = Arg == "--quality" ? 1 : 0;
            if (i + 1 >= Args.size() || !ParseInt(Args[i + 1], Low, 100, Target))
                return Usage(Arg + " needs a whole number from " + std::to_string(Low) + " to 100");
            ++i;
        } else if (Arg.size() > 1 && Arg[0] == '-') {
            return Usage("unknown option '" + Arg + "'");
        } else {
            Files.push_back(Arg);
        }
    }
    // Exactly two names must remain, the first read and the second written; "--" lets names that
    // begin with "-" be among them.
    if (Files.size() != 2) return Usage("convert takes an input and an output file");

    TLayerView View;
    TImageIO IO;
    AttachImageIO(IO, View);
    View.SetCurrentLayer(0);
    // A single --quality value sets the JPEG, WebP and AVIF qualities together.
    if (Quality >= 0)
        IO.FileParams.JpegQualityFactor = IO.FileParams.WebpQuality = IO.FileParams.AvifQuality =
            Quality;
    if (Lossless) IO.FileParams.WebpLossless = 1;
    if (Speed >= 0) IO.FileParams.AvifSpeed = Speed;
    if (Smoothing >= 0) IO.FileParams.JpegSmoothingFactor = Smoothing;
    ApplyReadOptions(ReadOptions, IO);
    if (!LoadReporting(IO, Files[0])) return ExitFailed;
    // A read fills the parameters from the file; the writer's choices are the caller's.
    if (Compression >= 0) IO.FileParams.TiffCompression = uint8_t(Compression);
    std::string Message;
    // On failure, SaveAtomically fills Message, and that text follows "cannot write" on stderr.
    if (!SaveAtomically(IO, Files[1], &Message)) {
        std::fprintf(stderr, "korvo-watermark: cannot write %s\n", Message.c_str());
        return ExitFailed;
    }
    return ExitOk;
}

} // namespace korvo::cli
