// TSettingsFile: a small INI reader and writer over raw GBK lines.
#include "app/settings/ini_file.h"

#include "app/settings/gbk_text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace korvo {

namespace {

// Reason is optional, and a null pointer means the caller does not want the message.
void SetReason(std::string* Reason, std::string Text) {
    if (Reason) *Reason = std::move(Text);
}

// Only spaces and tabs are trimmed. A carriage return is removed earlier, in SplitLines.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Case is folded for ASCII letters only. Bytes from 0x80 up are compared exactly, so GBK names
// must match byte for byte.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Lines without their line ends; a last line without an end counts when it is not empty.
std::vector<std::string> SplitLines(std::string_view Bytes) {
    // For example, "a\r\nb" gives "a","b"; "a\n" gives only "a", because the loop stops once Start
    // reaches the end; "a\n\nb" gives "a","","b".
    std::vector<std::string> Lines;
    size_t Start = 0;
    while (Start < Bytes.size()) {
        size_t End = Bytes.find('\n', Start);
        if (End == std::string_view::npos) End = Bytes.size();
        std::string_view Line = Bytes.substr(Start, End - Start);
        if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
        Lines.emplace_back(Line);
        Start = End + 1;
    }
    return Lines;
}

// The name of a section line "[name]". A GBK character's second byte may be ']', so the scan
// steps over whole characters.
std::optional<std::string_view> SectionName(std::string_view Line) {
    Line = Trim(Line);
    // Blanks before '[' are allowed, and anything after the closing ']' is ignored.
    if (Line.empty() || Line.front() != '[') return std::nullopt;
    for (size_t i = 1; i < Line.size(); ++i) {
        const auto c = static_cast<unsigned char>(Line[i]);
        if (c == ']') return Trim(Line.substr(1, i - 1));
        // A byte from 0x81 to 0xFE starts a two-byte character, so its second byte is skipped even
        // when it equals ']'.
        if (c >= 0x81 && c <= 0xFE) ++i;
    }
    return std::nullopt;
}

// A key line "key=value": the position of '=' (never a GBK second byte, which is >= 0x40).
std::optional<size_t> KeyLine(std::string_view Line, std::string_view& Key) {
    const std::string_view t = Trim(Line);
    // Blank lines, comment lines, section lines and lines without '=' are not keys.
    if (t.empty() || t.front() == ';' || t.front() == '[') return std::nullopt;
    // '=' is searched in the untrimmed line, so the position indexes the stored line directly. The
    // first '=' splits the line, so a value may itself hold '='.
    const size_t Equals = Line.find('=');
    if (Equals == std::string_view::npos) return std::nullopt;
    Key = Trim(Line.substr(0, Equals));
    return Equals;
}

// Where a section and a key sit in the lines; npos when missing.
struct TLocation {
    size_t Section = std::string::npos; // the section's header line
    size_t End = 0;                     // one past the section's last line
    size_t Key = std::string::npos;
    size_t Equals = 0;
};

// Only the first section with a matching name is found. End stops at the next section header of
// any name. A missing section leaves End at 0, so FindKey does nothing.
TLocation Locate(const std::vector<std::string>& Lines, std::string_view Section) {
    TLocation At;
    for (size_t i = 0; i < Lines.size(); ++i) {
        const auto Name = SectionName(Lines[i]);
        if (!Name) continue;
        // Once the section is found, the next header marks its end and the scan stops.
        if (At.Section != std::string::npos) {
            At.End = i;
            return At;
        }
        if (SameName(*Name, Section)) At.Section = i;
    }
    if (At.Section == std::string::npos) return At;
    At.End = Lines.size();
    return At;
}

void FindKey(const std::vector<std::string>& Lines, TLocation& At, std::string_view Key) {
    if (At.Section == std::string::npos) return;
    // The search starts below the header, so keys placed before any section header are never
    // found.
    for (size_t i = At.Section + 1; i < At.End; ++i) {
        std::string_view Name;
        const auto Equals = KeyLine(Lines[i], Name);
        // The first matching key in the section wins. Later duplicates are neither read nor
        // changed.
        if (Equals && SameName(Name, Key)) {
            At.Key = i;
            At.Equals = *Equals;
            return;
        }
    }
}

bool WriteAll(int Fd, std::string_view Bytes) {
    while (!Bytes.empty()) {
        const ssize_t n = ::write(Fd, Bytes.data(), Bytes.size());
        // An interrupted write is retried. A write of zero bytes counts as failure, so the loop
        // cannot spin forever.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        Bytes.remove_prefix(size_t(n));
    }
    return true;
}

} // namespace

TSettingsFile::TSettingsFile(std::string Folder)
    : FFolder(std::move(Folder)), FFileName(FFolder + std::string(SettingsFileName)) {}

bool TSettingsFile::Exists() const {
    std::error_code Error;
    // The error_code overload does not throw: an error reads as "missing".
    return std::filesystem::exists(FFileName, Error);
}

bool TSettingsFile::ReadBytes(std::string& Bytes, std::string* Reason) const {
    Bytes.clear();
    const int Fd = ::open(FFileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) {
        SetReason(Reason, "'" + FFileName + "': " + std::strerror(errno));
        return false;
    }
    struct stat Info {};
    // fstat works on the already opened descriptor, so the check and the reads refer to the same
    // file. Directories and devices are refused.
    if (::fstat(Fd, &Info) != 0 || !S_ISREG(Info.st_mode)) {
        ::close(Fd);
        SetReason(Reason, "'" + FFileName + "': not a regular file");
        return false;
    }
    char Buffer[4096];
    for (;;) {
        const ssize_t n = ::read(Fd, Buffer, sizeof Buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            SetReason(Reason, "'" + FFileName + "': " + std::strerror(errno));
            ::close(Fd);
            return false;
        }
        if (n == 0) break;
        // The size is checked before appending, so Bytes never grows past MaxSettingsFileSize. A
        // file of exactly that size is accepted.
        if (Bytes.size() + size_t(n) > MaxSettingsFileSize) {
            SetReason(Reason, "'" + FFileName + "': larger than a settings file can be");
            ::close(Fd);
            return false;
        }
        Bytes.append(Buffer, size_t(n));
    }
    ::close(Fd);
    return true;
}

bool TSettingsFile::ReplaceBytes(std::string_view Bytes, std::string* Reason) const {
    std::error_code Error;
    // A failure to create the folder is not reported here. It shows up as the mkstemp failure
    // below.
    if (!FFolder.empty()) std::filesystem::create_directories(FFolder, Error);
    std::string Temporary = FFileName + ".XXXXXX";
    // mkstemp rewrites the XXXXXX in Temporary in place, giving the name used by rename and
    // unlink. The file sits in the same folder, so rename replaces within one file system.
    const int Fd = ::mkstemp(Temporary.data());
    if (Fd < 0) {
        SetReason(Reason,
                  "'" + FFileName + "': cannot create a temporary file: " + std::strerror(errno));
        return false;
    }
    // Keep the old file's permissions; a new file gets the usual rw-r--r--.
    struct stat Info {};
    // When stat fails, as when there is no old file yet, the mode is 0644.
    const mode_t Mode = ::stat(FFileName.c_str(), &Info) == 0 ? Info.st_mode & 07777 : 0644;
    // fsync comes before rename, so the new contents are on disk before the settings name points
    // at them.
    bool Ok = WriteAll(Fd, Bytes) && ::fchmod(Fd, Mode) == 0 && ::fsync(Fd) == 0;
    // errno is saved before close can overwrite it, so the reason names the first failure. After a
    // failed rename, the live errno is used instead.
    const int SavedErrno = errno;
    Ok = ::close(Fd) == 0 && Ok;
    if (Ok && ::rename(Temporary.c_str(), FFileName.c_str()) == 0) return true;
    SetReason(Reason,
              "'" + FFileName + "': cannot be written: " + std::strerror(Ok ? errno : SavedErrno));
    ::unlink(Temporary.c_str());
    return false;
}

std::string TSettingsFile::ReadSetting(std::string_view Section, std::string_view Key) const {
    std::string Bytes;
    // A missing or unreadable file reads the same as a missing key: empty.
    if (!ReadBytes(Bytes)) return {};
    // Names are compared as raw GBK bytes, so they are converted first. A name GBK cannot hold
    // cannot be in the file.
    const auto GbkSection = Utf8ToGbk(Section), GbkKey = Utf8ToGbk(Key);
    if (!GbkSection || !GbkKey) return {};
    const std::vector<std::string> Lines = SplitLines(Bytes);
    TLocation At = Locate(Lines, *GbkSection);
    FindKey(Lines, At, *GbkKey);
    if (At.Key == std::string::npos) return {};
    // The value is everything after the key's first '=', trimmed of spaces and tabs.
    return GbkToUtf8(Trim(std::string_view(Lines[At.Key]).substr(At.Equals + 1)));
}

bool TSettingsFile::WriteSetting(std::string_view Section, std::string_view Key,
                                 std::string_view Text, std::string* Reason) const {
    // A line break would split the value into extra lines of the file.
    if (Text.find_first_of("\r\n") != std::string_view::npos) {
        SetReason(Reason, "the value of '" + std::string(Key) + "' holds a line break");
        return false;
    }
    const auto GbkSection = Utf8ToGbk(Section), GbkKey = Utf8ToGbk(Key), GbkText = Utf8ToGbk(Text);
    if (!GbkSection || !GbkKey || !GbkText) {
        SetReason(Reason, "'" + std::string(Section) + "/" + std::string(Key) +
                              "': text the GBK code page cannot hold");
        return false;
    }
    std::string Bytes;
    // Without a file, the lines start empty and a new file is written with just this section and
    // key.
    if (Exists() && !ReadBytes(Bytes, Reason)) return false;
    std::vector<std::string> Lines = SplitLines(Bytes);
    TLocation At = Locate(Lines, *GbkSection);
    FindKey(Lines, At, *GbkKey);
    const std::string NewLine = *GbkKey + "=" + *GbkText;
    if (At.Key != std::string::npos) {
        // Only the text after '=' is replaced, so the key's spelling and the spacing before '='
        // are kept.
        Lines[At.Key] = Lines[At.Key].substr(0, At.Equals + 1) + *GbkText;
    } else if (At.Section != std::string::npos) {
        // After the section's last non-empty line, before the blank lines that part it from
        // the next section.
        size_t Insert = At.End;
        while (Insert > At.Section + 1 && Trim(Lines[Insert - 1]).empty()) --Insert;
        // The key goes after the section's last non-blank line. Example: lines
        // "[a]","x=1","","[b]" give End 3, Insert stays 2, so the key comes right after "x=1".
        Lines.insert(Lines.begin() + std::ptrdiff_t(Insert), NewLine);
    } else {
        // A blank line parts the new section from the text above, unless the file is empty or
        // already ends in a blank line.
        if (!Lines.empty() && !Trim(Lines.back()).empty()) Lines.emplace_back();
        Lines.push_back("[" + *GbkSection + "]");
        Lines.push_back(NewLine);
    }
    std::string Out;
    // Every line, the last included, ends in CRLF. Lines that ended in a bare LF come back with
    // CRLF.
    for (const std::string& Line : Lines) Out += Line + "\r\n";
    return ReplaceBytes(Out, Reason);
}

} // namespace korvo
