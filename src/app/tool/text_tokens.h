// Tokens in the watermark text that take each picture's own values: its name, its number in
// the run, today's date, the date it was taken, the camera that took it and its exposure.
#pragma once

#include "io/io_params.h"

#include <string>
#include <string_view>

namespace korvo {

/// The values the tokens of one picture stand for.
struct TTokenValues {
    std::string Name;   ///< {文件名} {name}: the file name without folder and extension
    int Number = 0;     ///< {序号} {n}: the position in the run's list sorted by path, from 1
    std::string Date;   ///< {日期} {date}: the day of the run, "2026-12-13"
    std::string Taken;  ///< {拍摄日期} {taken}: the capture date, "" when the picture has none
    std::string Camera; ///< {相机} {camera}: make and model, "" when the picture names none
    // The exposure as photographers write it, each "" when the picture does not say.
    std::string Shutter{};  ///< {快门} {shutter}: "1/250 s", "0.5 s", "2 s"
    std::string Aperture{}; ///< {光圈} {aperture}: "f/8", "f/2.8"
    std::string Iso{};      ///< {ISO} {iso}: the number alone, "100"
    std::string Focal{};    ///< {焦距} {focal}: "35 mm", "4.2 mm"
    std::string Lens{};     ///< {镜头} {lens}: the lens model
};

/// True when Text holds at least one token, so that the mark differs from picture to picture.
bool HasTokens(std::string_view Text);

/// Text with every token replaced by its value; {序号:W} and {n:W} give the number with at
/// least W digits (W 1..9, zeros in front). Braces that make no token stay as they are. A
/// token with an empty value simply leaves the rest of the text.
std::string ExpandTokens(std::string_view Text, const TTokenValues& Values);

/// The values of the picture at Path, numbered Number, with the metadata its read left in
/// Exif, on the day Today ("YYYY-MM-DD"). The capture date is the original date, else the
/// digitised one, else the file's date of change as the camera stored it, as "YYYY-MM-DD".
/// Times under a quarter second are written as fractions 1/N (N rounded), longer ones with
/// one decimal at most; the aperture is the f-number, else the APEX aperture value.
TTokenValues TokenValuesOf(std::string_view Path, int Number, const TExifMetadata& Exif,
                           std::string Today);

/// Today's local date as "YYYY-MM-DD".
std::string TodayText();

} // namespace korvo
