// Watermark templates: everything that makes a watermark saved under a name, one text file per
// template in the "templates" folder beside config.ini, read by the window and by `batch`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvo {

/// The entries of a template, in file order: "key=value" with the command line's option
/// names as keys ("text", "font", "anchor", ...); a key may repeat ("text", one per line).
using TTemplateEntries = std::vector<std::pair<std::string, std::string>>;

/// "#RRGGBB" of a colour value (red in the low byte), as templates write colours; and back.
std::string TemplateColorText(uint32_t Color);
bool ParseTemplateColor(std::string_view Text, uint32_t& Color);

/// The folder of the templates: ProgramFolder + "templates".
std::string TemplateFolder(const std::string& ProgramFolder);

/// A name a template can have: not empty, at most 100 bytes, no "/" or "\", no control
/// character, not "." or "..", and not starting with "." (hidden files).
bool ValidTemplateName(std::string_view Name);

/// The file of a template: Folder/Name.ini.
std::string TemplateFile(const std::string& Folder, std::string_view Name);

/// Writes the template in full (the folder made when missing), replacing one of the same name
/// only once the new file is complete. False, with Problem, on a bad name or a failed write.
bool WriteTemplate(const std::string& Folder, std::string_view Name,
                   const TTemplateEntries& Entries, std::string& Problem);

/// Reads a template. Lines are "key=value" (UTF-8); blank lines and lines starting with "#"
/// or "[" are skipped; "\n", "\r" and "\\" in values stand for a line break, a carriage
/// return and a backslash. False, with Problem, when it is missing or cannot be read.
bool ReadTemplate(const std::string& Folder, std::string_view Name, TTemplateEntries& Entries,
                  std::string& Problem);

/// The names of the templates in Folder, sorted.
std::vector<std::string> TemplateNames(const std::string& Folder);

/// Removes a template and the files it owns (Name.* beside it, a copied picture mark).
bool DeleteTemplate(const std::string& Folder, std::string_view Name);

} // namespace korvo
