// The batch run's work on one picture: reload the watermark layers, load the picture into
// layer 0, merge, and save under the output folder with the output extension; or stamp a JPEG
// file keeping every block the mark does not touch.
#pragma once

#include "app/tool/mark.h"
#include "app/tool/text_tokens.h"
#include "io/image_io.h"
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

/// Layers file of the window's runs, in the program folder.
constexpr std::string_view LayersFileName = "WMtemp.lyr";

/// The output name: SourcePath's file name without folder, the part from its last "." on
/// replaced by Extension (appended when the name has no "."), keeping Extension's case:
/// "/p/b.tar.gif" + ".BMP" -> "b.tar.BMP", "readme" + ".BMP" -> "readme.BMP".
std::string OutputName(std::string_view SourcePath, std::string_view Extension);
/// Folder and Name joined with one '/' unless Folder already ends with one; Name alone when
/// Folder is empty.
std::string JoinPath(std::string_view Folder, std::string_view Name);

/// The output of one input of a run.
struct TPlannedOutput {
    std::string File;        ///< the output path; empty for an input that is never written
    std::string RenamedFrom; ///< the name it had before a number was added, else empty
    int Number = 0; ///< the input's position in the run's whole list sorted by path, from 1
};

/// Whether names in a folder that differ only in letter case name one file there.
using TFoldsCase = std::function<bool(const std::string& Folder)>;

/// The outputs of every input of one run, in the order of Inputs, all in Folder with
/// Extension. The names follow from the whole list sorted by path (not from the order of
/// work), so the same inputs always get the same names. No output replaces an input of the
/// run or another output of it: such a picture gets the first free numbered name "a (2).JPG",
/// "a (3).JPG", ... Two names are one file when they are the same byte for byte, when the file
/// system finds the same file under both (a link, another spelling), or when they differ only
/// in letter case in a folder whose file system folds case (FoldsCase, by default asked of the
/// file system with NamesFoldCase). An output that is the input itself keeps its name: the run
/// skips that picture. An input the reader refuses by its name or kind (no or an unknown
/// extension, no regular file: see RefusalBeforeReading) takes no name: its File is empty.
/// Outputs of earlier runs do not count. Each output carries its input's number in that
/// sorted list (the {序号} of the watermark text). SubFolders, when given, holds for every
/// input a folder under Folder that its output goes to ("" for Folder itself): a folder read
/// with its sub-folders is mirrored.
std::vector<TPlannedOutput> PlanOutputs(const std::vector<std::string>& Inputs,
                                        std::string_view Folder, std::string_view Extension,
                                        const std::vector<std::string>* SubFolders = nullptr,
                                        const TFoldsCase& FoldsCase = {});

/// A size every output must fit inside, in proportion; a picture that fits already keeps its
/// size (a picture is never enlarged). 0 x 0: every picture keeps its size.
struct TResize {
    int Width = 0, Height = 0;
    bool IsSet() const { return Width > 0 && Height > 0; }
    /// "1024" (the longer edge, Width = Height), "1600x1200", or "" when not set.
    std::string Text() const;
    friend bool operator==(const TResize&, const TResize&) = default;
};
/// Reads "N" (the longer edge at most N) or "WxH" (fit inside W x H), 1..65535 each; "" is
/// no resize.
std::optional<TResize> ParseResize(std::string_view Text);
/// The size a W x H picture gets inside Box: in proportion, at least 1 x 1, never larger.
std::pair<int, int> FittedSize(int W, int H, const TResize& Box);
/// Shrinks Picture to FittedSize with the library's filtered resampling (its alpha plane
/// too); other pixel kinds become pk24RGB first. False, leaving Picture alone, on failure.
bool ShrinkToFit(TPicture& Picture, const TResize& Box);

/// What the outputs keep of the pictures' metadata: everything, everything but the position
/// where they were taken (the EXIF GPS directory and XMP's GPS properties), or nothing but
/// the colour profile.
enum TMetadataChoice : uint8_t { mcKeep, mcNoGps, mcNone };
/// "keep", "no-gps", "none", as the command line and the settings write them.
std::string_view MetadataName(TMetadataChoice Choice);
std::optional<TMetadataChoice> MetadataFromName(std::string_view Name);

/// What the run needs to know.
struct TBatchSettings {
    std::string LayersFile; ///< loaded anew for every picture (see also UseLayersData)
    std::string OutputFolder;
    std::string OutputExtension; ///< ".JPG", ".GIF", ".BMP", ".PNG", ".TIF", ".WEBP", ".AVIF"
    int JpegQuality = 100;       ///< 10..100, also the WebP and AVIF quality
    int JpegSmoothing = 0;       ///< 0..100
    bool WebpLossless = false;   ///< WebP output without loss
    /// A picture whose output exists is left alone (poExisting): outputs are only ever made
    /// by a rename, so an existing one is complete, and a rerun after a kill goes on.
    bool SkipExisting = false;
    /// A JPEG picture written as JPEG keeps its quantisation tables, sampling and every block
    /// the mark does not touch (see TBatchRunner::ProcessPicture); quality and smoothing do not
    /// apply to it. Other pictures take the usual path, with a note saying why.
    bool KeepJpegBlocks = false;
    /// Every output fits inside this size; the mark is laid out on the shrunk picture (a
    /// fixed mark, merged at the preview's pixel positions, shrinks with it).
    TResize Resize{};
    TMetadataChoice Metadata = mcKeep;
    /// Above 0: every output carries this ID hidden in its pixels (the invisible mark), made
    /// with InvisibleKey (empty: the default key), after the visible mark and any resize.
    uint32_t InvisibleId = 0;
    std::string InvisibleKey{};
    /// Every animation (a GIF or WebP file of more than one frame) gives this frame, counted
    /// from 0, as a still picture, whatever the output format (the last frame when it has
    /// fewer). -1: an animation written as GIF or WebP keeps every frame, and a still output
    /// takes the first.
    int Frame = -1;
};

/// An invisible mark's ID as the command line, templates and settings write it: a whole
/// decimal number from 1 to 4294967295; nothing for anything else.
std::optional<uint32_t> ParseInvisibleId(std::string_view Text);

enum TPictureOutcome : uint8_t {
    poWritten,  ///< read and written
    poPartial,  ///< the picture was read only in part; what was read is written (a warning)
    poFailed,   ///< not read or not written: nothing was written for it
    poSkipped,  ///< the output would replace the picture itself: nothing was written
    poRunError, ///< the layers file could not be loaded: the whole run must end
    poExisting, ///< its output exists from an earlier run (SkipExisting): left alone
};

/// The report on one picture.
struct TPictureReport {
    std::string Source;     ///< the picture's path
    std::string OutputFile; ///< the file written or meant to be written
    TPictureOutcome Outcome = poFailed;
    std::string Reason;        ///< why it failed, was partial or was skipped (English)
    std::string RenamedFrom;   ///< the name the output would have had, when it was numbered
    int Width = 0, Height = 0; ///< of the written picture
    double Milliseconds = 0;   ///< the time the picture took
    /// With KeepJpegBlocks: why the picture took the usual path instead (English), else empty.
    std::string NotKeptLossless;
    /// The frames of an animation read (0 for a still picture); with Frame 0 they were all
    /// stamped and written as an animation.
    int FrameCount = 0;
    /// The one frame (counted from 1) written of an animation to a still output, else 0.
    int Frame = 0;
    /// An animation written with every frame while the run hides an ID: the invisible mark is
    /// not put into its frames (palettes and frame differences would not keep it anyway).
    bool NoInvisibleMark = false;
    /// Written or partial: a file was written.
    bool Written() const { return Outcome == poWritten || Outcome == poPartial; }
};

/// The progress line of a picture: " 输出图像: " + output file name + " --> 操作成功", or
/// " --> 操作失败: reason", " --> 已跳过: reason", " --> 操作成功 (原图不完整: reason)";
/// a numbered output adds " (重名, 已改名: 原名 a.JPG)"; a picture that was not kept lossless
/// " (未能无损: reason)"; a written animation " (动画, 共 10 帧)", one frame of it written as a
/// still picture " (动画共 10 帧, 只输出了第 1 帧)"; an animation without the invisible mark
/// " (动画未加隐形水印)".
std::string ProgressLine(const TPictureReport& Report);

/// For one frame of an animation written as a still picture: "frame 1 of 10"; else empty.
std::string FrameNote(const TPictureReport& Report);

/// Sets the read flags that turn a photograph upright as it loads (EXIF orientation in JPEG and
/// WebP, the orientation tag in TIFF; HEIF and AVIF files are turned by their own boxes). Every
/// picture the tool previews or stamps is read this way, so the watermark lands at the chosen
/// corner of the picture as viewers show it; the writer then stores orientation 1. The flags
/// survive ResetForRead, but callers set them right before each load so that no other use of the
/// same TImageIO can leave them off.
void SetUprightRead(TIOParams& Params);

/// MergeAllLayers, except that a view whose layer 0 is an opaque pk24RGB picture at the origin
/// with every other layer inside it is merged in place, without a canvas: the same pixels,
/// less memory and time.
void MergeForOutput(TLayerView& View);
/// The same for an output that holds transparency (KeepTransparency): a layer 0 with
/// transparent pixels, at the origin with every other layer inside it, keeps its alpha; the
/// layers are composited over it ("over" in straight alpha: where a layer lies on transparent
/// pixels it shows at its own opacity, on opaque ones it blends as in the plain merge). Other
/// views merge as MergeForOutput merges them, onto the view's background.
void MergeForOutput(TLayerView& View, bool KeepTransparency);

/// True for the output formats that hold transparency: PNG, WebP, AVIF and TIFF (an alpha
/// channel), GIF (one transparent colour). JPEG and BMP outputs are flattened onto the view's
/// background.
bool KeepsTransparency(std::string_view Extension);
/// Alpha of 128 and more becomes 255, the rest 0: the binary transparency a GIF file holds.
void MakeAlphaBinary(TPicture& Picture);

/// A mark whose text holds tokens: drawn for every picture from the text with that picture's
/// values, and laid out per picture.
struct TTokenMark {
    std::string Text;  ///< the watermark text with its tokens
    std::string Today; ///< the {日期} of the whole run
    /// The mark of an expanded text (empty when nothing is left to draw). Called from every
    /// worker thread: it must be safe to call at once from several.
    std::function<TMark(const std::string& Expanded)> Make;
};

/// Runs the per-picture steps on a work view of its own.
class TBatchRunner {
public:
    explicit TBatchRunner(TBatchSettings Settings);
    ~TBatchRunner();

    const TBatchSettings& Settings() const { return FSettings; }
    /// Takes the layers from these bytes of a layers file, kept in memory, instead of
    /// Settings().LayersFile: nothing on disk then outlives the run.
    void UseLayersData(std::vector<uint8_t> Data) { FLayersData = std::move(Data); }
    /// Loads Settings().LayersFile holding Lock, which whoever replaces the file holds too.
    void UseLayersFileLock(std::mutex* Lock) { FLayersFileLock = Lock; }
    /// Lays Mark out on every picture against that picture's own size (see TPlacement)
    /// instead of taking the layers file: the output keeps the picture's size, copies of the
    /// mark reaching past an edge are clipped.
    void UseMark(TMark Mark, const TPlacement& Placement) {
        FLayouts = std::make_unique<TMarkLayouts>(std::move(Mark), Placement);
    }

    /// Draws the mark from Tokens for every picture (see TTokenMark) and lays it out as
    /// UseMark does; the marks of the last few texts are kept, so a text that is the same for
    /// many pictures is drawn once.
    void UseTokenMark(TTokenMark Tokens, const TPlacement& Placement) {
        FTokens = std::make_unique<TTokenMark>(std::move(Tokens));
        FTokenPlacement = Placement;
    }

    /// Checks that the output folder exists and can be written; false, with a reason, when
    /// not. A run-wide check, made before the first picture.
    bool CheckOutputFolder(std::string* Reason = nullptr) const;

    /// One picture: quality and smoothing into FileParams, ClearLayers, load the layers file
    /// (failure: poRunError), layer 0 current, load the picture upright into it (see
    /// SetUprightRead), merge (through MergeForOutput, keeping the picture's transparency
    /// for an output format that holds it, see KeepsTransparency; a GIF output's alpha made
    /// binary), save all-or-nothing to OutputFolder/OutputName. A picture whose output would be the
    /// picture itself is skipped; one whose layers would merge into a picture far larger than
    /// itself (a damaged layers file) fails before anything is allocated. Never throws: an
    /// exception becomes poFailed.
    ///
    /// An animation (a GIF or WebP file of more than one frame) written to a format that holds
    /// animations keeps every frame, each frame's duration and the loop count: the frames are
    /// read one at a time, each stamped with the mark laid out once for the canvas (the upper
    /// layers of a layers file at their place), shrunk when the settings ask, and written as
    /// it comes, so that memory holds a few canvases whatever the number of frames. Written to
    /// a still format (or with Settings().Frame), one frame is (Report.Frame).
    ///
    /// With KeepJpegBlocks, a JPEG picture written as JPEG is not decoded: the mark is laid out
    /// against its upright size read from the header (or the layers file's upper layers are
    /// taken at their positions, clipped at the picture's edges, which never change), and only
    /// the MCUs it touches are coded again (StampJpegBlocks), written all-or-nothing. What
    /// cannot be done that way (another output format, another input format, a file or a layer
    /// the stamp cannot take, a damaged scan) goes the usual way, with NotKeptLossless saying
    /// why.
    TPictureReport ProcessPicture(const std::string& SourcePath);
    /// The same with the output planned by PlanOutputs.
    TPictureReport ProcessPicture(const std::string& SourcePath, const TPlannedOutput& Output);

    /// The hidden work view (LayerView2): after ProcessPicture it holds the merged picture.
    TLayerView& WorkView();
    TImageIO& WorkIO();

private:
    TPictureReport Process(const std::string& SourcePath, const TPlannedOutput& Output);
    bool LoadLayers(std::string& Reason);
    /// The stamp keeping a JPEG file's blocks. False, with NotKept, when the picture must take
    /// the usual path; true when Report is final (written, or failed writing the file).
    bool KeepBlocks(const std::string& SourcePath, TPictureReport& Report, std::string& NotKept);
    /// Every frame of the animation just loaded (its first frame in the work view) stamped and
    /// written as an animation in Output's format, a frame at a time.
    void StampAnimation(const std::string& SourcePath, const TPlannedOutput& Output,
                        const TCodecInfo& Reader, const TCodecInfo& Writer, TPictureReport& Report);

    TBatchSettings FSettings;
    std::vector<uint8_t> FLayersData;
    std::mutex* FLayersFileLock = nullptr;
    std::unique_ptr<TMarkLayouts> FLayouts;
    TMarkLayouts* TokenLayouts(const std::string& SourcePath, int Number);
    std::unique_ptr<TTokenMark> FTokens;
    TPlacement FTokenPlacement;
    std::vector<std::pair<std::string, std::unique_ptr<TMarkLayouts>>> FTokenLayouts;
    TLayerView FView;
    TImageIO FIO;
};

} // namespace korvo
