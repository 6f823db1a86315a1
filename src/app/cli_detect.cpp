// The detect subcommand: looks for the invisible mark in pictures and prints one JSON line a
// file.
#include "app/cli.h"
#include "app/json_text.h"

#include "app/tool/batch_run.h"
#include "image/invisible/invisible_mark.h"
#include "io/image_io.h"

#include <cstdio>
#include <string>

namespace korvo::cli {

// The detect usage lines; they give the shape of each JSON line RunDetect prints, including the
// extra keys that --details adds.
const char* const DetectUsage =
    "       korvo-watermark detect [--invisible-key TEXT] [--details] FILE...\n"
    "           one JSON line a file: {\"file\": ..., \"found\": true|false, \"id\": N|null,\n"
    "            \"confidence\": 0..1}; --details adds the detector's sync score and the\n"
    "            scale and turn it found\n";

namespace {

// The value is formatted with three decimals in fixed notation, so 0.5 gives "0.500"; the JSON
// numbers on a detect line all come from here.
std::string Number(double Value) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.3f", Value);
    return Text;
}

// Reads File upright, as the batch run read it before marking; a JPEG is decoded at the
// smallest of its reduced sizes that still has the detector's shorter edge, which saves most of
// the decoding of a large photo.
bool LoadForDetection(TImageIO& IO, const std::string& File, std::string& Reason) {
    SetUprightRead(IO.FileParams);
    IO.FileParams.JpegReadScale = 0;
    IO.FileParams.PixelWidth = IO.FileParams.PixelHeight = InvisibleDetectionEdge;
    IO.LoadImageFile(File);
    // A stopped load counts as unreadable; when the reader gives no reason, a generic one is used
    // so the JSON line still has an error text.
    if (IO.StopFlag()) {
        Reason = IO.Status.Reason.empty() ? "cannot read the file" : IO.Status.Reason;
        return false;
    }
    // A partial read only warns on stderr; the picture is still returned and searched.
    if (IO.Status.Partial)
        std::fprintf(stderr, "korvo-watermark: warning: '%s' was read only in part: %s\n",
                     File.c_str(), IO.Status.Reason.c_str());
    TPicture& Picture = *IO.TargetPicture();
    // A picture whose pixel kind cannot carry the mark is converted to pk24RGB in place before
    // detection.
    if (!CanCarryInvisibleMark(Picture.PixelKind())) Picture.ConvertTo(pk24RGB);
    return true;
}

} // namespace

int RunDetect(const std::vector<std::string>& Args) {
    if (AsksForHelp(Args)) return Help("detect");
    std::string Key;
    bool Details = false;
    std::vector<std::string> Files;
    bool OptionsEnded = false; // after "--" every argument is a file
    for (size_t i = 0; i < Args.size(); ++i) {
        const std::string& Arg = Args[i];
        if (OptionsEnded) {
            Files.push_back(Arg);
        } else if (Arg == "--") {
            OptionsEnded = true;
        } else if (Arg == "--details") {
            Details = true;
        } else if (Arg == "--invisible-key") {
            // The value must exist, be non-empty and not look like an option, so "--invisible-key
            // --details" is a usage error.
            if (i + 1 >= Args.size() || Args[i + 1].empty() || IsOptionName(Args[i + 1]))
                return Usage("--invisible-key needs a value");
            Key = Args[++i];
        } else if (Arg.starts_with("--invisible-key=")) {
            // Sixteen is the length of "--invisible-key=", so the rest of the argument is the key.
            Key = Arg.substr(16);
            if (Key.empty()) return Usage("--invisible-key needs a value");
        } else if (Arg.starts_with("--")) {
            return Usage("unknown option '" + Arg + "'");
        } else {
            Files.push_back(Arg);
        }
    }
    if (Files.empty()) return Usage("detect needs one or more files");

    // An unreadable file clears AllRead but does not stop the loop; the rest of the files are
    // still read.
    bool AllRead = true;
    for (const std::string& File : Files) {
        // A fresh reader is made for each file, so no settings or status carry over from the
        // previous file.
        TImageIO IO;
        std::string Reason;
        // For a file that cannot be read, Found stays default-constructed, and its fields fill the
        // line with "found": false and "id": null.
        TInvisibleDetection Found;
        if (LoadForDetection(IO, File, Reason)) {
            Found = DetectInvisibleMark(*IO.TargetPicture(), Key);
        } else {
            AllRead = false;
            std::fprintf(stderr, "korvo-watermark: cannot read '%s': %s\n", File.c_str(),
                         Reason.c_str());
        }
        std::string Line = "{\"file\": " + JsonString(File) +
                           ", \"found\": " + (Found.Found ? "true" : "false") +
                           ", \"id\": " + (Found.Found ? std::to_string(Found.Id) : "null") +
                           ", \"confidence\": " + Number(Found.Confidence);
        if (Details)
            Line += ", \"sync_score\": " + Number(Found.SyncScore) +
                    ", \"scale\": " + Number(Found.Scale) + ", \"angle\": " + Number(Found.Angle);
        // Reason is set only by a failed load, so the "error" key appears only for unreadable
        // files.
        if (!Reason.empty()) Line += ", \"error\": " + JsonString(Reason);
        // The closing brace is added here after the optional keys. Flushing makes each line appear
        // as soon as its file is done.
        std::printf("%s}\n", Line.c_str());
        std::fflush(stdout);
    }
    // The exit status is ExitFailed when any file could not be read, even if others were read and
    // searched.
    return AllRead ? ExitOk : ExitFailed;
}

} // namespace korvo::cli
