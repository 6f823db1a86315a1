// The settings record: defaults, load with recovery, write-back on close.
#include "app/settings/settings.h"

#include "app/settings/gbk_text.h"
#include "app/settings/program_folder.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

namespace korvo {

namespace {

// The defaults file, line by line; "savePath" gets the output folder.
constexpr std::string_view DefaultLines[] = {
    "[system]",
    "runtimes=1",
    "showInfo=1",
    "savePath=",
    "outType=.jpg",
    "TypeFlag=0",
    "bkcolor=16777215",
    "quality=100",
    "smooth=0",
    "",
    "[font]",
    "fSize=9",
    "fname=arial",
    "fcolor=0",
    "",
    "[effect]",
    "tranparent=0",
    "tranparentValue=255",
    "posX=0",
    "posy=0",
    "",
    "shadow=0",
    "srange=1",
    "sleft=2",
    "stop=2",
    "scolor=4227327",
    "",
    "inner=0",
    "iRange=1",
    "ileft=2",
    "itop=2",
    "icolor=16777215",
};

std::optional<int32_t> ParseInt(std::string_view Text) {
    if (!Text.empty() && Text.front() == '+') Text.remove_prefix(1);
    int32_t Value = 0;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (Text.empty() || Error != std::errc() || End != Text.data() + Text.size())
        return std::nullopt;
    return Value;
}

// The [layout] keys and the fields they fill.
struct TLayoutKey {
    const char* Key;
    std::string TSettings::*Field;
};
constexpr TLayoutKey LayoutKeys[] = {
    {"place", &TSettings::LayoutPlace},     {"anchor", &TSettings::LayoutAnchor},
    {"marginX", &TSettings::LayoutMarginX}, {"marginY", &TSettings::LayoutMarginY},
    {"scale", &TSettings::LayoutScale},     {"angle", &TSettings::LayoutAngle},
    {"tile", &TSettings::LayoutTile},       {"logo", &TSettings::LayoutLogo},
};
constexpr const char* LayoutSection = "layout";

bool Encodable(const std::string& Text) {
    return Utf8ToGbk(Text).has_value();
}

} // namespace

std::string DefaultOutputFolder() {
    const std::string Pictures = PicturesFolder();
    if (Encodable(Pictures) && Pictures.find_first_of("\r\n") == std::string::npos) return Pictures;
    const std::string Home = HomeFolder();
    if (Encodable(Home) && Home.find_first_of("\r\n") == std::string::npos) return Home;
    return "/";
}

TSettings DefaultSettings() {
    TSettings Settings;
    Settings.OutputFolder = DefaultOutputFolder();
    return Settings;
}

std::string DefaultSettingsText(const std::string& OutputFolder) {
    std::string Text;
    for (const std::string_view Line : DefaultLines) {
        Text += Line;
        if (Line == "savePath=") Text += OutputFolder;
        Text += "\r\n";
    }
    return Text;
}

bool WriteDefaultSettings(const TSettingsFile& File, std::string* Reason) {
    const auto Bytes = Utf8ToGbk(DefaultSettingsText(DefaultOutputFolder()));
    if (!Bytes) {
        if (Reason) *Reason = "the defaults cannot be written in GBK";
        return false;
    }
    return File.ReplaceBytes(*Bytes, Reason);
}

TSettingsLoad LoadSettings(const TSettingsFile& File, TSettings& Settings) {
    TSettingsLoad Result;
    std::string Why;
    // Recovery: the defaults replace the file and the window closes.
    const auto Damaged = [&](const char* Message, std::string Reason) {
        Result.Outcome = soDamaged;
        Result.Message = Message;
        Result.Reason = std::move(Reason);
        std::string WriteError;
        if (!WriteDefaultSettings(File, &WriteError)) Result.Reason += "; " + WriteError;
        return Result;
    };

    if (!File.Exists()) {
        Result.Outcome = soFirstStart;
        if (!WriteDefaultSettings(File, &Why)) {
            // Nothing to read back: go on with the defaults in memory.
            Settings = DefaultSettings();
            Result.ShowAbout = true;
            Result.Reason = Why;
            return Result;
        }
    } else {
        std::string Bytes;
        if (!File.ReadBytes(Bytes, &Why)) return Damaged(SettingsUnreadableMessage, Why);
    }

    std::string BadKey;
    const auto Int = [&](const char* Section, const char* Key, int32_t& Out) {
        const std::string Text = File.ReadSetting(Section, Key);
        const auto Value = ParseInt(Text);
        if (!Value) {
            BadKey = std::string(Section) + "/" + Key + " is not a number: '" + Text + "'";
            return false;
        }
        Out = *Value;
        return true;
    };
    const auto Bad = [&] { return Damaged(SettingsDamagedMessage, BadKey); };

    int32_t FontSize = 0, FontColor = 0;
    if (!Int("font", "fSize", FontSize)) return Bad();
    const std::string FontName = File.ReadSetting("font", "fname");
    if (!Int("font", "fcolor", FontColor)) return Bad();
    Settings.FontSize = FontSize;
    Settings.FontName = FontName;

    int32_t ShowInfo = 0, Runtimes = 0;
    if (!Int("system", "showInfo", ShowInfo)) return Bad();
    if (!Int("system", "bkcolor", Settings.BackgroundColor)) return Bad();
    Settings.ShowInfo = ShowInfo;

    if (!Int("system", "runtimes", Runtimes)) return Bad();
    Settings.Runtimes = Runtimes;
    if (Runtimes == 1) {
        Result.ShowAbout = true;
        if (File.WriteSetting("system", "runtimes", "-1", &Why))
            Settings.Runtimes = -1;
        else
            Result.Reason = Why;
    }

    Settings.OutputFolder = File.ReadSetting("system", "savePath");
    Settings.OutputExtension = File.ReadSetting("system", "outType");
    if (!Int("system", "TypeFlag", Settings.FormatIndex)) return Bad();
    if (!Int("system", "quality", Settings.JpegQuality)) return Bad();
    if (!Int("system", "smooth", Settings.JpegSmoothing)) return Bad();

    int32_t Transparent = 0, Shadow = 0, SRange = 0, SLeft = 0, STop = 0;
    int32_t Inner = 0, IRange = 0, ILeft = 0, ITop = 0;
    if (!Int("effect", "tranparent", Transparent) || !Int("effect", "shadow", Shadow) ||
        !Int("effect", "srange", SRange) || !Int("effect", "sleft", SLeft) ||
        !Int("effect", "stop", STop) || !Int("effect", "inner", Inner) ||
        !Int("effect", "iRange", IRange) || !Int("effect", "ileft", ILeft) ||
        !Int("effect", "itop", ITop))
        return Bad();
    if (!Int("effect", "scolor", Settings.OuterColor)) return Bad();
    if (!Int("effect", "icolor", Settings.InnerColor)) return Bad();

    // A box is ticked by 1 only; the spins hold only values of their ranges.
    Settings.TransparentBackground = Transparent == 1;
    Settings.OuterGlow = Shadow == 1;
    Settings.OuterRange = std::clamp(SRange, 1, 5);
    Settings.OuterLeft = std::clamp(SLeft, -5, 5);
    Settings.OuterTop = std::clamp(STop, -5, 5);
    Settings.InnerGlow = Inner == 1;
    Settings.InnerRange = std::clamp(IRange, 1, 5);
    Settings.InnerLeft = std::clamp(ILeft, -5, 5);
    Settings.InnerTop = std::clamp(ITop, -5, 5);
    LoadLayoutSettings(File, Settings);
    return Result;
}

void LoadLayoutSettings(const TSettingsFile& File, TSettings& Settings) {
    const TSettings Defaults;
    for (const TLayoutKey& k : LayoutKeys) {
        // A key that is missing reads as empty: only "scale", "tile" and "logo" may be empty.
        const std::string Text = File.ReadSetting(LayoutSection, k.Key);
        const bool MayBeEmpty = (Defaults.*k.Field).empty();
        Settings.*k.Field = Text.empty() && !MayBeEmpty ? Defaults.*k.Field : Text;
    }
}

bool SaveSettingsOnClose(const TSettingsFile& File, const TSettings& Settings,
                         std::string* Reason) {
    bool Ok = true;
    std::string Why;
    const auto Keep = [&](bool Written) {
        if (!Written && Ok && Reason) *Reason = Why;
        Ok = Ok && Written;
    };
    Keep(File.WriteIntSetting("system", "bkcolor", Settings.BackgroundColor, &Why));
    Keep(File.WriteIntSetting("effect", "shadow", Settings.OuterGlow ? 1 : 0, &Why));
    Keep(File.WriteIntSetting("effect", "srange", Settings.OuterRange, &Why));
    Keep(File.WriteIntSetting("effect", "sleft", Settings.OuterLeft, &Why));
    Keep(File.WriteIntSetting("effect", "stop", Settings.OuterTop, &Why));
    Keep(File.WriteIntSetting("effect", "scolor", Settings.OuterColor, &Why));
    Keep(File.WriteIntSetting("effect", "inner", Settings.InnerGlow ? 1 : 0, &Why));
    Keep(File.WriteIntSetting("effect", "iRange", Settings.InnerRange, &Why));
    Keep(File.WriteIntSetting("effect", "ileft", Settings.InnerLeft, &Why));
    Keep(File.WriteIntSetting("effect", "itop", Settings.InnerTop, &Why));
    Keep(File.WriteIntSetting("effect", "icolor", Settings.InnerColor, &Why));
    Keep(File.WriteSetting("system", "savePath", Settings.OutputFolder, &Why));
    Keep(
        File.WriteIntSetting("effect", "tranparent", Settings.TransparentBackground ? 1 : 0, &Why));
    for (const TLayoutKey& k : LayoutKeys)
        Keep(File.WriteSetting(LayoutSection, k.Key, Settings.*k.Field, &Why));
    return Ok;
}

} // namespace korvo
