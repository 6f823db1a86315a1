// JSON strings for the command line's output: what info prints and the lines of a batch report.
#pragma once

#include <string>
#include <string_view>

namespace korvo::cli {

/// Appends Text as a JSON string, quotes included. Valid UTF-8 passes through; bytes that are
/// not (EXIF texts in legacy code pages, a file name from an archive made on another system)
/// are escaped as the Latin-1 code point of the byte, so the result is always valid JSON.
void AppendJsonString(std::string& Out, std::string_view Text);
/// Text as a JSON string (see AppendJsonString).
std::string JsonString(std::string_view Text);

} // namespace korvo::cli
