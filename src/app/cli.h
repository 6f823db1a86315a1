// The subcommands of the korvo-watermark command line. Each returns the process exit code:
// 0 success, 1 a file could not be read or written (message on stderr), 2 bad usage.
#pragma once

#include "app/platform/text_drawing.h"

#include <string>
#include <vector>

namespace korvo {
class TImageIO;
}

namespace korvo::cli {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

/// The usage lines of convert and info (BatchUsage is in batch_options.h).
extern const char* const ConvertUsage;
extern const char* const InfoUsage;
extern const char* const DetectUsage;

/// demo OUT.ppm: a generated watermark merged over a generated picture (kept for scripts and
/// tests; not in the usage).
int RunDemo(const std::vector<std::string>& Args);
/// convert IN OUT [--quality N] [--smoothing N] [--compression NAME] [--lossless] [--speed N]
///         [--frame N] [--auto-orient]
/// --quality is the JPEG, WebP and AVIF quality; --lossless writes WebP without loss; --speed is
/// the AV1 encoder's speed for AVIF (0 slowest to 9 fastest).
int RunConvert(const std::vector<std::string>& Args);
/// info FILE [--pixels OUT] [--frame N] [--auto-orient]
int RunInfo(const std::vector<std::string>& Args);
/// batch [options] FILES/FOLDERS: the watermarking run without a window. A text watermark is
/// drawn through StartDrawing; without it, a run with text fails.
int RunBatch(const std::vector<std::string>& Args, TStartTextDrawing StartDrawing = nullptr);
/// detect [--invisible-key TEXT] FILE...: looks for the invisible mark made with the key (the
/// default key without one) and prints one JSON line a file; 0 when every file was read.
int RunDetect(const std::vector<std::string>& Args);
/// Whether batch with these options draws a text watermark (false when they are not valid:
/// RunBatch reports that).
bool BatchDrawsText(const std::vector<std::string>& Args);

/// Read options shared by convert and info: --frame N picks the image of a multi-image file
/// (GIF frame, TIFF page, icon or cursor image, WebP animation frame, HEIF top-level image with
/// 0 the primary one); --auto-orient turns a photograph upright by
/// its orientation tag.
struct TReadOptions {
    int Frame = -1; // -1: the reader's default
    bool AutoOrient = false;
};

/// Consumes Args[i] (and its value, moving i) when it is a read option: 1 when taken, 0 when
/// Args[i] is no read option, -1 on a bad value (Problem says why).
int ParseReadOption(const std::vector<std::string>& Args, size_t& i, TReadOptions& Options,
                    std::string& Problem);
/// Puts the options into the parameters of the next load.
void ApplyReadOptions(const TReadOptions& Options, TImageIO& IO);

/// Prints the usage text to stderr and returns ExitUsage.
int Usage(const std::string& Problem = {});

/// The usage of the whole program (Command empty) or of one subcommand ("convert", "info",
/// "batch", "detect"), opening with "usage: ". The manual page is made from the same text.
std::string UsageText(const std::string& Command = {});
/// The answer to --help and -h: UsageText(Command) on stdout, ExitOk.
int Help(const std::string& Command = {});
/// True when Args hold --help or -h before a "--" (which ends the options).
bool AsksForHelp(const std::vector<std::string>& Args);
/// "korvo-watermark VERSION": the answer to --version.
std::string VersionText();
/// The manual page (troff, section 1) made from the usage text.
std::string ManualPage();

/// True when Value, found where an option's value belongs, is another option ("--out"), so
/// the value was left out. A lone "-" and negative numbers ("-30") are values.
bool IsOptionName(const std::string& Value);

/// Loads File through IO and reports on stderr: a failure names the file and the reason and
/// returns false; a partial picture gives a warning and returns true.
bool LoadReporting(TImageIO& IO, const std::string& File);

/// Parses a whole decimal integer within [Low, High].
bool ParseInt(const std::string& Text, int Low, int High, int& Value);

} // namespace korvo::cli
