// TSettingsFile: "config.ini" of a program folder, an INI file in the GBK code page with CRLF
// line ends, read and written one key per access.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvo {

/// The settings file's name inside the program folder.
constexpr std::string_view SettingsFileName = "config.ini";
/// A settings file larger than this is not read (it cannot be ours).
constexpr size_t MaxSettingsFileSize = 1 << 20;

/// "config.ini" in one program folder. Every call opens the file anew, so values written by
/// one call are seen by the next. Section and key names match without regard to ASCII case,
/// the first section and the first key of a name count, spaces around keys and values are
/// not part of them, lines starting with ';' are comments. Text is UTF-8 in the program and
/// GBK in the file.
class TSettingsFile {
public:
    /// Folder ends with a path separator, or is empty for the working folder.
    explicit TSettingsFile(std::string Folder);

    const std::string& Folder() const { return FFolder; }
    /// Folder + "config.ini".
    const std::string& FileName() const { return FFileName; }
    bool Exists() const;

    /// The text stored under Key in Section; empty when the key, its section or the file is
    /// missing, or the file cannot be read. Bytes that are no GBK character read as U+FFFD.
    std::string ReadSetting(std::string_view Section, std::string_view Key) const;

    /// Stores Text under Key in Section, adding the key at the end of the section, or the
    /// section at the end of the file, when missing; every other line keeps its bytes.
    /// False, with a reason and the file unchanged, when Text holds a line break or a
    /// character GBK cannot express, or the file cannot be read or written.
    bool WriteSetting(std::string_view Section, std::string_view Key, std::string_view Text,
                      std::string* Reason = nullptr) const;

    /// WriteSetting with an integer written as a signed decimal.
    bool WriteIntSetting(std::string_view Section, std::string_view Key, long long Value,
                         std::string* Reason = nullptr) const {
        return WriteSetting(Section, Key, std::to_string(Value), Reason);
    }

    /// The file's bytes; false, with a reason, when it is missing, unreadable or too large.
    bool ReadBytes(std::string& Bytes, std::string* Reason = nullptr) const;
    /// Replaces the file with Bytes: written to a temporary file in the same folder (created
    /// when missing) and renamed over the old one, so a failure never leaves a partial file.
    bool ReplaceBytes(std::string_view Bytes, std::string* Reason = nullptr) const;

private:
    std::string FFolder, FFileName;
};

} // namespace korvo
