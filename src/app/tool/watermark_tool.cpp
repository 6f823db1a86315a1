// TWatermarkTool: the main window's commands on its state, through the platform interfaces.
#include "app/tool/watermark_tool.h"

#include "app/atomic_write.h"
#include "app/settings/program_folder.h"
#include "app/tool/reason_text.h"
#include "app/tool/template_file.h"
#include "io/codec_table.h"
#include "layers/view_io.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <utility>

namespace korvo {

TWatermarkTool::TWatermarkTool(const TToolPlatform& Platform, std::string ProgramFolder)
    : Settings(DefaultSettings()), FPlatform(Platform), FProgramFolder(std::move(ProgramFolder)),
      FEditor(FPreview) {
    if (!FProgramFolder.empty() && FProgramFolder.back() != '/') FProgramFolder += '/';
    FPreview.Background = RGBToColor(128, 128, 128);
    AttachImageIO(FPreviewIO, FPreview);
    FEditor.MouseInteract = miMoveLayers | miResizeLayers;
    FEditor.OnLayerNotify = [this](TLayerView&, int LayerIndex, int EventCode) {
        LayerNotify(LayerIndex, EventCode);
    };
}

TWatermarkTool::~TWatermarkTool() {
    DetachImageIO(FPreviewIO);
}

std::string TWatermarkTool::LayersFile() const {
    return FProgramFolder + std::string(LayersFileName);
}

std::string TWatermarkTool::PreviewFile() const {
    return FProgramFolder + std::string(PreviewFileName);
}

void TWatermarkTool::Changed() {
    if (OnChanged) OnChanged();
}

TWatermarkStyle TWatermarkTool::Style() const {
    TWatermarkStyle Style;
    Style.Font = WatermarkFont;
    Style.TransparentBackground = Settings.TransparentBackground;
    Style.BackgroundColor = ResolveColor(Settings.BackgroundColor);
    Style.OuterGlow = Settings.OuterGlow;
    Style.OuterRange = std::clamp(Settings.OuterRange, 1, 5);
    Style.OuterLeft = std::clamp(Settings.OuterLeft, -5, 5);
    Style.OuterTop = std::clamp(Settings.OuterTop, -5, 5);
    Style.OuterColor = ResolveColor(Settings.OuterColor);
    Style.InnerGlow = Settings.InnerGlow;
    Style.InnerRange = std::clamp(Settings.InnerRange, 1, 5);
    Style.InnerLeft = std::clamp(Settings.InnerLeft, -5, 5);
    Style.InnerTop = std::clamp(Settings.InnerTop, -5, 5);
    Style.InnerColor = ResolveColor(Settings.InnerColor);
    return Style;
}

// ---- start and close ------------------------------------------------------------------------

void MakeStartPicture(TPicture& Picture) {
    constexpr int W = 250, H = 187;
    Picture.Define(W, H, pk24RGB);
    for (int y = 0; y < H; ++y) {
        uint8_t* p = Picture.RowPointer(y);
        for (int x = 0; x < W; ++x, p += 3) {
            // A evening sky over a dark green hill.
            const bool Hill = y > 120 + (x - 125) * (x - 125) / 400;
            p[0] = uint8_t(Hill ? 40 : 230 - y / 2);         // blue
            p[1] = uint8_t(Hill ? 90 + y / 8 : 150 + y / 3); // green
            p[2] = uint8_t(Hill ? 30 : 120 + x / 4);         // red
        }
    }
}

bool TWatermarkTool::StartUp() {
    EnsureFolder(FProgramFolder);
    std::error_code Error;
    if (!std::filesystem::exists(PreviewFile(), Error)) {
        TImageIO Writer;
        MakeStartPicture(*Writer.TargetPicture());
        SaveAtomically(Writer, PreviewFile());
    }
    FPreview.SetCurrentLayer(0);
    SetUprightRead(FPreviewIO.FileParams);
    FPreviewIO.LoadImageFile(PreviewFile());
    if (FPreviewIO.StopFlag()) {
        // An unreadable start picture must not leave the preview empty.
        TPicture Start;
        MakeStartPicture(Start);
        FPreview.GetLayer(0).Picture->TakeFrom(Start);
    }

    const TSettingsLoad Load = LoadSettings(File(), Settings);
    FPlacement = PlacementFromSettings(Settings);
    if (PerPicture()) FAnchor = FPlacement.Anchor;
    if (!Settings.LayoutLogo.empty()) {
        auto Picture = std::make_shared<TPicture>();
        std::string Reason;
        if (LoadPictureMark(Settings.LayoutLogo, *Picture, Reason))
            FPictureMark = Picture;
        else
            RefusePictureMark(Reason);
        LayOutPreview();
    }
    FontDialogFont.Size = Settings.FontSize;
    FontDialogFont.Name = Settings.FontName;
    if (Settings.ShowInfo == 0) FTipsExpanded = false;
    if (Settings.ShowInfo == 1) FTipsExpanded = true;
    FStatusText = tooltext::StatusPrefix + Settings.OutputFolder;
    Changed();
    if (Load.Outcome == soDamaged) {
        FPlatform.Messages->Error(Load.Message);
        FCloseRequested = true;
        return false;
    }
    if (Load.ShowAbout) FPlatform.AboutDialog->ShowAbout();
    return true;
}

void TWatermarkTool::Close() {
    if (FRunning) Stop();
    StorePlacement(FPlacement, Settings);
    SaveSettingsOnClose(File(), Settings);
}

// ---- watermark text layer ---------------------------------------------------------------------

void TWatermarkTool::GenerateWatermark() {
    if (WatermarkText.empty()) {
        FPlatform.Messages->Warn(tooltext::EmptyText);
        return;
    }
    // The old layers file goes first, even when the user then answers No.
    std::error_code Error;
    {
        std::lock_guard Guard(FLayersFileLock);
        std::filesystem::remove(LayersFile(), Error);
    }
    if (!FPlatform.Messages->AskYesNo(tooltext::AskNewWatermark)) return;
    DrawWatermark();
}

void TWatermarkTool::DrawWatermark() {
    // Measured and drawn from the same lines: the trimmed text as the text box shows it, so
    // a trailing line break or blank leaves no empty rows and no line is cut off.
    WatermarkText = TrimText(WatermarkText);
    const std::vector<std::string> Lines =
        ShownLines ? ShownLines(WatermarkText) : SplitLines(WatermarkText);
    std::string Problem;
    // Per picture the text becomes the mark, drawn on a view of its own; fixed, it is a new
    // layer on top of the preview.
    TLayerView Scratch;
    TLayerView& Target = PerPicture() ? Scratch : FPreview;
    {
        std::lock_guard Guard(*FTextLock);
        if (AddWatermarkLayer(Target, *FPlatform.Text, Lines, Lines, Style(), &Problem) < 0) {
            FPlatform.Messages->Warn(tooltext::WatermarkTooLarge);
            return;
        }
    }
    if (PerPicture()) {
        FTextMark = std::make_shared<TPicture>();
        FTextMark->CopyFrom(Scratch.Picture());
        FMarkText = WatermarkText;
        FMarkStyle = Style();
        FPreviewText.clear();
        FPreviewTextMark.reset();
        LayOutPreview();
    }
    FPreview.Redraw();
    Changed();
}

void TWatermarkTool::FontCommand() {
    const std::optional<TFontSpec> Font = FPlatform.FontDialog->ChooseFont(FontDialogFont);
    if (!Font) return;
    WatermarkFont = *Font;
    FontDialogFont = *Font;
    Settings.FontSize = Font->Size;
    Settings.FontName = Font->Name;
    const TSettingsFile Ini = File();
    Ini.WriteIntSetting("font", "fSize", Font->Size);
    Ini.WriteSetting("font", "fname", Font->Name);
    Ini.WriteIntSetting("font", "fcolor", int32_t(Font->Color));
    Changed();
}

// ---- placement and opacity ---------------------------------------------------------------------

void TWatermarkTool::Anchor(TAnchor Which) {
    FAnchor = Which;
    if (PerPicture()) {
        // The margins stay on the axes at an edge; a centred axis starts at the centre.
        FPlacement.Anchor = Which;
        if (int(Which) % 3 == 1) FPlacement.OffsetX = TLength{0, true};
        if (int(Which) / 3 == 1) FPlacement.OffsetY = TLength{0, true};
        LayOutPreview();
    } else {
        PlaceCurrentLayer(FPreview, Which);
    }
    Changed();
}

void TWatermarkTool::TrackBarChange(int Position) {
    FTrackBar = std::clamp(Position, 0, 255);
    if (PerPicture() && FPreview.LayerCount() > 1) {
        // Per picture the track bar is the mark's opacity, whichever layer is current.
        FMarkOpacity = FTrackBar;
        FOpacityLabel = PercentText(FTrackBar);
        FPreview.GetLayer(1).Opacity = FTrackBar;
        FPreview.Redraw();
    } else if (FPreview.CurrentLayerIndex() != 0) {
        FOpacityLabel = PercentText(FTrackBar);
        FPreview.CurrentLayer().Opacity = FTrackBar;
        FPreview.Redraw();
    }
    Changed();
}

void TWatermarkTool::LayerNotify(int LayerIndex, int EventCode) {
    // Per picture, a mark moved or resized with the mouse is stored against the nearest
    // anchor and its size against the shorter edge, so it keeps that spot on every picture.
    if (PerPicture() && LayerIndex == 1 && FPreview.LayerCount() > 1 && !FPlacement.TileGap &&
        (EventCode == leMoveFinished || EventCode == leResizeFinished)) {
        const TLayer& Mark = FPreview.GetLayer(1);
        const TLayer& Base = FPreview.GetLayer(0);
        const int W0 = Base.EffectiveWidth(), H0 = Base.EffectiveHeight();
        if (EventCode == leResizeFinished && Mark.Picture && Mark.Picture->Width() > 0) {
            const TMark Source = PreviewMark();
            const double Shorter = std::max(1, std::min(W0, H0));
            const double Drawn = FPlacement.ScalePercent > 0
                                     ? Shorter * FPlacement.ScalePercent / 100
                                     : double(Source.IsEmpty() ? 1 : Source.Picture->Width());
            const double Factor = double(Mark.EffectiveWidth()) / Mark.Picture->Width();
            FPlacement.ScalePercent = std::clamp(std::round(Drawn * Factor / Shorter * 10000) / 100,
                                                 0.01, MaxScalePercent);
        }
        PlaceAt(FPlacement, Mark.Left, Mark.Top, Mark.EffectiveWidth(), Mark.EffectiveHeight(), W0,
                H0);
        FAnchor = FPlacement.Anchor;
        LayOutPreview();
    }
    if (EventCode == leLayerPicked) {
        const int Opacity = std::clamp(int(FPreview.CurrentLayer().Opacity), 0, 255);
        if (Opacity != FTrackBar) TrackBarChange(Opacity);
        FOpacityLabel = PercentText(FTrackBar);
    }
    Changed();
}

void TWatermarkTool::DeleteLayer() {
    // Layer 0 is the picture itself and stays: without it the watermark would become layer
    // 0, which every batch picture replaces.
    if (FPreview.CurrentLayerIndex() <= 0) return;
    if (PerPicture()) {
        FTextMark.reset();
        FPictureMark.reset();
        FMarkText.clear();
        Settings.LayoutLogo.clear();
    }
    FPreview.RemoveLayer(FPreview.CurrentLayerIndex());
    FPreview.Redraw();
    Changed();
}

// ---- batch run ------------------------------------------------------------------------------

namespace {

// The progress line of a picture as the window shows it: its reason in Chinese.
std::string WindowLine(TPictureReport Report) {
    Report.Reason = ChineseReason(Report.Reason);
    Report.NotKeptLossless = ChineseReason(Report.NotKeptLossless);
    return ProgressLine(Report);
}

} // namespace

bool TWatermarkTool::HasTickedPicture() {
    IFileList& Files = *FPlatform.Files;
    bool Found = false;
    for (int i = 0; i < Files.Count(); ++i) {
        Files.Select(i);
        if (!Files.IsFolder(i) && Files.IsTicked(i)) Found = true;
    }
    return Found;
}

void TWatermarkTool::EndRun() {
    FStopEnabled = false;
    FRunning = false;
    FRunEnabled = true;
    Changed();
}

void TWatermarkTool::Stop() {
    FRunning = false;
    if (FEngine) FEngine->Stop(); // the pictures in flight are finished, no new one starts
    FStopEnabled = false;
    FRunEnabled = true;
    Changed();
}

void TWatermarkTool::Run() {
    if (FRunning) return; // a second start while a run is under way
    IMessageBox& Messages = *FPlatform.Messages;
    if (!Messages.AskYesNo(PerPicture()
                               ? std::string(tooltext::AskRun)
                               : std::string(tooltext::AskRun) + tooltext::AskRunFixedNote))
        return;
    if (!HasTickedPicture()) {
        Messages.Error(tooltext::NoPictureTicked);
        return;
    }
    if (Settings.InvisibleMark && !InvisibleRunId()) {
        Messages.Error(tooltext::InvisibleIdBad);
        return;
    }
    FStopEnabled = true;
    FRunning = true;
    FRunEnabled = false;
    Changed();

    std::string Reason;
    if (!FPreview.SaveLayersFile(LayersFile(), -1, &Reason)) {
        EndRun();
        Messages.Error(std::string(tooltext::LayersFileUnwritable) + "\r" + ChineseReason(Reason));
        return;
    }
    RunProper();
    EndRun();
}

void TWatermarkTool::RunProper() {
    IMessageBox& Messages = *FPlatform.Messages;
    IFileList& Files = *FPlatform.Files;
    IProgressDialog& Progress = *FPlatform.Progress;
    FReports.clear();
    if (!HasTickedPicture()) {
        Messages.Warn(tooltext::NoPictureTickedInRun);
        return;
    }
    std::error_code Error;
    if (!std::filesystem::exists(LayersFile(), Error)) {
        Messages.Warn(tooltext::NoLayersFile);
        return;
    }
    auto Setup = std::make_shared<TRunSetup>();
    TBatchSettings& Run = Setup->Settings;
    Run.LayersFile = LayersFile();
    Run.OutputFolder = Settings.OutputFolder;
    Run.OutputExtension = Settings.OutputExtension;
    Run.JpegQuality = std::clamp(Settings.JpegQuality, 10, 100);
    Run.JpegSmoothing = std::clamp(Settings.JpegSmoothing, 0, 100);
    Run.WebpLossless = Settings.WebpLossless;
    Run.KeepJpegBlocks = Settings.KeepJpegBlocks;
    Run.Resize = OutputFormatValues().Resize;
    Run.Metadata = OutputFormatValues().Metadata;
    if (const std::optional<uint32_t> Id = InvisibleRunId()) {
        Run.InvisibleId = *Id;
        Run.InvisibleKey = Settings.InvisibleKey;
    }
    if (PerPicture() && FTextMark && HasTokens(FMarkText)) {
        Setup->TokenMark = RunTokenMark();
        Setup->Placement = FPlacement;
    } else if (PerPicture()) {
        Setup->Mark = CurrentMark();
        Setup->Placement = FPlacement;
    } else {
        // Each picture loads the layers file anew, as the design of a run has it; the lock
        // keeps a new watermark from replacing the file while a worker reads it.
        Setup->LayersFileLock = &FLayersFileLock;
    }
    const TBatchRunner Checker(Setup->Settings);
    std::string Reason;
    // The first run's own output folder is made when a run first needs it; any other folder
    // that is missing (a disk not mounted) is reported, not made anew somewhere else.
    if (Settings.OutputFolder == DefaultOutputFolder()) EnsureFolder(Settings.OutputFolder);
    if (!Checker.CheckOutputFolder(&Reason)) {
        EndRun();
        Messages.Error(std::string(tooltext::OutputFolderUnwritable) + "\r" +
                       ChineseReason(Reason));
        return;
    }

    // Every ticked picture's output name, planned over the whole list before the first one
    // is written, so that no output replaces an input or another output of this run.
    std::vector<int> Entries;
    std::vector<std::string> Ticked;
    for (int i = 0; i < Files.Count(); ++i) {
        if (Files.IsFolder(i) || !Files.IsTicked(i)) continue;
        Entries.push_back(i);
        Ticked.push_back(Files.Path(i));
    }
    const std::vector<TPlannedOutput> Plan =
        PlanOutputs(Ticked, Settings.OutputFolder, Settings.OutputExtension);
    RemoveStalePartialFiles(Settings.OutputFolder);

    // The pictures are worked on by a pool of threads; this thread takes their reports in
    // list order and keeps the window alive between them.
    TWorkerFactory Factory = RunnerFactory(Setup);
    if (WrapWorker) Factory = [Real = Factory, Wrap = WrapWorker] { return Wrap(Real()); };
    TBatchEngine Engine(Factory, Workers);
    FEngine = &Engine;
    struct TForget {
        TBatchEngine*& Engine;
        ~TForget() { Engine = nullptr; }
    } Forget{FEngine};
    std::vector<TBatchEngine::TJob> Jobs;
    for (size_t i = 0; i < Ticked.size(); ++i) Jobs.push_back({Ticked[i], Plan[i]});
    Progress.Open([this] { Stop(); });
    FPlatform.Pump->ProcessMessages();
    Engine.StopAfter = [&Checker](const TPictureReport& r) {
        return r.Outcome == poFailed && !Checker.CheckOutputFolder(nullptr);
    };
    Engine.Start(std::move(Jobs));
    int NotWritten = 0;
    std::string RunError;
    std::vector<TPictureReport> Taken;
    while (Engine.Take(Taken, std::chrono::milliseconds(25))) {
        for (TPictureReport& Report : Taken) {
            if (!RunError.empty()) continue; // the pictures that were in flight
            if (Report.Outcome == poRunError) {
                RunError = std::string(tooltext::LayersFileUnreadable) + "\r" +
                           ChineseReason(Report.Reason);
                continue;
            }
            const size_t Index = FReports.size();
            if (Entries[Index] < Files.Count()) Files.Select(Entries[Index]);
            Progress.AddLine(WindowLine(Report));
            if (!Report.Written()) ++NotWritten;
            if (Report.Outcome == poFailed && !Checker.CheckOutputFolder(&Reason)) {
                RunError =
                    std::string(tooltext::OutputFolderUnwritable) + "\r" + ChineseReason(Reason);
                Engine.Stop();
            }
            FReports.push_back(std::move(Report));
        }
        Taken.clear();
        FPlatform.Pump->ProcessMessages();
    }
    if (!RunError.empty()) {
        Progress.Close();
        EndRun();
        Messages.Error(RunError);
        return;
    }
    if (!FRunning) {
        FStopEnabled = false;
        FRunEnabled = true;
        Changed();
        Messages.Error(tooltext::Stopped);
        Progress.Close();
        return;
    }
    Progress.Close();
    if (NotWritten == 0) {
        Messages.Inform(tooltext::Success);
    } else {
        char Head[256];
        std::snprintf(Head, sizeof Head, tooltext::SomeFailed, NotWritten);
        std::string Text = Head;
        int Listed = 0;
        for (const TPictureReport& Report : FReports) {
            if (Report.Written()) continue;
            if (++Listed > 10) {
                Text += "\r ……";
                break;
            }
            const size_t Slash = Report.Source.find_last_of('/');
            Text += "\r " + Report.Source.substr(Slash == std::string::npos ? 0 : Slash + 1) +
                    ": " + ChineseReason(Report.Reason);
        }
        Messages.Warn(Text);
    }
}

// ---- output format dialog ----------------------------------------------------------------------

TOutputFormat TWatermarkTool::OutputFormatValues() const {
    TOutputFormat Values;
    Values.FormatIndex = std::clamp(Settings.FormatIndex, 0, int(OutputChoices().size()) - 1);
    Values.JpegQuality = std::clamp(Settings.JpegQuality, 10, 100);
    Values.JpegSmoothing = std::clamp(Settings.JpegSmoothing, 0, 100);
    Values.WebpLossless = Settings.WebpLossless;
    Values.KeepJpegBlocks = Settings.KeepJpegBlocks;
    Values.Resize = ParseResize(Settings.OutputResize).value_or(TResize{});
    Values.Metadata = MetadataFromName(Settings.OutputMetadata).value_or(mcKeep);
    return Values;
}

bool TWatermarkTool::SaveOutputFormat(const TOutputFormat& Values) {
    const std::vector<std::string> Choices = OutputChoices();
    const int Index = std::clamp(Values.FormatIndex, 0, int(Choices.size()) - 1);
    Settings.OutputExtension = Choices[size_t(Index)];
    Settings.JpegQuality = std::clamp(Values.JpegQuality, 10, 100);
    Settings.JpegSmoothing = std::clamp(Values.JpegSmoothing, 0, 100);
    Settings.FormatIndex = Index;
    Settings.WebpLossless = Values.WebpLossless;
    Settings.KeepJpegBlocks = Values.KeepJpegBlocks;
    const TSettingsFile Ini = File();
    Ini.WriteSetting("system", "outType", Settings.OutputExtension);
    Ini.WriteIntSetting("system", "quality", Settings.JpegQuality);
    Ini.WriteIntSetting("system", "smooth", Settings.JpegSmoothing);
    Ini.WriteIntSetting("system", "TypeFlag", Settings.FormatIndex);
    Ini.WriteIntSetting("system", "webpLossless", Settings.WebpLossless ? 1 : 0);
    Ini.WriteIntSetting("system", "keepJpegBlocks", Settings.KeepJpegBlocks ? 1 : 0);
    Settings.OutputResize = Values.Resize.Text();
    Settings.OutputMetadata = std::string(MetadataName(Values.Metadata));
    Ini.WriteSetting("output", "resize", Settings.OutputResize);
    Ini.WriteSetting("output", "metadata", Settings.OutputMetadata);
    Changed();
    return FPlatform.Messages->AskYesNo(tooltext::AskFormatDone);
}

// ---- other window commands --------------------------------------------------------------------

void TWatermarkTool::SelectOutputFolder() {
    const std::optional<std::string> Folder =
        FPlatform.FolderDialog->ChooseFolder(tooltext::FolderDialogTitle, Settings.OutputFolder);
    if (!Folder) return;
    Settings.OutputFolder = *Folder;
    FStatusText = tooltext::StatusPrefix + Settings.OutputFolder;
    Changed();
}

TColor TWatermarkTool::PanelColor(TColorPanel Panel) const {
    switch (Panel) {
    case cpBackground:
        return ResolveColor(Settings.BackgroundColor);
    case cpOuterGlow:
        return ResolveColor(Settings.OuterColor);
    case cpInnerGlow:
        return ResolveColor(Settings.InnerColor);
    }
    return 0;
}

void TWatermarkTool::PanelClick(TColorPanel Panel) {
    const std::optional<TColor> Color = FPlatform.ColorDialog->ChooseColor(FLastDialogColor);
    if (!Color) return;
    FLastDialogColor = *Color;
    switch (Panel) {
    case cpBackground:
        Settings.BackgroundColor = int32_t(*Color);
        break;
    case cpOuterGlow:
        Settings.OuterColor = int32_t(*Color);
        break;
    case cpInnerGlow:
        Settings.InnerColor = int32_t(*Color);
        break;
    }
    Changed();
}

void TWatermarkTool::FileListClick() {
    const int Selected = FPlatform.Files->Selected();
    if (Selected < 0 || Selected >= FPlatform.Files->Count()) return;
    FPreview.SetCurrentLayer(0);
    // Read beside the preview, so a picture that cannot be read leaves the preview as it was.
    // Upright, as the batch run will stamp it, so that the anchors match.
    TImageIO Reader;
    SetUprightRead(Reader.FileParams);
    Reader.LoadImageFile(FPlatform.Files->Path(Selected));
    if (Reader.StopFlag() || Reader.TargetPicture()->IsEmpty()) return;
    FPreview.GetLayer(0).Picture->TakeFrom(*Reader.TargetPicture());
    FPreviewSource = FPlatform.Files->Path(Selected);
    FPreviewExif = Reader.FileParams;
    LayOutPreview();
    FPreview.Redraw();
    Changed();
}

// ---- layout of the mark per picture -------------------------------------------------------------

TMark TWatermarkTool::CurrentMark() const {
    return ComposeMark(FTextMark.get(), FPictureMark.get(), FMarkOpacity);
}

namespace {

// A text mark drawn as GenerateWatermark draws it, from a text whose tokens are expanded: no
// picture when nothing is left to draw or it cannot be drawn.
std::shared_ptr<TPicture> DrawExpandedText(ITextSurface& Surface, const TWatermarkStyle& Style,
                                           const std::string& Text) {
    const std::string Trimmed = TrimText(Text);
    if (Trimmed.empty()) return nullptr;
    TLayerView Scratch;
    if (AddWatermarkLayer(Scratch, Surface, SplitLines(Trimmed), SplitLines(Trimmed), Style) < 0)
        return nullptr;
    auto Picture = std::make_shared<TPicture>();
    Picture->CopyFrom(Scratch.Picture());
    return Picture;
}

} // namespace

std::string TWatermarkTool::PreviewTokenText() const {
    // The number the run would give the picture: its place among the ticked pictures (and
    // itself) sorted by path.
    const IFileList& Files = *FPlatform.Files;
    int Number = 1;
    for (int i = 0; i < Files.Count(); ++i)
        if (!Files.IsFolder(i) && Files.IsTicked(i) && Files.Path(i) < FPreviewSource) ++Number;
    return ExpandTokens(FMarkText,
                        TokenValuesOf(FPreviewSource.empty() ? PreviewFile() : FPreviewSource,
                                      Number, FPreviewExif, TodayText()));
}

TMark TWatermarkTool::PreviewMark() {
    if (!FTextMark || !HasTokens(FMarkText)) return CurrentMark();
    const std::string Text = PreviewTokenText();
    if (Text != FPreviewText || !FPreviewTextMark) {
        std::lock_guard Guard(*FTextLock);
        FPreviewText = Text;
        FPreviewTextMark = DrawExpandedText(*FPlatform.Text, FMarkStyle, Text);
    }
    return ComposeMark(FPreviewTextMark.get(), FPictureMark.get(), FMarkOpacity);
}

TTokenMark TWatermarkTool::RunTokenMark() const {
    TTokenMark Tokens;
    Tokens.Text = FMarkText;
    Tokens.Today = TodayText();
    // The workers share the window's text surface and the picture mark: one draws at a time.
    std::shared_ptr<TPicture> PictureMark;
    if (FPictureMark) {
        PictureMark = std::make_shared<TPicture>();
        PictureMark->CopyFrom(*FPictureMark);
    }
    Tokens.Make = [Surface = FPlatform.Text, Style = FMarkStyle, Lock = FTextLock, PictureMark,
                   Opacity = FMarkOpacity](const std::string& Expanded) {
        std::lock_guard Guard(*Lock);
        const std::shared_ptr<TPicture> Text = DrawExpandedText(*Surface, Style, Expanded);
        return ComposeMark(Text.get(), PictureMark.get(), Opacity);
    };
    return Tokens;
}

void TWatermarkTool::LayOutPreview() {
    if (!PerPicture()) return;
    while (FPreview.LayerCount() > 2) FPreview.RemoveLayer(FPreview.LayerCount() - 1);
    const TMark Mark = PreviewMark();
    const TLayer& Base = FPreview.GetLayer(0);
    const TMarkLayout Layout = Mark.IsEmpty() ? TMarkLayout{}
                                              : LayOutMark(Mark, FPlacement, Base.EffectiveWidth(),
                                                           Base.EffectiveHeight());
    if (!Layout.Picture) {
        if (FPreview.LayerCount() > 1) FPreview.RemoveLayer(1);
        FPreview.Redraw();
        return;
    }
    // The run stamps exactly this: one layer per picture, never larger than the picture.
    if (FPreview.LayerCount() < 2) FPreview.AddLayer();
    TLayer& Layer = FPreview.GetLayer(1);
    TLayerView::ResetLayer(Layer);
    Layer.ClipToBase = true;
    Layer.Opacity = FMarkOpacity;
    if (FPlacement.TileGap) {
        // A tiled mark is one layer over the whole picture; it is placed, not dragged.
        RenderLayout(Layout, *Layer.Picture);
        Layer.Selectable = false;
    } else {
        Layer.Picture->CopyFrom(*Layout.Picture);
        Layer.Left = Layout.Positions.front().Left;
        Layer.Top = Layout.Positions.front().Top;
        Layer.Selectable = true;
    }
    FPreview.SetCurrentLayer(FPlacement.TileGap ? 0 : 1);
    FPreview.Redraw();
}

void TWatermarkTool::SetPlacement(const TPlacement& Placement) {
    const bool WasPerPicture = PerPicture();
    FPlacement = Placement;
    FPlacement.Angle = std::clamp(FPlacement.Angle, -90.0, 90.0);
    FPlacement.ScalePercent = std::clamp(FPlacement.ScalePercent, 0.0, MaxScalePercent);
    StorePlacement(FPlacement, Settings);
    if (PerPicture()) FAnchor = FPlacement.Anchor;
    if (WasPerPicture && !PerPicture()) {
        // The laid-out mark stays where it is, as an ordinary layer.
        if (FPreview.LayerCount() > 1) {
            TLayer& Layer = FPreview.GetLayer(1);
            Layer.Selectable = true;
            Layer.ClipToBase = false;
        }
    } else if (!WasPerPicture && PerPicture() && !FTextMark && !FPictureMark &&
               FPreview.LayerCount() > 1) {
        // The layers made in fixed mode become the mark.
        const TMark Mark = MarkFromLayers(FPreview);
        if (!Mark.IsEmpty()) {
            FTextMark = Mark.Picture;
            FMarkOpacity = Mark.Opacity;
        }
    }
    LayOutPreview();
    Changed();
}

void TWatermarkTool::RefusePictureMark(const std::string& Reason) {
    FPlatform.Messages->Warn(tooltext::PictureMarkUnreadable + ChineseReason(Reason));
    FPictureMark.reset();
    Settings.LayoutLogo.clear();
}

void TWatermarkTool::AddPictureMark() {
    const std::optional<std::string> File =
        FPlatform.FolderDialog->ChoosePicture(tooltext::PictureMarkTitle, Settings.OutputFolder);
    if (!File) return;
    auto Picture = std::make_shared<TPicture>();
    std::string Reason;
    if (!LoadPictureMark(*File, *Picture, Reason)) {
        // The mark in use stays.
        FPlatform.Messages->Warn(tooltext::PictureMarkUnreadable + ChineseReason(Reason));
        return;
    }
    if (PerPicture()) {
        FPictureMark = Picture;
        Settings.LayoutLogo = *File;
        LayOutPreview();
    } else {
        FPreview.SetCurrentLayer(FPreview.LayerCount() - 1);
        FPreview.AddLayer();
        FPreview.Picture().CopyFrom(*Picture);
        FPreview.Redraw();
    }
    Changed();
}

void TWatermarkTool::SelectAll() {
    IFileList& Files = *FPlatform.Files;
    for (int i = 0; i < Files.Count(); ++i) {
        Files.Select(i);
        if (!Files.IsFolder(i)) Files.SetTicked(i, true);
    }
    Changed();
}

void TWatermarkTool::SelectNone() {
    IFileList& Files = *FPlatform.Files;
    for (int i = 0; i < Files.Count(); ++i) Files.SetTicked(i, false);
    Changed();
}

void TWatermarkTool::ToggleTips() {
    FTipsExpanded = !FTipsExpanded;
    Settings.ShowInfo = FTipsExpanded ? 1 : 0;
    File().WriteSetting("system", "showInfo", FTipsExpanded ? "1" : "0");
    Changed();
}

void TWatermarkTool::About() {
    FPlatform.AboutDialog->ShowAbout();
}

// ---- templates ---------------------------------------------------------------------------------

std::string TWatermarkTool::TemplatesFolder() const {
    return TemplateFolder(FProgramFolder);
}

std::vector<std::string> TWatermarkTool::TemplateNames() const {
    return korvo::TemplateNames(TemplatesFolder());
}

namespace {

std::string GlowText(bool On, int Range, int Left, int Top, int32_t Color) {
    if (!On) return "none";
    return std::to_string(Range) + "," + std::to_string(Left) + "," + std::to_string(Top) + "," +
           TemplateColorText(ResolveColor(Color));
}

// "R,DX,DY,#RRGGBB" into the settings' glow fields; "none" turns the glow off.
bool ReadGlow(const std::string& Text, bool& On, int& Range, int& Left, int& Top, int32_t& Color) {
    if (Text == "none") {
        On = false;
        return true;
    }
    int r = 0, l = 0, t = 0;
    char Hash[8] = {};
    TColor c = 0;
    if (std::sscanf(Text.c_str(), "%d,%d,%d,%7s", &r, &l, &t, Hash) != 4 ||
        !ParseTemplateColor(Hash, c))
        return false;
    On = true;
    Range = std::clamp(r, 1, 5), Left = std::clamp(l, -5, 5), Top = std::clamp(t, -5, 5);
    Color = int32_t(c);
    return true;
}

} // namespace

bool TWatermarkTool::SaveTemplate(const std::string& Name) {
    const std::string Folder = TemplatesFolder();
    TTemplateEntries e;
    for (const std::string& Line : SplitLines(TrimText(WatermarkText)))
        e.emplace_back("text", Line);
    std::string Problem;
    if (FPictureMark && !Settings.LayoutLogo.empty() && ValidTemplateName(Name)) {
        std::error_code Error;
        std::filesystem::create_directories(Folder, Error);
        const size_t Dot = Settings.LayoutLogo.find_last_of("./");
        const std::string Copy = Name + ".logo" +
                                 (Dot != std::string::npos && Settings.LayoutLogo[Dot] == '.'
                                      ? Settings.LayoutLogo.substr(Dot)
                                      : std::string(".png"));
        if (!std::filesystem::equivalent(Settings.LayoutLogo, Folder + "/" + Copy, Error))
            std::filesystem::copy_file(Settings.LayoutLogo, Folder + "/" + Copy,
                                       std::filesystem::copy_options::overwrite_existing, Error);
        if (!Error) e.emplace_back("logo", Copy);
    }
    e.emplace_back("font", WatermarkFont.Name);
    e.emplace_back("size", std::to_string(WatermarkFont.Size));
    e.emplace_back("bold", WatermarkFont.Bold ? "1" : "0");
    e.emplace_back("italic", WatermarkFont.Italic ? "1" : "0");
    e.emplace_back("color", TemplateColorText(WatermarkFont.Color));
    e.emplace_back("transparent", Settings.TransparentBackground ? "1" : "0");
    e.emplace_back("background", TemplateColorText(ResolveColor(Settings.BackgroundColor)));
    e.emplace_back("outer-glow",
                   GlowText(Settings.OuterGlow, Settings.OuterRange, Settings.OuterLeft,
                            Settings.OuterTop, Settings.OuterColor));
    e.emplace_back("inner-glow",
                   GlowText(Settings.InnerGlow, Settings.InnerRange, Settings.InnerLeft,
                            Settings.InnerTop, Settings.InnerColor));
    TSettings Layout;
    StorePlacement(FPlacement, Layout);
    e.emplace_back("place", Layout.LayoutPlace);
    e.emplace_back("anchor", Layout.LayoutAnchor);
    e.emplace_back("margin",
                   FPlacement.Anchor % 3 != 1 ? Layout.LayoutMarginX : Layout.LayoutMarginY);
    if (!Layout.LayoutScale.empty()) e.emplace_back("scale", Layout.LayoutScale);
    e.emplace_back("angle", Layout.LayoutAngle);
    if (!Layout.LayoutTile.empty()) e.emplace_back("tile", Layout.LayoutTile);
    e.emplace_back("opacity", std::to_string(FMarkOpacity));
    const TOutputFormat Format = OutputFormatValues();
    e.emplace_back("format", Settings.OutputExtension);
    e.emplace_back("quality", std::to_string(Format.JpegQuality));
    e.emplace_back("smoothing", std::to_string(Format.JpegSmoothing));
    e.emplace_back("metadata", std::string(MetadataName(Format.Metadata)));
    if (Format.Resize.IsSet()) e.emplace_back("resize", Format.Resize.Text());
    e.emplace_back("keep-jpeg-blocks", Format.KeepJpegBlocks ? "1" : "0");
    if (const std::optional<uint32_t> Id = InvisibleRunId()) {
        e.emplace_back("invisible", std::to_string(*Id));
        if (!Settings.InvisibleKey.empty()) e.emplace_back("invisible-key", Settings.InvisibleKey);
    }
    if (!WriteTemplate(Folder, Name, e, Problem)) {
        FPlatform.Messages->Warn(tooltext::TemplateNotSaved + ChineseReason(Problem));
        return false;
    }
    Changed();
    return true;
}

bool TWatermarkTool::LoadTemplate(const std::string& Name) {
    const std::string Folder = TemplatesFolder();
    TTemplateEntries Entries;
    std::string Problem;
    if (!ReadTemplate(Folder, Name, Entries, Problem)) {
        FPlatform.Messages->Warn(tooltext::TemplateNotLoaded + ChineseReason(Problem));
        return false;
    }
    // Values that cannot be read keep what the window shows.
    std::vector<std::string> Lines;
    TSettings Layout;
    StorePlacement(FPlacement, Layout);
    std::string Logo;
    // A template without an invisible mark turns it off; one with it brings its own key, the
    // default one when it names none, as `batch --template` reads it.
    Settings.InvisibleMark = false;
    for (const auto& [Key, Value] : Entries)
        if (Key == "invisible" && ParseInvisibleId(Value)) {
            Settings.InvisibleMark = true;
            Settings.InvisibleId = Value;
            Settings.InvisibleKey.clear();
        }
    for (const auto& [Key, Value] : Entries) {
        int n = 0;
        TColor c = 0;
        const bool Number = std::sscanf(Value.c_str(), "%d", &n) == 1;
        if (Key == "text")
            Lines.push_back(Value);
        else if (Key == "logo")
            Logo = Value.find('/') == std::string::npos ? Folder + "/" + Value : Value;
        else if (Key == "font")
            WatermarkFont.Name = Value;
        else if (Key == "size" && Number)
            WatermarkFont.Size = std::clamp(n, 1, 1000);
        else if (Key == "bold")
            WatermarkFont.Bold = Value == "1";
        else if (Key == "italic")
            WatermarkFont.Italic = Value == "1";
        else if (Key == "color" && ParseTemplateColor(Value, c))
            WatermarkFont.Color = c;
        else if (Key == "transparent")
            Settings.TransparentBackground = Value == "1";
        else if (Key == "background" && ParseTemplateColor(Value, c))
            Settings.BackgroundColor = int32_t(c);
        else if (Key == "outer-glow")
            ReadGlow(Value, Settings.OuterGlow, Settings.OuterRange, Settings.OuterLeft,
                     Settings.OuterTop, Settings.OuterColor);
        else if (Key == "inner-glow")
            ReadGlow(Value, Settings.InnerGlow, Settings.InnerRange, Settings.InnerLeft,
                     Settings.InnerTop, Settings.InnerColor);
        else if (Key == "place")
            Layout.LayoutPlace = Value;
        else if (Key == "anchor")
            Layout.LayoutAnchor = Value;
        else if (Key == "margin")
            Layout.LayoutMarginX = Layout.LayoutMarginY = Value;
        else if (Key == "scale")
            Layout.LayoutScale = Value;
        else if (Key == "angle")
            Layout.LayoutAngle = Value;
        else if (Key == "tile")
            Layout.LayoutTile = Value;
        else if (Key == "opacity" && Number)
            FMarkOpacity = FTrackBar = std::clamp(n, 0, 255);
        else if (Key == "format") {
            const std::vector<std::string> Choices = OutputChoices();
            for (size_t i = 0; i < Choices.size(); ++i)
                if (TrimText(Choices[i]) == Value || Choices[i] == Value) {
                    Settings.OutputExtension = Value;
                    Settings.FormatIndex = int(i);
                }
        } else if (Key == "quality" && Number)
            Settings.JpegQuality = std::clamp(n, 10, 100);
        else if (Key == "smoothing" && Number)
            Settings.JpegSmoothing = std::clamp(n, 0, 100);
        else if (Key == "metadata" && MetadataFromName(Value))
            Settings.OutputMetadata = Value;
        else if (Key == "resize" && ParseResize(Value))
            Settings.OutputResize = Value;
        else if (Key == "keep-jpeg-blocks")
            Settings.KeepJpegBlocks = Value == "1";
        else if (Key == "invisible-key" && Settings.InvisibleMark)
            Settings.InvisibleKey = Value;
    }
    FontDialogFont = WatermarkFont;
    FOpacityLabel = PercentText(FTrackBar);
    // A margin belongs to the edges the anchor is at; the centred axes get none.
    TPlacement Placement = PlacementFromSettings(Layout);
    if (const auto Margin = ParseLength(Layout.LayoutMarginX)) SetMargin(Placement, *Margin);
    FPictureMark.reset();
    Settings.LayoutLogo = Logo;
    if (!Logo.empty()) {
        auto Picture = std::make_shared<TPicture>();
        std::string Reason;
        if (LoadPictureMark(Logo, *Picture, Reason))
            FPictureMark = Picture;
        else
            RefusePictureMark(Reason);
    }
    WatermarkText.clear();
    for (size_t i = 0; i < Lines.size(); ++i) WatermarkText += (i ? "\n" : "") + Lines[i];
    FTextMark.reset();
    FMarkText.clear();
    SetPlacement(Placement);
    if (!TrimText(WatermarkText).empty()) DrawWatermark();
    LayOutPreview();
    Changed();
    return true;
}

void TWatermarkTool::SetInvisibleMark(bool On, const std::string& Id, const std::string& Key) {
    Settings.InvisibleMark = On;
    Settings.InvisibleId = Id;
    Settings.InvisibleKey = Key;
    Changed();
}

std::optional<uint32_t> TWatermarkTool::InvisibleRunId() const {
    if (!Settings.InvisibleMark) return std::nullopt;
    return ParseInvisibleId(TrimText(Settings.InvisibleId));
}

bool TWatermarkTool::DeleteTemplate(const std::string& Name) {
    const bool Deleted = korvo::DeleteTemplate(TemplatesFolder(), Name);
    Changed();
    return Deleted;
}

} // namespace korvo
