// Parsing and checking the options of the batch subcommand.
#include "app/batch_options.h"

#include "app/cli.h"
#include "app/settings/settings.h"
#include "app/tool/template_file.h"
#include "io/codec_table.h"

#include <algorithm>
#include <cctype>
#include <span>
#include <string_view>

namespace korvo::cli {

// The usage text printed for `batch`. ParseBatch also accepts --opaque, --no-outer-glow and
// --no-inner-glow, which are not listed here; ExpandTemplate emits them to turn off what
// config.ini turns on.
const char* const BatchUsage =
    "       korvo-watermark batch (--text TEXT... | --logo FILE | --layers FILE |\n"
    "            --invisible ID) [--invisible ID] [--invisible-key TEXT] [--font NAME]\n"
    "           [--size PT] [--bold] [--italic] [--color C] [--transparent]\n"
    "           [--background C] [--outer-glow R,DX,DY,C] [--inner-glow R,DX,DY,C]\n"
    "           [--anchor top-left|top|top-right|left|center|right|bottom-left|\n"
    "            bottom|bottom-right] [--place relative|fixed] [--margin N|N%]\n"
    "           [--scale P%] [--angle DEG] [--tile GAP|GAP%] [--opacity 0-255]\n"
    "           [--preview FILE] [--save-layers FILE] [--out DIR] [--format .JPG|.GIF|\n"
    "            .BMP|.PNG|.TIF|.WEBP|.AVIF] [--quality N] [--smoothing N] [--home DIR]\n"
    "           [--jobs N] [--from LIST|-] [--null] [--recursive] [--shard K/N]\n"
    "           [--skip-existing] [--report FILE] [--keep-jpeg-blocks] [--resize N|WxH]\n"
    "           [--metadata keep|no-gps|none] [--template NAME] [--save-template NAME]\n"
    "           [--frame N] FILE|FOLDER...\n"
    "           --keep-jpeg-blocks: a JPEG written as JPEG keeps its tables and every\n"
    "            block the mark does not touch (--quality and --smoothing do not apply)\n"
    "           --invisible ID: every output carries ID (1 to 4294967295) hidden in its\n"
    "            pixels, under the visible mark too; detect reads it back. --invisible-key\n"
    "            TEXT: the secret it is made with (the same for detect)\n"
    "           animated GIF and WebP: written as .GIF or .WEBP every frame is stamped and\n"
    "            the animation kept; other formats take the first frame, or frame N\n"
    "            (counted from 0) with --frame N, which also makes GIF and WebP a still\n"
    "           colours: #RRGGBB or a decimal colour value (red in the low byte)\n"
    "           text tokens: {文件名} {序号} {序号:4} {日期} {拍摄日期} {相机}, or {name} {n}\n"
    "            {n:4} {date} {taken} {camera}\n";

namespace {

// Lower-cases ASCII letters one byte at a time, casting through uint8_t so that bytes above 127
// never reach std::tolower as negative values. --format uses it to match an extension regardless
// of case.
std::string Lower(std::string Text) {
    for (char& c : Text) c = char(std::tolower(uint8_t(c)));
    return Text;
}

// R,DX,DY,C with the ranges of the glow spins.
bool ParseGlow(const std::string& Text, TGlow& Glow);

// The value of option Arg into Out: Inline (from "--name=value", taken as it is) or the next
// argument, moving i. Refused, with Problem, when it is missing, when the next argument is
// another option (the value was left out), or, except for a text line, when it is empty (a
// text line may be blank, to leave a gap between lines).
bool TakeValue(const std::vector<std::string>& Args, size_t& i, const std::string& Arg,
               const std::optional<std::string>& Inline, std::string& Out, std::string& Problem) {
    // An inline value is taken even if it is empty or starts with "--". So "--size=" yields an
    // empty Out, which is caught by the emptiness check below.
    if (Inline) {
        Out = *Inline;
    } else if (i + 1 >= Args.size() || IsOptionName(Args[i + 1])) {
        Problem = Arg + " needs a value";
        if (i + 1 < Args.size()) Problem += ", not the option '" + Args[i + 1] + "'";
        return false;
    } else {
        // The pre-increment moves i onto the value, so the caller's loop continues after it
        // instead of reading the value as an input.
        Out = Args[++i];
    }
    // This check covers both the inline and the separate form, so `--font ""` and "--font=" are
    // refused alike. Only --text may be blank.
    if (Out.empty() && Arg != "--text") {
        Problem = Arg + " needs a value, not an empty one";
        return false;
    }
    return true;
}

} // namespace

// Accepts either exactly seven characters starting with '#', or a decimal number in the 32-bit
// signed range, negatives included, which ResolveColor turns into a colour.
bool ParseColor(const std::string& Text, TColor& Color) {
    if (Text.size() == 7 && Text[0] == '#') {
        unsigned Value = 0;
        for (size_t i = 1; i < 7; ++i) {
            const char c = char(std::tolower(uint8_t(Text[i])));
            if (!std::isxdigit(uint8_t(c))) return false;
            // Six hex digits are accumulated, lower-cased first so that 'A' to 'F' also count. For
            // example, "#FF8000" gives 0xFF8000, which is split below into red 255, green 128 and
            // blue 0.
            Value = Value * 16 + unsigned(std::isdigit(uint8_t(c)) ? c - '0' : c - 'a' + 10);
        }
        Color = RGBToColor(uint8_t(Value >> 16), uint8_t(Value >> 8), uint8_t(Value));
        return true;
    }
    int Value = 0;
    if (!ParseInt(Text, INT32_MIN, INT32_MAX, Value)) return false;
    Color = ResolveColor(Value);
    return true;
}

namespace {

// Splits on every comma. "3,-1,2,#000000" gives four parts. A trailing comma adds an empty fifth
// part, so the size check refuses it.
bool ParseGlow(const std::string& Text, TGlow& Glow) {
    std::vector<std::string> Parts;
    size_t Start = 0;
    for (size_t Comma; (Comma = Text.find(',', Start)) != std::string::npos; Start = Comma + 1)
        Parts.push_back(Text.substr(Start, Comma - Start));
    Parts.push_back(Text.substr(Start));
    // The parts fill Range, Left, Top and Color in order. A failure may leave Glow partly written,
    // but the caller parses into a local TGlow, so the command is not touched.
    return Parts.size() == 4 && ParseInt(Parts[0], 1, 5, Glow.Range) &&
           ParseInt(Parts[1], -5, 5, Glow.Left) && ParseInt(Parts[2], -5, 5, Glow.Top) &&
           ParseColor(Parts[3], Glow.Color);
}

} // namespace

namespace {

// The keys a template holds, each the name of an option; flags take "1" (or "0": off).
constexpr std::string_view MarkKeys[] = {"text",       "logo",       "font",      "size",
                                         "bold",       "italic",     "color",     "transparent",
                                         "background", "outer-glow", "inner-glow"};
// Template keys that do not draw the mark. Unlike MarkKeys, they are still applied when the
// command line gives --layers.
constexpr std::string_view OtherKeys[] = {
    "anchor",   "place",   "margin",           "scale",     "angle",
    "tile",     "opacity", "format",           "quality",   "smoothing",
    "metadata", "resize",  "keep-jpeg-blocks", "invisible", "invisible-key"};

// A linear search over the short key tables.
bool Contains(std::span<const std::string_view> Keys, std::string_view Key) {
    return std::find(Keys.begin(), Keys.end(), Key) != Keys.end();
}

} // namespace

bool ExpandTemplate(const std::vector<std::string>& Args, const std::string& TemplateFolder,
                    std::vector<std::string>& Out, std::string& Problem) {
    std::string Name;
    bool Text = false, Logo = false, Layers = false;
    // The scan stops at "--", so a file named "--text" after it counts as no option. Only the
    // separate spellings "--text" and "--template NAME" are matched here. A later --template
    // overwrites an earlier Name.
    for (size_t i = 0; i < Args.size() && Args[i] != "--"; ++i) {
        Text |= Args[i] == "--text", Logo |= Args[i] == "--logo", Layers |= Args[i] == "--layers";
        if (Args[i] == "--template" && i + 1 < Args.size()) Name = Args[i + 1];
    }
    // The template's options come first, and all of Args is appended at the end. ParseBatch
    // assigns single-valued options in order, so the command line's value is the one kept.
    Out.clear();
    if (!Name.empty()) {
        TTemplateEntries Entries;
        // ReadTemplate sets Problem on failure.
        if (!ReadTemplate(TemplateFolder, Name, Entries, Problem)) return false;
        for (const auto& [Key, Value] : Entries) {
            const bool Mark = Contains(MarkKeys, Key);
            if (!Mark && !Contains(OtherKeys, Key)) {
                Problem = "template '" + Name + "': unknown key '" + Key + "'";
                return false;
            }
            // --text and --logo are skipped explicitly because text lines accumulate in ParseBatch
            // instead of being replaced. A template's lines would otherwise be added to the
            // command line's.
            if ((Mark && Layers) || (Key == "text" && Text) || (Key == "logo" && Logo)) continue;
            // For flag keys, "1" emits the flag. "0" emits nothing, except for transparent, which
            // becomes --opaque. Any other value is ignored.
            if (Key == "bold" || Key == "italic" || Key == "transparent" ||
                Key == "keep-jpeg-blocks") {
                if (Value == "1") Out.push_back("--" + Key);
                if (Value == "0" && Key == "transparent") Out.push_back("--opaque");
            } else if ((Key == "outer-glow" || Key == "inner-glow") && Value == "none") {
                Out.push_back("--no-" + Key);
            } else if (Key == "logo" && Value.find('/') == std::string::npos) {
                // A picture mark copied into the template lies beside it.
                Out.insert(Out.end(), {"--logo", TemplateFolder + "/" + Value});
            } else {
                // Every other key becomes "--key value" and is checked later by ParseBatch exactly
                // like a typed option, so a bad template value is reported under the option's
                // name.
                Out.insert(Out.end(), {"--" + Key, Value});
            }
        }
    }
    // Args still holds --template NAME, which ParseBatch then validates and records in Template.
    Out.insert(Out.end(), Args.begin(), Args.end());
    return true;
}

namespace {

// The options without a value: the field each sets; null when Arg is none of them.
bool* FlagOf(const std::string& Arg, TBatchCommand& c) {
    // The returned pointer points into c and is valid as long as c is. Each listed option can only
    // be switched on.
    const std::pair<std::string_view, bool*> Flags[] = {
        {"--bold", &c.Bold},
        {"--italic", &c.Italic},
        {"--transparent", &c.Transparent},
        {"--opaque", &c.Opaque},
        {"--no-outer-glow", &c.NoOuter},
        {"--no-inner-glow", &c.NoInner},
        {"--null", &c.NullSeparated},
        {"--recursive", &c.Recursive},
        {"--skip-existing", &c.SkipExisting},
        {"--keep-jpeg-blocks", &c.KeepJpegBlocks},
    };
    for (const auto& [Name, Field] : Flags)
        if (Arg == Name) return Field;
    return nullptr;
}

// The options that draw the mark and place it. Nothing when Arg is none of them, else
// whether its value was good (Bad names the problem).
template <typename TBad>
std::optional<bool> TakeMarkValue(const std::string& Arg, const std::string& v, TBatchCommand& c,
                                  const TBad& Bad) {
    // Each --text appends one line. Every other option here overwrites its field, so the last
    // occurrence wins.
    if (Arg == "--text") {
        c.Lines.push_back(v);
    } else if (Arg == "--font") {
        c.Font = v;
    } else if (Arg == "--size") {
        int n = 0;
        // Bad returns false, which becomes an engaged optional holding false. That means "mine,
        // but refused", as opposed to nullopt, which means "not mine".
        if (!ParseInt(v, 1, 1000, n)) return Bad("a size in points from 1 to 1000");
        c.Size = n;
    } else if (Arg == "--color" || Arg == "--background") {
        TColor Color = 0;
        if (!ParseColor(v, Color)) return Bad("a colour: #RRGGBB or a decimal colour value");
        (Arg == "--color" ? c.Color : c.Background) = Color;
    } else if (Arg == "--outer-glow" || Arg == "--inner-glow") {
        TGlow Glow;
        if (!ParseGlow(v, Glow)) return Bad("R,DX,DY,C: radius 1..5, offsets -5..5, a colour");
        (Arg == "--outer-glow" ? c.Outer : c.Inner) = Glow;
    } else if (Arg == "--anchor") {
        c.Anchor = AnchorFromName(v);
        if (!c.Anchor)
            return Bad("top-left, top, top-right, left, center, right, bottom-left, bottom "
                       "or bottom-right");
    } else if (Arg == "--place") {
        if (v != "relative" && v != "fixed") return Bad("relative or fixed");
        c.Place = v == "fixed" ? pmFixed : pmRelative;
    } else if (Arg == "--margin" || Arg == "--tile") {
        // ParseLength keeps the number and whether it carried '%'. Margin and Tile store both.
        const auto Length = ParseLength(v);
        if (!Length) return Bad("pixels (N) or a percentage of the shorter edge (N%)");
        (Arg == "--margin" ? c.Margin : c.Tile) = *Length;
    } else if (Arg == "--scale") {
        const auto Scale = ParseLength(v);
        // Percent is ignored here, so "25" and "25%" both set Scale to 25.
        if (!Scale || Scale->Value <= 0 || Scale->Value > MaxScalePercent)
            return Bad("a percentage of the shorter edge above 0 and up to 1000 (25%)");
        c.Scale = Scale->Value;
    } else if (Arg == "--angle") {
        // A percent sign is refused for an angle. For example, "-30" gives -30, and "-91" or "30%"
        // are refused.
        const auto Angle = ParseLength(v, true);
        if (!Angle || Angle->Percent || Angle->Value < -90 || Angle->Value > 90)
            return Bad("degrees from -90 to 90");
        c.Angle = Angle->Value;
    } else if (Arg == "--logo") {
        c.Logo = v;
    } else {
        // This hands Arg back to ParseBatch, which matches its remaining options.
        return std::nullopt;
    }
    return true;
}

// What the options must hold together.
bool CheckCommand(const TBatchCommand& c, std::string& Problem) {
    // A layers file brings its own drawing, so any text, logo or style option beside it is
    // refused. Layout options such as --anchor are allowed.
    if (!c.Layers.empty() &&
        (!c.Lines.empty() || !c.Logo.empty() || c.Font || c.Size || c.Bold || c.Italic || c.Color ||
         c.Transparent || c.Background || c.Outer || c.Inner)) {
        Problem = "--layers takes the watermark from the file: no text or style options with it";
        return false;
    }
    // Text of blanks only draws nothing: it counts as no text.
    const bool HasText = std::any_of(c.Lines.begin(), c.Lines.end(), [](const std::string& Line) {
        // A line counts as text only if it holds something besides spaces, tabs and line breaks.
        // For example, --text " " alone fails the next check unless a logo, layers file or
        // invisible ID is given.
        return Line.find_first_not_of(" \t\r\n") != std::string::npos;
    });
    if (c.Layers.empty() && !HasText && c.Logo.empty() && !c.Invisible) {
        Problem = "batch needs --text TEXT, --logo FILE, --layers FILE or --invisible ID";
        return false;
    }
    // An invisible key is only meaningful together with an ID.
    if (c.InvisibleKey && !c.Invisible) {
        Problem = "--invisible-key needs --invisible ID";
        return false;
    }
    // Inputs given on the command line or list files given with --from both count.
    if (c.Inputs.empty() && c.FromFiles.empty()) {
        Problem = "batch needs pictures or folders to work on";
        return false;
    }
    return true;
}

} // namespace

// Fields are only appended to or overwritten, never reset, so c should start default-constructed.
// On an early false return, c may be partly filled.
bool ParseBatch(const std::vector<std::string>& Args, TBatchCommand& c, std::string& Problem) {
    for (size_t i = 0; i < Args.size(); ++i) {
        std::string Arg = Args[i];
        std::optional<std::string> Inline; // the value of "--name=value"
        bool InlineTaken = false;
        // The split happens at the first '=' and only for arguments starting with "--".
        // "--text=a=b" gives the value "a=b", and a file name containing '=' without a leading
        // "--" stays an input.
        if (const size_t Equals = Arg.find('='); Arg.starts_with("--") && Equals != Arg.npos) {
            Inline = Arg.substr(Equals + 1);
            Arg.resize(Equals);
        }
        // This records whether an inline value was consumed. Flags never call Value, so "--bold=1"
        // is refused at the end of the loop as "takes no value".
        const auto Value = [&](std::string& Out) {
            InlineTaken = Inline.has_value();
            return TakeValue(Args, i, Arg, Inline, Out, Problem);
        };
        const auto Bad = [&](const std::string& What) {
            Problem = Arg + " needs " + What;
            return false;
        };
        std::string v;
        if (Arg == "--") { // everything after it is a picture or folder
            c.Inputs.insert(c.Inputs.end(), Args.begin() + long(i) + 1, Args.end());
            break;
        }
        // Anything not starting with "--", including "-" and single-dash words, is taken as a
        // picture or folder.
        if (!Arg.starts_with("--"))
            c.Inputs.push_back(Arg);
        else if (bool* Flag = FlagOf(Arg, c))
            *Flag = true;
        else if (!Value(v)) {
            // Every option that is not a flag reads its value here, before its name is matched. An
            // unrecognised option therefore also consumes a value, or fails for lack of one.
            return false;
        } else if (const std::optional<bool> Taken = TakeMarkValue(Arg, v, c, Bad)) {
            if (!*Taken) return false;
        } else if (Arg == "--opacity") {
            int n = 0;
            if (!ParseInt(v, 0, 255, n)) return Bad("a whole number from 0 to 255");
            c.Opacity = n;
        } else if (Arg == "--quality") {
            int n = 0;
            if (!ParseInt(v, 10, 100, n)) return Bad("a whole number from 10 to 100");
            c.Quality = n;
        } else if (Arg == "--smoothing") {
            int n = 0;
            if (!ParseInt(v, 0, 100, n)) return Bad("a whole number from 0 to 100");
            c.Smoothing = n;
        } else if (Arg == "--format") {
            // A leading dot is added if missing, so "jpg" becomes ".jpg". The match is
            // case-insensitive, but Format keeps the spelling the user typed.
            std::string Ext = v.empty() || v[0] == '.' ? v : "." + v;
            const std::vector<std::string> Choices = OutputChoices();
            if (std::none_of(Choices.begin(), Choices.end(),
                             [&](const std::string& c) { return Lower(c) == Lower(Ext); })) {
                std::string List;
                // This builds the choices for the message, for example "A, B or C". The inner i
                // shadows the loop's own i only inside this block.
                for (size_t i = 0; i < Choices.size(); ++i)
                    List += (i == 0 ? "" : i + 1 == Choices.size() ? " or " : ", ") + Choices[i];
                return Bad(List);
            }
            c.Format = Ext;
        } else if (Arg == "--preview") {
            c.Preview = v;
        } else if (Arg == "--layers") {
            c.Layers = v;
        } else if (Arg == "--save-layers") {
            c.SaveLayers = v;
        } else if (Arg == "--out") {
            c.Out = v;
        } else if (Arg == "--home") {
            c.Home = v;
        } else if (Arg == "--jobs") {
            int n = 0;
            if (!ParseInt(v, 1, 256, n)) return Bad("a number of workers from 1 to 256");
            c.Jobs = n;
        } else if (Arg == "--from") {
            c.FromFiles.push_back(v);
        } else if (Arg == "--shard") {
            // N is parsed first so that it bounds K. "2/5" gives K 2 and N 5, while "6/5" is
            // refused because K exceeds N.
            const size_t Slash = v.find('/');
            int K = 0, N = 0;
            if (Slash == std::string::npos || !ParseInt(v.substr(Slash + 1), 1, 1 << 20, N) ||
                !ParseInt(v.substr(0, Slash), 1, N, K))
                return Bad("K/N: shard K (counted from 1) of N shards");
            c.ShardIndex = K, c.ShardCount = N;
        } else if (Arg == "--report") {
            c.Report = v;
        } else if (Arg == "--template" || Arg == "--save-template") {
            if (!ValidTemplateName(v))
                return Bad("a template name: no '/', no control characters, not starting "
                           "with '.'");
            (Arg == "--template" ? c.Template : c.SaveTemplate) = v;
        } else if (Arg == "--resize") {
            c.Resize = ParseResize(v);
            // A resize that parses but has nothing set is refused like one that does not parse.
            if (!c.Resize || !c.Resize->IsSet())
                return Bad("N (the longer edge) or WxH (fit inside), 1 to 65535 pixels");
        } else if (Arg == "--metadata") {
            c.Metadata = MetadataFromName(v);
            if (!c.Metadata) return Bad("keep, no-gps or none");
        } else if (Arg == "--invisible") {
            c.Invisible = ParseInvisibleId(v);
            if (!c.Invisible) return Bad("an ID: a whole number from 1 to 4294967295");
        } else if (Arg == "--invisible-key") {
            c.InvisibleKey = v;
        } else if (Arg == "--frame") {
            int n = 0;
            // Frames are counted from 0, up to 1 << 20 (1048576).
            if (!ParseInt(v, 0, 1 << 20, n)) return Bad("a frame number from 0");
            c.Frame = n;
        } else {
            Problem = "unknown option '" + Arg + "'";
            return false;
        }
        // This runs only after the option has been handled, so a flag given with "=value" is
        // rejected even though its field was already set.
        if (Inline && !InlineTaken) {
            Problem = Arg + " takes no value";
            return false;
        }
    }
    // The checks that depend on several options run once every argument has been read, so option
    // order does not matter to them.
    return CheckCommand(c, Problem);
}

} // namespace korvo::cli
