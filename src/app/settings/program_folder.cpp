// Program folder resolution and the XDG folders it relies on.
#include "app/settings/program_folder.h"

#include "app/settings/ini_file.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace korvo {

namespace fs = std::filesystem;

namespace {

std::string WithSlash(std::string Folder) {
    // An empty folder becomes "/".
    if (Folder.empty() || Folder.back() != '/') Folder += '/';
    return Folder;
}

std::string Absolute(std::string_view Path) {
    std::error_code Error;
    const fs::path p = fs::absolute(fs::path(Path), Error);
    // On error the path comes back unchanged, so it may still be relative.
    return Error ? std::string(Path) : p.string();
}

std::string Environment(const char* Name) {
    const char* Value = std::getenv(Name);
    // An unset variable and an empty one both give "".
    return Value ? Value : "";
}

std::string ConfigHome() {
    const std::string Xdg = Environment("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored. The result has no trailing '/', so callers add one.
    if (!Xdg.empty() && Xdg.front() == '/') return Xdg;
    return WithSlash(HomeFolder()) + ".config";
}

// The folder a user-dirs.dirs line names: "$HOME/..." or an absolute path in double quotes,
// with shell backslash escapes. "$HOME" alone means the folder is switched off.
std::string UserDirValue(std::string_view Value) {
    // Trailing blanks and a CR are dropped. The value must then be wrapped in double quotes.
    while (!Value.empty() && (Value.back() == ' ' || Value.back() == '\t' || Value.back() == '\r'))
        Value.remove_suffix(1);
    if (Value.size() < 2 || Value.front() != '"' || Value.back() != '"') return {};
    Value = Value.substr(1, Value.size() - 2);
    std::string Text;
    for (size_t i = 0; i < Value.size(); ++i) {
        // A backslash is dropped and the next character kept literally. A backslash at the very
        // end stays as it is.
        if (Value[i] == '\\' && i + 1 < Value.size()) ++i;
        Text += Value[i];
    }
    // For example, "$HOME/Bilder" becomes the home folder plus "Bilder". "$HOME/" or "$HOME//"
    // leave only slashes, which means switched off, so the result is empty.
    if (Text.rfind("$HOME/", 0) == 0) {
        const std::string Rest = Text.substr(6);
        if (Rest.find_first_not_of('/') == std::string::npos) return {};
        return WithSlash(HomeFolder()) + Rest;
    }
    // Any form that is neither "$HOME/..." nor absolute, such as a relative path, is rejected.
    if (!Text.empty() && Text.front() == '/') return Text;
    return {};
}

} // namespace

std::string HomeOption(int argc, const char* const argv[]) {
    std::string Home;
    for (int i = 1; i < argc; ++i) {
        // A null argv entry is read as an empty argument.
        const std::string_view Arg = argv[i] ? argv[i] : "";
        // A later option overrides an earlier one. "--home" as the last argument, with no value
        // after it, is ignored.
        if (Arg == "--home" && i + 1 < argc && argv[i + 1])
            Home = argv[++i];
        else if (Arg.rfind("--home=", 0) == 0)
            Home = std::string(Arg.substr(7));
    }
    return Home;
}

std::string ExecutableFolder() {
    const std::string Started = Environment(ProgramFolderVariable);
    // Only an absolute value is accepted. Otherwise the running executable's own folder is used.
    if (!Started.empty() && Started.front() == '/') return WithSlash(Started);
    return RunningExecutableFolder();
}

std::string RunningExecutableFolder() {
    std::error_code Error;
    // This reads the Linux /proc/self/exe link of the running process.
    const fs::path Exe = fs::read_symlink("/proc/self/exe", Error);
    if (Error || !Exe.has_parent_path()) return {};
    return WithSlash(Exe.parent_path().string());
}

std::string HomeFolder() {
    const std::string Home = Environment("HOME");
    if (!Home.empty()) return Home;
    // getpwuid_r writes into this caller-owned buffer. A lookup failure or an empty pw_dir falls
    // through to "/".
    std::vector<char> Buffer(16384);
    passwd Entry{};
    passwd* Found = nullptr;
    if (getpwuid_r(getuid(), &Entry, Buffer.data(), Buffer.size(), &Found) == 0 && Found &&
        Found->pw_dir && *Found->pw_dir)
        return Found->pw_dir;
    return "/";
}

std::string PicturesFolder() {
    std::ifstream In(ConfigHome() + "/user-dirs.dirs");
    std::string Line;
    std::string Found;
    // At most 1000 lines are read, and the last XDG_PICTURES_DIR line wins. A later line with an
    // unusable value resets Found to empty.
    for (int Count = 0; Count < 1000 && std::getline(In, Line); ++Count) {
        const std::string_view Prefix = "XDG_PICTURES_DIR=";
        const size_t Start = Line.find_first_not_of(" \t");
        if (Start == std::string::npos || Line.compare(Start, Prefix.size(), Prefix) != 0) continue;
        Found = UserDirValue(std::string_view(Line).substr(Start + Prefix.size()));
    }
    std::string Folder = Found.empty() ? WithSlash(HomeFolder()) + "Pictures" : Found;
    while (Folder.size() > 1 && Folder.back() == '/') Folder.pop_back();
    return Folder;
}

std::string ResolveProgramFolder(std::string_view HomeOption, std::string_view ExecutableFolder) {
    // A relative --home is made absolute against the working folder.
    if (!HomeOption.empty()) return WithSlash(Absolute(HomeOption));
    const std::string FromEnvironment = Environment(HomeVariable);
    if (!FromEnvironment.empty()) return WithSlash(Absolute(FromEnvironment));
    if (!ExecutableFolder.empty()) {
        std::error_code Error;
        const std::string Portable = WithSlash(std::string(ExecutableFolder));
        // A portable install is recognised only when config.ini there is a regular file.
        if (fs::is_regular_file(Portable + std::string(SettingsFileName), Error))
            return WithSlash(Absolute(Portable));
    }
    // ConfigHome has no trailing '/', so one is inserted before the product name.
    return WithSlash(ConfigHome() + "/" + std::string(ProductFolderName));
}

bool HasDisplay() {
    // Qt's offscreen and minimal platforms show nothing a user could close.
    const std::string Platform = Environment("QT_QPA_PLATFORM");
    // starts_with also matches values that carry text after the platform name.
    if (Platform.starts_with("offscreen") || Platform.starts_with("minimal")) return false;
    return !Environment("DISPLAY").empty() || !Environment("WAYLAND_DISPLAY").empty();
}

bool EnsureFolder(const std::string& Folder, std::string* Reason) {
    std::error_code Error;
    // An existing folder returns at once, without touching the file system further.
    if (fs::is_directory(Folder, Error)) return true;
    fs::create_directories(Folder, Error);
    // The folder is checked again after creation, so success means it really is a directory.
    if (!Error && fs::is_directory(Folder, Error)) return true;
    if (Reason) *Reason = "'" + Folder + "': cannot create the folder: " + Error.message();
    return false;
}

} // namespace korvo
