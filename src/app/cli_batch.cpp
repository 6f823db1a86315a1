// The batch subcommand: the window's batch run from the command line. It generates the
// watermark (or takes a layers file), places it against a preview picture, keeps the layers in
// memory and writes every input into the output folder.
#include "app/cli.h"

#include "app/atomic_write.h"
#include "app/batch_options.h"
#include "app/json_text.h"
#include "app/platform/text_drawing.h"
#include "app/settings/program_folder.h"
#include "app/settings/settings.h"
#include "app/tool/batch_engine.h"
#include "app/tool/batch_run.h"
#include "app/tool/mark.h"
#include "app/tool/placement.h"
#include "app/tool/template_file.h"
#include "app/tool/text_tokens.h"
#include "app/tool/watermark_layer.h"
#include "image/alpha_transform.h"
#include "io/codec_table.h"
#include "layers/view_io.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvo::cli {

namespace {

volatile std::sig_atomic_t StopRequested = 0;

// The settings file's values without writing anything: a key that is missing or bad keeps
// its default, so a damaged file never stops a script.
TSettings ReadDefaults(const std::string& ProgramFolder, bool& Found) {
    TSettings s = DefaultSettings();
    const TSettingsFile File(ProgramFolder);
    Found = File.Exists();
    if (Found) ReadSettingsLeniently(File, s);
    return s;
}

// The pictures of a folder that the window's file list shows, sorted by name. Hidden files
// and sub-folders are left out; a FIFO, device or socket named like a picture is listed, so
// that the run refuses it with a reason instead of passing over it.
std::vector<std::string> FolderPictures(const std::string& Folder) {
    static const std::vector<std::string> Filter = ListedExtensions();
    std::vector<std::string> Files;
    std::error_code Error;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder, Error)) {
        if (Entry.path().filename().string().starts_with(".")) continue;
        if (Entry.is_directory(Error)) continue;
        const std::string Ext = LowerExtension(Entry.path().filename().string());
        if (std::find(Filter.begin(), Filter.end(), Ext) != Filter.end())
            Files.push_back(Entry.path().string());
    }
    std::sort(Files.begin(), Files.end());
    return Files;
}

// The pictures of the command line and of its lists, and for each the folder under --out its
// output goes to: files as given, folders as FolderPictures lists them, with --recursive their
// sub-folders too (hidden ones, the output folder and links to folders left out) mirrored in
// the output folder. A picture named twice is taken once.
struct TInputs {
    std::vector<std::string> Paths, SubFolders;
};

bool ReadInputList(const std::string& List, bool NullSeparated, std::vector<std::string>& Out,
                   std::string& Problem) {
    std::string Text;
    std::error_code Error;
    if (List == "-") {
        std::ostringstream s;
        s << std::cin.rdbuf();
        Text = s.str();
    } else if (std::filesystem::is_directory(List, Error)) {
        Problem = "--from wants a list file (one path a line), but '" + List +
                  "' is a folder: give the folder itself as an input";
        return false;
    } else {
        std::ifstream In(List, std::ios::binary);
        if (!In) {
            Problem = "cannot read the list '" + List + "'";
            return false;
        }
        std::ostringstream s;
        s << In.rdbuf();
        Text = s.str();
    }
    const char Separator = NullSeparated ? '\0' : '\n';
    size_t Start = 0;
    while (Start < Text.size()) {
        size_t End = Text.find(Separator, Start);
        if (End == std::string::npos) End = Text.size();
        std::string Entry = Text.substr(Start, End - Start);
        if (!NullSeparated && !Entry.empty() && Entry.back() == '\r') Entry.pop_back();
        if (!Entry.empty()) Out.push_back(std::move(Entry));
        Start = End + 1;
    }
    return true;
}

TInputs CollectInputs(const std::vector<std::string>& Given, bool Recursive,
                      const std::string& OutFolder) {
    namespace fs = std::filesystem;
    TInputs Inputs;
    std::set<std::string> Seen;
    const auto Add = [&](const std::string& Path, const std::string& Sub) {
        std::error_code Error;
        fs::path Key = fs::weakly_canonical(Path, Error);
        if (!Seen.insert(Error ? Path : Key.string()).second) return;
        Inputs.Paths.push_back(Path);
        Inputs.SubFolders.push_back(Sub);
    };
    std::error_code Error;
    const fs::path OutKey = fs::weakly_canonical(OutFolder, Error);
    for (const std::string& Input : Given) {
        if (!fs::is_directory(Input, Error)) {
            Add(Input, "");
            continue;
        }
        for (const std::string& File : FolderPictures(Input)) Add(File, "");
        if (!Recursive) continue;
        std::vector<std::pair<std::string, std::string>> Nested;
        fs::recursive_directory_iterator It(Input, fs::directory_options::skip_permission_denied,
                                            Error),
            End;
        for (; !Error && It != End; It.increment(Error)) {
            const fs::directory_entry& Entry = *It;
            if (!Entry.is_directory(Error) || Entry.is_symlink(Error)) continue;
            const std::string Name = Entry.path().filename().string();
            std::error_code Ignored;
            if (Name.starts_with(".") || fs::weakly_canonical(Entry.path(), Ignored) == OutKey) {
                It.disable_recursion_pending();
                continue;
            }
            const std::string Sub = fs::relative(Entry.path(), Input, Ignored).string();
            for (const std::string& File : FolderPictures(Entry.path().string()))
                Nested.emplace_back(File, Sub);
        }
        std::sort(Nested.begin(), Nested.end());
        for (const auto& [File, Sub] : Nested) Add(File, Sub);
    }
    return Inputs;
}

// The shard of an input: a hash of its path as given, the same on every machine and in every
// order of the list.
int ShardOf(const std::string& Path, int Count) {
    uint64_t Hash = 14695981039346656037ull; // FNV-1a
    for (const unsigned char c : Path) Hash = (Hash ^ c) * 1099511628211ull;
    return int(Hash % uint64_t(Count));
}

// The note of a picture that took the usual path although blocks were to be kept.
std::string NotKeptNote(const TPictureReport& r) {
    return "not kept lossless: " + r.NotKeptLossless;
}

constexpr const char* NoInvisibleNote = "no invisible mark: an animation keeps its frames";

// The notes of a picture for its report line, "; " between them.
std::string ReportNote(const TPictureReport& r) {
    std::string Note = r.NoInvisibleMark ? NoInvisibleNote : "";
    if (!r.NotKeptLossless.empty()) Note += (Note.empty() ? "" : "; ") + NotKeptNote(r);
    return Note;
}

// One JSON line a picture, appended whole under a lock, so that several runs (shards on one
// shared folder) can write one report. A line goes out in one write(); when the disk takes only
// part of it, the rest is tried once to learn why, and a line still not whole is cut off again,
// so that the file holds whole lines only. A file that ends in the middle of a line (a writer
// killed mid-line) gets that line ended first.
class TReportFile {
public:
    bool Open(const std::string& Name, std::string& Problem) {
        FName = Name;
        // Read access lets a line see how the file ends; a file that is only writable for us
        // is appended to without that look.
        FHandle = ::open(Name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (FHandle < 0 && errno == EACCES)
            FHandle = ::open(Name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (FHandle < 0) Problem = "cannot open the report '" + Name + "': " + ErrnoText(errno);
        return FHandle >= 0;
    }
    ~TReportFile() {
        if (FHandle >= 0) ::close(FHandle);
    }
    /// False once a line could not be written; FailedReason() says why.
    bool Add(const TPictureReport& r) {
        if (FHandle < 0) return true;
        static const char* const States[] = {"written", "partial", "failed",
                                             "skipped", "failed",  "existing"};
        std::string Line =
            "{\"input\": " + JsonString(r.Source) + ", \"output\": " + JsonString(r.OutputFile) +
            ", \"status\": \"" + States[r.Outcome] + "\", \"reason\": " + JsonString(r.Reason) +
            ", \"width\": " + std::to_string(r.Width) +
            ", \"height\": " + std::to_string(r.Height) +
            ", \"milliseconds\": " + std::to_string(std::lround(r.Milliseconds)) +
            (r.FrameCount > 1 ? ", \"frames\": " + std::to_string(r.FrameCount) : "") +
            (r.Frame > 0 ? ", \"frame\": " + std::to_string(r.Frame) : "") +
            (ReportNote(r).empty() ? "" : ", \"note\": " + JsonString(ReportNote(r))) + "}\n";
        ::flock(FHandle, LOCK_EX);
        const int Error = Append(Line);
        ::flock(FHandle, LOCK_UN);
        if (Error && FFailed.empty())
            FFailed = "cannot write to the report '" + FName + "': " + ErrnoText(Error);
        return Error == 0;
    }
    /// Why a line could not be written (the first time), or empty.
    const std::string& FailedReason() const { return FFailed; }

private:
    // Appends Line whole, holding the lock; 0, or the errno of the failure.
    int Append(std::string& Line) {
        struct stat St;
        if (::fstat(FHandle, &St) != 0) return errno;
        const off_t Start = St.st_size; // where this line goes: every writer holds the lock
        char Last = '\n';
        if (Start > 0 && ::pread(FHandle, &Last, 1, Start - 1) == 1 && Last != '\n')
            Line.insert(Line.begin(), '\n');
        const ssize_t Written = ::write(FHandle, Line.data(), Line.size());
        if (Written == ssize_t(Line.size())) return 0;
        int Error = errno;
        if (Written >= 0) {
            // A short write has no errno; the write of the rest says why (the disk is full,
            // a size limit), and a line that then is whole stays.
            const ssize_t Rest =
                ::write(FHandle, Line.data() + Written, Line.size() - size_t(Written));
            if (Rest == ssize_t(Line.size()) - Written) return 0;
            Error = Rest < 0 ? errno : ENOSPC;
        }
        if (::ftruncate(FHandle, Start) != 0 && Error == 0) Error = errno;
        return Error ? Error : EIO;
    }

    std::string FName, FFailed;
    int FHandle = -1;
};

std::string FileNameOf(const std::string& Path) {
    const size_t Slash = Path.find_last_of('/');
    return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// The note of a numbered output.
std::string RenamedNote(const TPictureReport& r) {
    return "renamed: " + r.RenamedFrom + " belongs to another picture of this run";
}

// The progress on stderr: a bar redrawn in place on a terminal, else one line per picture.
class TProgress {
public:
    explicit TProgress(int Total) : FTotal(Total), FTerminal(::isatty(2) == 1) {}

    void Picture(int Done, const TPictureReport& r) {
        if (FTerminal) {
            // The bar names no outcome; a note goes on a line of its own above it.
            if (!r.NotKeptLossless.empty())
                std::fprintf(stderr, "%s%s: %s\n", Break(), r.Source.c_str(),
                             NotKeptNote(r).c_str());
            if (r.Written() && r.Frame > 0)
                std::fprintf(stderr, "%s%s: %s\n", Break(), r.Source.c_str(), FrameNote(r).c_str());
            if (r.NoInvisibleMark)
                std::fprintf(stderr, "%s%s: %s\n", Break(), r.Source.c_str(), NoInvisibleNote);
            constexpr int Width = 30;
            const int Filled = FTotal > 0 ? Done * Width / FTotal : Width;
            std::fprintf(stderr, "\r[%s%s] %d/%d %-40.40s",
                         std::string(size_t(Filled), '#').c_str(),
                         std::string(size_t(Width - Filled), '.').c_str(), Done, FTotal,
                         FileNameOf(r.Source).c_str());
            FOnBar = Done != FTotal;
            if (Done == FTotal) std::fputc('\n', stderr);
            return;
        }
        const char* State = r.Outcome == poWritten    ? "written"
                            : r.Outcome == poPartial  ? "written, source read only in part"
                            : r.Outcome == poSkipped  ? "skipped"
                            : r.Outcome == poExisting ? "already there"
                                                      : "failed";
        // A picture refused by its name has no output to name.
        std::string Line = "[" + std::to_string(Done) + "/" + std::to_string(FTotal) + "] " +
                           r.Source + (r.OutputFile.empty() ? "" : " -> " + r.OutputFile) + ": " +
                           State;
        if (!r.Reason.empty()) Line += ": " + r.Reason;
        if (r.Written() && r.Frame > 0) Line += " (" + FrameNote(r) + ")";
        if (r.Written() && r.Frame == 0 && r.FrameCount > 1)
            Line += " (" + std::to_string(r.FrameCount) + " frames)";
        if (r.NoInvisibleMark) Line += std::string(" (") + NoInvisibleNote + ")";
        if (r.Written() && !r.RenamedFrom.empty()) Line += " (" + RenamedNote(r) + ")";
        if (!r.NotKeptLossless.empty()) Line += " (" + NotKeptNote(r) + ")";
        std::fprintf(stderr, "%s\n", Line.c_str());
    }
    void EndEarly() { std::fputs(Break(), stderr); }
    /// What to print before a message: a line break when the bar is on the line.
    const char* Break() {
        const bool OnBar = FOnBar;
        FOnBar = false;
        return OnBar ? "\n" : "";
    }

private:
    int FTotal;
    bool FTerminal;
    bool FOnBar = false;
};

// Ctrl-C, SIGTERM and SIGHUP stop the run after the pictures in flight; a second one ends the
// program at once, removing the partial files of every picture being written.
void OnStopSignal(int Signal) {
    if (StopRequested) {
        RemovePartialFilesNow();
        std::signal(Signal, SIG_DFL);
        std::raise(Signal);
        return;
    }
    StopRequested = 1;
}

class TStopSignals {
public:
    TStopSignals() {
        StopRequested = 0;
        struct sigaction Action {};
        Action.sa_handler = OnStopSignal;
        sigemptyset(&Action.sa_mask);
        for (size_t i = 0; i < std::size(Signals); ++i) sigaction(Signals[i], &Action, &FOld[i]);
    }
    ~TStopSignals() {
        for (size_t i = 0; i < std::size(Signals); ++i) sigaction(Signals[i], &FOld[i], nullptr);
    }
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

private:
    static constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction FOld[std::size(Signals)]{};
};

// Layer 0 of Preview becomes the picture the anchors are computed against: --preview, else
// (unless a layers file brings its own) the first input that can be read. False when there
// is none; the inputs tried are then in Unreadable, each with its reason.
bool LoadPreview(const TBatchCommand& c, const std::vector<std::string>& Inputs,
                 TLayerView& Preview, std::vector<TPictureReport>& Unreadable) {
    if (!c.Layers.empty() && c.Preview.empty()) return true;
    TImageIO PreviewIO;
    AttachImageIO(PreviewIO, Preview);
    const std::vector<std::string> Candidates =
        c.Preview.empty() ? Inputs : std::vector<std::string>{c.Preview};
    bool Found = false;
    for (const std::string& Candidate : Candidates) {
        Preview.SetCurrentLayer(0);
        // Upright, as the run reads every picture, so the anchors match what is stamped.
        SetUprightRead(PreviewIO.FileParams);
        PreviewIO.LoadImageFile(Candidate);
        if (!PreviewIO.StopFlag()) {
            Found = true;
            break;
        }
        TPictureReport r;
        r.Source = Candidate;
        r.Reason = "cannot read: " + PreviewIO.Status.Reason;
        Unreadable.push_back(std::move(r));
    }
    DetachImageIO(PreviewIO);
    return Found;
}

// The lines of --text as one text.
std::string JoinedText(const TBatchCommand& c) {
    std::string Text;
    for (size_t i = 0; i < c.Lines.size(); ++i) Text += (i ? "\n" : "") + c.Lines[i];
    return Text;
}

// The look of the text watermark: the options over the settings.
TWatermarkStyle MarkStyle(const TBatchCommand& c, const TSettings& s) {
    TWatermarkStyle Style;
    Style.Font.Name = c.Font.value_or(s.FontName);
    Style.Font.Size = c.Size.value_or(s.FontSize);
    Style.Font.Bold = c.Bold;
    Style.Font.Italic = c.Italic;
    Style.Font.Color = c.Color.value_or(0);
    Style.TransparentBackground = c.Transparent || (s.TransparentBackground && !c.Opaque);
    Style.BackgroundColor = c.Background.value_or(ResolveColor(s.BackgroundColor));
    const TGlow Outer =
        c.Outer.value_or(TGlow{s.OuterRange, s.OuterLeft, s.OuterTop, ResolveColor(s.OuterColor)});
    const TGlow Inner =
        c.Inner.value_or(TGlow{s.InnerRange, s.InnerLeft, s.InnerTop, ResolveColor(s.InnerColor)});
    Style.OuterGlow = c.Outer.has_value() || (s.OuterGlow && !c.NoOuter);
    Style.OuterRange = Outer.Range, Style.OuterLeft = Outer.Left, Style.OuterTop = Outer.Top;
    Style.OuterColor = Outer.Color;
    Style.InnerGlow = c.Inner.has_value() || (s.InnerGlow && !c.NoInner);
    Style.InnerRange = Inner.Range, Style.InnerLeft = Inner.Left, Style.InnerTop = Inner.Top;
    Style.InnerColor = Inner.Color;
    return Style;
}

// The text watermark as the options and the settings ask for it, drawn as the window draws
// it on a layer of its own. False, with Problem, when it cannot be drawn.
bool DrawTextMark(ITextDrawing& Drawing, const TBatchCommand& c, const TSettings& s,
                  const std::string& Text, TPicture& Out, std::string& Problem) {
    const TWatermarkStyle Style = MarkStyle(c, s);
    // Said once, though a text with tokens is drawn for every picture.
    static std::once_flag FontNote;
    std::call_once(FontNote, [&] {
        if (const std::string Used = Drawing.SubstituteFontFamily(Style.Font.Name); !Used.empty())
            std::fprintf(stderr,
                         "korvo-watermark: warning: the font '%s' is not installed; '%s' is "
                         "used instead\n",
                         Style.Font.Name.c_str(), Used.c_str());
    });
    const std::unique_ptr<ITextSurface> Surface = Drawing.NewSurface();
    TLayerView Scratch;
    const std::vector<std::string> Lines = SplitLines(TrimText(Text)); // measured as drawn
    if (AddWatermarkLayer(Scratch, *Surface, Lines, Lines, Style, &Problem) < 0) return false;
    Out.CopyFrom(Scratch.Picture());
    if (Out.IsEmpty()) {
        Problem = "the watermark text is empty";
        return false;
    }
    return true;
}

// What the workers share to draw marks: one picture at a time is drawn (the text surface and
// the picture mark are shared).
struct TSharedDrawing {
    std::mutex Lock;
    TPicture Logo;
};

// Lets Mark, of Text above which the picture mark goes, be drawn at the size it is stamped
// at: the text at that size, the picture mark resampled once from its source, stacked as
// ComposeMark stacks them. A picture mark alone keeps the single resampling of the layout.
void DrawMarksAtSize(TMark& Mark, ITextDrawing& Drawing, const TBatchCommand& c, const TSettings& s,
                     const std::string& Text, std::shared_ptr<TSharedDrawing> Shared) {
    if (Mark.IsEmpty() || TrimText(Text).empty()) return;
    Mark.DrawAt = [&Drawing, Style = MarkStyle(c, s), Lines = SplitLines(TrimText(Text)),
                   Shared](double Factor, TPicture& Out) {
        std::lock_guard Guard(Shared->Lock);
        const std::unique_ptr<ITextSurface> Surface = Drawing.NewSurface();
        TPicture Drawn;
        if (!DrawWatermarkAt(*Surface, Lines, Style, Factor, Drawn)) return false;
        if (Shared->Logo.IsEmpty()) {
            Out.TakeFrom(Drawn);
            return true;
        }
        const int W = std::max(1, int(std::lround(Shared->Logo.Width() * Factor)));
        const int H = std::max(1, int(std::lround(Shared->Logo.Height() * Factor)));
        TPicture Logo;
        if (Shared->Logo.PixelKind() != pk24RGB || W > MaxWatermarkSide || H > MaxWatermarkSide ||
            !ResampleWithAlpha(Shared->Logo, Logo, W, H))
            return false;
        return StackMarks({&Logo, &Drawn}, std::max(2, Drawn.Height() / 3), Out);
    };
}

std::shared_ptr<TSharedDrawing> ShareLogo(TPicture& Logo) {
    auto Shared = std::make_shared<TSharedDrawing>();
    Shared->Logo.CopyFrom(Logo);
    if (!Shared->Logo.IsEmpty() && Shared->Logo.PixelKind() != pk24RGB)
        Shared->Logo.ConvertTo(pk24RGB);
    return Shared;
}

// The mark of a run without a layers file: the text, the picture mark (Logo, empty for none),
// or the picture mark above the text.
bool MakeMark(ITextDrawing* Drawing, const TBatchCommand& c, const TSettings& s, TPicture& Logo,
              TMark& Mark, std::string& Problem) {
    TPicture Text;
    if (!c.Lines.empty() && !DrawTextMark(*Drawing, c, s, JoinedText(c), Text, Problem))
        return false;
    Mark = ComposeMark(&Text, &Logo, c.Opacity.value_or(255));
    if (Mark.IsEmpty()) {
        Problem = "the picture mark and the text are too large together";
        return false;
    }
    if (!c.Lines.empty()) DrawMarksAtSize(Mark, *Drawing, c, s, JoinedText(c), ShareLogo(Logo));
    return true;
}

// The mark of a text with tokens, drawn for each picture: the expanded text above which the
// picture mark goes, as MakeMark makes it. One picture at a time is drawn (the text surface
// and the picture mark are shared by the workers); a text left empty gives the picture mark
// alone, or no mark.
TTokenMark MakeTokenMark(ITextDrawing& Drawing, const TBatchCommand& c, const TSettings& s,
                         TPicture& Logo) {
    std::shared_ptr<TSharedDrawing> Shared = ShareLogo(Logo);
    TTokenMark Tokens;
    Tokens.Text = JoinedText(c);
    Tokens.Today = TodayText();
    Tokens.Make = [&Drawing, c, s, Shared](const std::string& Expanded) {
        TMark Mark;
        {
            std::lock_guard Guard(Shared->Lock);
            TPicture Text;
            std::string Problem;
            const bool Drawn =
                !TrimText(Expanded).empty() && DrawTextMark(Drawing, c, s, Expanded, Text, Problem);
            Mark = ComposeMark(Drawn ? &Text : nullptr, &Shared->Logo, c.Opacity.value_or(255));
            if (!Drawn) return Mark;
        }
        DrawMarksAtSize(Mark, Drawing, c, s, Expanded, Shared);
        return Mark;
    };
    return Tokens;
}

// The placement of the run: the options over the settings' [layout] section. A layers file
// keeps its pixel positions unless --place relative is given.
TPlacement MakePlacement(const TBatchCommand& c, const TSettings& s) {
    TPlacement p = PlacementFromSettings(s);
    if (!c.Layers.empty()) p.Mode = pmFixed;
    if (c.Place) p.Mode = *c.Place;
    if (c.Anchor) p.Anchor = *c.Anchor;
    // The settings' offsets belong to their anchor; a new anchor starts from its own edges.
    if (c.Margin)
        SetMargin(p, *c.Margin);
    else if (c.Anchor)
        SetMargin(p, {});
    if (c.Scale) p.ScalePercent = *c.Scale;
    if (c.Angle) p.Angle = *c.Angle;
    if (c.Tile) p.TileGap = *c.Tile;
    return p;
}

// Adds the mark laid out against the preview (layer 0) as one layer: the mark where it goes,
// or, tiled, a layer of the preview's size holding every copy that never enlarges a picture.
void AddLaidOutLayer(TLayerView& Preview, const TMark& Mark, const TPlacement& Placement) {
    const TLayer& Base = Preview.GetLayer(0);
    // Layers keep the mark drawn at 1:1 and resampled, as layers files always have.
    TMark Drawn = Mark;
    Drawn.DrawAt = nullptr;
    const TMarkLayout Layout =
        LayOutMark(Drawn, Placement, Base.EffectiveWidth(), Base.EffectiveHeight());
    if (!Layout.Picture) return;
    Preview.AddLayer();
    TLayer& Layer = Preview.CurrentLayer();
    if (Placement.TileGap) {
        RenderLayout(Layout, *Layer.Picture);
        Layer.ClipToBase = true;
    } else {
        Layer.Picture->CopyFrom(*Layout.Picture);
        Layer.Left = Layout.Positions.front().Left;
        Layer.Top = Layout.Positions.front().Top;
    }
    Layer.Opacity = Mark.Opacity;
}

std::string NumberText(double Value) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.10g", Value);
    return Text;
}

// Saves the watermark of the command as template Name: every value the run uses, config.ini's
// defaults resolved, so that the template gives the same marks wherever it is loaded. A picture
// mark is copied beside the template.
bool SaveTemplate(const TBatchCommand& c, const TSettings& s, const TPlacement& p,
                  const std::string& Folder, const std::string& Name, std::string& Problem) {
    TTemplateEntries e;
    if (c.Layers.empty()) {
        for (const std::string& Line : c.Lines) e.emplace_back("text", Line);
        if (!c.Logo.empty()) {
            std::error_code Error;
            std::filesystem::create_directories(Folder, Error);
            const std::string Copy = Name + ".logo" + LowerExtension(c.Logo);
            const std::string Target = Folder + "/" + Copy;
            if (!std::filesystem::equivalent(c.Logo, Target, Error))
                std::filesystem::copy_file(
                    c.Logo, Target, std::filesystem::copy_options::overwrite_existing, Error);
            if (Error) {
                Problem = "cannot copy the picture mark '" + c.Logo + "' into the template";
                return false;
            }
            e.emplace_back("logo", Copy);
        }
        e.emplace_back("font", c.Font.value_or(s.FontName));
        e.emplace_back("size", std::to_string(c.Size.value_or(s.FontSize)));
        e.emplace_back("bold", c.Bold ? "1" : "0");
        e.emplace_back("italic", c.Italic ? "1" : "0");
        e.emplace_back("color", TemplateColorText(c.Color.value_or(0)));
        e.emplace_back("transparent",
                       c.Transparent || (s.TransparentBackground && !c.Opaque) ? "1" : "0");
        e.emplace_back("background",
                       TemplateColorText(c.Background.value_or(ResolveColor(s.BackgroundColor))));
        const auto Glow = [](const std::optional<TGlow>& Given, bool On, const TGlow& Settings) {
            if (!Given && !On) return std::string("none");
            const TGlow g = Given.value_or(Settings);
            return std::to_string(g.Range) + "," + std::to_string(g.Left) + "," +
                   std::to_string(g.Top) + "," + TemplateColorText(g.Color);
        };
        e.emplace_back("outer-glow",
                       Glow(c.Outer, s.OuterGlow && !c.NoOuter,
                            {s.OuterRange, s.OuterLeft, s.OuterTop, ResolveColor(s.OuterColor)}));
        e.emplace_back("inner-glow",
                       Glow(c.Inner, s.InnerGlow && !c.NoInner,
                            {s.InnerRange, s.InnerLeft, s.InnerTop, ResolveColor(s.InnerColor)}));
    }
    e.emplace_back("place", p.Mode == pmFixed ? "fixed" : "relative");
    e.emplace_back("anchor", std::string(AnchorName(p.Anchor)));
    // The margin is the offset on an axis where the anchor is at an edge.
    e.emplace_back("margin", (p.Anchor % 3 != 1 ? p.OffsetX : p.OffsetY).Text());
    if (p.ScalePercent > 0) e.emplace_back("scale", NumberText(p.ScalePercent) + "%");
    e.emplace_back("angle", NumberText(p.Angle));
    if (p.TileGap) e.emplace_back("tile", p.TileGap->Text());
    e.emplace_back("opacity", std::to_string(c.Opacity.value_or(255)));
    const std::string Format = !c.Format.empty() ? c.Format : s.OutputExtension;
    e.emplace_back("format", Format);
    e.emplace_back("quality",
                   std::to_string(c.Quality.value_or(std::clamp(QualityFor(s, Format), 10, 100))));
    e.emplace_back("smoothing",
                   std::to_string(c.Smoothing.value_or(std::clamp(s.JpegSmoothing, 0, 100))));
    e.emplace_back("metadata", std::string(MetadataName(c.Metadata.value_or(
                                   MetadataFromName(s.OutputMetadata).value_or(mcKeep)))));
    const TResize Resize = c.Resize.value_or(ParseResize(s.OutputResize).value_or(TResize{}));
    if (Resize.IsSet()) e.emplace_back("resize", Resize.Text());
    e.emplace_back("keep-jpeg-blocks", c.KeepJpegBlocks ? "1" : "0");
    if (c.Invisible) e.emplace_back("invisible", std::to_string(*c.Invisible));
    if (c.InvisibleKey) e.emplace_back("invisible-key", *c.InvisibleKey);
    return WriteTemplate(Folder, Name, e, Problem);
}

// The --home of the command line (its last one), before the options are parsed: templates
// are read from the folder it names.
std::string HomeOption(const std::vector<std::string>& Args) {
    std::string Home;
    for (size_t i = 0; i < Args.size() && Args[i] != "--"; ++i) {
        if (Args[i] == "--home" && i + 1 < Args.size())
            Home = Args[++i];
        else if (Args[i].starts_with("--home="))
            Home = Args[i].substr(7);
    }
    return Home;
}

// What a run did, for the summary.
struct TRunResult {
    std::vector<TPictureReport> Reports;
    size_t Total = 0;
    bool Stopped = false, RunError = false, ReportFailed = false;
    double Seconds = 0;
};

// True once a write to standard output or error failed (a pipe whose reader is gone, a full
// disk): the run stops as at Ctrl-C, since nobody can learn how it goes.
bool OutputLost() {
    return std::ferror(stdout) || std::ferror(stderr);
}

void PrintSummary(const TRunResult& Run, const std::string& OutFolder) {
    int Written = 0, Warnings = 0, Failed = 0, Skipped = 0, Renamed = 0, Existing = 0, NotKept = 0;
    int Animations = 0, OneFrame = 0, NoInvisible = 0;
    for (const TPictureReport& r : Run.Reports) {
        if (!r.NotKeptLossless.empty()) ++NotKept;
        if (r.NoInvisibleMark) ++NoInvisible;
        if (r.Written() && r.FrameCount > 1) ++(r.Frame > 0 ? OneFrame : Animations);
        if (r.Written())
            ++Written;
        else if (r.Outcome == poExisting)
            ++Existing;
        else if (r.Outcome == poSkipped)
            ++Skipped;
        else
            ++Failed;
        if (r.Outcome == poPartial) ++Warnings;
        if (r.Written() && !r.RenamedFrom.empty()) ++Renamed;
    }
    const size_t NotTried = Run.Total - Run.Reports.size();
    std::fprintf(stderr, "korvo-watermark: %d of %zu pictures written to %s in %.1f s", Written,
                 Run.Total, OutFolder.c_str(), Run.Seconds);
    if (Warnings) std::fprintf(stderr, ", %d with warnings", Warnings);
    if (Renamed) std::fprintf(stderr, ", %d renamed", Renamed);
    if (Existing) std::fprintf(stderr, ", %d already there", Existing);
    if (NotKept) std::fprintf(stderr, ", %d not kept lossless", NotKept);
    if (Skipped) std::fprintf(stderr, ", %d skipped", Skipped);
    if (Animations)
        std::fprintf(stderr, ", %d animation%s with every frame", Animations,
                     Animations == 1 ? "" : "s");
    if (OneFrame)
        std::fprintf(stderr, ", %d animation%s as one frame", OneFrame, OneFrame == 1 ? "" : "s");
    if (NoInvisible) std::fprintf(stderr, ", %d without the invisible mark", NoInvisible);
    if (Failed) std::fprintf(stderr, ", %d failed", Failed);
    if (NotTried) std::fprintf(stderr, ", %zu not tried", NotTried);
    if (Run.Stopped) std::fprintf(stderr, ", stopped");
    std::fprintf(stderr, "\n");
    for (const TPictureReport& r : Run.Reports) {
        if (r.Outcome == poPartial)
            std::fprintf(stderr, "  warning: '%s' was read only in part: %s\n", r.Source.c_str(),
                         r.Reason.c_str());
        else if (!r.Written() && r.Outcome != poExisting)
            std::fprintf(stderr, "  %s: '%s': %s\n", r.Outcome == poSkipped ? "skipped" : "failed",
                         r.Source.c_str(), r.Reason.c_str());
        if (r.Written() && !r.RenamedFrom.empty())
            std::fprintf(stderr,
                         "  renamed: '%s' -> '%s' (%s belongs to another picture of "
                         "this run)\n",
                         r.Source.c_str(), r.OutputFile.c_str(), r.RenamedFrom.c_str());
        if (r.Written() && r.Frame > 0)
            std::fprintf(stderr, "  note: '%s': %s written to '%s'\n", r.Source.c_str(),
                         FrameNote(r).c_str(), r.OutputFile.c_str());
    }
}

// Every job through the engine, the reports taken in input order, until a stop or a run-wide
// error. CheckFolder tells whether the output folder can still be written.
TRunResult RunPictures(TBatchEngine& Engine, std::vector<TBatchEngine::TJob> Jobs,
                       const std::function<bool(std::string&)>& CheckFolder,
                       TReportFile& ReportFile) {
    TRunResult Run;
    Run.Total = Jobs.size();
    const TStopSignals Signals;
    const auto Start = std::chrono::steady_clock::now();
    TProgress Progress(int(Jobs.size()));
    std::string Reason;
    // A failed picture whose output folder can no longer be written stops the workers at once,
    // so the pictures after it are counted as not tried instead of failing one by one.
    Engine.StopAfter = [&CheckFolder](const TPictureReport& r) {
        std::string Why;
        return r.Outcome == poFailed && !CheckFolder(Why);
    };
    Engine.Start(std::move(Jobs));
    std::vector<TPictureReport> Taken;
    while (Engine.Take(Taken, std::chrono::milliseconds(100))) {
        if ((StopRequested || OutputLost()) && !Engine.Stopping()) {
            Run.Stopped = true;
            Engine.Stop();
            // Many large pictures in flight can take a while to finish.
            if (StopRequested)
                std::fprintf(stderr,
                             "%skorvo-watermark: stopping once the pictures in flight are done "
                             "(a second signal ends the program at once)\n",
                             Progress.Break());
        }
        for (TPictureReport& r : Taken) {
            if (r.Outcome == poRunError) {
                if (!Run.RunError)
                    std::fprintf(stderr, "%skorvo-watermark: cannot load the layers file: %s\n",
                                 Progress.Break(), r.Reason.c_str());
                Run.RunError = true;
                continue;
            }
            if (!ReportFile.Add(r) && !Run.ReportFailed) {
                std::fprintf(stderr, "%skorvo-watermark: %s\n", Progress.Break(),
                             ReportFile.FailedReason().c_str());
                Run.ReportFailed = true;
            }
            Run.Reports.push_back(std::move(r));
            Progress.Picture(int(Run.Reports.size()), Run.Reports.back());
            if (OutputLost() && !Engine.Stopping()) {
                Run.Stopped = true;
                Engine.Stop();
            }
            if (Run.Reports.back().Outcome == poFailed && !Run.RunError && !CheckFolder(Reason)) {
                std::fprintf(stderr, "%skorvo-watermark: %s\n", Progress.Break(), Reason.c_str());
                Run.RunError = true;
                Engine.Stop();
            }
        }
        Taken.clear();
    }
    if (Run.Stopped || Run.RunError) Progress.EndEarly();
    Run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    return Run;
}

// What a batch run works from, gathered step by step before the first picture. A step that
// ends the run returns its exit code.
struct TBatchRun {
    TBatchCommand c;
    TSettings s;
    std::string Templates, OutFolder, Extension;
    TInputs All;                      // every input: the names and the preview come from it
    std::vector<std::string> Inputs;  // this shard's part
    std::vector<TPlannedOutput> Plan; // the outputs of this shard's part
    size_t Missing = 0;               // inputs named that do not exist
    TPlacement Placement;
    TLayerView Preview;
    TMark Mark;
    TPicture Logo;               // the picture mark, read whole before the run
    bool Tokens = false;         // the text holds tokens: a mark is drawn for every picture
    std::vector<uint8_t> Layers; // a fixed placement's layers, kept in memory
    // Draws the text; kept for the whole run, as a mark with tokens is drawn for each picture.
    std::unique_ptr<ITextDrawing> Drawing;
};
using TStep = std::optional<int>;

int Failed(const std::string& Problem) {
    std::fprintf(stderr, "korvo-watermark: %s\n", Problem.c_str());
    return ExitFailed;
}

// The options: a template's first, then the command line's; the defaults from config.ini.
TStep ReadCommand(const std::vector<std::string>& Args, TBatchRun& r) {
    std::string Problem;
    r.Templates = TemplateFolder(ResolveProgramFolder(HomeOption(Args), ExecutableFolder()));
    std::vector<std::string> Expanded;
    if (!ExpandTemplate(Args, r.Templates, Expanded, Problem)) return Failed(Problem);
    if (!ParseBatch(Expanded, r.c, Problem)) return Usage(Problem);
    bool HaveSettings = false;
    r.s = ReadDefaults(ResolveProgramFolder(r.c.Home, ExecutableFolder()), HaveSettings);
    r.OutFolder = !r.c.Out.empty() ? r.c.Out : HaveSettings ? r.s.OutputFolder : "";
    if (r.OutFolder.empty())
        return Usage("batch needs --out DIR (there is no config.ini to name one)");
    r.Extension = !r.c.Format.empty() ? r.c.Format : r.s.OutputExtension;
    return std::nullopt;
}

// The inputs: given, listed and found in folders; the output names planned over all of them,
// then this shard's part taken.
TStep GatherInputs(TBatchRun& r) {
    const TBatchCommand& c = r.c;
    std::string Problem;
    std::vector<std::string> Given = c.Inputs;
    for (const std::string& List : c.FromFiles)
        if (!ReadInputList(List, c.NullSeparated, Given, Problem)) return Failed(Problem);
    // A name that does not exist is reported by itself and left out; the run goes on with the
    // rest and ends with 1. A link that leads nowhere exists as a name: the run reports it.
    // Each shard reports its own part.
    std::erase_if(Given, [&](const std::string& Input) {
        std::error_code Error;
        if (std::filesystem::symlink_status(Input, Error).type() !=
            std::filesystem::file_type::not_found)
            return false;
        if (c.ShardCount == 0 || ShardOf(Input, c.ShardCount) == c.ShardIndex - 1) {
            std::fprintf(stderr, "korvo-watermark: '%s': no such file or directory\n",
                         Input.c_str());
            ++r.Missing;
        }
        return true;
    });
    r.All = CollectInputs(Given, c.Recursive, r.OutFolder);
    // The names follow from the whole list; a shard then takes its own part of it.
    const std::vector<TPlannedOutput> AllPlanned =
        PlanOutputs(r.All.Paths, r.OutFolder, r.Extension, &r.All.SubFolders);
    for (size_t i = 0; i < r.All.Paths.size(); ++i)
        if (c.ShardCount == 0 || ShardOf(r.All.Paths[i], c.ShardCount) == c.ShardIndex - 1) {
            r.Inputs.push_back(r.All.Paths[i]);
            r.Plan.push_back(AllPlanned[i]);
        }
    if (r.All.Paths.empty()) {
        if (!r.Missing) std::fprintf(stderr, "korvo-watermark: no pictures found\n");
        return ExitFailed;
    }
    if (r.Inputs.empty()) { // a shard that received no picture
        PrintSummary(TRunResult{}, r.OutFolder);
        return r.Missing ? ExitFailed : ExitOk;
    }
    return std::nullopt;
}

// The mark: drawn from the options, or the upper layers of a layers file. Text is drawn with
// Qt, whose application object the caller keeps for the whole run.
TStep MakeRunMark(TBatchRun& r) {
    const TBatchCommand& c = r.c;
    std::string Problem;
    // A picture mark that cannot be read whole is refused as a bad option is: stamped in part
    // it would put a broken mark on every picture.
    if (!c.Logo.empty() && !LoadPictureMark(c.Logo, r.Logo, Problem)) {
        std::fprintf(stderr, "korvo-watermark: cannot read the picture mark '%s': %s\n",
                     c.Logo.c_str(), Problem.c_str());
        return ExitUsage;
    }
    r.Placement = MakePlacement(c, r.s);
    if (!c.SaveTemplate.empty() &&
        !SaveTemplate(c, r.s, r.Placement, r.Templates, c.SaveTemplate, Problem))
        return Failed(Problem);
    if (!c.Layers.empty() && !r.Preview.LoadLayersFile(c.Layers, &Problem))
        return Failed("cannot load the layers file '" + c.Layers + "': " + Problem);
    r.Tokens = HasTokens(JoinedText(c));
    if (r.Tokens && r.Placement.Mode == pmFixed)
        return Failed("a text with tokens ({文件名}, {序号}, ...) is laid out on every picture: "
                      "it needs --place relative");
    if (c.Layers.empty() && c.Lines.empty() && c.Logo.empty()) {
        // Only the invisible mark: nothing is laid out, so nothing needs a preview.
        r.Placement.Mode = pmRelative;
    } else if (c.Layers.empty()) {
        if (!MakeMark(r.Drawing.get(), c, r.s, r.Logo, r.Mark, Problem)) return Failed(Problem);
    } else if (r.Placement.Mode == pmRelative) {
        r.Mark = MarkFromLayers(r.Preview);
        if (c.Opacity) r.Mark.Opacity = *c.Opacity;
    }
    return std::nullopt;
}

// The preview: the picture a fixed placement is laid out against, and layer 0 of saved
// layers. A placement per picture needs none otherwise.
TStep PreparePreview(TBatchRun& r) {
    const TBatchCommand& c = r.c;
    TLayerView& Preview = r.Preview;
    std::string Reason;
    if (r.Placement.Mode == pmFixed || !c.SaveLayers.empty()) {
        std::vector<TPictureReport> Unreadable;
        // The whole list's first picture, so that every shard lays the mark out alike.
        if (!LoadPreview(c, r.All.Paths, Preview, Unreadable)) {
            if (!c.Preview.empty())
                return Failed("cannot read the preview '" + c.Preview +
                              "': " + Unreadable.back().Reason);
            // Not one input can be read: each is named with its reason.
            TRunResult Run;
            Run.Total = r.Inputs.size();
            Run.Reports = std::move(Unreadable);
            PrintSummary(Run, r.OutFolder);
            return ExitFailed;
        }
        if (!c.Layers.empty() && r.Placement.Mode == pmRelative) {
            while (Preview.LayerCount() > 1) Preview.RemoveLayer(Preview.LayerCount() - 1);
            AddLaidOutLayer(Preview, r.Mark, r.Placement);
        } else if (!c.Layers.empty()) {
            if (c.Anchor) {
                Preview.SetCurrentLayer(Preview.LayerCount() - 1);
                PlaceCurrentLayer(Preview, *c.Anchor);
            }
            if (c.Opacity && Preview.LayerCount() > 1)
                Preview.GetLayer(Preview.LayerCount() - 1).Opacity = *c.Opacity;
        } else {
            AddLaidOutLayer(Preview, r.Mark, r.Placement);
        }
        if (!c.SaveLayers.empty() && !Preview.SaveLayersFile(c.SaveLayers, -1, &Reason))
            return Failed("cannot write '" + c.SaveLayers + "': " + Reason);
    }
    // A fixed placement's layers stay in memory, never in a file that could outlive the run:
    // every picture replaces layer 0's pixels, so only its fields travel and a 1 x 1 picture
    // keeps the per-picture reload cheap.
    if (r.Placement.Mode == pmFixed) {
        Preview.GetLayer(0).Picture->Define(1, 1, pk24RGB);
        if (!Preview.SaveLayersData(r.Layers, -1, &Reason))
            return Failed("cannot keep the layers: " + Reason);
    }
    return std::nullopt;
}

TBatchSettings MakeSettings(const TBatchRun& r) {
    const TBatchCommand& c = r.c;
    TBatchSettings Settings;
    Settings.OutputFolder = r.OutFolder;
    Settings.OutputExtension = r.Extension;
    // The quality config.ini keeps for the output format (WebP and AVIF have their own).
    Settings.JpegQuality = c.Quality.value_or(std::clamp(QualityFor(r.s, r.Extension), 10, 100));
    Settings.JpegSmoothing = c.Smoothing.value_or(std::clamp(r.s.JpegSmoothing, 0, 100));
    Settings.WebpLossless = r.s.WebpLossless;
    Settings.SkipExisting = c.SkipExisting;
    Settings.Resize = c.Resize.value_or(ParseResize(r.s.OutputResize).value_or(TResize{}));
    Settings.Metadata = c.Metadata.value_or(MetadataFromName(r.s.OutputMetadata).value_or(mcKeep));
    Settings.KeepJpegBlocks = c.KeepJpegBlocks;
    Settings.InvisibleId = c.Invisible.value_or(0);
    Settings.InvisibleKey = c.InvisibleKey.value_or("");
    Settings.Frame = c.Frame.value_or(-1);
    return Settings;
}

// The output folders made, checked and cleared of the partial files of killed runs (those of
// runs still writing stay); the report opened.
TStep PrepareOutput(const TBatchRun& r, const TBatchRunner& Checker, TReportFile& ReportFile) {
    std::string Reason;
    // A folder that cannot be made, or a file in its way, is said in the system's words.
    std::error_code Error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(r.OutFolder, Error)) &&
        !EnsureFolder(r.OutFolder, &Reason))
        return Failed(Reason);
    if (!Checker.CheckOutputFolder(&Reason)) return Failed(Reason);
    // The sub-folders a recursive run mirrors.
    std::set<std::string> Folders = {r.OutFolder};
    for (const TPlannedOutput& p : r.Plan)
        if (!p.File.empty()) Folders.insert(std::filesystem::path(p.File).parent_path().string());
    for (const std::string& Folder : Folders) {
        EnsureFolder(Folder);
        RemoveStalePartialFiles(Folder);
    }
    if (!r.c.Report.empty() && !ReportFile.Open(r.c.Report, Reason)) return Failed(Reason);
    return std::nullopt;
}

} // namespace

bool BatchDrawsText(const std::vector<std::string>& Args) {
    if (AsksForHelp(Args)) return false;
    const std::string Templates =
        TemplateFolder(ResolveProgramFolder(HomeOption(Args), ExecutableFolder()));
    std::vector<std::string> Expanded;
    std::string Problem;
    TBatchCommand c;
    return ExpandTemplate(Args, Templates, Expanded, Problem) && ParseBatch(Expanded, c, Problem) &&
           !c.Lines.empty();
}

int RunBatch(const std::vector<std::string>& Args, TStartTextDrawing StartDrawing) {
    if (AsksForHelp(Args)) return Help("batch");
    TBatchRun r;
    if (const TStep Exit = ReadCommand(Args, r)) return *Exit;
    if (const TStep Exit = GatherInputs(r)) return *Exit;
    if (!r.c.Lines.empty()) {
        if (!StartDrawing) return Failed("this program cannot draw text");
        r.Drawing = StartDrawing();
    }
    if (const TStep Exit = MakeRunMark(r)) return *Exit;
    if (const TStep Exit = PreparePreview(r)) return *Exit;
    auto Setup = std::make_shared<TRunSetup>();
    Setup->Settings = MakeSettings(r);
    const TBatchRunner Checker(Setup->Settings);
    TReportFile ReportFile;
    if (const TStep Exit = PrepareOutput(r, Checker, ReportFile)) return *Exit;
    if (r.Placement.Mode == pmFixed) {
        Setup->LayersData = std::move(r.Layers);
    } else if (r.Tokens) {
        Setup->TokenMark = MakeTokenMark(*r.Drawing, r.c, r.s, r.Logo);
        Setup->Placement = r.Placement;
    } else {
        Setup->Mark = std::move(r.Mark);
        Setup->Placement = r.Placement;
    }
    TBatchEngine Engine(RunnerFactory(Setup), r.c.Jobs.value_or(AvailableProcessors()));
    std::vector<TBatchEngine::TJob> Jobs;
    for (size_t i = 0; i < r.Inputs.size(); ++i) Jobs.push_back({r.Inputs[i], r.Plan[i]});

    // Every picture needs buffers of its full size. glibc maps blocks that large afresh for
    // each request and unmaps them when freed, so every picture would fault all of its pages
    // in again; from the heap, freed blocks are reused by the next picture of a similar size.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    SetLargeBlocksMapped(false);

    const auto CheckFolder = [&Checker](std::string& Why) {
        return Checker.CheckOutputFolder(&Why);
    };
    const TRunResult Run = RunPictures(Engine, std::move(Jobs), CheckFolder, ReportFile);
    PrintSummary(Run, r.OutFolder);
    if (Run.ReportFailed) std::fprintf(stderr, "  %s\n", ReportFile.FailedReason().c_str());
    const bool AllWritten =
        Run.Reports.size() == r.Inputs.size() &&
        std::all_of(Run.Reports.begin(), Run.Reports.end(),
                    [](const TPictureReport& p) { return p.Written() || p.Outcome == poExisting; });
    return AllWritten && !r.Missing && !Run.RunError && !Run.Stopped && !Run.ReportFailed &&
                   !OutputLost()
               ? ExitOk
               : ExitFailed;
}

} // namespace korvo::cli
