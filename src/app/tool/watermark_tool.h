// TWatermarkTool: the main window's state and one method per user command, without any
// widgets. The Qt window builds its widgets, connects each signal to one command here and
// redraws from the state below whenever OnChanged fires.
#pragma once

#include "app/platform/text_surface.h"
#include "app/platform/tool_platform.h"
#include "app/settings/settings.h"
#include "app/tool/batch_engine.h"
#include "app/tool/batch_run.h"
#include "app/tool/mark.h"
#include "app/tool/picture_loader.h"
#include "app/tool/placement.h"
#include "app/tool/text_tokens.h"
#include "app/tool/watermark_layer.h"
#include "io/image_io.h"
#include "layers/image_proc.h"
#include "layers/layer_edit.h"
#include "layers/layer_view.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvo {

/// Texts of the tool (UTF-8), shown in its message boxes, progress list and status bar.
namespace tooltext {
constexpr const char* EmptyText = "请设定水印文本内容!";
/// A run asked for while there is no mark: it would write unmarked copies.
constexpr const char* NoMark = "还没有水印,请先输入水印文字或添加图片水印!";
/// A text or font so large that the watermark would pass 32767 pixels (or 64 megapixels).
constexpr const char* WatermarkTooLarge = "水印尺寸过大,请减小字号或缩短文字!";
/// The question before a run; with the fixed pixel placement the note on equal sizes follows.
constexpr const char* AskRun = "是否要执行图片批量添加水印!";
constexpr const char* AskRunFixedNote = "\r注:水印按固定像素位置摆放,请确保执行的图片的大小一致!";
constexpr const char* PictureMarkTitle = "选择图片水印";
constexpr const char* PictureMarkUnreadable = "图片水印无法读取: ";
constexpr const char* NoPictureTicked = "请选择需要设置水印的图片!";
constexpr const char* NoPictureTickedInRun = "请选择要添加水印的图片!";
constexpr const char* NoLayersFile = "还没有生成水印效果,请先生成水印文件!";
constexpr const char* Stopped = "已经停止操作!";
constexpr const char* Success = "操作成功!";
/// The counts of a run: written, not written (failed or skipped), and, after a stop, not
/// tried. They follow the final message and end the progress list.
constexpr const char* WrittenCount = "已输出 %d 张";
constexpr const char* NotWrittenCount = "未能输出 %d 张";
constexpr const char* NotTriedCount = "未处理 %d 张";
/// The progress line of a picture a stop kept from being tried.
constexpr const char* NotTriedLine = "未处理 (已停止)";
/// The end of a run in which some pictures were not written: "%d" is their number; a line
/// per picture follows (the first ten), each " name: reason".
constexpr const char* SomeFailed = "操作完成,有 %d 张图片未能输出:";
/// Run-wide errors; the reason follows on the next line.
constexpr const char* LayersFileUnreadable = "水印文件无法读取,已经停止操作!";
constexpr const char* OutputFolderUnwritable = "输出路径无法写入,已经停止操作!";
constexpr const char* LayersFileUnwritable = "水印文件无法保存,已经停止操作!";
constexpr const char* AskFormatDone = "设置成功,是否完成设置?";
constexpr const char* FolderDialogTitle = "水印制作输出路径选择";
constexpr const char* StatusPrefix = "输出路径: ";
constexpr const char* TemplateNotSaved = "模板无法保存: ";
constexpr const char* TemplateNotLoaded = "模板无法读取: ";
/// Asked before a template is deleted; the name follows in quotes.
constexpr const char* AskDeleteTemplate = "确定要删除水印模板";
/// The title of the folder dialog that picks the folder the file list shows.
constexpr const char* ListFolderTitle = "选择图片文件夹";
/// A folder the file list cannot show; its path follows.
constexpr const char* FolderUnreadable = "无法打开文件夹: ";
/// The invisible mark is ticked with an ID that is no whole number from 1 to 4294967295.
constexpr const char* InvisibleIdBad = "隐形水印编号应为 1 到 4294967295 的整数!";
} // namespace tooltext

/// The preview picture's file in the program folder.
constexpr std::string_view PreviewFileName = "perview.bmp";

/// The output formats of the format dialog, index 0 to 6.

/// The values of the output format dialog.
struct TOutputFormat {
    int FormatIndex = 0;       ///< into OutputChoices()
    int JpegQuality = 100;     ///< 10..100
    int JpegSmoothing = 0;     ///< 0..100
    bool WebpLossless = false; ///< WebP output without loss
    /// JPEG pictures written as JPEG keep every block the mark does not touch.
    bool KeepJpegBlocks = false;
    TResize Resize{}; ///< every output fits inside this size (unset: kept)
    TMetadataChoice Metadata = mcKeep;
    int WebpQuality = 100; ///< 10..100, WebP's own
    int AvifQuality = 100; ///< 10..100, AVIF's own
    friend bool operator==(const TOutputFormat&, const TOutputFormat&) = default;
};

/// Which options of the output format dialog apply to a format (an entry of OutputChoices):
/// the quality to JPEG, WebP (unless lossless) and AVIF, the smoothing and the lossless JPEG
/// mode to JPEG, the lossless box to WebP; quality and smoothing not to a JPEG kept
/// lossless.
struct TFormatOptions {
    bool Quality = false, Smoothing = false, WebpLossless = false, KeepJpegBlocks = false;
    friend bool operator==(const TFormatOptions&, const TFormatOptions&) = default;
};
TFormatOptions FormatOptionsOf(const TOutputFormat& Values);
/// The quality the dialog shows and edits for its chosen format.
int& ChosenQuality(TOutputFormat& Values);

/// The controls of the effects of a text mark (the settings keep them).
struct TMarkEffects {
    bool TransparentBackground = false;
    bool OuterGlow = false;
    int OuterRange = 1, OuterLeft = 2, OuterTop = 2;
    bool InnerGlow = false;
    int InnerRange = 1, InnerLeft = 2, InnerTop = 2;
    friend bool operator==(const TMarkEffects&, const TMarkEffects&) = default;
};

/// How the last run ended.
struct TRunSummary {
    int Written = 0;    ///< pictures written (in full or in part)
    int NotWritten = 0; ///< pictures tried but not written: failed or skipped
    int NotTried = 0;   ///< pictures a stop or a run-wide error kept from being tried
    bool Stopped = false;
    friend bool operator==(const TRunSummary&, const TRunSummary&) = default;
};

/// The most folders the recent-folders menu holds.
constexpr size_t MaxRecentFolders = 8;

/// The three colour panels.
enum TColorPanel : uint8_t {
    cpBackground, ///< Panel1, "背景颜色:"
    cpOuterGlow,  ///< Panel2, outer glow "颜色值:"
    cpInnerGlow,  ///< Panel3, inner glow "颜色值:"
};

/// The main window's logic. Commands change the state and fire OnChanged; the window then
/// repaints the preview from LayerView1() and its controls from the queries.
class TWatermarkTool {
public:
    /// Platform: every pointer set, all outliving the tool. ProgramFolder ends with '/'.
    TWatermarkTool(const TToolPlatform& Platform, std::string ProgramFolder);
    ~TWatermarkTool();
    TWatermarkTool(const TWatermarkTool&) = delete;
    TWatermarkTool& operator=(const TWatermarkTool&) = delete;

    // ---- state the window shows and edits --------------------------------------------------

    /// The controls that the settings file mirrors: background colour (Panel1), the
    /// transparent, outer and inner glow boxes, the six glow spins, the glow colours (Panel2,
    /// Panel3), OutputFolder, OutputExtension, FormatIndex, JpegQuality, JpegSmoothing, and
    /// the font dialog's preset size and name. The window writes the controls' values here
    /// when the user changes them (spins limited to 1..5 and -5..5).
    TSettings Settings;
    /// The text box RzMemo1 (UTF-8, lines separated by "\n"). The window changes it through
    /// SetWatermarkText, which redraws the mark.
    std::string WatermarkText;
    /// The lines the text box shows for a text, wrapped at its width. Unset: SplitLines.
    std::function<std::vector<std::string>(const std::string& Text)> ShownLines;
    /// The drawing font: the settings' font ("fSize", "fname", "fcolor", "bold", "italic",
    /// Arial 9 regular black in a new file), then the font dialog's.
    TFontSpec WatermarkFont;
    /// The font the font dialog opens with: the drawing font, then the last confirmed font.
    TFontSpec FontDialogFont;

    const std::string& ProgramFolder() const { return FProgramFolder; }
    std::string SettingsFileName() const { return FProgramFolder + "config.ini"; }
    std::string LayersFile() const;
    std::string PreviewFile() const;

    /// The preview view (LayerView1): layer 0 the picture last clicked, above it watermarks.
    TLayerView& LayerView1() { return FPreview; }
    /// Its mouse controller: the widget feeds it mouse events and keeps its Transform in step
    /// with its zoom and scroll; its OnLayerNotify is wired to LayerNotify.
    TLayerEditor& Editor() { return FEditor; }
    /// Its file component (loads go into the current layer).
    TImageIO& PreviewIO() { return FPreviewIO; }

    /// True while a run is under way.
    bool Running() const { return FRunning; }
    /// BtnOK "执行操作" and BtnCancel "停止操作" enabled.
    bool RunEnabled() const { return FRunEnabled; }
    bool StopEnabled() const { return FStopEnabled; }
    /// The selected anchor button (the centre at start); it acts only when clicked.
    TAnchor SelectedAnchor() const { return FAnchor; }
    /// The opacity track bar (0..255, 255 at start) and its label ("100%" at start).
    int TrackBarPosition() const { return FTrackBar; }
    const std::string& OpacityLabel() const { return FOpacityLabel; }
    /// Tips panel expanded (150 high, caption "隐藏") or collapsed (35 high, "显示").
    bool TipsExpanded() const { return FTipsExpanded; }
    /// The status pane: "输出路径: " + OutputFolder once the settings are read, " 输出路径:"
    /// before.
    const std::string& StatusText() const { return FStatusText; }
    /// The window must close (set by a settings recovery at start-up).
    bool CloseRequested() const { return FCloseRequested; }

    /// Fired after every command that changed something the window shows.
    std::function<void()> OnChanged;

    /// The picture the preview shows (empty: the start picture) and the one asked for and
    /// still being read (empty when none).
    const std::string& PreviewSource() const { return FPreviewSource; }
    const std::string& PreviewWanted() const { return FWantedPreview; }
    /// Rises with every change of the mark or its layout: thumbnails of an older mark are
    /// stale.
    int MarkGeneration() const { return FMarkGeneration; }
    /// The folders the file list showed lately, newest first.
    const std::vector<std::string>& RecentFolders() const { return FRecent; }

    // ---- start and close --------------------------------------------------------------------

    /// When the window is first shown: writes "perview.bmp" from the built-in picture when
    /// missing, loads it into layer 0 of the preview and reads the settings. A first start
    /// (no "config.ini") writes the defaults and goes on, showing the about dialog once; a
    /// damaged file shows the error box, writes the defaults and sets CloseRequested. Returns
    /// false when the window must close. The mark of the last session (text, font, effects,
    /// layout, opacity, picture mark) is made again without a question; the file list shows
    /// the last folder, else the pictures folder, else the home folder.
    bool StartUp();
    /// Every close of the window: stops a run (it ends at its next picture) and writes the
    /// close-time group of settings, the mark and the window's state included. The window
    /// must not destroy the tool while Run() is still on the stack (a close during a run
    /// arrives through the message pump): let Run() return first.
    void Close();

    // ---- undo ---------------------------------------------------------------------------------

    /// Every change of the mark and its layout (text, font, colours, effects, placement,
    /// opacity, picture mark, a drag, a delete, a template loaded) can be undone and redone.
    /// A burst of changes of one control (typing, a spin held down, the track bar dragged)
    /// is one step.
    bool CanUndo() const { return !FUndo.empty(); }
    bool CanRedo() const { return !FRedo.empty(); }
    void Undo();
    void Redo();

    // ---- commands ---------------------------------------------------------------------------

    /// "生成水印" (RzToolButton1): empty text -> warning; deletes "WMtemp.lyr"; trims
    /// WatermarkText and draws the trimmed text's shown lines: per picture as the mark, at
    /// the fixed position on the layer being typed or a new layer on top of the preview
    /// (left 0, top 0, opacity 255). Nothing is lost (undo takes it back), so nothing is
    /// asked.
    void GenerateWatermark();
    /// The text box changed: the mark follows at once (per picture the text mark, at the
    /// fixed position the layer being typed, see DrawWatermark). Blanks around the text are
    /// left out of the mark but stay in the box.
    void SetWatermarkText(const std::string& Text);
    /// "文字设置" (RzToolButton2): the font dialog; on confirmation WatermarkFont and
    /// FontDialogFont take its font, "fSize", "fname", "fcolor", "bold", "italic" are written
    /// and the mark is drawn again.
    void FontCommand();
    /// The effect controls: the mark is drawn again with them.
    TMarkEffects Effects() const;
    void SetEffects(const TMarkEffects& Effects);
    /// An anchor button clicked: selects it and places the mark there. Per picture the
    /// offsets a drag left go: the mark keeps the margins set in the margin controls from
    /// the edges it is at, and sits on the centre line of a centred axis.
    void Anchor(TAnchor Which);
    /// The track bar moved to Position: ignored while layer 0 is current; else the label
    /// and the current layer's opacity follow.
    void TrackBarChange(int Position);
    /// The preview's OnLayerNotify: code 0 (a layer picked) sets the track bar and label to
    /// the current layer's opacity; other codes only fire OnChanged.
    void LayerNotify(int LayerIndex, int EventCode);
    /// Delete key (Action1, with the focus on the preview): removes the current layer of the
    /// preview; nothing while layer 0 (the picture) is current.
    void DeleteLayer();
    /// "执行操作" (BtnOK): asks, checks the ticks and that there is a mark, saves the layers
    /// file and runs over the ticked files in list order, processing messages after each;
    /// the preview shows each picture as it is done. Pictures that fail are listed with their
    /// reason and counted in the final message; run-wide errors (layers file, output folder)
    /// end the run with an error box and the buttons restored. The progress dialog stays
    /// open with the counts (see TRunSummary).
    void Run();
    /// "停止操作" (BtnCancel), Esc and the progress dialog's "停止": the pictures in flight
    /// are finished, no other starts; those are listed as not tried.
    void Stop();
    const TRunSummary& LastRunSummary() const { return FSummary; }

    /// The output format dialog's values when it opens.
    TOutputFormat OutputFormatValues() const;
    /// "保存设置" of the output format dialog: takes the values, writes "outType",
    /// "quality", "webpQuality", "avifQuality", "smooth", "TypeFlag", asks "设置成功,是否完成
    /// 设置?". True when the dialog should close (Yes).
    bool SaveOutputFormat(const TOutputFormat& Values);

    /// "输出路径选择" (BtnSelectFolder): the folder dialog; sets OutputFolder and the status.
    void SelectOutputFolder();
    /// A colour panel clicked: the colour dialog (opening with the colour last chosen in
    /// it); on confirmation the panel takes the colour.
    void PanelClick(TColorPanel Panel);
    /// The colour of a panel.
    TColor PanelColor(TColorPanel Panel) const;
    /// A file list click, or another entry selected: the selected picture goes upright into
    /// layer 0 of the preview, read in the background when a loader is there (the preview
    /// keeps the picture it has until then). A folder entry changes nothing.
    void FileListClick();
    /// Shows Path in the preview as FileListClick does (the overview's double click).
    void ShowPicture(const std::string& Path);
    /// The loader's result: taken when it is the picture last asked for.
    void PreviewLoaded(const TShownPicture& Shown);
    /// The preview needs pictures whose shorter edge has MinEdge pixels (its size on screen
    /// at its zoom); a picture shown smaller is read again.
    void SetPreviewDetail(int MinEdge);

    /// The file list shows another folder (the user went there): the preview shows its first
    /// picture (the start picture when it has none) and the folder heads the recent folders.
    void FolderShown();
    /// The path bar, the recent-folders menu: the file list shows Folder. False, with a
    /// warning, when it cannot be read.
    bool OpenFolder(const std::string& Folder);
    /// Ctrl+O: the folder dialog, then OpenFolder.
    void ChooseListFolder();
    /// Files and folders dropped on the file list: one folder alone is opened with all its
    /// pictures ticked; pictures are added to the list (from any folder) and ticked, the
    /// first of them shown. Other files are passed over.
    void DropOnList(const std::vector<std::string>& Paths);
    /// The layout of the mark (the group "水印布局"): per picture or at a fixed pixel position,
    /// margins, size, angle and tiling. Per picture, the preview shows the picture with the
    /// mark laid out exactly as the run lays it out; switching to fixed leaves the laid-out
    /// mark as an ordinary layer at its place, switching back makes the upper layers the mark.
    const TPlacement& Placement() const { return FPlacement; }
    void SetPlacement(const TPlacement& Placement);
    /// "添加图片水印": a picture file (the dialog opens in the folder of the picture mark, else
    /// of the file list) becomes the picture mark through SetPictureMarkFile.
    void AddPictureMark();
    /// A picture file becomes the picture mark (above the text); in fixed mode it is added as
    /// a layer at the top-left corner. A file that cannot be read whole (a truncated picture)
    /// is refused with a warning, and the mark in use stays; so is the picture mark of the
    /// settings or of a template, which is then left out. A picture dropped on the preview
    /// comes here.
    void SetPictureMarkFile(const std::string& File);
    /// The mark the run lays out per picture: the picture mark above the text, empty when
    /// neither was made.
    TMark CurrentMark() const;
    /// The text the mark was made from. With tokens ({文件名}, {序号}, ...) the run draws it
    /// for every picture with that picture's values, and the preview shows it expanded for
    /// the picture shown (PreviewTokenText).
    const std::string& MarkText() const { return FMarkText; }
    std::string PreviewTokenText() const;

    /// The invisible mark (the tick "隐形水印" with its ID and key in the group "水印布局"):
    /// while ticked, the run hides the ID in every output's pixels, under the visible mark
    /// too, made with the key (empty: the default key). Kept in Settings (config.ini) and in
    /// templates. InvisibleRunId is the ID the run uses: unset when not ticked or not valid.
    void SetInvisibleMark(bool On, const std::string& Id, const std::string& Key);
    std::optional<uint32_t> InvisibleRunId() const;

    /// Templates (the drop-down "水印模板"): the watermark's text, font, colours, effects,
    /// layout, opacity, picture mark (copied into the template), output format and options, the
    /// invisible mark,
    /// saved under a name in the "templates" folder beside config.ini, the files `batch
    /// --template` reads. Saving a bad name warns and returns false; loading shows the mark
    /// at once, without asking (undo takes it back); deleting asks first.
    std::vector<std::string> TemplateNames() const;
    bool SaveTemplate(const std::string& Name);
    bool LoadTemplate(const std::string& Name);
    bool DeleteTemplate(const std::string& Name);
    std::string TemplatesFolder() const;

    /// The ticked pictures in list order, each with its number in the run (the {序号} of a
    /// text), for the overview.
    std::vector<TThumbnailRequest> TickedPictures() const;
    /// The mark as the overview stamps it, made anew when the mark changed.
    std::shared_ptr<const TThumbnailMark> ThumbnailMark();

    /// " 全部选择": ticks every file (not folders), selecting each. " 全部取消": unticks all.
    void SelectAll();
    void SelectNone();
    /// The tips toggle: collapses or expands the tips panel and writes "showInfo".
    void ToggleTips();
    /// "关于系统": the about dialog.
    void About();

    /// The threads a run works with; the processors this process may use at start.
    int Workers = AvailableProcessors();
    /// Wraps the work of each thread of a run; unset: the batch runner as it is. Tests wrap
    /// it to hold a picture in flight.
    std::function<std::unique_ptr<IPictureWorker>(std::unique_ptr<IPictureWorker>)> WrapWorker;

    /// Pictures processed by the last run, in order (for tests and a log).
    const std::vector<TPictureReport>& LastRunReports() const { return FReports; }

private:
    /// Why the text is drawn: "生成水印", the text typed, or its font or effects changed.
    enum TDrawKind : uint8_t { dkGenerate, dkTyped, dkRestyled };
    /// Everything undo takes back: the mark, its look and its layout.
    struct TMarkState {
        std::string WatermarkText, MarkText;
        TFontSpec Font;
        TMarkEffects Effects;
        int32_t BackgroundColor = 0, OuterColor = 0, InnerColor = 0;
        TPlacement Placement;
        TLength MarginX, MarginY;
        int Opacity = 255;
        std::shared_ptr<TPicture> TextMark, PictureMark;
        std::string Logo;
        TWatermarkStyle MarkStyle;
        /// At the fixed position: the upper layers of the preview.
        struct TLayerCopy {
            std::shared_ptr<TPicture> Picture;
            int Left, Top, DisplayWidth, DisplayHeight, Opacity;
            bool Visible, Selectable, ClipToBase;
            std::string Name;
        };
        std::vector<TLayerCopy> Layers;
        int CurrentLayer = 0;
    };
    TMarkState MarkState() const;
    void RestoreMarkState(const TMarkState& State);
    /// Before a change of the mark: keeps the state for undo. Changes with the same
    /// non-empty Burst one after the other make one step.
    void WillChange(const std::string& Burst = {});
    void MarkChanged();
    struct TUndoStep {
        TMarkState State;
        std::string Burst;
    };
    std::vector<TUndoStep> FUndo, FRedo;
    std::string FLastBurst;
    std::optional<TMarkState> FDragStart;
    TLayerRect FPickedRect; // the picked layer's place at the pick

    bool HasTickedPicture();
    bool HasMark();
    void RunProper();
    void EndRun();
    void FinishRun(std::string Message, const std::string& Kind);
    void Changed();
    /// Draws the mark anew from WatermarkText and the style (live controls).
    void RedrawText(TDrawKind Kind);
    void LoadPreviewPicture(const std::string& Path);
    void NoteFolder(const std::string& Folder);
    TWatermarkStyle Style() const;
    bool PerPicture() const { return FPlacement.Mode == pmRelative; }
    /// SetPlacement without an undo step (callers that keep one of their own).
    void ApplyPlacement(const TPlacement& Placement);
    /// Per picture: rebuilds the preview's upper layer from the marks for layer 0's size.
    void LayOutPreview();
    /// Draws the trimmed WatermarkText. Per picture it is the mark (without text the text
    /// mark goes). At the fixed position it is a layer: typing draws on the layer being typed
    /// (made when there is none, removed when the text is gone), a new font or effect redraws
    /// that layer if there is one, and "生成水印" draws on it too, or on a new layer, which
    /// then stays as it is: the next text typed makes another. False, with a warning, when
    /// it is too large to draw.
    bool DrawWatermark(TDrawKind Kind);
    TSettingsFile File() const { return TSettingsFile(FProgramFolder); }

    TToolPlatform FPlatform;
    std::string FProgramFolder;
    TLayerView FPreview;
    TImageIO FPreviewIO;
    TLayerEditor FEditor;
    bool FRunning = false;
    bool FRunEnabled = true;
    bool FStopEnabled = false;
    bool FCloseRequested = false;
    bool FTipsExpanded = true;
    TAnchor FAnchor = anCenter;
    int FTrackBar = 255;
    std::string FOpacityLabel = "100%";
    std::string FStatusText = " 输出路径:";
    TColor FLastDialogColor = 0;
    std::vector<TPictureReport> FReports;
    TPlacement FPlacement;
    /// The margins of the margin controls, which an anchor keeps from its edges.
    TLength FMarginX{0, true}, FMarginY{0, true};
    std::shared_ptr<TPicture> FTextMark, FPictureMark;
    /// The picture mark of the settings or a template could not be read whole: it is said
    /// with Reason and left out, so that no run stamps it missing or in part.
    void RefusePictureMark(const std::string& Reason);
    /// The text and style FTextMark was drawn with; a text with tokens is drawn again for
    /// each picture, under FTextLock (the run's workers draw with the same surface).
    std::string FMarkText;
    TWatermarkStyle FMarkStyle;
    std::shared_ptr<std::mutex> FTextLock = std::make_shared<std::mutex>();
    /// The picture the preview shows, for its token values, and its expanded text mark.
    std::string FPreviewSource, FWantedPreview;
    int FPreviewMinEdge = 0;
    int FMarkGeneration = 0;
    std::shared_ptr<const TThumbnailMark> FThumbnailMark;
    bool FStarted = false;
    std::vector<std::string> FRecent;
    std::string FShownFolder;
    TRunSummary FSummary;
    TExifMetadata FPreviewExif;
    std::string FPreviewText;
    std::shared_ptr<TPicture> FPreviewTextMark;
    /// The mark the preview lays out: CurrentMark, with tokens expanded for its picture.
    TMark PreviewMark();
    TTokenMark RunTokenMark() const;
    int FMarkOpacity = 255;
    /// Held while the layers file is read by a run's worker or replaced by this thread.
    std::mutex FLayersFileLock;
    TBatchEngine* FEngine = nullptr; // the run under way, for Stop
};

/// The built-in start picture: a 250 x 187 pk24RGB picture written to "perview.bmp" when the
/// program folder has none.
void MakeStartPicture(TPicture& Picture);

} // namespace korvo
