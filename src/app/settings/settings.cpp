// The settings record: defaults, load with recovery, write-back on close.
#include "app/settings/settings.h"

#include "app/settings/gbk_text.h"
#include "app/settings/program_folder.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

namespace korvo {

namespace {

// Every key of config.ini, in the order of the defaults file, with the field it fills.
constexpr uint8_t InDefaults = TSettingKey::InDefaults, OnClose = TSettingKey::OnClose,
                  Lenient = TSettingKey::Lenient, Clamped = TSettingKey::Clamped,
                  Escaped = TSettingKey::Escaped;
// Each entry gives the section, the key, the default text, at most one of an integer, flag or text
// field, the low and high bounds, the use flags and, when present, BlankBefore. Keys without a
// field, such as posX, are only written to the defaults as their default text. The order here is
// the order of the defaults file.
constexpr TSettingKey Keys[] = {
    {"system", "runtimes", "1", &TSettings::Runtimes, nullptr, nullptr, INT32_MIN, INT32_MAX,
     InDefaults},
    {"system", "showInfo", "1", &TSettings::ShowInfo, nullptr, nullptr, INT32_MIN, INT32_MAX,
     InDefaults},
    {"system", "savePath", "", nullptr, nullptr, &TSettings::OutputFolder, 0, 0,
     InDefaults | OnClose},
    {"system", "outType", ".jpg", nullptr, nullptr, &TSettings::OutputExtension, 0, 0, InDefaults},
    {"system", "TypeFlag", "0", &TSettings::FormatIndex, nullptr, nullptr, INT32_MIN, INT32_MAX,
     InDefaults},
    {"system", "bkcolor", "16777215", &TSettings::BackgroundColor, nullptr, nullptr, INT32_MIN,
     INT32_MAX, InDefaults | OnClose},
    {"system", "quality", "100", &TSettings::JpegQuality, nullptr, nullptr, 10, 100, InDefaults},
    {"system", "smooth", "0", &TSettings::JpegSmoothing, nullptr, nullptr, 0, 100, InDefaults},
    {"system", "webpQuality", "100", &TSettings::WebpQuality, nullptr, nullptr, 10, 100, Lenient},
    {"system", "avifQuality", "100", &TSettings::AvifQuality, nullptr, nullptr, 10, 100, Lenient},
    {"system", "webpLossless", "0", nullptr, &TSettings::WebpLossless, nullptr, 0, 1, Lenient},
    {"system", "keepJpegBlocks", "0", nullptr, &TSettings::KeepJpegBlocks, nullptr, 0, 1, Lenient},
    {"font", "fSize", "9", &TSettings::FontSize, nullptr, nullptr, 1, 1000, InDefaults | OnClose},
    {"font", "fname", "arial", nullptr, nullptr, &TSettings::FontName, 0, 0, InDefaults | OnClose},
    {"font", "fcolor", "0", &TSettings::FontColor, nullptr, nullptr, INT32_MIN, INT32_MAX,
     InDefaults | OnClose},
    {"font", "bold", "0", nullptr, &TSettings::FontBold, nullptr, 0, 1, OnClose | Lenient},
    {"font", "italic", "0", nullptr, &TSettings::FontItalic, nullptr, 0, 1, OnClose | Lenient},
    {"effect", "tranparent", "0", nullptr, &TSettings::TransparentBackground, nullptr, 0, 1,
     InDefaults | OnClose},
    {"effect", "tranparentValue", "255", nullptr, nullptr, nullptr, 0, 0, InDefaults},
    {"effect", "posX", "0", nullptr, nullptr, nullptr, 0, 0, InDefaults},
    {"effect", "posy", "0", nullptr, nullptr, nullptr, 0, 0, InDefaults},
    {"effect", "shadow", "0", nullptr, &TSettings::OuterGlow, nullptr, 0, 1, InDefaults | OnClose,
     true},
    {"effect", "srange", "1", &TSettings::OuterRange, nullptr, nullptr, 1, 5,
     InDefaults | OnClose | Clamped},
    {"effect", "sleft", "2", &TSettings::OuterLeft, nullptr, nullptr, -5, 5,
     InDefaults | OnClose | Clamped},
    {"effect", "stop", "2", &TSettings::OuterTop, nullptr, nullptr, -5, 5,
     InDefaults | OnClose | Clamped},
    {"effect", "scolor", "4227327", &TSettings::OuterColor, nullptr, nullptr, INT32_MIN, INT32_MAX,
     InDefaults | OnClose},
    {"effect", "inner", "0", nullptr, &TSettings::InnerGlow, nullptr, 0, 1, InDefaults | OnClose,
     true},
    {"effect", "iRange", "1", &TSettings::InnerRange, nullptr, nullptr, 1, 5,
     InDefaults | OnClose | Clamped},
    {"effect", "ileft", "2", &TSettings::InnerLeft, nullptr, nullptr, -5, 5,
     InDefaults | OnClose | Clamped},
    {"effect", "itop", "2", &TSettings::InnerTop, nullptr, nullptr, -5, 5,
     InDefaults | OnClose | Clamped},
    {"effect", "icolor", "16777215", &TSettings::InnerColor, nullptr, nullptr, INT32_MIN, INT32_MAX,
     InDefaults | OnClose},
    {"layout", "place", "relative", nullptr, nullptr, &TSettings::LayoutPlace, 0, 0,
     OnClose | Lenient},
    {"layout", "anchor", "center", nullptr, nullptr, &TSettings::LayoutAnchor, 0, 0,
     OnClose | Lenient},
    {"layout", "marginX", "0%", nullptr, nullptr, &TSettings::LayoutMarginX, 0, 0,
     OnClose | Lenient},
    {"layout", "marginY", "0%", nullptr, nullptr, &TSettings::LayoutMarginY, 0, 0,
     OnClose | Lenient},
    {"layout", "scale", "", nullptr, nullptr, &TSettings::LayoutScale, 0, 0, OnClose | Lenient},
    {"layout", "angle", "0", nullptr, nullptr, &TSettings::LayoutAngle, 0, 0, OnClose | Lenient},
    {"layout", "tile", "", nullptr, nullptr, &TSettings::LayoutTile, 0, 0, OnClose | Lenient},
    {"layout", "logo", "", nullptr, nullptr, &TSettings::LayoutLogo, 0, 0, OnClose | Lenient},
    {"layout", "invisible", "0", nullptr, &TSettings::InvisibleMark, nullptr, 0, 1,
     OnClose | Lenient},
    {"layout", "invisibleId", "", nullptr, nullptr, &TSettings::InvisibleId, 0, 0,
     OnClose | Lenient},
    {"layout", "invisibleKey", "", nullptr, nullptr, &TSettings::InvisibleKey, 0, 0,
     OnClose | Lenient},
    {"output", "resize", "", nullptr, nullptr, &TSettings::OutputResize, 0, 0, Lenient},
    {"output", "metadata", "keep", nullptr, nullptr, &TSettings::OutputMetadata, 0, 0, Lenient},
    {"mark", "text", "", nullptr, nullptr, &TSettings::MarkText, 0, 0, OnClose | Lenient | Escaped},
    {"mark", "opacity", "255", &TSettings::MarkOpacity, nullptr, nullptr, 0, 255,
     OnClose | Lenient},
    {"window", "geometry", "", nullptr, nullptr, &TSettings::WindowGeometry, 0, 0,
     OnClose | Lenient},
    {"window", "state", "", nullptr, nullptr, &TSettings::WindowState, 0, 0, OnClose | Lenient},
    {"window", "splitter", "", nullptr, nullptr, &TSettings::WindowSplitter, 0, 0,
     OnClose | Lenient},
    {"window", "folder", "", nullptr, nullptr, &TSettings::LastFolder, 0, 0,
     OnClose | Lenient | Escaped},
    {"window", "recent", "", nullptr, nullptr, &TSettings::RecentFolders, 0, 0,
     OnClose | Lenient | Escaped},
};

// The order LoadSettings reads the strict keys in, and the group each belongs to: a group's
// values are taken over when its last key has been read, so a damaged file leaves the values
// of the groups read before the fault (as the window's controls would be).
struct TReadStep {
    std::string_view Section, Key;
    // Steps with the same number are taken over into Settings together.
    int Group;
};
// For example, when "smooth" is not a number, groups 1 to 6 have already been taken over and
// nothing from group 7 on is.
constexpr TReadStep ReadOrder[] = {
    {"font", "fSize", 1},      {"font", "fname", 1},        {"font", "fcolor", 1},
    {"system", "showInfo", 2}, {"system", "bkcolor", 2},    {"system", "savePath", 3},
    {"system", "outType", 4},  {"system", "TypeFlag", 5},   {"system", "quality", 6},
    {"system", "smooth", 7},   {"effect", "tranparent", 8}, {"effect", "shadow", 8},
    {"effect", "srange", 8},   {"effect", "sleft", 8},      {"effect", "stop", 8},
    {"effect", "inner", 8},    {"effect", "iRange", 8},     {"effect", "ileft", 8},
    {"effect", "itop", 8},     {"effect", "scolor", 9},     {"effect", "icolor", 8},
};

// The keys written when the window closes, in the order they are written.
constexpr std::string_view CloseOrder[] = {
    "bkcolor",    "shadow",   "srange", "sleft",     "stop",        "scolor",
    "inner",      "iRange",   "ileft",  "itop",      "icolor",      "savePath",
    "tranparent", "place",    "anchor", "marginX",   "marginY",     "scale",
    "angle",      "tile",     "logo",   "invisible", "invisibleId", "invisibleKey",
    "fSize",      "fname",    "fcolor", "bold",      "italic",      "text",
    "opacity",    "geometry", "state",  "splitter",  "folder",      "recent"};

// from_chars rejects a leading '+', so it is skipped first. The whole text must parse, and values
// outside int32 fail. For example, "+5" gives 5, while "5 ", "+" and "" give nothing.
std::optional<int32_t> ParseInt(std::string_view Text) {
    if (!Text.empty() && Text.front() == '+') Text.remove_prefix(1);
    int32_t Value = 0;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (Text.empty() || Error != std::errc() || End != Text.data() + Text.size())
        return std::nullopt;
    return Value;
}

// Parses Text for the key into Values. Integers must be whole numbers in the int32 range
// (kept as they are unless the key is clamped to its control's range); a box is ticked by 1
// only; texts are taken as they are. False when an integer or box key holds no number.
bool ReadValue(const TSettingKey& k, const std::string& Text, TSettings& Values) {
    // Text keys never fail. Escaped ones are unescaped first.
    if (k.Text) {
        Values.*k.Text = k.Uses & TSettingKey::Escaped ? UnescapeSettingText(Text) : Text;
        return true;
    }
    const std::optional<int32_t> Value = ParseInt(Text);
    if (!Value) return false;
    if (k.Int)
        Values.*k.Int = k.Uses & TSettingKey::Clamped ? std::clamp(*Value, k.Low, k.High) : *Value;
    // Only exactly 1 ticks a box. "2" is still a valid number and leaves it unticked.
    if (k.Flag) Values.*k.Flag = *Value == 1;
    return true;
}

// Only the one field the key has is copied.
void CopyField(const TSettingKey& k, const TSettings& From, TSettings& To) {
    if (k.Int) To.*k.Int = From.*k.Int;
    if (k.Flag) To.*k.Flag = From.*k.Flag;
    if (k.Text) To.*k.Text = From.*k.Text;
}

// The command line's reading, and that of keys newer than the defaults file: a missing,
// empty or bad value, or one outside the control's range, keeps what Values holds.
void ReadLeniently(const TSettingsFile& File, const TSettingKey& k, TSettings& Values) {
    // Keys without a field, such as posX, have nothing to fill.
    if (!k.Int && !k.Flag && !k.Text) return;
    const std::string Text = File.ReadSetting(k.Section, k.Key);
    // An empty value, which also covers a missing key, keeps the field. The exception is a lenient
    // text key whose default is empty: there it clears the field. For example, an absent "scale"
    // sets LayoutScale to "", while an empty "place" keeps its value.
    if (Text.empty() && !(k.Text && (k.Uses & TSettingKey::Lenient) && k.Default.empty())) return;
    if (k.Text) {
        Values.*k.Text = k.Uses & TSettingKey::Escaped ? UnescapeSettingText(Text) : Text;
        return;
    }
    const std::optional<int32_t> Value = ParseInt(Text);
    // Out-of-range values are dropped, not clamped as in ReadValue.
    if (!Value || *Value < k.Low || *Value > k.High) return;
    if (k.Int) Values.*k.Int = *Value;
    if (k.Flag) Values.*k.Flag = *Value == 1;
}

// A key without a field writes its default text.
std::string FieldText(const TSettingKey& k, const TSettings& Values) {
    if (k.Int) return std::to_string(Values.*k.Int);
    if (k.Flag) return Values.*k.Flag ? "1" : "0";
    if (k.Text)
        return k.Uses & TSettingKey::Escaped ? EscapeSettingText(Values.*k.Text) : Values.*k.Text;
    return std::string(k.Default);
}

// WebP and AVIF shared the JPEG quality before they had keys of their own: a file without
// them keeps the quality they had.
void TakeSharedQuality(const TSettingsFile& File, TSettings& Values) {
    // An empty value counts as missing. The JPEG quality is clamped here because "quality" is read
    // without clamping.
    for (const auto& [Key, Field] : {std::pair{"webpQuality", &TSettings::WebpQuality},
                                     std::pair{"avifQuality", &TSettings::AvifQuality}})
        if (File.ReadSetting("system", Key).empty())
            Values.*Field = std::clamp(Values.JpegQuality, 10, 100);
}

bool Encodable(const std::string& Text) {
    // Text is encodable exactly when the GBK conversion succeeds.
    return Utf8ToGbk(Text).has_value();
}

} // namespace

TColor ResolveColor(int32_t Value) {
    // A non-negative value keeps its low 24 bits. A negative value chooses by its low byte, so
    // -251, whose low byte is 5, gives white.
    if (Value >= 0) return TColor(Value) & 0xFFFFFF;
    switch (Value & 0xFF) {
    case 5:
        return RGBToColor(255, 255, 255); // window
    case 15:
        return RGBToColor(240, 240, 240); // button face, as the preview's background
    default:
        return 0; // window text and the rest
    }
}

std::string EscapeSettingText(std::string_view Text) {
    std::string Out;
    const auto Escape = [&](uint32_t Code) {
        char Hex[16];
        std::snprintf(Hex, sizeof Hex, "\\u{%X}", unsigned(Code));
        Out += Hex;
    };
    size_t i = 0;
    while (i < Text.size()) {
        // One UTF-8 sequence at a time; a byte that starts none is passed on as it is and
        // refused by the file, as before.
        const unsigned char c = static_cast<unsigned char>(Text[i]);
        // The sequence length comes from the lead byte's high bits: 110xxxxx means 2 bytes,
        // 1110xxxx means 3 and 11110xxx means 4. Any other byte is taken alone.
        size_t Length = c < 0x80 ? 1 : c >> 5 == 6 ? 2 : c >> 4 == 14 ? 3 : c >> 3 == 30 ? 4 : 1;
        // A sequence cut off by the end of the text, or one with a byte that is not 10xxxxxx,
        // falls back to a single byte.
        if (i + Length > Text.size() ||
            std::any_of(Text.begin() + long(i) + 1, Text.begin() + long(i + Length),
                        [](char b) { return (static_cast<unsigned char>(b) & 0xC0) != 0x80; }))
            Length = 1;
        const std::string_view Char = Text.substr(i, Length);
        const bool AtEnd = i == 0 || i + Length == Text.size();
        // Backslashes are doubled so the unescaper can tell an escape from a literal backslash.
        if (c == '\\')
            Out += "\\\\";
        else if (c == '\n')
            Out += "\\n";
        else if (c == '\r')
            Out += "\\r";
        else if ((c == ' ' || c == '\t') && AtEnd)
            Escape(c);
        else if (Length > 1 && !Encodable(std::string(Char))) {
            uint32_t Code = c & (0x7F >> Length);
            for (size_t k = 1; k < Char.size(); ++k) Code = Code << 6 | (Char[k] & 0x3F);
            Escape(Code);
        } else
            Out += Char;
        // Only characters GBK cannot hold are escaped, so all other text is stored as it is.
        i += Length;
    }
    return Out;
}

std::string UnescapeSettingText(std::string_view Text) {
    std::string Out;
    for (size_t i = 0; i < Text.size(); ++i) {
        // A lone backslash at the end is copied literally.
        if (Text[i] != '\\' || i + 1 == Text.size()) {
            Out += Text[i];
            continue;
        }
        const char Next = Text[i + 1];
        // "\\", "\n" and "\r" undo the first three escapes of EscapeSettingText.
        if (Next == '\\' || Next == 'n' || Next == 'r') {
            Out += Next == 'n' ? '\n' : Next == 'r' ? '\r' : '\\';
            ++i;
            continue;
        }
        const size_t Close = Text.find('}', i);
        uint32_t Code = 0;
        if (Next == 'u' && i + 2 < Text.size() && Text[i + 2] == '{' &&
            Close != std::string::npos && Close > i + 3 && Close - i <= 10 &&
            std::from_chars(Text.data() + i + 3, Text.data() + Close, Code, 16).ptr ==
                Text.data() + Close &&
            Code <= 0x10FFFF && (Code < 0xD800 || Code > 0xDFFF)) {
            // The code point back in UTF-8.
            if (Code < 0x80) {
                // The code point is encoded back into UTF-8. For example, 0x20AC gives E2 82 AC,
                // the reverse of the escaping example.
                Out += char(Code);
            } else if (Code < 0x800) {
                Out += char(0xC0 | Code >> 6);
                Out += char(0x80 | (Code & 0x3F));
            } else if (Code < 0x10000) {
                Out += char(0xE0 | Code >> 12);
                Out += char(0x80 | (Code >> 6 & 0x3F));
                Out += char(0x80 | (Code & 0x3F));
            } else {
                Out += char(0xF0 | Code >> 18);
                Out += char(0x80 | (Code >> 12 & 0x3F));
                Out += char(0x80 | (Code >> 6 & 0x3F));
                Out += char(0x80 | (Code & 0x3F));
            }
            // i lands on '}', and the loop's ++i steps past it.
            i = Close;
            continue;
        }
        // An unknown escape such as "\t" keeps its backslash. The next character is then handled
        // on its own.
        Out += Text[i];
    }
    return Out;
}

int QualityFor(const TSettings& Settings, std::string_view Extension) {
    std::string Lower;
    // The extension is lowercased first, so ".WEBP" also picks the WebP quality. Any other
    // extension gets the JPEG quality.
    for (const char c : Extension) Lower += char(std::tolower(static_cast<unsigned char>(c)));
    if (Lower == ".webp") return Settings.WebpQuality;
    if (Lower == ".avif") return Settings.AvifQuality;
    return Settings.JpegQuality;
}

std::string DefaultOutputFolder() {
    // A folder of its own: outputs written into the folder the pictures are listed from would
    // be skipped where they would replace an input, and would mix with the inputs otherwise.
    for (const std::string& Base : {PicturesFolder(), HomeFolder()}) {
        // A trailing '/' is added to Base only when it is missing.
        const std::string Folder =
            (Base.ends_with('/') ? Base : Base + "/") + std::string(OutputFolderName);
        // The folder must pass WriteSetting's checks, GBK text without line breaks, so it can be
        // saved. Otherwise the home folder is tried, then "/".
        if (Encodable(Folder) && Folder.find_first_of("\r\n") == std::string::npos) return Folder;
    }
    return "/";
}

TSettings DefaultSettings() {
    TSettings Settings;
    // Only the output folder is computed here. Every other field keeps the value TSettings starts
    // with.
    Settings.OutputFolder = DefaultOutputFolder();
    return Settings;
}

std::span<const TSettingKey> SettingKeys() {
    return Keys;
}

// This is an exact, case-sensitive match, unlike lookups in the file.
const TSettingKey* FindSettingKey(std::string_view Section, std::string_view Key) {
    for (const TSettingKey& k : Keys)
        if (k.Section == Section && k.Key == Key) return &k;
    return nullptr;
}

std::string DefaultSettingsText(const std::string& OutputFolder) {
    std::string Text;
    std::string_view Section;
    for (const TSettingKey& k : Keys) {
        // Only InDefaults keys are written. A header appears at each change of section, a blank
        // line sits between sections, and BlankBefore keys such as shadow and inner get one more
        // blank line.
        if (!(k.Uses & TSettingKey::InDefaults)) continue;
        if (k.Section != Section) {
            if (!Section.empty()) Text += "\r\n";
            Text += "[" + std::string(k.Section) + "]\r\n";
            Section = k.Section;
        } else if (k.BlankBefore) {
            Text += "\r\n";
        }
        // savePath gets the given output folder in place of its empty default.
        Text += std::string(k.Key) + "=" +
                (k.Text == &TSettings::OutputFolder ? OutputFolder : std::string(k.Default)) +
                "\r\n";
    }
    return Text;
}

bool WriteDefaultSettings(const TSettingsFile& File, std::string* Reason) {
    // The whole text is converted at once, so one character GBK cannot hold fails the entire
    // write.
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
        // The defaults overwrite the damaged file. A failure to write them is appended to the
        // reason, and Settings keeps the groups already taken over.
        Result.Outcome = soDamaged;
        Result.Message = Message;
        Result.Reason = std::move(Reason);
        std::string WriteError;
        if (!WriteDefaultSettings(File, &WriteError)) Result.Reason += "; " + WriteError;
        return Result;
    };

    // On a first start the defaults are written and then read back through the normal path, so the
    // default runtimes=1 shows the about box.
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
        // The bytes only prove the file readable. Every key is read again from the file by
        // ReadSetting.
        if (!File.ReadBytes(Bytes, &Why)) return Damaged(SettingsUnreadableMessage, Why);
    }

    // The strict keys in their order, each group taken over once its last key is read.
    TSettings Read = Settings;
    for (size_t i = 0; i < std::size(ReadOrder); ++i) {
        const TReadStep& Step = ReadOrder[i];
        // Each ReadOrder entry must exist in Keys, or this dereference has nothing to point to.
        const TSettingKey& k = *FindSettingKey(Step.Section, Step.Key);
        const std::string Text = File.ReadSetting(k.Section, k.Key);
        // Reading is strict: a missing key reads as empty, which fails for integer and box keys
        // and marks the file damaged.
        if (!ReadValue(k, Text, Read)) {
            return Damaged(SettingsDamagedMessage, std::string(k.Section) + "/" +
                                                       std::string(k.Key) + " is not a number: '" +
                                                       Text + "'");
        }
        // A group ends when no later step has the same number.
        const bool GroupEnds =
            std::none_of(ReadOrder + i + 1, std::end(ReadOrder),
                         [&](const TReadStep& Later) { return Later.Group == Step.Group; });
        if (GroupEnds)
            for (const TReadStep& Member : ReadOrder)
                if (Member.Group == Step.Group)
                    CopyField(*FindSettingKey(Member.Section, Member.Key), Read, Settings);
        // "runtimes" comes after the window's first two keys: its 1 shows the about box once.
        if (Step.Key == "bkcolor") {
            int32_t Runtimes = 0;
            const std::string RuntimesText = File.ReadSetting("system", "runtimes");
            // runtimes is read strictly, right after the bkcolor step.
            if (!ParseInt(RuntimesText).has_value())
                return Damaged(SettingsDamagedMessage,
                               "system/runtimes is not a number: '" + RuntimesText + "'");
            Runtimes = *ParseInt(RuntimesText);
            Settings.Runtimes = Runtimes;
            // runtimes 1 is replaced by -1 in the file so the about box shows once. If that write
            // fails, Settings keeps 1 and the reason is passed on, but the outcome does not
            // change.
            if (Runtimes == 1) {
                Result.ShowAbout = true;
                if (File.WriteSetting("system", "runtimes", "-1", &Why))
                    Settings.Runtimes = -1;
                else
                    Result.Reason = Why;
            }
        }
    }
    // Lenient keys are read after the strict ones, so bold, italic and the newer keys never mark a
    // file damaged.
    for (const TSettingKey& k : Keys)
        if (k.Uses & TSettingKey::Lenient) ReadLeniently(File, k, Settings);
    TakeSharedQuality(File, Settings);
    return Result;
}

void ReadSettingsLeniently(const TSettingsFile& File, TSettings& Settings) {
    // Every key is read leniently here, so a bad value anywhere keeps what Settings holds.
    for (const TSettingKey& k : Keys) ReadLeniently(File, k, Settings);
    TakeSharedQuality(File, Settings);
}

bool SaveSettingsOnClose(const TSettingsFile& File, const TSettings& Settings,
                         std::string* Reason) {
    bool Ok = true;
    std::string Why;
    // Each key is written by its own WriteSetting, so the file is rewritten once per key in this
    // order.
    for (const std::string_view Key : CloseOrder) {
        const TSettingKey* k = nullptr;
        for (const TSettingKey& Candidate : Keys)
            if (Candidate.Key == Key && (Candidate.Uses & TSettingKey::OnClose)) k = &Candidate;
        const bool Written = File.WriteSetting(k->Section, k->Key, FieldText(*k, Settings), &Why);
        // Only the first failure's reason is kept. Later keys are still written.
        if (!Written && Ok && Reason) *Reason = Why;
        Ok = Ok && Written;
    }
    return Ok;
}

} // namespace korvo
