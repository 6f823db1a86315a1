// The convert subcommand: load a picture into layer 0 of a view and save it under another
// name, the writer chosen by the output's extension.
#include "app/atomic_write.h"
#include "app/cli.h"
#include "layers/view_io.h"

#include <charconv>
#include <cstdio>

namespace korvo::cli {

bool ParseInt(const std::string& Text, int Low, int High, int& Value) {
    int Parsed = 0;
    const char* End = Text.data() + Text.size();
    auto [Ptr, Error] = std::from_chars(Text.data(), End, Parsed);
    if (Error != std::errc() || Ptr != End || Text.empty() || Parsed < Low || Parsed > High)
        return false;
    Value = Parsed;
    return true;
}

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

int RunConvert(const std::vector<std::string>& Args) {
    std::vector<std::string> Files;
    int Quality = -1, Smoothing = -1;
    for (size_t i = 0; i < Args.size(); ++i) {
        const std::string& Arg = Args[i];
        if (Arg == "--quality" || Arg == "--smoothing") {
            int& Target = Arg == "--quality" ? Quality : Smoothing;
            const int Low = Arg == "--quality" ? 1 : 0;
            if (i + 1 >= Args.size() || !ParseInt(Args[i + 1], Low, 100, Target))
                return Usage(Arg + " needs a whole number from " + std::to_string(Low) +
                             " to 100");
            ++i;
        } else if (Arg.size() > 1 && Arg[0] == '-') {
            return Usage("unknown option '" + Arg + "'");
        } else {
            Files.push_back(Arg);
        }
    }
    if (Files.size() != 2) return Usage("convert takes an input and an output file");

    TLayerView View;
    TImageIO IO;
    AttachImageIO(IO, View);
    View.SetCurrentLayer(0);
    if (Quality >= 0) IO.FileParams.JpegQualityFactor = Quality;
    if (Smoothing >= 0) IO.FileParams.JpegSmoothingFactor = Smoothing;
    if (!LoadReporting(IO, Files[0])) return ExitFailed;
    std::string Message;
    if (!SaveAtomically(IO, Files[1], &Message)) {
        std::fprintf(stderr, "korvo-watermark: cannot write %s\n", Message.c_str());
        return ExitFailed;
    }
    return ExitOk;
}

} // namespace korvo::cli
