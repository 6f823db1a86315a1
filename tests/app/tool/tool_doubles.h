// Test doubles of the tool's platform interfaces: scripted message boxes and dialogs, a file
// list in memory, a recording progress dialog, a scripted message pump and a text surface
// that draws every glyph as a box, so tests never depend on fonts or a display.
#pragma once

#include "app/platform/tool_platform.h"
#include "app/tool/watermark_layer.h"
#include "support/picture_gate.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvo::test {

/// Every GBK byte is Advance pixels wide (half the pixel size for a font given in pixels);
/// every text is the font's pixel size + 2 high. A glyph is drawn as a box in the font
/// colour, one pixel narrower than its advance.
class FakeTextSurface : public ITextSurface {
public:
    static constexpr int Advance = 6;
    std::vector<TFontSpec> Fonts; // every SetFont
    struct TTextCall {
        int x, y;
        std::string Text;
        TColor Background, Color;
    };
    std::vector<TTextCall> Texts;
    int Fills = 0;

    void SetFont(const TFontSpec& Font) override { Fonts.push_back(Font); }
    int AdvanceNow() const {
        return Fonts.empty() || Fonts.back().PixelSize <= 0
                   ? Advance
                   : std::max(2, Fonts.back().PixelSize / 2);
    }
    int TextWidth(const std::string& Text) override { return AdvanceNow() * GbkLength(Text); }
    int TextHeight(const std::string&) override {
        const TFontSpec& f = Fonts.back();
        return (f.PixelSize > 0 ? f.PixelSize : PointsToPixels(f.Size)) + 2;
    }
    void FillRect(TPicture& Picture, int x1, int y1, int x2, int y2, TColor Color) override {
        ++Fills;
        Picture.FillBox(x1, y1, x2, y2, Color);
    }
    void TextOut(TPicture& Picture, int x, int y, const std::string& Text,
                 TColor Background) override {
        Texts.push_back({x, y, Text, Background, Fonts.back().Color});
        const int h = TextHeight(Text);
        const int a = AdvanceNow();
        for (int i = 0; i < GbkLength(Text); ++i)
            Picture.FillBox(x + i * a, y, x + i * a + a - 2, y + h - 1, Fonts.back().Color);
    }
};

/// Records every box; AskYesNo answers from a queue (Yes when it is empty).
class ScriptedMessageBox : public IMessageBox {
public:
    struct TShown {
        std::string Kind; // "inform", "warn", "error", "ask"
        std::string Text;
        friend bool operator==(const TShown&, const TShown&) = default;
    };
    std::vector<TShown> Shown;
    std::deque<bool> Answers;

    void Inform(const std::string& Text) override { Shown.push_back({"inform", Text}); }
    void Warn(const std::string& Text) override { Shown.push_back({"warn", Text}); }
    void Error(const std::string& Text) override { Shown.push_back({"error", Text}); }
    bool AskYesNo(const std::string& Text) override {
        Shown.push_back({"ask", Text});
        if (Answers.empty()) return true;
        const bool Answer = Answers.front();
        Answers.pop_front();
        return Answer;
    }
    /// The texts of one kind, in order.
    std::vector<std::string> Of(const std::string& Kind) const {
        std::vector<std::string> Texts;
        for (const TShown& s : Shown)
            if (s.Kind == Kind) Texts.push_back(s.Text);
        return Texts;
    }
};

/// A file list built from a vector; ShowFolder lists a real folder (sub-folders first, then
/// the files, each sorted by name).
class MemoryFileList : public IFileList {
public:
    struct TEntry {
        std::string Path;
        bool Folder = false;
        bool Ticked = false;
    };
    std::vector<TEntry> Entries;
    int SelectedIndex = -1;
    std::vector<int> Selections; // every Select call
    std::string Shown;           // the folder

    std::string Folder() const override { return Shown; }
    bool ShowFolder(const std::string& Path) override {
        std::error_code Error;
        std::vector<TEntry> Folders, Files;
        for (const auto& e : std::filesystem::directory_iterator(Path, Error))
            (e.is_directory(Error) ? Folders : Files)
                .push_back({e.path().string(), e.is_directory(Error)});
        if (Error) return false;
        const auto ByName = [](const TEntry& a, const TEntry& b) { return a.Path < b.Path; };
        std::sort(Folders.begin(), Folders.end(), ByName);
        std::sort(Files.begin(), Files.end(), ByName);
        Entries = Folders;
        Entries.insert(Entries.end(), Files.begin(), Files.end());
        Shown = Path;
        SelectedIndex = -1;
        return true;
    }
    int AddFile(const std::string& Path) override {
        for (size_t i = 0; i < Entries.size(); ++i)
            if (Entries[i].Path == Path) return int(i);
        Entries.push_back({Path});
        return int(Entries.size()) - 1;
    }

    int Count() const override { return int(Entries.size()); }
    std::string Path(int i) const override { return Entries.at(size_t(i)).Path; }
    bool IsFolder(int i) const override { return Entries.at(size_t(i)).Folder; }
    bool IsTicked(int i) const override { return Entries.at(size_t(i)).Ticked; }
    void SetTicked(int i, bool Ticked) override { Entries.at(size_t(i)).Ticked = Ticked; }
    void Select(int i) override {
        SelectedIndex = i;
        Selections.push_back(i);
    }
    int Selected() const override { return SelectedIndex; }
};

/// Dialogs answering from optional values; each call is counted and its preset kept.
class ScriptedDialogs : public IFolderDialog,
                        public IFontDialog,
                        public IColorDialog,
                        public IAboutDialog {
public:
    std::optional<std::string> Folder, Picture;
    std::optional<TFontSpec> Font;
    std::optional<TColor> Color;
    int AboutShown = 0;
    std::vector<TFontSpec> FontPresets;
    std::vector<TColor> ColorPresets;

    std::optional<std::string> ChooseFolder(const std::string&, const std::string&) override {
        return Folder;
    }
    std::optional<std::string> ChoosePicture(const std::string&, const std::string&) override {
        return Picture;
    }
    std::optional<TFontSpec> ChooseFont(const TFontSpec& Initial) override {
        FontPresets.push_back(Initial);
        return Font;
    }
    std::optional<TColor> ChooseColor(TColor Initial) override {
        ColorPresets.push_back(Initial);
        return Color;
    }
    void ShowAbout() override { ++AboutShown; }
};

/// Keeps the lines and the summary; PressStop() acts like the dialog's "停止".
class RecordingProgress : public IProgressDialog {
public:
    std::vector<std::string> Lines;
    std::string Summary; // set by Finish
    bool IsOpen = false;
    int Opened = 0;
    std::function<void()> StopCommand;

    void Finish(const std::string& Text) override {
        Summary = Text;
        StopCommand = nullptr;
    }

    void Open(std::function<void()> OnStop) override {
        Lines.clear();
        Summary.clear();
        IsOpen = true;
        ++Opened;
        StopCommand = std::move(OnStop);
    }
    void AddLine(const std::string& Line) override { Lines.push_back(Line); }
    void Close() override {
        IsOpen = false;
        StopCommand = nullptr;
    }
    void PressStop() {
        if (StopCommand) StopCommand();
    }
};

/// Runs a script on every pump, with the number of the call (from 1).
class ScriptedPump : public IMessagePump {
public:
    int Calls = 0;
    std::function<void(int Call)> Script;
    void ProcessMessages() override {
        ++Calls;
        if (Script) Script(Calls);
    }
};

/// Reads previews when told to: LoadPreview only queues the request, Deliver reads the
/// queued pictures (whole) and hands them over in the order asked, as the background reader
/// would later.
class QueuedLoader : public IPictureLoader {
public:
    std::vector<std::pair<std::string, int>> Requests; // every LoadPreview
    std::deque<std::string> Pending;
    void LoadPreview(const std::string& Path, int MinEdge) override {
        Requests.emplace_back(Path, MinEdge);
        Pending.push_back(Path);
    }
    void Deliver(std::function<TShownPicture(const std::string&)> Read) {
        while (!Pending.empty()) {
            const std::string Path = Pending.front();
            Pending.pop_front();
            if (OnPreviewLoaded) OnPreviewLoaded(Read(Path));
        }
    }
};

/// All doubles together, wired into one platform record.
struct TToolDoubles {
    ScriptedMessageBox Messages;
    MemoryFileList Files;
    ScriptedDialogs Dialogs;
    RecordingProgress Progress;
    ScriptedPump Pump;
    FakeTextSurface Text;

    TToolPlatform Platform() {
        return {&Messages, &Files, &Dialogs, &Dialogs, &Dialogs, &Dialogs, &Progress, &Pump, &Text};
    }
};

} // namespace korvo::test
