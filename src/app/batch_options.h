// The batch subcommand's options: what the command line says, parsed and checked, without
// running anything (the parser is tested in-process).
#pragma once

#include "app/tool/batch_run.h"
#include "app/tool/placement.h"
#include "image/pixel.h"

#include <optional>
#include <string>
#include <vector>

namespace korvo::cli {

/// A glow of the command line: R,DX,DY,C.
struct TGlow {
    int Range = 1, Left = 2, Top = 2;
    TColor Color = 0;
};

/// Everything `batch` was given; unset options take their defaults from config.ini.
struct TBatchCommand {
    std::vector<std::string> Lines;
    std::optional<std::string> Font;
    std::optional<int> Size;
    bool Bold = false, Italic = false;
    std::optional<TColor> Color;
    bool Transparent = false;
    std::optional<TColor> Background;
    std::optional<TGlow> Outer, Inner;
    std::optional<TAnchor> Anchor;
    std::optional<int> Opacity;
    std::optional<TPlaceMode> Place;
    std::optional<TLength> Margin, Tile;
    std::optional<double> Scale, Angle;
    std::string Logo;
    std::string Preview, Layers, SaveLayers, Out, Format, Home;
    std::optional<int> Quality, Smoothing;
    std::vector<std::string> Inputs;
    // Big jobs.
    std::optional<int> Jobs;            ///< worker threads; unset: every processor
    std::vector<std::string> FromFiles; ///< lists of inputs, one a line ("-": standard input)
    bool NullSeparated = false;         ///< the lists are separated by NUL, not lines
    bool Recursive = false;             ///< folders with their sub-folders, mirrored in --out
    int ShardIndex = 0, ShardCount = 0; ///< --shard K/N: this run does shard K of N (0: all)
    bool SkipExisting = false;          ///< an input whose output exists is left alone
    std::string Report;                 ///< a JSON line a picture is appended to this file
    // The outputs.
    std::optional<TResize> Resize;           ///< --resize N | WxH: fit inside, never enlarged
    std::optional<TMetadataChoice> Metadata; ///< --metadata keep|no-gps|none
    std::optional<int> Frame; ///< --frame N: frame N (from 0) of every animation, as a still
    // Templates.
    std::string Template;     ///< --template NAME: its options went in front of the others
    std::string SaveTemplate; ///< --save-template NAME: save this watermark, then run
    /// A template's "off" for a glow or a transparent background that config.ini turns on.
    bool NoOuter = false, NoInner = false, Opaque = false;
    /// JPEG to JPEG without loss outside the marked blocks (TBatchSettings::KeepJpegBlocks).
    bool KeepJpegBlocks = false;
    /// --invisible ID: the ID hidden in every output; --invisible-key TEXT: the key it is made
    /// with (unset: the default key).
    std::optional<uint32_t> Invisible;
    std::optional<std::string> InvisibleKey;
};

/// The usage lines of `batch`.
extern const char* const BatchUsage;

/// Reads the options of `batch`; false, with Problem, on bad usage.
bool ParseBatch(const std::vector<std::string>& Args, TBatchCommand& c, std::string& Problem);

/// Args with the options of the template that --template names (read from TemplateFolder) in
/// front, so that the command line's own options override it. Options the command line gives
/// replace the template's: its text lines give way to --text, its picture mark to --logo, and
/// with --layers everything that draws a mark is the file's. Args unchanged without
/// --template; false, with Problem, when the template cannot be read or holds a key that is no
/// template key.
bool ExpandTemplate(const std::vector<std::string>& Args, const std::string& TemplateFolder,
                    std::vector<std::string>& Out, std::string& Problem);

/// "#RRGGBB" or a decimal colour value (red in the low byte), as the settings file holds it.
bool ParseColor(const std::string& Text, TColor& Color);

} // namespace korvo::cli
