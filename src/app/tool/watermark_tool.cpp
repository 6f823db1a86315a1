// TWatermarkTool: the main window's commands on its state, through the platform interfaces.
#include "app/tool/watermark_tool.h"

#include "app/atomic_write.h"
#include "app/settings/program_folder.h"
#include "layers/view_io.h"

#include <algorithm>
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
    Style.BackgroundColor = TColor(Settings.BackgroundColor);
    Style.OuterGlow = Settings.OuterGlow;
    Style.OuterRange = std::clamp(Settings.OuterRange, 1, 5);
    Style.OuterLeft = std::clamp(Settings.OuterLeft, -5, 5);
    Style.OuterTop = std::clamp(Settings.OuterTop, -5, 5);
    Style.OuterColor = TColor(Settings.OuterColor);
    Style.InnerGlow = Settings.InnerGlow;
    Style.InnerRange = std::clamp(Settings.InnerRange, 1, 5);
    Style.InnerLeft = std::clamp(Settings.InnerLeft, -5, 5);
    Style.InnerTop = std::clamp(Settings.InnerTop, -5, 5);
    Style.InnerColor = TColor(Settings.InnerColor);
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
    std::filesystem::remove(LayersFile(), Error);
    if (!FPlatform.Messages->AskYesNo(tooltext::AskNewWatermark)) return;

    const auto Lines = [this](const std::string& Text) {
        return ShownLines ? ShownLines(Text) : SplitLines(Text);
    };
    const std::vector<std::string> Measured = Lines(WatermarkText);
    WatermarkText = TrimText(WatermarkText);
    std::string Problem;
    if (AddWatermarkLayer(FPreview, *FPlatform.Text, Measured, Lines(WatermarkText), Style(),
                          &Problem) < 0) {
        FPlatform.Messages->Warn(tooltext::WatermarkTooLarge);
        return;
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
    PlaceCurrentLayer(FPreview, Which);
    Changed();
}

void TWatermarkTool::TrackBarChange(int Position) {
    FTrackBar = std::clamp(Position, 0, 255);
    if (FPreview.CurrentLayerIndex() != 0) {
        FOpacityLabel = PercentText(FTrackBar);
        FPreview.CurrentLayer().Opacity = FTrackBar;
        FPreview.Redraw();
    }
    Changed();
}

void TWatermarkTool::LayerNotify(int /*LayerIndex*/, int EventCode) {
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
    FPreview.RemoveLayer(FPreview.CurrentLayerIndex());
    FPreview.Redraw();
    Changed();
}

// ---- batch run ------------------------------------------------------------------------------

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
    FStopEnabled = false;
    FRunEnabled = true;
    Changed();
}

void TWatermarkTool::Run() {
    if (FRunning) return; // a second start while a run is under way
    IMessageBox& Messages = *FPlatform.Messages;
    if (!Messages.AskYesNo(tooltext::AskRun)) return;
    if (!HasTickedPicture()) {
        Messages.Error(tooltext::NoPictureTicked);
        return;
    }
    FStopEnabled = true;
    FRunning = true;
    FRunEnabled = false;
    Changed();

    std::string Reason;
    if (!FPreview.SaveLayersFile(LayersFile(), -1, &Reason)) {
        EndRun();
        Messages.Error(std::string(tooltext::LayersFileUnwritable) + "\r" + Reason);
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
    TBatchRunner Runner({LayersFile(), Settings.OutputFolder, Settings.OutputExtension,
                         std::clamp(Settings.JpegQuality, 10, 100),
                         std::clamp(Settings.JpegSmoothing, 0, 100)});
    std::string Reason;
    if (!Runner.CheckOutputFolder(&Reason)) {
        EndRun();
        Messages.Error(std::string(tooltext::OutputFolderUnwritable) + "\r" + Reason);
        return;
    }

    // Every ticked picture's output name, planned over the whole list before the first one
    // is written, so that no output replaces an input or another output of this run.
    std::vector<std::string> Ticked;
    std::vector<int> PlanIndex(size_t(Files.Count()), -1);
    for (int i = 0; i < Files.Count(); ++i) {
        if (Files.IsFolder(i) || !Files.IsTicked(i)) continue;
        PlanIndex[size_t(i)] = int(Ticked.size());
        Ticked.push_back(Files.Path(i));
    }
    const std::vector<TPlannedOutput> Plan =
        PlanOutputs(Ticked, Settings.OutputFolder, Settings.OutputExtension);
    RemoveStalePartialFiles(Settings.OutputFolder);

    Progress.Open([this] { Stop(); });
    FPlatform.Pump->ProcessMessages();
    int NotWritten = 0;
    const int Count = Files.Count();
    for (int i = 0; i < Count; ++i) {
        if (!FRunning) {
            FStopEnabled = false;
            FRunEnabled = true;
            Changed();
            Messages.Error(tooltext::Stopped);
            Progress.Close();
            return;
        }
        if (i >= Files.Count()) break; // the list was changed during the run
        Files.Select(i);
        // An entry ticked only during the run was not planned and waits for the next run.
        const int Planned = i < int(PlanIndex.size()) ? PlanIndex[size_t(i)] : -1;
        if (Planned >= 0 && !Files.IsFolder(i) && Files.IsTicked(i) &&
            Files.Path(i) == Ticked[size_t(Planned)]) {
            TPictureReport Report =
                Runner.ProcessPicture(Ticked[size_t(Planned)], Plan[size_t(Planned)]);
            if (Report.Outcome == poRunError) {
                Progress.Close();
                EndRun();
                Messages.Error(std::string(tooltext::LayersFileUnreadable) + "\r" + Report.Reason);
                return;
            }
            Progress.AddLine(ProgressLine(Report));
            if (!Report.Written()) ++NotWritten;
            const bool FolderLost =
                Report.Outcome == poFailed && !Runner.CheckOutputFolder(&Reason);
            FReports.push_back(std::move(Report));
            if (FolderLost) {
                Progress.Close();
                EndRun();
                Messages.Error(std::string(tooltext::OutputFolderUnwritable) + "\r" + Reason);
                return;
            }
        }
        FPlatform.Pump->ProcessMessages();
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
                    ": " + Report.Reason;
        }
        Messages.Warn(Text);
    }
}

// ---- output format dialog ----------------------------------------------------------------------

TOutputFormat TWatermarkTool::OutputFormatValues() const {
    return {std::clamp(Settings.FormatIndex, 0, OutputFormatCount - 1),
            std::clamp(Settings.JpegQuality, 10, 100), std::clamp(Settings.JpegSmoothing, 0, 100)};
}

bool TWatermarkTool::SaveOutputFormat(const TOutputFormat& Values) {
    const int Index = std::clamp(Values.FormatIndex, 0, OutputFormatCount - 1);
    Settings.OutputExtension = TrimText(OutputFormats[Index]);
    Settings.JpegQuality = std::clamp(Values.JpegQuality, 10, 100);
    Settings.JpegSmoothing = std::clamp(Values.JpegSmoothing, 0, 100);
    Settings.FormatIndex = Index;
    const TSettingsFile Ini = File();
    Ini.WriteSetting("system", "outType", Settings.OutputExtension);
    Ini.WriteIntSetting("system", "quality", Settings.JpegQuality);
    Ini.WriteIntSetting("system", "smooth", Settings.JpegSmoothing);
    Ini.WriteIntSetting("system", "TypeFlag", Settings.FormatIndex);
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
        return TColor(Settings.BackgroundColor);
    case cpOuterGlow:
        return TColor(Settings.OuterColor);
    case cpInnerGlow:
        return TColor(Settings.InnerColor);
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
    FPreview.Redraw();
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

} // namespace korvo
