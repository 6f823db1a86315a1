// The subcommands of the korvo-watermark command line. Each returns the process exit code:
// 0 success, 1 a file could not be read or written (message on stderr), 2 bad usage.
#pragma once

#include <string>
#include <vector>

namespace korvo {
class TImageIO;
}

namespace korvo::cli {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

/// demo OUT.ppm: a generated watermark merged over a generated picture.
int RunDemo(const std::vector<std::string>& Args);
/// convert IN OUT [--quality N] [--smoothing N]
int RunConvert(const std::vector<std::string>& Args);
/// info FILE [--pixels OUT]
int RunInfo(const std::vector<std::string>& Args);

/// Prints the usage text to stderr and returns ExitUsage.
int Usage(const std::string& Problem = {});

/// Loads File through IO and reports on stderr: a failure names the file and the reason and
/// returns false; a partial picture gives a warning and returns true.
bool LoadReporting(TImageIO& IO, const std::string& File);

/// Parses a whole decimal integer within [Low, High].
bool ParseInt(const std::string& Text, int Low, int High, int& Value);

} // namespace korvo::cli
