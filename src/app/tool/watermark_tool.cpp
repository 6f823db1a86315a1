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

// Wires the preview view, its layer editor and the optional background loader to this object. The
// editor and loader callbacks capture this, which is why the destructor unhooks the loader's
// callback before the object goes. Settings start from DefaultSettings and are replaced from the
// settings file only in StartUp.
TWatermarkTool::TWatermarkTool(const TToolPlatform& Platform, std::string ProgramFolder)
    : Settings(DefaultSettings()), FPlatform(Platform), FProgramFolder(std::move(ProgramFolder)),
      FEditor(FPreview) {
    // A trailing slash is added once here so that LayersFile and PreviewFile can append bare file
    // names. For example "/opt/k" becomes "/opt/k/". An empty folder stays empty, so those names
    // are used as they stand.
    if (!FProgramFolder.empty() && FProgramFolder.back() != '/') FProgramFolder += '/';
    FPreview.Background = RGBToColor(128, 128, 128);
    // StartUp depends on this link between FPreviewIO and FPreview: it makes layer 0 current and
    // then loads the start picture through FPreviewIO.
    AttachImageIO(FPreviewIO, FPreview);
    // The mouse may move and resize layers. Every move or resize reaches LayerNotify, which turns
    // a per-picture drag into a stored placement and an undo step.
    FEditor.MouseInteract = miMoveLayers | miResizeLayers;
    // Only FPreview is edited, so the view argument is ignored and just the layer index and event
    // code are passed on.
    FEditor.OnLayerNotify = [this](TLayerView&, int LayerIndex, int EventCode) {
        LayerNotify(LayerIndex, EventCode);
    };
    // The loader is optional. Without one, LoadPreviewPicture reads the picture on this thread and
    // calls PreviewLoaded directly.
    if (FPlatform.Loader)
        FPlatform.Loader->OnPreviewLoaded = [this](const TShownPicture& Shown) {
            PreviewLoaded(Shown);
        };
}

TWatermarkTool::~TWatermarkTool() {
    // The callback captures this, so it is cleared before the object goes; otherwise a late answer
    // from the loader would call into a destroyed tool.
    if (FPlatform.Loader) FPlatform.Loader->OnPreviewLoaded = nullptr;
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

// Builds the drawing style from the settings, clamping the glow values to the same ranges
// SetEffects enforces. A settings file holding out-of-range values still draws inside them: for
// example, OuterRange 9 draws with radius 5, and InnerLeft -8 draws with offset -5.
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
    // The hill edge is a parabola with its lowest point at x 125. At x 125 a row counts as hill
    // below y 120. At x 0, (0 - 125)² / 400 is 15625 / 400, which is 39 in integer arithmetic, so
    // the hill starts below y 159 there.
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

// Order matters: the preview picture is loaded before the settings, the mark is drawn before
// LayOutPreview, and the undo lists are cleared only after everything start-up changes, so that
// none of it can be undone. A damaged settings file is reported only after the window state is
// complete; it returns false and requests closing.
bool TWatermarkTool::StartUp() {
    EnsureFolder(FProgramFolder);
    std::error_code Error;
    // Only a missing start picture is written; an existing one, even an unreadable one, is left
    // alone and replaced in memory below.
    if (!std::filesystem::exists(PreviewFile(), Error)) {
        TImageIO Writer;
        MakeStartPicture(*Writer.TargetPicture());
        SaveAtomically(Writer, PreviewFile());
    }
    // Layer 0 is made current first so that the load through FPreviewIO goes into the base picture
    // and not into a mark layer.
    FPreview.SetCurrentLayer(0);
    SetUprightRead(FPreviewIO.FileParams);
    FPreviewIO.LoadImageFile(PreviewFile());
    if (FPreviewIO.StopFlag()) {
        // An unreadable start picture must not leave the preview empty.
        TPicture Start;
        MakeStartPicture(Start);
        FPreview.GetLayer(0).Picture->TakeFrom(Start);
    }

    // The result of the load is kept and checked only at the end, after the window state has been
    // set up from whatever settings were read.
    const TSettingsLoad Load = LoadSettings(File(), Settings);
    FPlacement = PlacementFromSettings(Settings);
    // Anchors form a 3 × 3 grid numbered row × 3 + column. A column of 1 (Anchor % 3 == 1) is
    // horizontally centred, and a row of 1 (Anchor / 3 == 1) is vertically centred. Only an axis
    // at an edge gives its offset to the remembered margin. For example, anchor 8 keeps both
    // margins, while anchor 4 keeps neither.
    if (PerPicture()) FAnchor = FPlacement.Anchor;
    if (FPlacement.Anchor % 3 != 1) FMarginX = FPlacement.OffsetX;
    if (FPlacement.Anchor / 3 != 1) FMarginY = FPlacement.OffsetY;
    // The mark of the last session: its font, text and opacity; its effects and layout are
    // the settings' own.
    WatermarkFont.Name = Settings.FontName;
    // Sizes outside 1..1000 from the settings file are pulled into that range before any drawing.
    WatermarkFont.Size = std::clamp(Settings.FontSize, 1, 1000);
    WatermarkFont.Color = ResolveColor(Settings.FontColor);
    WatermarkFont.Bold = Settings.FontBold;
    WatermarkFont.Italic = Settings.FontItalic;
    FontDialogFont = WatermarkFont;
    WatermarkText = Settings.MarkText;
    // The mark's opacity and the track bar start equal, clamped to 0..255, and the label shows the
    // same value as a percent.
    FMarkOpacity = FTrackBar = std::clamp(Settings.MarkOpacity, 0, 255);
    FOpacityLabel = PercentText(FTrackBar);
    // A picture mark that no longer loads is refused here: the user is warned, and LayoutLogo is
    // cleared so that the failing file is not written back at close.
    if (!Settings.LayoutLogo.empty()) {
        auto Picture = std::make_shared<TPicture>();
        std::string Reason;
        if (LoadPictureMark(Settings.LayoutLogo, *Picture, Reason))
            FPictureMark = Picture;
        else
            RefusePictureMark(Reason);
    }
    // A text of only blanks and line breaks draws nothing; otherwise it becomes the typed layer
    // (fixed position) or the text mark (per picture).
    if (!TrimText(WatermarkText).empty()) DrawWatermark(dkTyped);
    LayOutPreview();
    // At the fixed position the current layer is the one DrawWatermark just added, so it takes the
    // stored opacity. With only layer 0 there is nothing to set.
    if (!PerPicture() && FPreview.LayerCount() > 1) FPreview.CurrentLayer().Opacity = FMarkOpacity;
    // Recent folders are stored one per line, as Close joins them. Empty lines are skipped, and at
    // most MaxRecentFolders are kept even if the file holds more.
    for (const std::string& Folder : SplitLines(Settings.RecentFolders))
        if (!Folder.empty() && FRecent.size() < MaxRecentFolders) FRecent.push_back(Folder);
    std::error_code Missing;
    // The last folder is shown only if it still exists as a directory; a missing one is ignored
    // and the error code is discarded.
    if (!Settings.LastFolder.empty() && std::filesystem::is_directory(Settings.LastFolder, Missing))
        FPlatform.Files->ShowFolder(Settings.LastFolder);
    FShownFolder = FPlatform.Files->Folder();
    if (!FShownFolder.empty()) NoteFolder(FShownFolder);
    // Only the values 0 and 1 set the tips panel; any other stored value leaves it as it was
    // constructed.
    if (Settings.ShowInfo == 0) FTipsExpanded = false;
    if (Settings.ShowInfo == 1) FTipsExpanded = true;
    FStatusText = tooltext::StatusPrefix + Settings.OutputFolder;
    // Clears the undo and redo lists so that the mark drawn during start-up cannot be undone back
    // to an empty window.
    FUndo.clear();
    FRedo.clear();
    // FolderShown does nothing until this is set, so folder changes reported during start-up do
    // not reload the preview.
    FStarted = true;
    MarkChanged();
    Changed();
    // A damaged settings file ends start-up with an error and a close request. Settings still hold
    // the defaults merged with whatever was read.
    if (Load.Outcome == soDamaged) {
        FPlatform.Messages->Error(Load.Message);
        FCloseRequested = true;
        return false;
    }
    if (Load.ShowAbout) FPlatform.AboutDialog->ShowAbout();
    return true;
}

void TWatermarkTool::Close() {
    // A run in progress is stopped first. Its engine only finishes the pictures in flight, so no
    // new output starts after the settings are written.
    if (FRunning) Stop();
    StorePlacement(FPlacement, Settings);
    Settings.MarkText = WatermarkText;
    Settings.MarkOpacity = FMarkOpacity;
    Settings.FontName = WatermarkFont.Name;
    Settings.FontSize = WatermarkFont.Size;
    Settings.FontColor = int32_t(WatermarkFont.Color);
    Settings.FontBold = WatermarkFont.Bold;
    Settings.FontItalic = WatermarkFont.Italic;
    if (!FShownFolder.empty()) Settings.LastFolder = FShownFolder;
    // Recent folders are joined with "\n", which is the form StartUp splits with SplitLines. For
    // example, two folders "/a" and "/b" are stored as "/a\n/b".
    Settings.RecentFolders.clear();
    for (const std::string& Folder : FRecent)
        Settings.RecentFolders += (Settings.RecentFolders.empty() ? "" : "\n") + Folder;
    SaveSettingsOnClose(File(), Settings);
}

// ---- undo -------------------------------------------------------------------------------------

TWatermarkTool::TMarkState TWatermarkTool::MarkState() const {
    // Captures everything an undo step restores: text, font, effects, colours, placement, margins,
    // opacity, both marks and, at the fixed position, every layer above layer 0.
    TMarkState s;
    s.WatermarkText = WatermarkText;
    s.MarkText = FMarkText;
    s.Font = WatermarkFont;
    s.Effects = Effects();
    s.BackgroundColor = Settings.BackgroundColor;
    s.OuterColor = Settings.OuterColor;
    s.InnerColor = Settings.InnerColor;
    s.Placement = FPlacement;
    s.MarginX = FMarginX, s.MarginY = FMarginY;
    s.Opacity = FMarkOpacity;
    s.TextMark = FTextMark;
    s.MarkLines = FMarkLines;
    s.PictureMark = FPictureMark;
    s.Logo = Settings.LayoutLogo;
    s.MarkStyle = FMarkStyle;
    s.CurrentLayer = FPreview.CurrentLayerIndex();
    // Per picture the upper layer is made from the above; at the fixed position the layers
    // are the mark.
    if (!PerPicture()) {
        // Each layer from 1 upward gets a new picture filled with CopyFrom rather than sharing the
        // layer's own picture pointer. A layer without a picture is kept as an empty one, so the
        // copy count matches the layer count.
        for (int i = 1; i < FPreview.LayerCount(); ++i) {
            const TLayer& l = FPreview.GetLayer(i);
            auto Picture = std::make_shared<TPicture>();
            if (l.Picture) Picture->CopyFrom(*l.Picture);
            s.Layers.push_back({std::move(Picture), l.Left, l.Top, l.DisplayWidth, l.DisplayHeight,
                                l.Opacity, l.Visible, l.Selectable, l.ClipToBase, l.Name});
        }
    }
    return s;
}

void TWatermarkTool::RestoreMarkState(const TMarkState& s) {
    WatermarkText = s.WatermarkText;
    FMarkText = s.MarkText;
    WatermarkFont = s.Font;
    const TMarkEffects& e = s.Effects;
    // The effects are written back without clamping because they were taken from the settings by
    // Effects and are already in range.
    Settings.TransparentBackground = e.TransparentBackground;
    Settings.OuterGlow = e.OuterGlow;
    Settings.OuterRange = e.OuterRange, Settings.OuterLeft = e.OuterLeft;
    Settings.OuterTop = e.OuterTop;
    Settings.InnerGlow = e.InnerGlow;
    Settings.InnerRange = e.InnerRange, Settings.InnerLeft = e.InnerLeft;
    Settings.InnerTop = e.InnerTop;
    Settings.BackgroundColor = s.BackgroundColor;
    Settings.OuterColor = s.OuterColor;
    Settings.InnerColor = s.InnerColor;
    FPlacement = s.Placement;
    // Keeps the settings' placement text in step with FPlacement, so that Close and SaveTemplate
    // see the restored placement.
    StorePlacement(FPlacement, Settings);
    FMarginX = s.MarginX, FMarginY = s.MarginY;
    FMarkOpacity = s.Opacity;
    FTextMark = s.TextMark;
    FMarkLines = s.MarkLines;
    FPictureMark = s.PictureMark;
    Settings.LayoutLogo = s.Logo;
    FMarkStyle = s.MarkStyle;
    // The cached expanded-token preview is dropped so that PreviewMark redraws it from the
    // restored text and style.
    FPreviewText.clear();
    FPreviewTextMark.reset();
    if (PerPicture()) {
        FAnchor = FPlacement.Anchor;
        LayOutPreview();
        FTrackBar = FMarkOpacity;
    } else {
        while (FPreview.LayerCount() > 1) FPreview.RemoveLayer(FPreview.LayerCount() - 1);
        for (const TMarkState::TLayerCopy& c : s.Layers) {
            // The top layer is made current before each AddLayer, the same pattern DrawWatermark
            // uses to put a new layer on top, so the copies are stacked in their saved order.
            FPreview.SetCurrentLayer(FPreview.LayerCount() - 1);
            TLayer& l = FPreview.GetLayer(FPreview.AddLayer());
            l.Picture->CopyFrom(*c.Picture);
            l.Left = c.Left, l.Top = c.Top;
            l.DisplayWidth = c.DisplayWidth, l.DisplayHeight = c.DisplayHeight;
            l.Opacity = c.Opacity;
            l.Visible = c.Visible, l.Selectable = c.Selectable, l.ClipToBase = c.ClipToBase;
            l.Name = c.Name;
        }
        // The saved current layer is capped at the rebuilt count. For example, a saved index of 3
        // with two copied layers (count 3) becomes 2.
        FPreview.SetCurrentLayer(std::min(s.CurrentLayer, FPreview.LayerCount() - 1));
        FTrackBar = std::clamp(int(FPreview.CurrentLayer().Opacity), 0, 255);
    }
    FOpacityLabel = PercentText(FTrackBar);
    FPreview.Redraw();
    MarkChanged();
    Changed();
}

// Changes with the same non-empty burst name share one undo step while no other change comes
// between them. Typing "abc" with burst "text" records the state before "a" only. An empty burst
// always records a step.
void TWatermarkTool::WillChange(const std::string& Burst) {
    if (!Burst.empty() && Burst == FLastBurst && !FUndo.empty()) return;
    constexpr size_t MaxSteps = 100;
    // The history holds at most 100 steps; the oldest is dropped to make room.
    if (FUndo.size() >= MaxSteps) FUndo.erase(FUndo.begin());
    FUndo.push_back({MarkState(), Burst});
    // Any new change makes the redo list meaningless, so it is cleared.
    FRedo.clear();
    FLastBurst = Burst;
}

void TWatermarkTool::MarkChanged() {
    // The generation goes up and the cached thumbnail mark is dropped, so the next ThumbnailMark
    // call builds a new one with the new number.
    ++FMarkGeneration;
    FThumbnailMark.reset();
}

void TWatermarkTool::Undo() {
    if (FUndo.empty()) return;
    // The state being left goes onto the redo list before the older state is restored, so Redo can
    // return to it.
    FRedo.push_back({MarkState(), {}});
    const TMarkState Before = std::move(FUndo.back().State);
    FUndo.pop_back();
    // The burst is forgotten so that typing after an undo starts a fresh step instead of merging
    // into a step that has just been consumed.
    FLastBurst.clear();
    RestoreMarkState(Before);
}

void TWatermarkTool::Redo() {
    if (FRedo.empty()) return;
    // Mirrors Undo: the current state goes back onto the undo list before the redone state is
    // restored.
    FUndo.push_back({MarkState(), {}});
    const TMarkState After = std::move(FRedo.back().State);
    FRedo.pop_back();
    FLastBurst.clear();
    RestoreMarkState(After);
}

// ---- watermark text layer ---------------------------------------------------------------------

void TWatermarkTool::GenerateWatermark() {
    // A text of only blanks or line breaks is refused with a warning before anything is removed or
    // recorded.
    if (TrimText(WatermarkText).empty()) {
        FPlatform.Messages->Warn(tooltext::EmptyText);
        return;
    }
    // The old layers file goes: the run saves the layers anew.
    std::error_code Error;
    {
        // Taken under the same lock that RunProper hands to fixed-position workers, so the file is
        // not removed while a worker reads it.
        std::lock_guard Guard(FLayersFileLock);
        std::filesystem::remove(LayersFile(), Error);
    }
    WillChange();
    // dkGenerate writes the trimmed text back into WatermarkText and names the layer "text". The
    // next keystroke then starts a new typed layer instead of changing this one.
    DrawWatermark(dkGenerate);
    MarkChanged();
}

// An unchanged text records nothing. Consecutive edits share the "text" burst and so form one undo
// step.
void TWatermarkTool::SetWatermarkText(const std::string& Text) {
    if (Text == WatermarkText) return;
    WillChange("text");
    WatermarkText = Text;
    RedrawText(dkTyped);
}

// Every redraw path also bumps the mark generation, so thumbnails and the run see the new mark.
void TWatermarkTool::RedrawText(TDrawKind Kind) {
    DrawWatermark(Kind);
    MarkChanged();
    Changed();
}

namespace {

// The names of the layers the text is drawn on at the fixed position: the one being typed,
// and those "生成水印" left.
constexpr const char* TypedLayerName = "text (typed)";
// DrawWatermark only looks for the typed name. A layer renamed to this one is left alone by later
// typing, restyling and empty text.
constexpr const char* TextLayerName = "text";

} // namespace

// Returns false only when the watermark would exceed its size limits. In that case a warning is
// shown and neither the preview nor the marks change. An empty text returns true after clearing
// the mark (per picture) or removing the typed layer (fixed).
bool TWatermarkTool::DrawWatermark(TDrawKind Kind) {
    // Measured and drawn from the same lines: the trimmed text as the text box shows it, so
    // a trailing line break or blank leaves no empty rows and no line is cut off.
    const std::string Text = TrimText(WatermarkText);
    // Only Generate writes the trimmed text back; typing keeps the text box's own text, trailing
    // break included.
    if (Kind == dkGenerate) WatermarkText = Text;
    int Typed = -1;
    // Searches from the top down and stops at the first match, never looking at layer 0. Per
    // picture the loop does not run, so Typed stays -1.
    for (int i = FPreview.LayerCount() - 1; !PerPicture() && Typed < 0 && i > 0; --i)
        if (FPreview.GetLayer(i).Name == TypedLayerName) Typed = i;
    if (Text.empty()) {
        if (PerPicture()) {
            FTextMark.reset();
            FMarkText.clear();
            FMarkLines.clear();
            FPreviewText.clear();
            FPreviewTextMark.reset();
            LayOutPreview();
        } else if (Typed > 0) {
            FPreview.RemoveLayer(Typed);
        }
        FPreview.Redraw();
        Changed();
        return true;
    }
    // At the fixed position, a font, effect or colour change with no typed layer draws nothing, so
    // restyling never adds a layer of its own.
    if (!PerPicture() && Kind == dkRestyled && Typed < 0) return true;
    // ShownLines, when set, gives the lines as the text box wraps them; otherwise only explicit
    // line breaks split the text.
    const std::vector<std::string> Lines = ShownLines ? ShownLines(Text) : SplitLines(Text);
    std::string Problem;
    // The layer is drawn on a scratch view so that a refusal for size leaves the preview
    // untouched.
    TLayerView Scratch;
    {
        // The text surface is shared with the run's token-mark workers through FTextLock, so only
        // one draws at a time.
        std::lock_guard Guard(*FTextLock);
        // The same lines are measured and drawn, so the picture's height has room for exactly
        // these rows.
        if (AddWatermarkLayer(Scratch, *FPlatform.Text, Lines, Lines, Style(), &Problem) < 0) {
            FPlatform.Messages->Warn(tooltext::WatermarkTooLarge);
            return false;
        }
    }
    if (PerPicture()) {
        // Per picture the text becomes the mark.
        FTextMark = std::make_shared<TPicture>();
        FTextMark->CopyFrom(Scratch.Picture());
        FMarkText = Text;
        // The style and lines the picture was drawn with are kept beside it. DrawMarkAtSize can
        // then redraw the mark at another size with the same look, even if the effects change
        // before the next redraw.
        FMarkStyle = Style();
        FMarkLines = Lines;
        FPreviewText.clear();
        FPreviewTextMark.reset();
        LayOutPreview();
    } else {
        // At the fixed position it is a layer: the one being typed, which keeps its place,
        // else a new one on top.
        int Target = Typed;
        if (Target < 0) {
            FPreview.SetCurrentLayer(FPreview.LayerCount() - 1);
            Target = FPreview.AddLayer();
            // A new layer starts at the picture's top-left corner; the typed layer keeps the
            // position it was dragged to.
            FPreview.GetLayer(Target).Left = FPreview.GetLayer(Target).Top = 0;
        }
        TLayer& Layer = FPreview.GetLayer(Target);
        Layer.Picture->CopyFrom(Scratch.Picture());
        // A display size of 0 shows the layer at its picture's own size, so an earlier resize does
        // not stretch the redrawn text.
        Layer.DisplayWidth = Layer.DisplayHeight = 0;
        Layer.Name = Kind == dkGenerate ? TextLayerName : TypedLayerName;
        FPreview.SetCurrentLayer(Target);
    }
    FPreview.Redraw();
    Changed();
    return true;
}

void TWatermarkTool::FontCommand() {
    const std::optional<TFontSpec> Font = FPlatform.FontDialog->ChooseFont(FontDialogFont);
    if (!Font) return;
    // Cancelling the dialog returns before any undo step or setting is written.
    WillChange();
    WatermarkFont = *Font;
    FontDialogFont = *Font;
    Settings.FontSize = Font->Size;
    Settings.FontName = Font->Name;
    Settings.FontColor = int32_t(Font->Color);
    Settings.FontBold = Font->Bold;
    Settings.FontItalic = Font->Italic;
    // The font is written to the settings file at once, in addition to the in-memory settings that
    // Close saves.
    const TSettingsFile Ini = File();
    Ini.WriteIntSetting("font", "fSize", Font->Size);
    Ini.WriteSetting("font", "fname", Font->Name);
    Ini.WriteIntSetting("font", "fcolor", int32_t(Font->Color));
    Ini.WriteIntSetting("font", "bold", Font->Bold ? 1 : 0);
    Ini.WriteIntSetting("font", "italic", Font->Italic ? 1 : 0);
    RedrawText(dkRestyled);
}

TMarkEffects TWatermarkTool::Effects() const {
    const TSettings& s = Settings;
    return {s.TransparentBackground,
            s.OuterGlow,
            s.OuterRange,
            s.OuterLeft,
            s.OuterTop,
            s.InnerGlow,
            s.InnerRange,
            s.InnerLeft,
            s.InnerTop};
}

// An unchanged set of effects records nothing. Spin changes share the "effects" burst, while any
// checkbox change gets an empty burst and so its own undo step.
void TWatermarkTool::SetEffects(const TMarkEffects& e) {
    const TMarkEffects Was = Effects();
    if (e == Was) return;
    // A spin held down is one step; a box ticked is one of its own.
    const bool Boxes = e.TransparentBackground != Was.TransparentBackground ||
                       e.OuterGlow != Was.OuterGlow || e.InnerGlow != Was.InnerGlow;
    WillChange(Boxes ? "" : "effects");
    TSettings& s = Settings;
    s.TransparentBackground = e.TransparentBackground;
    s.OuterGlow = e.OuterGlow;
    // Values from the controls are clamped on the way in, for example an outer offset of 7 is
    // stored as 5, so Style and the templates see in-range values.
    s.OuterRange = std::clamp(e.OuterRange, 1, 5);
    s.OuterLeft = std::clamp(e.OuterLeft, -5, 5);
    s.OuterTop = std::clamp(e.OuterTop, -5, 5);
    s.InnerGlow = e.InnerGlow;
    s.InnerRange = std::clamp(e.InnerRange, 1, 5);
    s.InnerLeft = std::clamp(e.InnerLeft, -5, 5);
    s.InnerTop = std::clamp(e.InnerTop, -5, 5);
    RedrawText(dkRestyled);
}

// ---- placement and opacity ---------------------------------------------------------------------

void TWatermarkTool::Anchor(TAnchor Which) {
    // Each anchor click is its own undo step, even when the anchor does not change.
    WillChange();
    FAnchor = Which;
    if (PerPicture()) {
        // Offsets left by a drag go: an axis at an edge keeps the margin of the margin
        // controls, a centred axis starts at the centre.
        FPlacement.Anchor = Which;
        // A centred axis gets a zero offset, while an axis at an edge takes the remembered margin.
        // For example, anchor 1 centres x and uses FMarginY for y.
        FPlacement.OffsetX = int(Which) % 3 == 1 ? TLength{0, true} : FMarginX;
        FPlacement.OffsetY = int(Which) / 3 == 1 ? TLength{0, true} : FMarginY;
        StorePlacement(FPlacement, Settings);
        LayOutPreview();
    } else {
        // At the fixed position the anchor moves only the current layer; no placement is stored.
        PlaceCurrentLayer(FPreview, Which);
    }
    MarkChanged();
    Changed();
}

void TWatermarkTool::TrackBarChange(int Position) {
    // The position is clamped to 0..255. It becomes an undo step only when there is a mark layer
    // it can change and the value really differs.
    Position = std::clamp(Position, 0, 255);
    const bool Acts = (PerPicture() && FPreview.LayerCount() > 1) ||
                      (!PerPicture() && FPreview.CurrentLayerIndex() != 0);
    if (Acts && Position != FTrackBar) {
        WillChange("opacity");
        MarkChanged();
    }
    FTrackBar = Position;
    if (PerPicture() && FPreview.LayerCount() > 1) {
        // Per picture the track bar is the mark's opacity, whichever layer is current.
        FMarkOpacity = FTrackBar;
        FOpacityLabel = PercentText(FTrackBar);
        // Per picture, layer 1 is the laid-out mark, so it takes the opacity even when the base
        // picture is the current layer.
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
    // A drag is one undo step, from the state at the pick; a click that moves nothing
    // changes nothing.
    if (EventCode == leLayerPicked) {
        // The state is captured at the pick, before any move, so that the finished drag can record
        // it as the undo step. Picking layer 0 clears it, and then no step is recorded.
        FDragStart = LayerIndex > 0 ? std::optional(MarkState()) : std::nullopt;
        if (LayerIndex > 0) FPickedRect = TLayerEditor::RectOf(FPreview.GetLayer(LayerIndex));
    }
    // A finish event counts as a move only if the layer's rectangle differs from the one at the
    // pick; a click without motion, or an index that is out of range, counts as no move.
    const bool Moved = (EventCode == leMoveFinished || EventCode == leResizeFinished) &&
                       LayerIndex > 0 && LayerIndex < FPreview.LayerCount() &&
                       TLayerEditor::RectOf(FPreview.GetLayer(LayerIndex)) != FPickedRect;
    // A tiled mark is laid out over the whole picture and is not selectable, so it is never turned
    // back into a placement here.
    if (PerPicture() && LayerIndex == 1 && FPreview.LayerCount() > 1 && !FPlacement.TileGap &&
        Moved) {
        const TLayer& Mark = FPreview.GetLayer(1);
        const TLayer& Base = FPreview.GetLayer(0);
        const int W0 = Base.EffectiveWidth(), H0 = Base.EffectiveHeight();
        if (EventCode == leResizeFinished && Mark.Picture && Mark.Picture->Width() > 0) {
            const TMark Source = PreviewMark();
            // The shorter edge is at least 1, so the division below cannot divide by zero.
            const double Shorter = std::max(1, std::min(W0, H0));
            // The new scale is the drawn width times the resize factor over the shorter edge. On a
            // 4000 × 3000 picture at 10%, Drawn is 300; a 300-pixel mark resized to 450 gives
            // Factor 1.5, and 300 × 1.5 / 3000 × 10000 = 1500, rounded and divided by 100, is
            // 15.00%.
            const double Drawn = FPlacement.ScalePercent > 0
                                     ? Shorter * FPlacement.ScalePercent / 100
                                     : double(Source.IsEmpty() ? 1 : Source.Picture->Width());
            const double Factor = double(Mark.EffectiveWidth()) / Mark.Picture->Width();
            FPlacement.ScalePercent = std::clamp(std::round(Drawn * Factor / Shorter * 10000) / 100,
                                                 0.01, MaxScalePercent);
        }
        // PlaceAt turns the dropped position and size into the nearest anchor and its offsets in
        // the base picture's pixels; the anchor buttons then follow it.
        PlaceAt(FPlacement, Mark.Left, Mark.Top, Mark.EffectiveWidth(), Mark.EffectiveHeight(), W0,
                H0);
        FAnchor = FPlacement.Anchor;
        StorePlacement(FPlacement, Settings);
        // The mark is laid out again from the stored placement, so the layer shows exactly what
        // the run would stamp rather than the dragged pixels.
        LayOutPreview();
    }
    if ((EventCode == leMoveFinished || EventCode == leResizeFinished) && FDragStart) {
        if (Moved) {
            // WillChange pushes the state after the drag; it is then replaced by the state
            // captured at the pick, so undo returns to where the drag began.
            WillChange();
            FUndo.back().State = std::move(*FDragStart);
            MarkChanged();
        }
        FDragStart.reset();
    }
    if (EventCode == leLayerPicked) {
        // The track bar shows the picked layer's opacity; nothing changes.
        FTrackBar = std::clamp(int(FPreview.CurrentLayer().Opacity), 0, 255);
        // Per picture, with the base picture picked, the track bar shows the mark's opacity, which
        // is the value it changes.
        if (PerPicture() && FPreview.CurrentLayerIndex() == 0 && FPreview.LayerCount() > 1)
            FTrackBar = FMarkOpacity;
        FOpacityLabel = PercentText(FTrackBar);
    }
    Changed();
}

void TWatermarkTool::DeleteLayer() {
    // Layer 0 is the picture itself and stays: without it the watermark would become layer
    // 0, which every batch picture replaces.
    if (FPreview.CurrentLayerIndex() <= 0) return;
    WillChange();
    if (PerPicture()) {
        // The mark is the text box's text and the picture mark: both go.
        FTextMark.reset();
        FPictureMark.reset();
        FMarkText.clear();
        FMarkLines.clear();
        WatermarkText.clear();
        Settings.LayoutLogo.clear();
    }
    FPreview.RemoveLayer(FPreview.CurrentLayerIndex());
    FPreview.Redraw();
    MarkChanged();
    Changed();
}

// ---- batch run ------------------------------------------------------------------------------

namespace {

// The progress line of a picture as the window shows it: its reason in Chinese.
std::string WindowLine(TPictureReport Report) {
    // Only the reasons are translated; the rest of the report goes to ProgressLine as given.
    Report.Reason = ChineseReason(Report.Reason);
    Report.NotKeptLossless = ChineseReason(Report.NotKeptLossless);
    return ProgressLine(Report);
}

} // namespace

bool TWatermarkTool::HasMark() {
    // At the fixed position any layer above the picture counts as a mark, even an empty or hidden
    // one.
    if (!PerPicture()) return FPreview.LayerCount() > 1;
    return !CurrentMark().IsEmpty();
}

// Looks at every entry without stopping early, selecting each one in turn, so the list's selection
// ends on its last entry. The result is true when any non-folder entry is ticked.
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
    // Called from the progress dialog's stop button as well as from Close. FRunning false is what
    // RunProper later reads as "stopped".
    if (FEngine) FEngine->Stop(); // the pictures in flight are finished, no new one starts
    FStopEnabled = false;
    FRunEnabled = true;
    Changed();
}

void TWatermarkTool::Run() {
    // The checks run in order: confirmation, ticked pictures, a readable invisible id, then a
    // mark. Each failure returns before any button state changes.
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
    // Without a mark the run would write unmarked copies, over earlier outputs too; the
    // invisible mark alone is a mark.
    if (!HasMark() && !InvisibleRunId()) {
        Messages.Warn(tooltext::NoMark);
        return;
    }
    FStopEnabled = true;
    FRunning = true;
    FRunEnabled = false;
    Changed();

    std::string Reason;
    // Every picture replaces layer 0's picture, which the preview may show reduced: the
    // layers file keeps no display size for it.
    TLayer& Base = FPreview.GetLayer(0);
    // The base layer's display size is zeroed only while the layers file is written and is
    // restored right after, whether or not the write succeeded.
    const int ShownW = Base.DisplayWidth, ShownH = Base.DisplayHeight;
    Base.DisplayWidth = Base.DisplayHeight = 0;
    const bool Saved = FPreview.SaveLayersFile(LayersFile(), -1, &Reason);
    Base.DisplayWidth = ShownW, Base.DisplayHeight = ShownH;
    if (!Saved) {
        EndRun();
        Messages.Error(std::string(tooltext::LayersFileUnwritable) + "\r" + ChineseReason(Reason));
        return;
    }
    RunProper();
    EndRun();
}

// Checks again that pictures are ticked and that the layers file exists, and returns with a
// warning before any worker starts if either is missing.
void TWatermarkTool::RunProper() {
    IMessageBox& Messages = *FPlatform.Messages;
    IFileList& Files = *FPlatform.Files;
    IProgressDialog& Progress = *FPlatform.Progress;
    FReports.clear();
    FSummary = {};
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
    // The quality of the chosen format is clamped to 10..100 and smoothing to 0..100, matching the
    // output dialog's ranges.
    Run.JpegQuality = std::clamp(QualityFor(Settings, Settings.OutputExtension), 10, 100);
    Run.JpegSmoothing = std::clamp(Settings.JpegSmoothing, 0, 100);
    Run.WebpLossless = Settings.WebpLossless;
    Run.KeepJpegBlocks = Settings.KeepJpegBlocks;
    Run.Resize = OutputFormatValues().Resize;
    Run.Metadata = OutputFormatValues().Metadata;
    if (const std::optional<uint32_t> Id = InvisibleRunId()) {
        Run.InvisibleId = *Id;
        Run.InvisibleKey = Settings.InvisibleKey;
    }
    // A per-picture text mark with tokens is drawn anew for each picture. Any other per-picture
    // mark is composed once here, and the fixed position leaves each worker to read the layers
    // file.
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
    // Built from the run's settings only to check the output folder, here and after each failed
    // picture.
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
    // The plan is indexed like Ticked, so job i writes Plan[i] and the lines for untried pictures
    // use the same names.
    const std::vector<TPlannedOutput> Plan =
        PlanOutputs(Ticked, Settings.OutputFolder, Settings.OutputExtension);
    RemoveStalePartialFiles(Settings.OutputFolder);

    // The pictures are worked on by a pool of threads; this thread takes their reports in
    // list order and keeps the window alive between them.
    TWorkerFactory Factory = RunnerFactory(Setup);
    // When WrapWorker is set, each worker the factory makes is passed through it before the engine
    // uses it.
    if (WrapWorker) Factory = [Real = Factory, Wrap = WrapWorker] { return Wrap(Real()); };
    TBatchEngine Engine(Factory, Workers);
    // Stop reaches the engine through FEngine while this loop runs; TForget clears the pointer
    // when the function returns, so Stop never touches the engine after it is destroyed.
    FEngine = &Engine;
    struct TForget {
        TBatchEngine*& Engine;
        ~TForget() { Engine = nullptr; }
    } Forget{FEngine};
    std::vector<TBatchEngine::TJob> Jobs;
    for (size_t i = 0; i < Ticked.size(); ++i) Jobs.push_back({Ticked[i], Plan[i]});
    Progress.Open([this] { Stop(); });
    FPlatform.Pump->ProcessMessages();
    // Checked inside the engine: a failed picture with an unwritable output folder stops new
    // pictures from starting.
    Engine.StopAfter = [&Checker](const TPictureReport& r) {
        return r.Outcome == poFailed && !Checker.CheckOutputFolder(nullptr);
    };
    Engine.Start(std::move(Jobs));
    std::string RunError;
    std::vector<TPictureReport> Taken;
    // Each pass takes the reports that have arrived, waiting at most 25 ms, then pumps window
    // messages so the progress dialog and its stop button stay responsive. The loop ends when Take
    // returns false.
    while (Engine.Take(Taken, std::chrono::milliseconds(25))) {
        for (TPictureReport& Report : Taken) {
            // After a run error the remaining reports are neither counted nor listed, so those
            // pictures appear below as not tried.
            if (!RunError.empty()) continue; // the pictures that were in flight
            if (Report.Outcome == poRunError) {
                RunError = std::string(tooltext::LayersFileUnreadable) + "\r" +
                           ChineseReason(Report.Reason);
                continue;
            }
            // Reports arrive in list order, so the number taken so far indexes the matching entry;
            // the bounds check skips selection if the list has shrunk.
            const size_t Index = FReports.size();
            if (Entries[Index] < Files.Count()) Files.Select(Entries[Index]);
            Progress.AddLine(WindowLine(Report));
            ++(Report.Written() ? FSummary.Written : FSummary.NotWritten);
            // The preview shows the picture just done, read in the background.
            if (FPlatform.Loader && Report.Written()) LoadPreviewPicture(Report.Source);
            // The same folder check as StopAfter, but here the reason is kept for the message and
            // the engine is told to stop.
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
    // The pictures a stop or an error kept from being tried are listed as such: no line
    // claims a picture that was not done.
    FSummary.Stopped = !FRunning && RunError.empty();
    // For example, with 10 ticked pictures and 6 reports, 4 are not tried, and the lines for
    // Plan[6] through Plan[9] say so.
    FSummary.NotTried = int(Ticked.size() - FReports.size());
    for (size_t i = FReports.size(); i < Ticked.size(); ++i) {
        const size_t Slash = Plan[i].File.find_last_of('/');
        Progress.AddLine(
            " 输出图像: " + Plan[i].File.substr(Slash == std::string::npos ? 0 : Slash + 1) +
            " --> " + tooltext::NotTriedLine);
    }
    if (!RunError.empty()) {
        FinishRun(RunError, "error");
        return;
    }
    if (FSummary.Stopped) {
        FinishRun(tooltext::Stopped, "error");
        return;
    }
    if (FSummary.NotWritten == 0) {
        FinishRun(tooltext::Success, "inform");
        return;
    }
    char Head[256];
    // At most 10 failed pictures are named, each by file name and translated reason. With 13
    // failures, the message lists 10 and ends with an ellipsis.
    std::snprintf(Head, sizeof Head, tooltext::SomeFailed, FSummary.NotWritten);
    std::string Text = Head;
    int Listed = 0;
    for (const TPictureReport& Report : FReports) {
        if (Report.Written()) continue;
        if (++Listed > 10) {
            Text += "\r ……";
            break;
        }
        const size_t Slash = Report.Source.find_last_of('/');
        Text += "\r " + Report.Source.substr(Slash == std::string::npos ? 0 : Slash + 1) + ": " +
                ChineseReason(Report.Reason);
    }
    FinishRun(Text, "warn");
}

namespace {

// The written count always appears. The not-written count appears when anything was not written or
// not tried, and the not-tried count appears when anything was not tried or the run was stopped,
// even when that count is 0.
std::string CountsText(const TRunSummary& s) {
    char Text[64];
    std::snprintf(Text, sizeof Text, tooltext::WrittenCount, s.Written);
    std::string Counts = Text;
    if (s.NotWritten > 0 || s.NotTried > 0) {
        std::snprintf(Text, sizeof Text, tooltext::NotWrittenCount, s.NotWritten);
        Counts += std::string(", ") + Text;
    }
    if (s.NotTried > 0 || s.Stopped) {
        std::snprintf(Text, sizeof Text, tooltext::NotTriedCount, s.NotTried);
        Counts += std::string(", ") + Text;
    }
    return Counts;
}

} // namespace

void TWatermarkTool::FinishRun(std::string Message, const std::string& Kind) {
    // The progress dialog stays with the first line of the message and the counts; the box
    // says the same.
    const std::string Counts = CountsText(FSummary);
    // The progress dialog gets only the message up to its first "\r", followed by the counts; the
    // box gets the whole message with the counts on a line of their own.
    FPlatform.Progress->Finish(Message.substr(0, Message.find('\r')) + " " + Counts);
    EndRun();
    Message += "\r" + Counts;
    IMessageBox& Messages = *FPlatform.Messages;
    if (Kind == "error")
        Messages.Error(Message);
    else if (Kind == "warn")
        Messages.Warn(Message);
    else
        Messages.Inform(Message);
}

// ---- output format dialog ----------------------------------------------------------------------

namespace {

std::string LowerText(std::string Text) {
    // The cast to unsigned char keeps bytes above 127, such as those of UTF-8 names, valid for
    // tolower.
    for (char& c : Text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return Text;
}

// The extension of an entry of the format list, lower case: ".jpg", ".webp", ...
std::string ChoiceExtension(int Index) {
    // An index outside the list gives an empty extension, which FormatOptionsOf treats as a format
    // with no options.
    const std::vector<std::string> Choices = OutputChoices();
    if (Index < 0 || Index >= int(Choices.size())) return {};
    return LowerText(TrimText(Choices[size_t(Index)]));
}

} // namespace

// Says which controls the format allows. JPEG offers keeping blocks, with quality and smoothing
// only when blocks are not kept. WebP offers lossless, with quality only when not lossless. AVIF
// offers only quality, and any other format offers none.
TFormatOptions FormatOptionsOf(const TOutputFormat& v) {
    const std::string Extension = ChoiceExtension(v.FormatIndex);
    TFormatOptions o;
    if (Extension == ".jpg" || Extension == ".jpeg") {
        o.KeepJpegBlocks = true;
        o.Quality = o.Smoothing = !v.KeepJpegBlocks;
    } else if (Extension == ".webp") {
        o.WebpLossless = true;
        o.Quality = !v.WebpLossless;
    } else if (Extension == ".avif") {
        o.Quality = true;
    }
    return o;
}

// Returns a reference into Values, so assigning through it changes the quality of the chosen
// format. Any format other than WebP and AVIF uses the JPEG quality.
int& ChosenQuality(TOutputFormat& Values) {
    const std::string Extension = ChoiceExtension(Values.FormatIndex);
    return Extension == ".webp"   ? Values.WebpQuality
           : Extension == ".avif" ? Values.AvifQuality
                                  : Values.JpegQuality;
}

TOutputFormat TWatermarkTool::OutputFormatValues() const {
    TOutputFormat Values;
    Values.FormatIndex = std::clamp(Settings.FormatIndex, 0, int(OutputChoices().size()) - 1);
    Values.JpegQuality = std::clamp(Settings.JpegQuality, 10, 100);
    Values.WebpQuality = std::clamp(Settings.WebpQuality, 10, 100);
    Values.AvifQuality = std::clamp(Settings.AvifQuality, 10, 100);
    Values.JpegSmoothing = std::clamp(Settings.JpegSmoothing, 0, 100);
    Values.WebpLossless = Settings.WebpLossless;
    Values.KeepJpegBlocks = Settings.KeepJpegBlocks;
    // A resize or metadata setting that does not parse falls back to no resize and to keeping
    // metadata.
    Values.Resize = ParseResize(Settings.OutputResize).value_or(TResize{});
    Values.Metadata = MetadataFromName(Settings.OutputMetadata).value_or(mcKeep);
    return Values;
}

// Every value is clamped and written to the settings file at once. The return value is only the
// user's answer to the closing question, not whether anything was saved.
bool TWatermarkTool::SaveOutputFormat(const TOutputFormat& Values) {
    const std::vector<std::string> Choices = OutputChoices();
    const int Index = std::clamp(Values.FormatIndex, 0, int(Choices.size()) - 1);
    Settings.OutputExtension = Choices[size_t(Index)];
    Settings.JpegQuality = std::clamp(Values.JpegQuality, 10, 100);
    Settings.WebpQuality = std::clamp(Values.WebpQuality, 10, 100);
    Settings.AvifQuality = std::clamp(Values.AvifQuality, 10, 100);
    Settings.JpegSmoothing = std::clamp(Values.JpegSmoothing, 0, 100);
    Settings.FormatIndex = Index;
    Settings.WebpLossless = Values.WebpLossless;
    Settings.KeepJpegBlocks = Values.KeepJpegBlocks;
    const TSettingsFile Ini = File();
    Ini.WriteSetting("system", "outType", Settings.OutputExtension);
    Ini.WriteIntSetting("system", "quality", Settings.JpegQuality);
    Ini.WriteIntSetting("system", "webpQuality", Settings.WebpQuality);
    Ini.WriteIntSetting("system", "avifQuality", Settings.AvifQuality);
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
    // The folder is held in memory only and reaches the settings file when SaveSettingsOnClose
    // runs.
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
    // Reached only for a value outside the three panels.
    return 0;
}

void TWatermarkTool::PanelClick(TColorPanel Panel) {
    // The dialog opens on the last colour chosen in any of the three panels; cancelling records no
    // undo step.
    const std::optional<TColor> Color = FPlatform.ColorDialog->ChooseColor(FLastDialogColor);
    if (!Color) return;
    WillChange();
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
    RedrawText(dkRestyled);
}

void TWatermarkTool::FileListClick() {
    const int Selected = FPlatform.Files->Selected();
    // Nothing is loaded when the selection is out of range or is a folder.
    if (Selected < 0 || Selected >= FPlatform.Files->Count()) return;
    if (FPlatform.Files->IsFolder(Selected)) return;
    LoadPreviewPicture(FPlatform.Files->Path(Selected));
}

void TWatermarkTool::ShowPicture(const std::string& Path) {
    IFileList& Files = *FPlatform.Files;
    for (int i = 0; i < Files.Count(); ++i)
        if (!Files.IsFolder(i) && Files.Path(i) == Path) Files.Select(i);
    LoadPreviewPicture(Path);
}

void TWatermarkTool::LoadPreviewPicture(const std::string& Path) {
    // Only an answer for this path is taken, so a slow load for an earlier click cannot replace a
    // newer choice.
    FWantedPreview = Path;
    if (!FPlatform.Loader) {
        // Without a loader the picture is read here with a minimum edge of 0, and PreviewLoaded
        // runs before this returns.
        PreviewLoaded(ReadShownPicture(Path, 0));
        return;
    }
    FPlatform.Loader->LoadPreview(Path, FPreviewMinEdge);
    Changed();
}

void TWatermarkTool::PreviewLoaded(const TShownPicture& Shown) {
    // An answer to an older click: a newer picture is on its way.
    if (Shown.Path != FWantedPreview) return;
    FWantedPreview.clear();
    // A picture that cannot be read leaves the preview as it was.
    if (!Shown.Picture || Shown.Picture->IsEmpty()) {
        Changed();
        return;
    }
    TLayer& Base = FPreview.GetLayer(0);
    // The same picture read sharper: the mark stays as it is (it may be being dragged).
    const bool Sharper = Shown.Path == FPreviewSource && Base.EffectiveWidth() == Shown.FullWidth &&
                         Base.EffectiveHeight() == Shown.FullHeight;
    if (!Sharper) FPreview.SetCurrentLayer(0);
    Base.Picture->CopyFrom(*Shown.Picture);
    // A reduced picture is shown at the whole picture's size, so that the mark is laid out
    // and dragged in the picture's own pixels, as the run stamps it.
    const bool Reduced =
        Shown.FullWidth != Base.Picture->Width() || Shown.FullHeight != Base.Picture->Height();
    Base.DisplayWidth = Reduced ? Shown.FullWidth : 0;
    Base.DisplayHeight = Reduced ? Shown.FullHeight : 0;
    FPreviewSource = Shown.Path;
    FPreviewExif = Shown.Exif;
    if (!Sharper) LayOutPreview();
    FPreview.Redraw();
    Changed();
}

// Asks for a sharper read only when no load is pending and the shown picture's shorter edge is
// below both the wanted edge and the picture's own. With a wanted edge of 1200, a 1000 × 750 read
// of a 6000 × 4000 picture is reloaded, while an 800-pixel picture shown whole is not.
void TWatermarkTool::SetPreviewDetail(int MinEdge) {
    FPreviewMinEdge = std::max(0, MinEdge);
    if (!FPlatform.Loader || FPreviewSource.empty() || !FWantedPreview.empty()) return;
    TLayer& Base = FPreview.GetLayer(0);
    const int Shown = std::min(Base.Picture->Width(), Base.Picture->Height());
    const int Whole = std::min(Base.EffectiveWidth(), Base.EffectiveHeight());
    if (Shown < std::min(FPreviewMinEdge, Whole)) LoadPreviewPicture(FPreviewSource);
}

void TWatermarkTool::NoteFolder(const std::string& Folder) {
    // The folder moves to the front, any earlier copy is removed, and the list is cut to
    // MaxRecentFolders.
    std::erase(FRecent, Folder);
    FRecent.insert(FRecent.begin(), Folder);
    if (FRecent.size() > MaxRecentFolders) FRecent.resize(MaxRecentFolders);
    Settings.LastFolder = Folder;
}

void TWatermarkTool::FolderShown() {
    IFileList& Files = *FPlatform.Files;
    const std::string Folder = Files.Folder();
    // Ignored before StartUp has finished, for an empty folder, and when the folder has not
    // changed.
    if (!FStarted || Folder.empty() || Folder == FShownFolder) return;
    FShownFolder = Folder;
    NoteFolder(Folder);
    // The preview follows: the folder's first picture, else the start picture.
    int First = -1;
    for (int i = 0; i < Files.Count() && First < 0; ++i)
        if (!Files.IsFolder(i)) First = i;
    if (First >= 0) {
        Files.Select(First);
        LoadPreviewPicture(Files.Path(First));
    } else {
        // A folder with no pictures shows the start picture again instead of keeping a picture
        // from another folder.
        LoadPreviewPicture(PreviewFile());
    }
    Changed();
}

bool TWatermarkTool::OpenFolder(const std::string& Folder) {
    if (!FPlatform.Files->ShowFolder(Folder)) {
        FPlatform.Messages->Warn(tooltext::FolderUnreadable + Folder);
        return false;
    }
    FolderShown();
    return true;
}

void TWatermarkTool::ChooseListFolder() {
    const std::optional<std::string> Folder =
        FPlatform.FolderDialog->ChooseFolder(tooltext::ListFolderTitle, FPlatform.Files->Folder());
    if (Folder) OpenFolder(*Folder);
}

namespace {

bool IsListedPicture(const std::string& Path) {
    // The list of extensions is built once, on the first call, and reused for every later path.
    static const std::vector<std::string> Listed = ListedExtensions();
    const std::string Extension = LowerExtension(Path);
    return std::find(Listed.begin(), Listed.end(), Extension) != Listed.end();
}

} // namespace

void TWatermarkTool::DropOnList(const std::vector<std::string>& Paths) {
    IFileList& Files = *FPlatform.Files;
    std::vector<std::string> Folders, Pictures;
    std::error_code Error;
    for (const std::string& Path : Paths) {
        if (std::filesystem::is_directory(Path, Error))
            Folders.push_back(Path);
        else if (IsListedPicture(Path) && std::filesystem::is_regular_file(Path, Error))
            Pictures.push_back(Path);
    }
    // One folder alone is opened with every picture in it ticked.
    if (Folders.size() == 1 && Pictures.empty()) {
        if (!OpenFolder(Folders.front())) return;
        for (int i = 0; i < Files.Count(); ++i)
            if (!Files.IsFolder(i)) Files.SetTicked(i, true);
        Changed();
        return;
    }
    // Several: the pictures of each folder (not of its sub-folders) join the list.
    for (const std::string& Folder : Folders) {
        std::vector<std::string> Inside;
        // With the error code, an unreadable folder adds nothing instead of throwing. Names
        // starting with "." are skipped, and each folder's pictures are added in sorted path
        // order.
        for (const auto& Entry : std::filesystem::directory_iterator(Folder, Error)) {
            const std::string Name = Entry.path().filename().string();
            if (!Name.starts_with(".") && Entry.is_regular_file(Error) &&
                IsListedPicture(Entry.path().string()))
                Inside.push_back(Entry.path().string());
        }
        std::sort(Inside.begin(), Inside.end());
        Pictures.insert(Pictures.end(), Inside.begin(), Inside.end());
    }
    int First = -1;
    for (const std::string& Path : Pictures) {
        const int Index = Files.AddFile(Path);
        // A path the list refuses is skipped; the first one accepted becomes the selected picture
        // and the preview.
        if (Index < 0) continue;
        Files.SetTicked(Index, true);
        if (First < 0) First = Index;
    }
    if (First >= 0) {
        Files.Select(First);
        LoadPreviewPicture(Files.Path(First));
    }
    Changed();
}

// Numbers each ticked picture by its place in the ticked paths sorted by path, starting at 1.
// Ticked c, a, b get 3, 1, 2. Two equal paths both get the lower number, because lower_bound finds
// the first.
std::vector<TThumbnailRequest> TWatermarkTool::TickedPictures() const {
    const IFileList& Files = *FPlatform.Files;
    std::vector<TThumbnailRequest> Ticked;
    std::vector<std::string> Sorted;
    for (int i = 0; i < Files.Count(); ++i)
        if (!Files.IsFolder(i) && Files.IsTicked(i)) {
            Ticked.push_back({Files.Path(i), 0});
            Sorted.push_back(Files.Path(i));
        }
    // Numbered as the run numbers them: by place in the list sorted by path.
    std::sort(Sorted.begin(), Sorted.end());
    for (TThumbnailRequest& r : Ticked)
        r.Number = int(std::lower_bound(Sorted.begin(), Sorted.end(), r.Path) - Sorted.begin()) + 1;
    return Ticked;
}

std::shared_ptr<const TThumbnailMark> TWatermarkTool::ThumbnailMark() {
    // The cached mark is reused until MarkChanged drops it, so repeated thumbnail requests share
    // one build.
    if (FThumbnailMark) return FThumbnailMark;
    auto Mark = std::make_shared<TThumbnailMark>();
    Mark->Generation = FMarkGeneration;
    Mark->Placement = FPlacement;
    Mark->Resize = OutputFormatValues().Resize;
    if (!PerPicture()) {
        const TMark Layers = MarkFromLayers(FPreview);
        if (!Layers.IsEmpty()) {
            Mark->Fixed = Layers.Picture;
            Mark->FixedOpacity = Layers.Opacity;
            // Starts at the largest value so the loop finds the smallest left and top of the
            // layers above the picture, which is where the combined mark begins.
            Mark->FixedLeft = Mark->FixedTop = INT32_MAX;
            for (int i = 1; i < FPreview.LayerCount(); ++i) {
                Mark->FixedLeft = std::min(Mark->FixedLeft, FPreview.GetLayer(i).Left);
                Mark->FixedTop = std::min(Mark->FixedTop, FPreview.GetLayer(i).Top);
            }
        }
    } else if (FTextMark && HasTokens(FMarkText)) {
        Mark->Tokens = RunTokenMark();
    } else {
        Mark->Mark = CurrentMark();
    }
    FThumbnailMark = Mark;
    return FThumbnailMark;
}

// ---- layout of the mark per picture -------------------------------------------------------------

namespace {

// Lets Mark, made of Lines drawn in Style above PictureMark (null for none), be drawn at the
// size it is laid out at, on Surface under Lock (the surface is shared with the run's workers).
void DrawMarkAtSize(TMark& Mark, ITextSurface* Surface, const TWatermarkStyle& Style,
                    std::vector<std::string> Lines, std::shared_ptr<std::mutex> Lock,
                    TPicture* PictureMark) {
    // Nothing is set up for a mark without text lines, such as a picture mark or one made from
    // layers, or when there is no text surface.
    if (Lines.empty() || !Surface) return;
    auto Shared = std::make_shared<TMarkDrawing>();
    Shared->Lock = std::move(Lock);
    if (PictureMark && !PictureMark->IsEmpty()) {
        Shared->Logo.CopyFrom(*PictureMark);
        // The logo copy is converted to pk24RGB once here rather than on every redraw.
        if (Shared->Logo.PixelKind() != pk24RGB) Shared->Logo.ConvertTo(pk24RGB);
    }
    DrawTextMarkAtSize(
        Mark,
        [Surface, Style, Lines = std::move(Lines)](double Factor, TPicture& Out) {
            return DrawWatermarkAt(*Surface, Lines, Style, Factor, Out);
        },
        std::move(Shared));
}

} // namespace

TMark TWatermarkTool::CurrentMark() const {
    // The mark is composed from the text picture, the picture mark and the opacity; only a text
    // mark gets the ability to be redrawn at its laid-out size.
    TMark Mark = ComposeMark(FTextMark.get(), FPictureMark.get(), FMarkOpacity);
    if (FTextMark)
        DrawMarkAtSize(Mark, FPlatform.Text, FMarkStyle, FMarkLines, FTextLock, FPictureMark.get());
    return Mark;
}

namespace {

// A text mark drawn as GenerateWatermark draws it, from a text whose tokens are expanded: no
// picture when nothing is left to draw or it cannot be drawn.
std::shared_ptr<TPicture> DrawExpandedText(ITextSurface& Surface, const TWatermarkStyle& Style,
                                           const std::string& Text) {
    // Trimmed and split the same way DrawWatermark does without ShownLines. A text that expands to
    // nothing or is too large gives null.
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

// The preview picture itself need not be ticked. Ticked a and c with preview b gives number 2,
// since only a sorts before it. Without a preview source, the start picture's path fills the
// tokens.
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
    // Only a text mark with tokens needs per-picture expansion; anything else is the same mark as
    // the run's.
    if (!FTextMark || !HasTokens(FMarkText)) return CurrentMark();
    const std::string Text = PreviewTokenText();
    // The expanded mark is redrawn only when the expanded text changes or there is no cached
    // picture, so dragging does not redraw text on each layout.
    if (Text != FPreviewText || !FPreviewTextMark) {
        std::lock_guard Guard(*FTextLock);
        FPreviewText = Text;
        FPreviewTextMark = DrawExpandedText(*FPlatform.Text, FMarkStyle, Text);
    }
    TMark Mark = ComposeMark(FPreviewTextMark.get(), FPictureMark.get(), FMarkOpacity);
    if (FPreviewTextMark)
        DrawMarkAtSize(Mark, FPlatform.Text, FMarkStyle, SplitLines(TrimText(Text)), FTextLock,
                       FPictureMark.get());
    return Mark;
}

TTokenMark TWatermarkTool::RunTokenMark() const {
    TTokenMark Tokens;
    Tokens.Text = FMarkText;
    Tokens.Today = TodayText();
    // The workers share the window's text surface and the picture mark: one draws at a time.
    std::shared_ptr<TPicture> PictureMark;
    // The picture mark is copied so that the run keeps the mark it started with even if the
    // window's mark is replaced during the run.
    if (FPictureMark) {
        PictureMark = std::make_shared<TPicture>();
        PictureMark->CopyFrom(*FPictureMark);
    }
    Tokens.Make = [Surface = FPlatform.Text, Style = FMarkStyle, Lock = FTextLock, PictureMark,
                   Opacity = FMarkOpacity](const std::string& Expanded) {
        // The picture mark is read by every worker: only under the lock. The mark's DrawAt
        // takes the lock itself when the mark is laid out.
        std::lock_guard Guard(*Lock);
        const std::shared_ptr<TPicture> Text = DrawExpandedText(*Surface, Style, Expanded);
        TMark Mark = ComposeMark(Text.get(), PictureMark.get(), Opacity);
        if (Text)
            DrawMarkAtSize(Mark, Surface, Style, SplitLines(TrimText(Expanded)), Lock,
                           PictureMark.get());
        return Mark;
    };
    return Tokens;
}

void TWatermarkTool::LayOutPreview() {
    // At the fixed position the layers are the user's own and are not laid out.
    if (!PerPicture()) return;
    while (FPreview.LayerCount() > 2) FPreview.RemoveLayer(FPreview.LayerCount() - 1);
    const TMark Mark = PreviewMark();
    const TLayer& Base = FPreview.GetLayer(0);
    const TMarkLayout Layout = Mark.IsEmpty() ? TMarkLayout{}
                                              : LayOutMark(Mark, FPlacement, Base.EffectiveWidth(),
                                                           Base.EffectiveHeight());
    // An empty mark, or one the layout gives no picture for, removes the mark layer.
    if (!Layout.Picture) {
        if (FPreview.LayerCount() > 1) FPreview.RemoveLayer(1);
        FPreview.Redraw();
        return;
    }
    // The run stamps exactly this: one layer per picture, never larger than the picture.
    if (FPreview.LayerCount() < 2) FPreview.AddLayer();
    TLayer& Layer = FPreview.GetLayer(1);
    // The layer is reset before it is filled so that no size, position or flag from an earlier
    // layout carries over.
    TLayerView::ResetLayer(Layer);
    Layer.ClipToBase = true;
    Layer.Opacity = FMarkOpacity;
    if (FPlacement.TileGap) {
        // A tiled mark is one layer over the whole picture; it is placed, not dragged. Over a
        // reduced picture it is drawn reduced as well, at the whole picture's size on screen.
        const TPicture& Shown = *Base.Picture;
        // For example, over a 1500-pixel-wide read of a 6000-pixel-wide picture, the layout is
        // rendered at factor 0.25 and displayed at 6000 wide, matching the base picture on screen.
        if (Shown.Width() < Layout.Width) {
            RenderLayout(ScaledLayout(Layout, double(Shown.Width()) / Layout.Width, Shown.Width(),
                                      Shown.Height()),
                         *Layer.Picture);
            Layer.DisplayWidth = Layout.Width;
            Layer.DisplayHeight = Layout.Height;
        } else {
            RenderLayout(Layout, *Layer.Picture);
        }
        Layer.Selectable = false;
    } else {
        Layer.Picture->CopyFrom(*Layout.Picture);
        Layer.Left = Layout.Positions.front().Left;
        Layer.Top = Layout.Positions.front().Top;
        Layer.Selectable = true;
    }
    // A tiled mark leaves the base picture current, since it cannot be dragged; a single mark is
    // made current so it can be.
    FPreview.SetCurrentLayer(FPlacement.TileGap ? 0 : 1);
    FPreview.Redraw();
}

void TWatermarkTool::SetPlacement(const TPlacement& Placement) {
    TPlacement p = Placement;
    // Clamping happens before the comparison, so a value that clamps to the current one records no
    // undo step.
    p.Angle = std::clamp(p.Angle, -90.0, 90.0);
    p.ScalePercent = std::clamp(p.ScalePercent, 0.0, MaxScalePercent);
    if (p == FPlacement) return;
    // A spin held down is one undo step.
    const char* Burst = p.Mode != FPlacement.Mode || p.Anchor != FPlacement.Anchor ||
                                p.TileGap.has_value() != FPlacement.TileGap.has_value()
                            ? ""
                        : p.OffsetX != FPlacement.OffsetX           ? "marginX"
                        : p.OffsetY != FPlacement.OffsetY           ? "marginY"
                        : p.ScalePercent != FPlacement.ScalePercent ? "scale"
                        : p.Angle != FPlacement.Angle               ? "angle"
                                                                    : "tile";
    WillChange(Burst);
    // The margins typed in the controls are the ones an anchor keeps from its edges.
    if (p.OffsetX != FPlacement.OffsetX && p.Anchor % 3 != 1) FMarginX = p.OffsetX;
    if (p.OffsetY != FPlacement.OffsetY && p.Anchor / 3 != 1) FMarginY = p.OffsetY;
    ApplyPlacement(p);
    MarkChanged();
}

void TWatermarkTool::ApplyPlacement(const TPlacement& Placement) {
    // The mode is read before the new placement is stored, so the two branches below can tell
    // which way the mode changed.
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
            // The laid-out mark layer becomes an ordinary layer that can be dragged and is no
            // longer clipped to the picture.
            Layer.Selectable = true;
            Layer.ClipToBase = false;
        }
    } else if (!WasPerPicture && PerPicture() && !FTextMark && !FPictureMark &&
               FPreview.LayerCount() > 1) {
        // The layers made in fixed mode become the mark.
        const TMark Mark = MarkFromLayers(FPreview);
        if (!Mark.IsEmpty()) {
            FTextMark = Mark.Picture;
            FMarkLines.clear();
            FMarkOpacity = Mark.Opacity;
        }
    }
    LayOutPreview();
    Changed();
}

void TWatermarkTool::RefusePictureMark(const std::string& Reason) {
    // Clears both the mark and its stored path, so the next start does not try the same file
    // again.
    FPlatform.Messages->Warn(tooltext::PictureMarkUnreadable + ChineseReason(Reason));
    FPictureMark.reset();
    Settings.LayoutLogo.clear();
}

void TWatermarkTool::AddPictureMark() {
    // The folder of the picture mark, else the one the file list shows: a folder that exists.
    std::string Start = FPlatform.Files->Folder();
    std::error_code Error;
    if (!Settings.LayoutLogo.empty()) {
        const std::string Folder =
            std::filesystem::path(Settings.LayoutLogo).parent_path().string();
        if (std::filesystem::is_directory(Folder, Error)) Start = Folder;
    }
    const std::optional<std::string> File =
        FPlatform.FolderDialog->ChoosePicture(tooltext::PictureMarkTitle, Start);
    if (File) SetPictureMarkFile(*File);
}

void TWatermarkTool::SetPictureMarkFile(const std::string& File) {
    auto Picture = std::make_shared<TPicture>();
    std::string Reason;
    // A file that fails to load leaves the current mark and the undo history unchanged.
    if (!LoadPictureMark(File, *Picture, Reason)) {
        // The mark in use stays.
        FPlatform.Messages->Warn(tooltext::PictureMarkUnreadable + ChineseReason(Reason));
        return;
    }
    WillChange();
    if (PerPicture()) {
        FPictureMark = Picture;
        Settings.LayoutLogo = File;
        LayOutPreview();
    } else {
        // At the fixed position the picture becomes a new top layer, and LayoutLogo is not
        // changed.
        FPreview.SetCurrentLayer(FPreview.LayerCount() - 1);
        FPreview.AddLayer();
        FPreview.Picture().CopyFrom(*Picture);
        FPreview.Redraw();
    }
    MarkChanged();
    Changed();
}

void TWatermarkTool::SelectAll() {
    IFileList& Files = *FPlatform.Files;
    // Selects each entry in turn as it ticks pictures, so the selection ends on the last entry;
    // folders stay unticked.
    for (int i = 0; i < Files.Count(); ++i) {
        Files.Select(i);
        if (!Files.IsFolder(i)) Files.SetTicked(i, true);
    }
    Changed();
}

void TWatermarkTool::SelectNone() {
    IFileList& Files = *FPlatform.Files;
    // Unticks every entry, folders included.
    for (int i = 0; i < Files.Count(); ++i) Files.SetTicked(i, false);
    Changed();
}

void TWatermarkTool::ToggleTips() {
    FTipsExpanded = !FTipsExpanded;
    Settings.ShowInfo = FTipsExpanded ? 1 : 0;
    // Written to the settings file at once, as well as kept in Settings for the close.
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

// For example, an outer glow with range 3 and offsets 2, -1 becomes "3,2,-1," followed by the
// colour text; a glow that is off becomes "none".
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
    // Each line of the trimmed text becomes its own "text" entry, so LoadTemplate can rebuild the
    // line breaks.
    for (const std::string& Line : SplitLines(TrimText(WatermarkText)))
        e.emplace_back("text", Line);
    std::string Problem;
    // The logo is copied into the templates folder as Name.logo plus the logo's extension.
    // "/p/mark.PNG" gives ".PNG", while "/p/v2.d/mark" gives ".png" because the last "." or "/" is
    // the slash. The copy is skipped when the logo already is that file.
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
        // The entry is written only when the equivalence check and the copy raised no error;
        // otherwise the template has no logo.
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
    // A template holds one margin: the horizontal one when x is at an edge, else the vertical one.
    e.emplace_back("margin",
                   FPlacement.Anchor % 3 != 1 ? Layout.LayoutMarginX : Layout.LayoutMarginY);
    // Scale and tiling are written only when the placement text has them, so an unset value stays
    // unset on load.
    if (!Layout.LayoutScale.empty()) e.emplace_back("scale", Layout.LayoutScale);
    e.emplace_back("angle", Layout.LayoutAngle);
    if (!Layout.LayoutTile.empty()) e.emplace_back("tile", Layout.LayoutTile);
    e.emplace_back("opacity", std::to_string(FMarkOpacity));
    const TOutputFormat Format = OutputFormatValues();
    e.emplace_back("format", Settings.OutputExtension);
    e.emplace_back("quality", std::to_string(QualityFor(Settings, Settings.OutputExtension)));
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
    // The undo step is recorded only after the template has been read, so a template that fails to
    // load changes nothing.
    WillChange();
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
        // Entries that need a number are applied only when the value starts with one; others keep
        // what the window shows.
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
        } else if (Key == "quality" && Number) {
            // The quality of the template's format.
            TOutputFormat Format = OutputFormatValues();
            Format.FormatIndex = Settings.FormatIndex;
            ChosenQuality(Format) = std::clamp(n, 10, 100);
            Settings.JpegQuality = Format.JpegQuality;
            Settings.WebpQuality = Format.WebpQuality;
            Settings.AvifQuality = Format.AvifQuality;
        } else if (Key == "smoothing" && Number)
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
    // A margin that parses is applied by SetMargin to the anchored edges and remembered for both
    // axes; one that does not parse leaves the placement's offsets as read.
    if (const auto Margin = ParseLength(Layout.LayoutMarginX)) {
        SetMargin(Placement, *Margin);
        FMarginX = FMarginY = *Margin;
    }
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
    // The text is rebuilt from the "text" entries joined with "\n"; a template without any clears
    // the text.
    WatermarkText.clear();
    for (size_t i = 0; i < Lines.size(); ++i) WatermarkText += (i ? "\n" : "") + Lines[i];
    // The text mark is cleared so that ApplyPlacement does not carry over the old text, and
    // DrawWatermark remakes it from the template's lines.
    FTextMark.reset();
    FMarkText.clear();
    FMarkLines.clear();
    ApplyPlacement(Placement);
    // dkGenerate trims the text and, at the fixed position, adds a "text" layer instead of
    // changing a typed one.
    if (!TrimText(WatermarkText).empty()) DrawWatermark(dkGenerate);
    LayOutPreview();
    MarkChanged();
    Changed();
    return true;
}

// Takes the values as given, with no undo step and no check that the id parses; InvisibleRunId
// does the check when a run needs it.
void TWatermarkTool::SetInvisibleMark(bool On, const std::string& Id, const std::string& Key) {
    Settings.InvisibleMark = On;
    Settings.InvisibleId = Id;
    Settings.InvisibleKey = Key;
    Changed();
}

std::optional<uint32_t> TWatermarkTool::InvisibleRunId() const {
    if (!Settings.InvisibleMark) return std::nullopt;
    // An id that does not parse gives no id, which Run reports as an error when the invisible mark
    // is on.
    return ParseInvisibleId(TrimText(Settings.InvisibleId));
}

bool TWatermarkTool::DeleteTemplate(const std::string& Name) {
    const std::vector<std::string> Names = TemplateNames();
    // Only a name the folder lists can be deleted, and only after the user confirms; the result is
    // whether the template was deleted.
    if (std::find(Names.begin(), Names.end(), Name) == Names.end()) return false;
    if (!FPlatform.Messages->AskYesNo(std::string(tooltext::AskDeleteTemplate) + "“" + Name + "”?"))
        return false;
    const bool Deleted = korvo::DeleteTemplate(TemplatesFolder(), Name);
    Changed();
    return Deleted;
}

} // namespace korvo
