// Template files: names, reading and writing.
#include "app/tool/template_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace korvo {

namespace {

// Each line break and carriage return becomes a backslash and a letter, so every entry stays on
// one line of the file. Backslashes are doubled so that Unescape can tell them apart: a value
// holding the characters backslash and "n" comes back as those two characters, not as a line
// break.
std::string Escape(std::string_view Value) {
    std::string Out;
    for (const char c : Value) {
        if (c == '\\')
            Out += "\\\\";
        else if (c == '\n')
            Out += "\\n";
        else if (c == '\r')
            Out += "\\r";
        else
            Out += c;
    }
    return Out;
}

// A backslash takes the character after it. "n" and "r" stand for a line break and a carriage
// return, and any other character, a second backslash included, stands for itself. A backslash at
// the very end has nothing to take, so it is kept as it is.
std::string Unescape(std::string_view Value) {
    std::string Out;
    for (size_t i = 0; i < Value.size(); ++i) {
        if (Value[i] != '\\' || i + 1 == Value.size()) {
            Out += Value[i];
            continue;
        }
        const char n = Value[++i];
        Out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    }
    return Out;
}

constexpr std::string_view Extension = ".ini";

} // namespace

// The bytes are read low byte first, so red comes out first: 0x0080FF gives "#FF8000".
std::string TemplateColorText(uint32_t Color) {
    static const char Hex[] = "0123456789ABCDEF";
    std::string Text = "#";
    for (const int Shift : {0, 8, 16}) {
        const unsigned Byte = (Color >> Shift) & 0xFF;
        Text += Hex[Byte >> 4];
        Text += Hex[Byte & 15];
    }
    return Text;
}

bool ParseTemplateColor(std::string_view Text, uint32_t& Color) {
    // Only the full "#RRGGBB" form is accepted; "#F80" and "FF8000" fail.
    if (Text.size() != 7 || Text[0] != '#') return false;
    uint32_t Value = 0;
    for (size_t i = 1; i < 7; ++i) {
        const char c = Text[i];
        const int Digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (Digit < 0) return false;
        Value = Value * 16 + uint32_t(Digit);
    }
    // The six digits read as 0xRRGGBB; red and blue then swap back into the low-red order:
    // "#FF8000" -> 0xFF8000 -> 0x0080FF.
    Color = (Value >> 16) | (Value & 0xFF00) | ((Value & 0xFF) << 16);
    return true;
}

// An empty ProgramFolder gives the bare "templates", relative to the working directory.
std::string TemplateFolder(const std::string& ProgramFolder) {
    std::string Folder = ProgramFolder;
    if (!Folder.empty() && Folder.back() != '/') Folder += '/';
    return Folder + "templates";
}

bool ValidTemplateName(std::string_view Name) {
    // Rejecting a leading "." also rules out "." and "..". Rejecting "/" and "\" keeps
    // TemplateFile from leaving Folder.
    if (Name.empty() || Name.size() > 100 || Name.front() == '.') return false;
    return std::none_of(Name.begin(), Name.end(), [](char c) {
        return c == '/' || c == '\\' || (unsigned char)c < 0x20 || c == 0x7f;
    });
}

// No check is made on the name here; the callers below validate it first.
std::string TemplateFile(const std::string& Folder, std::string_view Name) {
    return Folder + "/" + std::string(Name) + std::string(Extension);
}

bool WriteTemplate(const std::string& Folder, std::string_view Name,
                   const TTemplateEntries& Entries, std::string& Problem) {
    if (!ValidTemplateName(Name)) {
        Problem = "'" + std::string(Name) +
                  "' cannot name a template (no '/', no control "
                  "characters, not starting with '.')";
        return false;
    }
    std::error_code Error;
    // A failure here is not reported itself; it shows up as the open of the partial file failing.
    std::filesystem::create_directories(Folder, Error);
    std::ostringstream Text;
    Text << "# Korvo Watermark template\n";
    for (const auto& [Key, Value] : Entries) Text << Key << '=' << Escape(Value) << '\n';
    const std::string File = TemplateFile(Folder, Name);
    // The process id in the name keeps two processes from writing into one partial file. Until the
    // rename, the old template stays whole.
    const std::string Partial = File + ".partial-" + std::to_string(::getpid());
    {
        std::ofstream Out(Partial, std::ios::binary | std::ios::trunc);
        const std::string Bytes = Text.str();
        Out.write(Bytes.data(), std::streamsize(Bytes.size()));
        Out.close();
        // The check comes after close, so an error while flushing the last bytes is caught too.
        if (!Out) {
            std::filesystem::remove(Partial, Error);
            Problem = "cannot write '" + File + "'";
            return false;
        }
    }
    std::filesystem::rename(Partial, File, Error);
    if (Error) {
        std::filesystem::remove(Partial, Error);
        Problem = "cannot write '" + File + "'";
        return false;
    }
    return true;
}

bool ReadTemplate(const std::string& Folder, std::string_view Name, TTemplateEntries& Entries,
                  std::string& Problem) {
    if (!ValidTemplateName(Name)) {
        Problem = "'" + std::string(Name) + "' cannot name a template";
        return false;
    }
    const std::string File = TemplateFile(Folder, Name);
    std::ifstream In(File, std::ios::binary);
    if (!In) {
        Problem = "no template '" + std::string(Name) + "' (" + File + ")";
        return false;
    }
    // Entries is cleared only once the file has opened, so a missing template leaves the caller's
    // entries untouched. A bad line later on returns with the entries read before it.
    Entries.clear();
    constexpr size_t MaxLines = 10000;
    std::string Line;
    for (size_t n = 0; std::getline(In, Line); ++n) {
        // Every line counts toward the limit, blank and comment lines included; the 10001st line
        // fails the read.
        if (n == MaxLines) {
            Problem = "'" + File + "' is too long for a template";
            return false;
        }
        if (!Line.empty() && Line.back() == '\r') Line.pop_back();
        // Lines starting with "[" are skipped, so section headers such as "[watermark]" do no
        // harm.
        if (Line.empty() || Line[0] == '#' || Line[0] == '[') continue;
        const size_t Equals = Line.find('=');
        // The split is at the first "=", so values may hold "=". A line such as "=red" has no key
        // and fails.
        if (Equals == std::string::npos || Equals == 0) {
            Problem = "'" + File + "': a line without key=value: " + Line.substr(0, 40);
            return false;
        }
        Entries.emplace_back(Line.substr(0, Equals), Unescape(Line.substr(Equals + 1)));
    }
    return true;
}

std::vector<std::string> TemplateNames(const std::string& Folder) {
    std::vector<std::string> Names;
    std::error_code Error;
    // A missing or unreadable folder sets Error and yields no entries, so the list comes back
    // empty.
    for (const auto& Entry : std::filesystem::directory_iterator(Folder, Error)) {
        const std::string File = Entry.path().filename().string();
        if (!File.ends_with(Extension) || !Entry.is_regular_file(Error)) continue;
        const std::string Name = File.substr(0, File.size() - Extension.size());
        // Files such as ".hidden.ini" are left out, so every listed name passes ReadTemplate's
        // check.
        if (ValidTemplateName(Name)) Names.push_back(Name);
    }
    std::sort(Names.begin(), Names.end());
    return Names;
}

bool DeleteTemplate(const std::string& Folder, std::string_view Name) {
    if (!ValidTemplateName(Name)) return false;
    std::error_code Error;
    // Only the removal of the ".ini" file decides the result.
    const bool Removed = std::filesystem::remove(TemplateFile(Folder, Name), Error);
    // The files removed start with Name + ".logo", e.g. "Sun.logo.png" for template "Sun".
    // "Sunset.logo.png" does not match, since it does not start with "Sun.logo".
    const std::string Owned = std::string(Name) + ".logo";
    for (const auto& Entry : std::filesystem::directory_iterator(Folder, Error))
        if (Entry.path().filename().string().starts_with(Owned))
            std::filesystem::remove(Entry.path(), Error);
    return Removed;
}

} // namespace korvo
