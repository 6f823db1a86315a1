// The batch run's work on one picture.
#include "app/tool/batch_run.h"

#include "app/atomic_write.h"
#include "image/draw_scaled.h"
#include "image/invisible/invisible_mark.h"
#include "io/animation.h"
#include "io/codec_table.h"
#include "io/exif/metadata_drop.h"
#include "io/jpeg/jpeg_blocks.h"
#include "layers/view_io.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace korvo {

std::string OutputName(std::string_view SourcePath, std::string_view Extension) {
    const size_t Slash = SourcePath.find_last_of('/');
    std::string_view Name =
        Slash == std::string_view::npos ? SourcePath : SourcePath.substr(Slash + 1);
    const size_t Dot = Name.find_last_of('.');
    if (Dot != std::string_view::npos) Name = Name.substr(0, Dot);
    return std::string(Name) + std::string(Extension);
}

std::string JoinPath(std::string_view Folder, std::string_view Name) {
    std::string Path(Folder);
    if (!Path.empty() && Path.back() != '/') Path += '/';
    return Path + std::string(Name);
}

std::string ProgressLine(const TPictureReport& Report) {
    // A picture that has no output (refused by its name) is named by its own file.
    const std::string& File = Report.OutputFile.empty() ? Report.Source : Report.OutputFile;
    const size_t Slash = File.find_last_of('/');
    const std::string Name = Slash == std::string::npos ? File : File.substr(Slash + 1);
    const std::string Line = " 输出图像: " + Name + " --> ";
    const std::string Renamed =
        Report.RenamedFrom.empty() ? "" : " (重名, 已改名: 原名 " + Report.RenamedFrom + ")";
    const std::string NotKept =
        Report.NotKeptLossless.empty() ? "" : " (未能无损: " + Report.NotKeptLossless + ")";
    const std::string Frames = Report.FrameCount < 2 ? ""
                               : Report.Frame > 0
                                   ? " (动画共 " + std::to_string(Report.FrameCount) +
                                         " 帧, 只输出了第 " + std::to_string(Report.Frame) + " 帧)"
                                   : " (动画, 共 " + std::to_string(Report.FrameCount) + " 帧)";
    const std::string Invisible = Report.NoInvisibleMark ? " (动画未加隐形水印)" : "";
    switch (Report.Outcome) {
    case poWritten:
        return Line + "操作成功" + Frames + Invisible + NotKept + Renamed;
    case poPartial:
        return Line + "操作成功 (原图不完整: " + Report.Reason + ")" + Frames + Invisible +
               NotKept + Renamed;
    case poSkipped:
        return Line + "已跳过: " + Report.Reason;
    case poExisting:
        return Line + "已存在, 跳过";
    case poFailed:
    case poRunError:
        break;
    }
    return Line + "操作失败: " + Report.Reason;
}

std::string FrameNote(const TPictureReport& Report) {
    if (Report.Frame <= 0 || Report.FrameCount < 2) return {};
    return "frame " + std::to_string(Report.Frame) + " of " + std::to_string(Report.FrameCount);
}

namespace {

std::string LowerAscii(std::string Text) {
    for (char& c : Text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return Text;
}

// A path made absolute with its folders resolved, for comparing names byte for byte: with the
// last part resolved too (where a symbolic link leads) or kept (the link itself).
std::string PathKey(const std::filesystem::path& Path, bool ResolveLast) {
    namespace fs = std::filesystem;
    std::error_code Error;
    fs::path Absolute = fs::absolute(Path, Error);
    if (Error) Absolute = Path;
    fs::path Key;
    if (ResolveLast)
        Key = fs::weakly_canonical(Absolute, Error);
    else
        Key = fs::weakly_canonical(Absolute.parent_path(), Error) / Absolute.filename();
    if (Error) Key = Absolute.lexically_normal();
    return Key.string();
}

// A file as the file system knows it, whatever name reaches it.
using TFileId = std::pair<dev_t, ino_t>;
std::optional<TFileId> FileIdOf(const std::string& Path) {
    struct stat St;
    if (::stat(Path.c_str(), &St) != 0) return std::nullopt;
    return TFileId{St.st_dev, St.st_ino};
}

// "a.JPG" -> "a (2).JPG"; a name without extension gets the number at its end.
std::string NumberedName(std::string_view Name, int Number) {
    const size_t Dot = Name.find_last_of('.');
    const std::string Suffix = " (" + std::to_string(Number) + ")";
    if (Dot == std::string_view::npos || Dot == 0) return std::string(Name) + Suffix;
    return std::string(Name.substr(0, Dot)) + Suffix + std::string(Name.substr(Dot));
}

} // namespace

std::vector<TPlannedOutput> PlanOutputs(const std::vector<std::string>& Inputs,
                                        std::string_view Folder, std::string_view Extension,
                                        const std::vector<std::string>* SubFolders,
                                        const TFoldsCase& FoldsCase) {
    namespace fs = std::filesystem;
    std::vector<size_t> Order(Inputs.size());
    for (size_t i = 0; i < Order.size(); ++i) Order[i] = i;
    std::stable_sort(Order.begin(), Order.end(),
                     [&](size_t a, size_t b) { return Inputs[a] < Inputs[b]; });

    // Every input is taken: under its own name, under the file a link leads to, and as the file
    // it is, whatever name reaches it (another spelling on a file system that folds case, a
    // hard link). Letter case is ignored only in folders whose file system says it folds.
    std::vector<std::string> OwnKeys(Inputs.size()), ResolvedKeys(Inputs.size());
    std::vector<std::optional<TFileId>> Ids(Inputs.size());
    std::unordered_set<std::string> Taken, FoldedTaken;
    std::set<TFileId> InputFiles;
    for (size_t i = 0; i < Inputs.size(); ++i) {
        OwnKeys[i] = PathKey(Inputs[i], false);
        ResolvedKeys[i] = PathKey(Inputs[i], true);
        for (const std::string* Key : {&OwnKeys[i], &ResolvedKeys[i]}) {
            Taken.insert(*Key);
            FoldedTaken.insert(LowerAscii(*Key));
        }
        Ids[i] = FileIdOf(Inputs[i]);
        if (Ids[i]) InputFiles.insert(*Ids[i]);
    }
    // Each output folder's key with a trailing separator (names are appended to it), and
    // whether its file system folds case.
    struct TFolder {
        std::string Key;
        bool Folds = false;
    };
    std::unordered_map<std::string, TFolder> Folders;
    const auto OutputFolder = [&](size_t i) {
        const std::string Sub = SubFolders ? (*SubFolders)[i] : std::string();
        return Sub.empty() ? std::string(Folder) : JoinPath(Folder, Sub);
    };

    std::vector<TPlannedOutput> Plan(Inputs.size());
    int Number = 0;
    for (const size_t i : Order) {
        Plan[i].Number = ++Number;
        // A file the reader refuses by its name or kind is never written: it takes no name
        // that a picture beside it could have.
        if (!RefusalBeforeReading(Inputs[i]).empty()) continue;
        const std::string OutFolder = OutputFolder(i);
        auto [Known, Added] = Folders.try_emplace(OutFolder);
        if (Added) {
            const std::string Probe =
                PathKey(fs::path(OutFolder.empty() ? "." : OutFolder) / "x", false);
            Known->second.Key = Probe.substr(0, Probe.size() - 1);
            Known->second.Folds = FoldsCase ? FoldsCase(OutFolder)
                                            : NamesFoldCase(OutFolder.empty() ? "." : OutFolder);
        }
        const TFolder& Out = Known->second;
        const auto Same = [&](const std::string& a, const std::string& b) {
            return a == b || (Out.Folds && LowerAscii(a) == LowerAscii(b));
        };
        const std::string Name = OutputName(Inputs[i], Extension);
        std::string Chosen = Name;
        std::string Key = Out.Key + Chosen;
        const std::optional<TFileId> There = FileIdOf(JoinPath(OutFolder, Chosen));
        const bool Itself = Same(Key, OwnKeys[i]) || Same(Key, ResolvedKeys[i]) ||
                            (There && Ids[i] && *There == *Ids[i]);
        const auto Clashes = [&] {
            if (Taken.count(Key) || (Out.Folds && FoldedTaken.count(LowerAscii(Key)))) return true;
            const std::optional<TFileId> Existing = FileIdOf(JoinPath(OutFolder, Chosen));
            return Existing && InputFiles.count(*Existing) > 0;
        };
        for (int n = 2; !Itself && Clashes(); ++n) {
            Chosen = NumberedName(Name, n);
            Key = Out.Key + Chosen;
        }
        Taken.insert(Key);
        FoldedTaken.insert(LowerAscii(Key));
        Plan[i].File = JoinPath(OutFolder, Chosen);
        if (Chosen != Name) Plan[i].RenamedFrom = Name;
    }
    return Plan;
}

namespace {

// True when merging View gives exactly layer 0's own picture with the upper layers drawn on
// it: layer 0 is an opaque pk24RGB picture at the origin, shown at its own size and drawn by
// a plain copy, and every upper layer lies inside it, so the merge canvas would neither grow
// nor show its background anywhere. That is the batch run's usual case: pictures of the
// preview's size with watermarks placed on them.
bool MergesInPlace(TLayerView& View, bool WithAlpha = false) {
    if (View.CurrentLayerIndex() != 0) return false;
    const TLayer& Base = View.GetLayer(0);
    if (!Base.Picture || !Base.Visible || Base.Opacity < 255 || Base.Left != 0 || Base.Top != 0 ||
        Base.IsMaskLayer)
        return false;
    TPicture& Picture = *Base.Picture;
    const int W = Picture.Width(), H = Picture.Height();
    if ((!WithAlpha && Picture.PixelKind() != pk24RGB) || Picture.IsEmpty() ||
        (W < TLayerView::MinimumDrawableSize && H < TLayerView::MinimumDrawableSize) ||
        Base.EffectiveWidth() != W || Base.EffectiveHeight() != H)
        return false;
    if (!WithAlpha && Picture.HasAlphaPlane() && !Picture.AlphaAllOpaque()) return false;
    for (int i = 1; i < View.LayerCount(); ++i) {
        const TLayer& Layer = View.GetLayer(i);
        if (Layer.IsMaskLayer) return false;
        if (Layer.Left < 0 || Layer.Top < 0 || int64_t(Layer.Left) + Layer.EffectiveWidth() > W ||
            int64_t(Layer.Top) + Layer.EffectiveHeight() > H)
            return false;
    }
    return true;
}

// How the merge draws Layer of View onto layer 0's picture; false when it draws nothing (hidden,
// without a picture, or too small to draw).
bool LayerDrawRequest(const TLayerView& View, const TLayer& Layer, TDrawRequest& R) {
    if (!Layer.Visible || !Layer.Picture) return false;
    const TPicture& Source = *Layer.Picture;
    if (Source.Width() < TLayerView::MinimumDrawableSize &&
        Source.Height() < TLayerView::MinimumDrawableSize)
        return false;
    R.DstX = Layer.Left, R.DstY = Layer.Top;
    R.DstW = Layer.EffectiveWidth(), R.DstH = Layer.EffectiveHeight();
    R.SrcW = Source.Width(), R.SrcH = Source.Height();
    const bool HasDisplaySize = Layer.DisplayWidth != 0 || Layer.DisplayHeight != 0;
    R.Filter = !HasDisplaySize        ? rfNone
               : Layer.UseScaleFilter ? Layer.ScaleFilter
                                      : View.ZoomFilter;
    R.Opacity = Layer.Opacity;
    R.UseAlpha = View.EnableAlphaChannel;
    R.BlendOperation = Layer.BlendMode;
    return true;
}

// MergeAllLayers for a view that MergesInPlace: the upper layers are drawn straight onto
// layer 0's picture as the merge would draw them onto its canvas, which spares a canvas of the
// picture's size, its fill and the copy of layer 0. The view is left with layer 0 alone.
void MergeInPlace(TLayerView& View) {
    TPicture& Dest = *View.GetLayer(0).Picture;
    for (int i = 1; i < View.LayerCount(); ++i) {
        TLayer& Layer = View.GetLayer(i);
        TDrawRequest R;
        if (!LayerDrawRequest(View, Layer, R)) continue;
        TPicture& Source = *Layer.Picture;
        DrawScaled(Source, Dest, R);
    }
    Dest.DiscardAlphaPlane(false);
    for (int i = View.LayerCount() - 1; i >= 1; --i) View.RemoveLayer(i);
    View.SetCurrentLayer(0);
    View.Redraw();
}

// MergeInPlace for a view whose layer 0 has transparent pixels (MergesInPlace with WithAlpha),
// keeping them. Each upper layer is drawn onto the picture as the plain merge draws it, which
// is what its opaque pixels keep. For the others, the layer is drawn twice more over its own
// rectangle: its colours at full strength, and white with its alpha and opacity onto black,
// which gives each pixel's weight a (the blend moves 0 to a - 1, a copy to 255); such a pixel
// then takes the layer's colour over its own by "over" compositing (BlendOver), as StampMark
// does for a mark.
void MergeKeepingAlpha(TLayerView& View) {
    TPicture& Dest = *View.GetLayer(0).Picture;
    if (Dest.PixelKind() != pk24RGB) Dest.ConvertTo(pk24RGB);
    TPicture& DestAlpha = *Dest.AlphaPlane();
    const int W = Dest.Width(), H = Dest.Height();
    for (int i = 1; i < View.LayerCount(); ++i) {
        TLayer& Layer = View.GetLayer(i);
        TDrawRequest R;
        if (!LayerDrawRequest(View, Layer, R)) continue;
        TPicture& Source = *Layer.Picture;
        const int x0 = std::max(0, R.DstX), y0 = std::max(0, R.DstY);
        const int x1 = int(std::min<int64_t>(W, int64_t(R.DstX) + R.DstW));
        const int y1 = int(std::min<int64_t>(H, int64_t(R.DstY) + R.DstH));
        if (x0 >= x1 || y0 >= y1) continue;
        const int RW = x1 - x0, RH = y1 - y0;

        // The rectangle's colours before the layer, the layer's colours, its weights.
        TPicture Before, Colours, Weights, White;
        if (!Before.Define(RW, RH, pk24RGB) || !Colours.Define(RW, RH, pk24RGB) ||
            !Weights.Define(RW, RH, pk24RGB) ||
            !White.Define(Source.Width(), Source.Height(), pk24RGB))
            throw std::bad_alloc();
        Dest.CopyBlock(Before, x0, y0, 0, 0, RW, RH);
        White.FillAll(RGBToColor(255, 255, 255));
        if (Source.HasAlphaPlane() && !Source.AlphaPlane()->AlphaAllOpaque()) {
            White.AlphaPlane()->CopyPixelsOnly(*Source.AlphaPlane());
            White.AlphaPlane()->SetAlphaAllOpaque(false);
        }
        TDrawRequest Shifted = R;
        Shifted.DstX -= x0, Shifted.DstY -= y0;
        DrawScaled(White, Weights, Shifted);
        Shifted.Opacity = 255;
        Shifted.UseAlpha = false;
        DrawScaled(Source, Colours, Shifted);
        DrawScaled(Source, Dest, R);

        for (int y = 0; y < RH; ++y) {
            uint8_t* a = DestAlpha.RowPointer(y0 + y) + x0;
            uint8_t* d = Dest.RowPointer(y0 + y) + size_t(x0) * 3;
            const uint8_t* b = Before.RowPointer(y);
            const uint8_t* s = Colours.RowPointer(y);
            const uint8_t* w = Weights.RowPointer(y);
            for (int x = 0; x < RW; ++x) {
                if (a[x] == 255) continue;
                const int Weight = w[3 * x] == 255 ? 255 : w[3 * x] == 0 ? 0 : w[3 * x] + 1;
                std::memcpy(d + 3 * x, b + 3 * x, 3);
                BlendOver(d + 3 * x, s + 3 * x, Weight, a[x]);
            }
        }
    }
    DestAlpha.ReleaseMappedRow();
    Dest.ReleaseMappedRow();
    DestAlpha.RecheckOpaque();
    for (int i = View.LayerCount() - 1; i >= 1; --i) View.RemoveLayer(i);
    View.SetCurrentLayer(0);
    View.Redraw();
}

} // namespace

void MakeAlphaBinary(TPicture& Picture) {
    if (!Picture.HasAlphaPlane() || Picture.AlphaPlane()->AlphaAllOpaque()) return;
    TPicture& Alpha = *Picture.AlphaPlane();
    for (int y = 0; y < Alpha.Height(); ++y) {
        uint8_t* a = Alpha.RowPointer(y);
        for (int x = 0; x < Alpha.Width(); ++x) a[x] = a[x] >= 128 ? 255 : 0;
    }
    Alpha.ReleaseMappedRow();
    Alpha.RecheckOpaque();
}

bool KeepsTransparency(std::string_view Extension) {
    switch (SaveFormatFor(Extension)) {
    case fiPNG:
    case fiWEBP:
    case fiAVIF:
    case fiTIFF:
    case fiGIF:
        return true;
    default:
        return false;
    }
}

void MergeForOutput(TLayerView& View, bool KeepTransparency) {
    TPicture& Base = View.Picture();
    if (KeepTransparency && View.CurrentLayerIndex() == 0 && Base.HasAlphaPlane() &&
        !Base.AlphaPlane()->AlphaAllOpaque() && MergesInPlace(View, true)) {
        MergeKeepingAlpha(View);
        return;
    }
    MergeForOutput(View);
}

std::string_view MetadataName(TMetadataChoice Choice) {
    return Choice == mcNoGps ? "no-gps" : Choice == mcNone ? "none" : "keep";
}

std::optional<TMetadataChoice> MetadataFromName(std::string_view Name) {
    for (const TMetadataChoice c : {mcKeep, mcNoGps, mcNone})
        if (Name == MetadataName(c)) return c;
    return std::nullopt;
}

std::string TResize::Text() const {
    if (!IsSet()) return {};
    if (Width == Height) return std::to_string(Width);
    return std::to_string(Width) + "x" + std::to_string(Height);
}

std::optional<TResize> ParseResize(std::string_view Text) {
    const auto Number = [](std::string_view Digits, int& Out) {
        if (Digits.empty() || Digits.size() > 5) return false;
        int Value = 0;
        for (const char c : Digits) {
            if (c < '0' || c > '9') return false;
            Value = Value * 10 + (c - '0');
        }
        Out = Value;
        return Value >= 1 && Value <= 65535;
    };
    TResize r;
    if (Text.empty()) return r;
    const size_t By = Text.find_first_of("xX");
    if (By == std::string_view::npos) {
        if (!Number(Text, r.Width)) return std::nullopt;
        r.Height = r.Width;
    } else if (!Number(Text.substr(0, By), r.Width) || !Number(Text.substr(By + 1), r.Height)) {
        return std::nullopt;
    }
    return r;
}

std::pair<int, int> FittedSize(int W, int H, const TResize& Box) {
    if (!Box.IsSet() || W <= 0 || H <= 0 || (W <= Box.Width && H <= Box.Height)) return {W, H};
    // The edge that limits most sets the factor; the other follows it, rounded.
    if (int64_t(W) * Box.Height >= int64_t(H) * Box.Width)
        return {Box.Width,
                int(std::clamp<int64_t>((int64_t(H) * Box.Width * 2 + W) / (2 * int64_t(W)), 1,
                                        Box.Height))};
    return {int(std::clamp<int64_t>((int64_t(W) * Box.Height * 2 + H) / (2 * int64_t(H)), 1,
                                    Box.Width)),
            Box.Height};
}

bool ShrinkToFit(TPicture& Picture, const TResize& Box) {
    const auto [W, H] = FittedSize(Picture.Width(), Picture.Height(), Box);
    if (W == Picture.Width() && H == Picture.Height()) return true;
    if (Picture.PixelKind() != pk24RGB && Picture.PixelKind() != pk8g) Picture.ConvertTo(pk24RGB);
    TPicture Small;
    ResamplePicture(Picture, Small, W, H, rfLanczos3);
    if (Small.Width() != W || Small.Height() != H) return false;
    if (Picture.HasAlphaPlane() && !Picture.AlphaPlane()->AlphaAllOpaque()) {
        TPicture Alpha;
        ResamplePicture(*Picture.AlphaPlane(), Alpha, W, H, rfLanczos3);
        if (Alpha.Width() != W || Alpha.Height() != H) return false;
        Small.AlphaPlane()->CopyPixelsOnly(Alpha);
        Small.AlphaPlane()->RecheckOpaque();
    }
    Picture.TakeFrom(Small);
    return true;
}

std::optional<uint32_t> ParseInvisibleId(std::string_view Text) {
    if (Text.empty() || Text.size() > 10) return std::nullopt;
    uint64_t Value = 0;
    for (const char c : Text) {
        if (c < '0' || c > '9') return std::nullopt;
        Value = Value * 10 + uint64_t(c - '0');
    }
    if (Value < 1 || Value > UINT32_MAX) return std::nullopt;
    return uint32_t(Value);
}

void SetUprightRead(TIOParams& Params) {
    Params.JpegApplyExifOrientation = 1;
    Params.TiffAutoOrient = 1;
    Params.WebpAutoOrient = 1;
}

void MergeForOutput(TLayerView& View) {
    if (MergesInPlace(View))
        MergeInPlace(View);
    else
        View.MergeAllLayers();
}

TBatchRunner::TBatchRunner(TBatchSettings Settings) : FSettings(std::move(Settings)) {
    AttachImageIO(FIO, FView);
}

TBatchRunner::~TBatchRunner() {
    DetachImageIO(FIO);
}

TLayerView& TBatchRunner::WorkView() {
    return FView;
}
TImageIO& TBatchRunner::WorkIO() {
    return FIO;
}

bool TBatchRunner::CheckOutputFolder(std::string* Reason) const {
    const std::string Folder = FSettings.OutputFolder.empty() ? "." : FSettings.OutputFolder;
    struct stat St;
    if (::stat(Folder.c_str(), &St) != 0) {
        if (Reason) *Reason = "'" + Folder + "': " + ErrnoText(errno);
        return false;
    }
    if (!S_ISDIR(St.st_mode)) {
        if (Reason) *Reason = "'" + Folder + "' is a file, not a folder";
        return false;
    }
    if (::access(Folder.c_str(), W_OK | X_OK) != 0) {
        if (Reason) *Reason = "'" + Folder + "' cannot be written: " + ErrnoText(errno);
        return false;
    }
    return true;
}

TPictureReport TBatchRunner::ProcessPicture(const std::string& SourcePath) {
    return ProcessPicture(
        SourcePath,
        {JoinPath(FSettings.OutputFolder, OutputName(SourcePath, FSettings.OutputExtension)), {}});
}

TPictureReport TBatchRunner::ProcessPicture(const std::string& SourcePath,
                                            const TPlannedOutput& Output) {
    const auto Failed = [&](std::string Reason) {
        TPictureReport Report;
        Report.Source = SourcePath;
        Report.OutputFile = Output.File;
        Report.RenamedFrom = Output.RenamedFrom;
        Report.Reason = std::move(Reason);
        return Report;
    };
    const auto Start = std::chrono::steady_clock::now();
    const auto Timed = [&](TPictureReport Report) {
        Report.Milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start)
                .count();
        return Report;
    };
    try {
        return Timed(Process(SourcePath, Output));
    } catch (const std::bad_alloc&) {
        return Timed(Failed("out of memory"));
    } catch (const std::exception& Error) {
        return Timed(Failed(Error.what()));
    }
}

bool TBatchRunner::LoadLayers(std::string& Reason) {
    if (!FLayersData.empty()) return FView.LoadLayersData(FLayersData, &Reason);
    if (!FLayersFileLock) return FView.LoadLayersFile(FSettings.LayersFile, &Reason);
    std::lock_guard Guard(*FLayersFileLock);
    return FView.LoadLayersFile(FSettings.LayersFile, &Reason);
}

namespace {

// The merged picture may not be far larger than layer 0: the layers of a damaged file (a
// position or size off by millions) would otherwise ask for a canvas of gigapixels before any
// writer could refuse it.
std::string MergeSizeProblem(const TLayerView& View) {
    const TLayer& Base = View.GetLayer(0);
    const int64_t BaseArea = int64_t(Base.EffectiveWidth()) * Base.EffectiveHeight();
    const TLayerView::TMergedSize Size = View.MergedSize();
    constexpr int64_t Allowance = int64_t(16) << 20;
    const int64_t Limit = std::min(MaxReadPixels, std::max(4 * BaseArea, Allowance));
    if (Size.Width <= MaxReadPixels && Size.Height <= MaxReadPixels &&
        Size.Width * Size.Height <= Limit)
        return {};
    return "the watermark layers reach too far: the output would be " + std::to_string(Size.Width) +
           " x " + std::to_string(Size.Height) + " pixels";
}

// The marks of a layers file over a picture: every visible upper layer at its position. Empty,
// with Reason, when the layers merge otherwise than drawing each layer's picture at its own
// size (a scaled, blended, masked or magnifying layer, a picture layer that is moved, scaled
// or not opaque): only the usual merge gives those.
std::vector<TJpegMark> MarksOfLayers(TLayerView& View, std::string& Reason) {
    const TLayer& Base = View.GetLayer(0);
    if (!Base.Visible || Base.Opacity < 255 || Base.Left != 0 || Base.Top != 0 ||
        Base.DisplayWidth != 0 || Base.DisplayHeight != 0 || Base.IsMaskLayer) {
        Reason = "the picture layer is moved, scaled or not opaque";
        return {};
    }
    std::vector<TJpegMark> Marks;
    for (int i = 1; i < View.LayerCount(); ++i) {
        TLayer& Layer = View.GetLayer(i);
        if (!Layer.Visible || !Layer.Picture || Layer.Picture->IsEmpty()) continue;
        TPicture& Picture = *Layer.Picture;
        // As the merge: a layer too small to draw is left out.
        if (Picture.Width() < TLayerView::MinimumDrawableSize &&
            Picture.Height() < TLayerView::MinimumDrawableSize)
            continue;
        if (Layer.IsMaskLayer || Layer.Magnifier || Layer.BlendMode != 0 ||
            Layer.EffectiveWidth() != Picture.Width() ||
            Layer.EffectiveHeight() != Picture.Height() || Picture.PixelKind() != pk24RGB) {
            Reason = "a watermark layer is scaled, blended or masked";
            return {};
        }
        Marks.push_back({&Picture, Layer.Left, Layer.Top, std::clamp(Layer.Opacity, 0, 255),
                         View.EnableAlphaChannel});
    }
    Reason.clear();
    return Marks;
}

} // namespace

// The layouts of this picture's mark: its text expanded with its values (the metadata its read
// left in FIO), drawn when it is not among the last few texts.
TMarkLayouts* TBatchRunner::TokenLayouts(const std::string& SourcePath, int Number) {
    const std::string Text = ExpandTokens(
        FTokens->Text, TokenValuesOf(SourcePath, Number, FIO.FileParams, FTokens->Today));
    for (auto& [Known, Layouts] : FTokenLayouts)
        if (Known == Text) return Layouts.get();
    constexpr size_t Kept = 8;
    if (FTokenLayouts.size() >= Kept) FTokenLayouts.erase(FTokenLayouts.begin());
    FTokenLayouts.emplace_back(
        Text, std::make_unique<TMarkLayouts>(FTokens->Make(Text), FTokenPlacement));
    return FTokenLayouts.back().second.get();
}

bool TBatchRunner::KeepBlocks(const std::string& SourcePath, TPictureReport& Report,
                              std::string& NotKept) {
    if (SaveFormatFor(FSettings.OutputExtension) != fiJPEG) {
        NotKept = "the output format is not JPEG";
        return false;
    }
    if (FSettings.InvisibleId) {
        NotKept = "the invisible mark changes every block";
        return false;
    }
    // Blocks are kept only where the picture, its metadata and its mark are known before it
    // is decoded.
    if (FSettings.Resize.IsSet()) {
        NotKept = "the picture is resized";
        return false;
    }
    if (FSettings.Metadata != mcKeep) {
        NotKept = "metadata is left out";
        return false;
    }
    if (FTokens) {
        NotKept = "the text has tokens";
        return false;
    }
    TFileStream Input(SourcePath, TFileStream::fmOpenRead);
    if (!Input.IsOpen()) {
        // The usual path reports the same problem as a failure of its own.
        NotKept = Input.ErrorText().empty() ? "cannot open the file" : Input.ErrorText();
        return false;
    }
    TJpegGeometry Geometry;
    if (!ReadJpegGeometry(Input, Geometry, &NotKept)) return false;
    if (!Geometry.CanKeepBlocks) {
        NotKept = Geometry.Reason;
        return false;
    }

    // The marks, laid out on the picture as it is seen.
    std::vector<TJpegMark> Marks;
    if (FLayouts) {
        const TMarkLayout& Layout = FLayouts->For(Geometry.UprightWidth, Geometry.UprightHeight);
        if (Layout.Picture && !Layout.Picture->IsEmpty())
            for (const TAnchorPosition& p : Layout.Positions)
                Marks.push_back({Layout.Picture.get(), p.Left, p.Top,
                                 std::clamp(Layout.Opacity, 0, 255), FView.EnableAlphaChannel});
    } else {
        FView.SetCurrentLayer(0);
        FView.Picture().Define(1, 1, pk24RGB);
        FView.ClearLayers();
        std::string Reason;
        if (!LoadLayers(Reason)) {
            Report.Outcome = poRunError;
            Report.Reason = Reason.empty() ? "cannot load the layers file" : Reason;
            return true;
        }
        Marks = MarksOfLayers(FView, NotKept);
        if (!NotKept.empty()) return false;
    }

    // The stamp reads the file again from its start; what the JPEG reader reports of the file
    // goes into FileParams and out again as the JPEG writer writes it.
    FIO.FileParams.ResetForRead();
    TIOStatus Status;
    bool StampFailed = false;
    std::string Reason;
    const bool Written = WriteAtomically(
        Report.OutputFile,
        [&](TStream& Out, std::string& Why) {
            TProgressContext Context;
            Context.Status = &Status;
            if (Input.Seek(0))
                StampJpegBlocks(Input, Out, Marks, FIO.FileParams, Context);
            else
                Fail(Context, "cannot read the file again");
            if (!Status.StopFlag) return true;
            Why = Status.Reason;
            StampFailed = true;
            return false;
        },
        Reason);
    if (!Written && StampFailed) {
        // A damaged scan, say: the usual reader may still make something of it.
        NotKept = Reason;
        return false;
    }
    Report.Width = Geometry.UprightWidth;
    Report.Height = Geometry.UprightHeight;
    if (!Written) {
        Report.Outcome = poFailed;
        Report.Reason = "cannot write: " + (Reason.empty() ? std::string("failed") : Reason);
        return true;
    }
    Report.Outcome = Status.Partial ? poPartial : poWritten;
    if (Status.Partial) Report.Reason = Status.Reason;
    return true;
}

namespace {

// The upper layers of View as one mark at their place over layer 0, laid out for a W x H
// picture: what a fixed placement draws on every frame of an animation.
TMarkLayout LayersLayout(TLayerView& View, int W, int H) {
    bool Visible = false;
    for (int i = 1; i < View.LayerCount(); ++i) Visible |= View.GetLayer(i).Visible;
    const TMark Mark = Visible ? MarkFromLayers(View) : TMark{};
    if (Mark.IsEmpty()) return {};
    int64_t Left = INT64_MAX, Top = INT64_MAX;
    for (int i = 1; i < View.LayerCount(); ++i) {
        Left = std::min<int64_t>(Left, View.GetLayer(i).Left);
        Top = std::min<int64_t>(Top, View.GetLayer(i).Top);
    }
    const TLayer& Base = View.GetLayer(0);
    TMarkLayout Layout = LayOutMark(Mark, TPlacement{}, W, H);
    Layout.Positions = {{int(std::clamp<int64_t>(Left - Base.Left, INT32_MIN / 2, INT32_MAX / 2)),
                         int(std::clamp<int64_t>(Top - Base.Top, INT32_MIN / 2, INT32_MAX / 2))}};
    return Layout;
}

} // namespace

void TBatchRunner::StampAnimation(const std::string& SourcePath, const TPlannedOutput& Output,
                                  const TCodecInfo& Reader, const TCodecInfo& Writer,
                                  TPictureReport& Report) {
    const auto Failed = [&Report](std::string Reason) {
        Report.Outcome = poFailed;
        Report.Reason = std::move(Reason);
    };
    TFileStream Input(SourcePath, TFileStream::fmOpenRead);
    if (!Input.IsOpen())
        return Failed("cannot read: " +
                      (Input.ErrorText().empty() ? "cannot open the file" : Input.ErrorText()));
    TIOParams ReadParams;
    TIOStatus ReadStatus;
    TProgressContext ReadContext;
    ReadContext.Status = &ReadStatus;
    const std::unique_ptr<TFrameReader> Source = Reader.ReadFrames(Input, ReadParams, ReadContext);
    if (!Source) return Failed("cannot read: " + ReadStatus.Reason);
    TAnimationInfo Info = Source->Info();
    const auto [W, H] = FittedSize(Info.Width, Info.Height, FSettings.Resize);
    const bool Shrink = W != Info.Width || H != Info.Height;

    // The mark, laid out once: per picture on the output's size; a layers file's at the
    // layers' pixel positions on the canvas as read, shrinking with it.
    TMarkLayout Fixed;
    const TMarkLayout* Relative = nullptr;
    if (FTokens || FLayouts) {
        TMarkLayouts* Layouts = FTokens ? TokenLayouts(SourcePath, Output.Number) : FLayouts.get();
        if (Layouts && !Layouts->Mark().IsEmpty()) Relative = &Layouts->For(W, H);
    } else {
        Fixed = LayersLayout(FView, Info.Width, Info.Height);
    }
    // The first frame, read for the picture's facts, is not needed any more.
    FView.Picture().Define(1, 1, pk24RGB);

    if (FSettings.Metadata == mcNoGps)
        DropGpsMetadata(FIO.FileParams);
    else if (FSettings.Metadata == mcNone)
        DropMetadataButColorProfile(FIO.FileParams);
    Info.Width = W;
    Info.Height = H;
    Report.Width = W;
    Report.Height = H;
    Report.FrameCount = Info.FrameCount;
    Report.NoInvisibleMark = FSettings.InvisibleId != 0;

    TIOStatus WriteStatus;
    int Written = 0;
    std::string Reason;
    const bool Done = WriteAtomically(
        Report.OutputFile,
        [&](TStream& Out, std::string& Why) {
            TProgressContext WriteContext;
            WriteContext.Status = &WriteStatus;
            const std::unique_ptr<TFrameWriter> Target =
                Writer.WriteFrames(Out, Info, FIO.FileParams, WriteContext);
            TPicture Frame;
            int Duration = 0;
            while (Target && !WriteStatus.StopFlag && Source->Next(Frame, Duration, ReadContext)) {
                StampMarkOver(Fixed, Frame);
                if (Shrink && !ShrinkToFit(Frame, FSettings.Resize)) {
                    Fail(WriteContext, "cannot resize the picture");
                    break;
                }
                if (Relative) StampMarkOver(*Relative, Frame);
                Target->Add(Frame, Duration, WriteContext);
                ++Written;
            }
            if (Target && Written > 0) Target->Finish(WriteContext);
            if (WriteStatus.StopFlag) {
                Why = WriteStatus.Reason;
                return false;
            }
            if (Written == 0) {
                Why = ReadStatus.Reason.empty() ? "no frame could be read" : ReadStatus.Reason;
                return false;
            }
            return true;
        },
        Reason);
    if (!Done) {
        const bool ReadFault = !WriteStatus.StopFlag && Written == 0;
        return Failed((ReadFault ? "cannot read: " : "cannot write: ") +
                      (Reason.empty() ? std::string("failed") : Reason));
    }
    Report.Outcome = poWritten;
    if (ReadStatus.StopFlag || Written < Info.FrameCount) {
        // A damaged frame ends the animation there: the frames before it are written.
        Report.Outcome = poPartial;
        Report.Reason = std::to_string(Written) + " of " + std::to_string(Info.FrameCount) +
                        " frames read" +
                        (ReadStatus.Reason.empty() ? std::string() : ": " + ReadStatus.Reason);
    } else if (ReadStatus.Partial) {
        Report.Outcome = poPartial;
        Report.Reason = ReadStatus.Reason;
    }
}

TPictureReport TBatchRunner::Process(const std::string& SourcePath, const TPlannedOutput& Output) {
    TPictureReport Report;
    Report.Source = SourcePath;
    Report.OutputFile = Output.File;
    Report.RenamedFrom = Output.RenamedFrom;

    // A file the reader refuses by its name or kind has no output (see PlanOutputs).
    if (std::string Refusal = RefusalBeforeReading(SourcePath); !Refusal.empty()) {
        Report.Outcome = poFailed;
        Report.Reason = "cannot read: " + Refusal;
        return Report;
    }
    // Writing over the picture being read would lose it if anything went wrong, and a run
    // should never change its own inputs; an input is no finished output either, so this
    // comes before the look for an existing output.
    std::error_code Error;
    if (std::filesystem::equivalent(SourcePath, Report.OutputFile, Error)) {
        Report.Outcome = poSkipped;
        Report.Reason = "the output would replace the picture itself";
        return Report;
    }
    if (FSettings.SkipExisting) {
        struct stat St;
        if (::stat(Report.OutputFile.c_str(), &St) == 0 && S_ISREG(St.st_mode)) {
            Report.Outcome = poExisting;
            Report.Reason = "the output exists";
            return Report;
        }
    }

    if (FSettings.KeepJpegBlocks) {
        std::string NotKept;
        if (KeepBlocks(SourcePath, Report, NotKept)) return Report;
        Report.NotKeptLossless = NotKept.empty() ? "failed" : NotKept;
    }

    FIO.FileParams.JpegQualityFactor = FSettings.JpegQuality;
    FIO.FileParams.JpegSmoothingFactor = FSettings.JpegSmoothing;
    FIO.FileParams.WebpQuality = FIO.FileParams.AvifQuality = FSettings.JpegQuality;
    FIO.FileParams.WebpLossless = FSettings.WebpLossless ? 1 : 0;
    // The last output is of no use any more: drop its pixels rather than let ClearLayers
    // paint all of them in the background colour.
    FView.SetCurrentLayer(0);
    FView.Picture().Define(1, 1, pk24RGB);
    FView.ClearLayers();
    std::string Reason;
    // A mark laid out per picture needs no layers: the picture alone is layer 0.
    if (!FLayouts && !FTokens && !LoadLayers(Reason)) {
        Report.Outcome = poRunError;
        Report.Reason = Reason.empty() ? "cannot load the layers file" : Reason;
        return Report;
    }
    FView.SetCurrentLayer(0);
    SetUprightRead(FIO.FileParams);
    // The frame setting is for animations: pages of other files are read from the first.
    FIO.FileParams.SetFrameIndex(0);
    FIO.FileParams.GifFrameIndex = FIO.FileParams.WebpFrameIndex = std::max(FSettings.Frame, 0);
    FIO.FileParams.SetFrameCount(0); // not the last picture's, should the reader not say
    // What a file read or written says of itself belongs to that picture: a GIF hands its
    // background and transparency on to the file written from it, and a GIF written with
    // alpha marks itself transparent. The next picture of this worker must not inherit them
    // (a photograph written as GIF after a transparent picture would get a transparent colour).
    FIO.Background = 0;
    {
        const TIOParams Fresh;
        TIOParams& p = FIO.FileParams;
        p.GifLeft = Fresh.GifLeft, p.GifTop = Fresh.GifTop, p.GifDelay = Fresh.GifDelay;
        p.GifHasTransparency = Fresh.GifHasTransparency;
        p.GifTransparentColor = Fresh.GifTransparentColor;
        p.GifInterlaced = Fresh.GifInterlaced;
        p.GifScreenWidth = Fresh.GifScreenWidth, p.GifScreenHeight = Fresh.GifScreenHeight;
        p.GifBackground = Fresh.GifBackground, p.GifAspect = Fresh.GifAspect;
        p.GifDisposal = Fresh.GifDisposal;
    }
    FIO.LoadImageFile(SourcePath);
    // A WebP animation refuses a frame past its last; the last one is taken, as from a GIF.
    const int32_t Frames = FIO.FileParams.FrameCount;
    if (FIO.StopFlag() && FIO.FileParams.SourceFormat == fiWEBP && FIO.FileParams.WebpAnimated &&
        Frames > 0 && FSettings.Frame >= Frames) {
        FView.SetCurrentLayer(0);
        FIO.FileParams.SetFrameIndex(0);
        FIO.FileParams.WebpFrameIndex = Frames - 1;
        FIO.LoadImageFile(SourcePath);
    }
    if (FIO.StopFlag()) {
        Report.Outcome = poFailed;
        Report.Reason = "cannot read: " +
                        (FIO.Status.Reason.empty() ? std::string("failed") : FIO.Status.Reason);
        return Report;
    }
    const bool Partial = FIO.Status.Partial;
    const std::string PartialReason = FIO.Status.Reason;
    // An animation keeps its frames where the output format holds them; a still output takes
    // the one frame that was read, and says which.
    const TCodecInfo* Reader = FindCodec(FIO.FileParams.SourceFormat);
    if (Reader && Reader->ReadFrames && FIO.FileParams.FrameCount > 1) {
        Report.FrameCount = FIO.FileParams.FrameCount;
        const TCodecInfo* Writer = FindCodec(SaveFormatFor(FSettings.OutputExtension));
        if (FSettings.Frame < 0 && Writer && Writer->WriteFrames) {
            StampAnimation(SourcePath, Output, *Reader, *Writer, Report);
            if (Report.Outcome == poWritten && Partial) {
                Report.Outcome = poPartial;
                Report.Reason = PartialReason;
            }
            return Report;
        }
        Report.Frame = std::min(std::max(FSettings.Frame, 0), Report.FrameCount - 1) + 1;
    }
    if (std::string Problem = MergeSizeProblem(FView); !Problem.empty()) {
        Report.Outcome = poFailed;
        Report.Reason = Problem;
        return Report;
    }

    const bool KeepTransparency = KeepsTransparency(FSettings.OutputExtension);
    MergeForOutput(FView, KeepTransparency);
    FView.SetCurrentLayer(0);
    if (FSettings.Resize.IsSet() && !ShrinkToFit(FView.Picture(), FSettings.Resize)) {
        Report.Outcome = poFailed;
        Report.Reason = "cannot resize the picture";
        return Report;
    }
    TMarkLayouts* Layouts = FTokens ? TokenLayouts(SourcePath, Output.Number) : FLayouts.get();
    if (Layouts && !Layouts->Mark().IsEmpty()) {
        TPicture& Picture = FView.Picture();
        StampMark(Layouts->For(Picture.Width(), Picture.Height()), Picture,
                  FView.EnableAlphaChannel);
    }
    // The invisible mark goes on last, so that it lies under the visible mark too and its
    // scale follows the picture as written.
    if (FSettings.InvisibleId) {
        TPicture& Picture = FView.Picture();
        if (!CanCarryInvisibleMark(Picture.PixelKind())) Picture.ConvertTo(pk24RGB);
        const TInvisibleEmbedding Embedding =
            EmbedInvisibleMark(Picture, FSettings.InvisibleId, FSettings.InvisibleKey);
        if (!Embedding.Done) {
            Report.Outcome = poFailed;
            Report.Reason = "cannot hide the invisible mark: " + Embedding.Problem;
            return Report;
        }
    }
    if (KeepTransparency && SaveFormatFor(FSettings.OutputExtension) == fiGIF)
        MakeAlphaBinary(FView.Picture());
    if (FSettings.Metadata == mcNoGps)
        DropGpsMetadata(FIO.FileParams);
    else if (FSettings.Metadata == mcNone)
        DropMetadataButColorProfile(FIO.FileParams);
    Report.Width = FView.Picture().Width();
    Report.Height = FView.Picture().Height();
    if (!SaveAtomically(FIO, Report.OutputFile)) {
        Report.Outcome = poFailed;
        Report.Reason = "cannot write: " +
                        (FIO.Status.Reason.empty() ? std::string("failed") : FIO.Status.Reason);
        return Report;
    }
    Report.Outcome = Partial ? poPartial : poWritten;
    if (Partial) Report.Reason = PartialReason;
    return Report;
}

} // namespace korvo
