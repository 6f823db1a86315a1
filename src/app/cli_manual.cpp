// The manual page of korvo-watermark: the usage text of the command line set in troff (man
// macros), with a few paragraphs around it.
#include "app/cli.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace korvo::cli {

namespace {

// Text as troff prints it literally: backslashes doubled, hyphens as minus signs (so options
// can be copied), a line that would open with a control character shielded, and characters
// beyond ASCII (the Chinese text tokens) as \[uXXXX], since troff reads its input as Latin-1.
std::string Troff(std::string_view Text) {
    std::string Out;
    bool LineStart = true;
    for (size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (LineStart && (c == '.' || c == '\'')) Out += "\\&";
        if (uint8_t(c) >= 0x80) {
            const uint8_t Lead = uint8_t(c);
            const int More = Lead >= 0xF0 ? 3 : Lead >= 0xE0 ? 2 : Lead >= 0xC0 ? 1 : -1;
            uint32_t Code = More == 3 ? Lead & 7u : More == 2 ? Lead & 15u : Lead & 31u;
            bool Valid = More > 0 && i + size_t(More) < Text.size() + 1;
            for (int k = 1; Valid && k <= More; ++k) {
                if (i + size_t(k) >= Text.size() || (uint8_t(Text[i + size_t(k)]) & 0xC0) != 0x80)
                    Valid = false;
                else
                    Code = Code << 6 | (uint8_t(Text[i + size_t(k)]) & 0x3Fu);
            }
            if (!Valid) {
                Out += '?';
            } else {
                char Name[16];
                std::snprintf(Name, sizeof Name, "\\[u%04X]", unsigned(Code));
                Out += Name;
                i += size_t(More);
            }
            LineStart = false;
            continue;
        }
        if (c == '\\')
            Out += "\\e";
        else if (c == '-')
            Out += "\\-";
        else
            Out += c;
        LineStart = c == '\n';
    }
    return Out;
}

// The usage lines without the "usage:" of the first, each set as it is.
std::string Synopsis() {
    std::string Lines = UsageText();
    std::string Out;
    size_t Start = 0;
    while (Start < Lines.size()) {
        size_t End = Lines.find('\n', Start);
        if (End == std::string::npos) End = Lines.size();
        std::string_view Line = std::string_view(Lines).substr(Start, End - Start);
        Line.remove_prefix(std::min(Line.find_first_not_of(' '), Line.size()));
        if (Line.starts_with("usage: ")) Line.remove_prefix(7);
        // A continuation line of a subcommand keeps a small indent under its command.
        const bool Continues = !Line.starts_with("korvo-watermark");
        Out += Troff(std::string(Continues ? "    " : "") + std::string(Line) + "\n");
        Start = End + 1;
    }
    return Out;
}

} // namespace

std::string ManualPage() {
    std::string Page;
    Page += ".TH KORVO\\-WATERMARK 1 \"\" \"" + Troff(VersionText()) + "\" \"User Commands\"\n";
    Page += ".SH NAME\n" +
            Troff("korvo-watermark - stamp a text or picture watermark onto many pictures\n");
    Page += ".SH SYNOPSIS\n.nf\n" + Synopsis() + ".fi\n";
    Page += ".SH DESCRIPTION\n" +
            Troff("Without a command (and with a display) the main window opens; --home DIR "
                  "names the settings folder whose config.ini holds the defaults.\n");
    Page += ".TP\n.B batch\n" +
            Troff("Stamps the watermark (--text lines, a --logo picture, or a saved --layers "
                  "file) onto every picture and folder given and writes the results to --out; with "
                  "--invisible ID it also hides ID in every output's pixels (or only that). "
                  "Options not given take their values from config.ini, except the invisible "
                  "mark, which the command line or a template must ask for. An option's value may "
                  "also follow the option after \"=\" (--text=--draft--).\n");
    Page += ".TP\n.B detect\n" +
            Troff("Looks in every FILE for the invisible mark that batch --invisible hides and "
                  "prints one JSON line a file: whether a mark was found, its ID (null when "
                  "none) and how clearly it was read (0 to 1). The mark is read back after JPEG "
                  "or WebP re-encoding, resizing, cropping, brightness and contrast changes and "
                  "a turn of a few degrees or a quarter turn; --invisible-key must name the key "
                  "the mark was made with.\n");
    Page += ".TP\n.B convert\n" +
            Troff("Reads IN and writes it as OUT, the format chosen by the output's extension.\n");
    Page += ".TP\n.B info\n" +
            Troff("Prints what the reader found in FILE as one JSON object; --pixels writes the "
                  "picture as raw RGBA rows.\n");
    Page += ".SH EXIT STATUS\n" +
            Troff("0 when everything was done, 1 when a picture could not be read or written or "
                  "an input does not exist, 2 on bad usage.\n");
    Page += ".SH FILES\n" +
            Troff("config.ini in the settings folder: --home DIR, else $KORVO_WM_HOME, else "
                  "~/.config/korvo-watermark.\n");
    Page += ".SH SEE ALSO\n" +
            Troff("The full manual, in Chinese, opens from the help menu of the window.\n");
    return Page;
}

} // namespace korvo::cli
