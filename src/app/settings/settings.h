// The tool's settings: the typed record, the defaults file, the load at start-up with its
// recovery, and the group written back when the main window closes.
#pragma once

#include "app/settings/ini_file.h"
#include "image/pixel.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvo {

/// Error box text for a settings file that cannot be read.
constexpr const char* SettingsUnreadableMessage =
    "系统配置文件已经损坏,系统自动恢复默认配置,请重启系统!";
/// Error box text for a settings file with a bad value.
constexpr const char* SettingsDamagedMessage =
    "系统配置不正确,请勿手动修改配置文件!系统自动恢复默认数据,请重启系统!";

/// The settings the window uses, under the names of the window's state. Colours are 32-bit
/// values with red in the low byte. Each field notes its section and key.
struct TSettings {
    // [system]
    int Runtimes = 1;         ///< "runtimes": 1 until the about box was shown once
    int ShowInfo = 1;         ///< "showInfo": 0 tips collapsed, 1 expanded, else as the form
    std::string OutputFolder; ///< "savePath"
    std::string OutputExtension = ".jpg"; ///< "outType"
    int FormatIndex = 0;                  ///< "TypeFlag"
    int32_t BackgroundColor = 16777215;   ///< "bkcolor"
    int JpegQuality = 100;                ///< "quality"
    /// "webpQuality", "avifQuality": each format's own quality. A file written before they
    /// existed has only "quality", which all three shared: they take its value then.
    int WebpQuality = 100;
    int AvifQuality = 100;
    int JpegSmoothing = 0;       ///< "smooth"
    bool WebpLossless = false;   ///< "webpLossless" is 1 (absent: 0)
    bool KeepJpegBlocks = false; ///< "keepJpegBlocks" is 1 (absent: 0)
    // [font]: the font the mark is drawn with, and the font dialog's preset.
    int FontSize = 9;               ///< "fSize"
    std::string FontName = "arial"; ///< "fname"
    int32_t FontColor = 0;          ///< "fcolor"
    bool FontBold = false;          ///< "bold" is 1
    bool FontItalic = false;        ///< "italic" is 1
    // [effect]
    bool TransparentBackground = false; ///< "tranparent" (sic) is 1
    bool OuterGlow = false;             ///< "shadow" is 1
    int OuterRange = 1;                 ///< "srange", 1..5
    int OuterLeft = 2;                  ///< "sleft", -5..5
    int OuterTop = 2;                   ///< "stop", -5..5
    int32_t OuterColor = 4227327;       ///< "scolor"
    bool InnerGlow = false;             ///< "inner" is 1
    int InnerRange = 1;                 ///< "iRange", 1..5
    int InnerLeft = 2;                  ///< "ileft", -5..5
    int InnerTop = 2;                   ///< "itop", -5..5
    int32_t InnerColor = 16777215;      ///< "icolor"
    // [layout]: how the mark is laid out on each picture, as the command line writes it.
    std::string LayoutPlace = "relative"; ///< "place": "relative" (per picture) or "fixed"
    std::string LayoutAnchor = "center";  ///< "anchor": "top-left" ... "bottom-right"
    std::string LayoutMarginX = "0%";     ///< "marginX": a length, "12" or "3%"
    std::string LayoutMarginY = "0%";     ///< "marginY"
    std::string LayoutScale;              ///< "scale": "25%", empty for the drawn size
    std::string LayoutAngle = "0";        ///< "angle": degrees, -90..90
    std::string LayoutTile;               ///< "tile": the gap of a tiled mark, empty for one
    std::string LayoutLogo;               ///< "logo": a picture mark's file, empty for none
    bool InvisibleMark = false;           ///< "invisible" is 1: the run hides InvisibleId
    std::string InvisibleId;              ///< "invisibleId": the invisible mark's ID, 1..4294967295
    std::string InvisibleKey;             ///< "invisibleKey": its key, empty for the default
    // [output]: what the output format dialog adds to the format.
    std::string OutputResize;            ///< "resize": "1024", "1600x1200", empty for none
    std::string OutputMetadata = "keep"; ///< "metadata": "keep", "no-gps" or "none"
    // [mark]: the mark of the last session, made again at the next start.
    std::string MarkText;  ///< "text": the watermark text box (lines separated by "\n")
    int MarkOpacity = 255; ///< "opacity", 0..255
    // [window]: how the window was left. The geometry, state and splitter are the toolkit's
    // own descriptions, kept as text.
    std::string WindowGeometry; ///< "geometry"
    std::string WindowState;    ///< "state"
    std::string WindowSplitter; ///< "splitter"
    std::string LastFolder;     ///< "folder": the folder the file list showed
    std::string RecentFolders;  ///< "recent": folders shown lately, newest first, one a line

    friend bool operator==(const TSettings&, const TSettings&) = default;
};

/// One key of "config.ini": where it lives, what the defaults file writes, the field of
/// TSettings it fills (at most one of the three; none for keys the file only keeps), the
/// values its control holds, and how it is used. SettingKeys() lists every key once, in the
/// order of the defaults file; loading, the write-back on close, the defaults file and the
/// command line's defaults all go through it.
struct TSettingKey {
    enum : uint8_t {
        InDefaults = 1, ///< written in the defaults file of a first start
        OnClose = 2,    ///< written back when the window closes
        Lenient = 4,    ///< newer than the defaults file: missing or bad keeps the default
        Clamped = 8,    ///< limited to Low..High when loaded (the window's spins)
        /// Free text: line breaks, backslashes and characters GBK cannot hold are written as
        /// escapes (see EscapeSettingText).
        Escaped = 16,
    };
    std::string_view Section, Key, Default;
    int TSettings::*Int = nullptr;
    bool TSettings::*Flag = nullptr;
    std::string TSettings::*Text = nullptr;
    int Low = INT32_MIN, High = INT32_MAX;
    uint8_t Uses = 0;
    bool BlankBefore = false; ///< a blank line before it in the defaults file
};
std::span<const TSettingKey> SettingKeys();
const TSettingKey* FindSettingKey(std::string_view Section, std::string_view Key);

/// A colour value of config.ini to the colour it shows (red in the low byte). Negative values
/// name the platform's system colours; the few a settings file can hold resolve to fixed
/// colours (5, the window, white; 15, the button face, light grey; the rest, like the window
/// text, black), so the window and the command line show the same colour on every machine.
TColor ResolveColor(int32_t Value);

/// Text for a value of config.ini, which holds one GBK line per key: a backslash is doubled,
/// a line break becomes \n, a character GBK cannot express \u{XXXX} (its code point in hex),
/// and a blank at either end, which the file would lose, \u{20}. UnescapeSettingText reads
/// it back; an escape it does not know keeps its characters.
std::string EscapeSettingText(std::string_view Text);
std::string UnescapeSettingText(std::string_view Text);

/// The quality of the output format Extension (".JPG", ".webp", ...): WebP and AVIF have
/// their own, every other format takes the JPEG quality.
int QualityFor(const TSettings& Settings, std::string_view Extension);

/// The name of the first run's output folder inside the pictures folder.
constexpr std::string_view OutputFolderName = "水印输出";

/// The output folder of a fresh settings file: OutputFolderName inside the user's pictures
/// folder (inside the home folder, or "/", when that name cannot be written in GBK). It need
/// not exist yet: the window creates it when a run first needs it.
std::string DefaultOutputFolder();

/// The record as the defaults file sets it, with OutputFolder = DefaultOutputFolder().
TSettings DefaultSettings();

/// The defaults file in UTF-8 with CRLF line ends, "savePath" holding OutputFolder.
std::string DefaultSettingsText(const std::string& OutputFolder);

/// Replaces "config.ini" with the defaults file (GBK). False, with a reason, when it cannot
/// be written; the old file then stays as it was.
bool WriteDefaultSettings(const TSettingsFile& File, std::string* Reason = nullptr);

enum TSettingsOutcome : uint8_t {
    soLoaded,     ///< the file was read completely
    soFirstStart, ///< there was no file: the defaults were written and read
    soDamaged,    ///< unreadable file or bad value: defaults written, the window must close
};

struct TSettingsLoad {
    TSettingsOutcome Outcome = soLoaded;
    /// "runtimes" was 1: show the about box now; "runtimes" has been set to -1.
    bool ShowAbout = false;
    /// soDamaged: the error box text.
    std::string Message;
    /// What went wrong, for a log: the bad key and its text, or a file error (also a failed
    /// write of the defaults or of "runtimes" in the other outcomes).
    std::string Reason;
};

/// Reads "config.ini" into Settings once at start-up, in this order: "fSize", "fname",
/// "fcolor" (font); "showInfo", "bkcolor"; "runtimes"; "savePath"; "outType", "TypeFlag",
/// "quality", "smooth"; the effect keys, then "scolor" and "icolor". Integer keys must hold
/// a decimal number in the int32 range. A missing file is a first start: the defaults are
/// written and read. An unreadable file or a bad integer is damage: the defaults are written
/// and the outcome says so; the values taken over before the bad key stay in Settings (the
/// rest keep what Settings held), as the window's controls would. Glow spins are limited to
/// their ranges.
TSettingsLoad LoadSettings(const TSettingsFile& File, TSettings& Settings);

/// Reads every key the way the command line takes its defaults: a key that is missing, bad or
/// outside its control's range keeps what Settings holds; nothing is written.
void ReadSettingsLeniently(const TSettingsFile& File, TSettings& Settings);

/// Writes, in this order: "bkcolor", "shadow", "srange", "sleft", "stop", "scolor",
/// "inner", "iRange", "ileft", "itop", "icolor", "savePath", "tranparent", then the [layout]
/// keys, the font, the [mark] and the [window] keys. Every key is tried; false, with the
/// first reason, when one could not be written. The keys newer than the defaults file
/// ("webpLossless", "keepJpegBlocks", "webpQuality", [layout], [mark], [window], ...) are read
/// leniently at the end of LoadSettings: a file without them behaves as before.
bool SaveSettingsOnClose(const TSettingsFile& File, const TSettings& Settings,
                         std::string* Reason = nullptr);

} // namespace korvo
