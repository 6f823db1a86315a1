// The batch run's work on one picture: reload the watermark layers, load the picture into
// layer 0, merge, and save under the output folder with the output extension.
#pragma once

#include "io/image_io.h"
#include "layers/layer_view.h"

#include <cstdint>
#include <string>
#include <string_view>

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

/// What the run needs to know.
struct TBatchSettings {
    std::string LayersFile; ///< loaded anew for every picture
    std::string OutputFolder;
    std::string OutputExtension; ///< ".JPG", ".GIF", ".BMP", ".PNG", ".TIF", ".WEBP", ".AVIF"
    int JpegQuality = 100;       ///< 10..100, also the WebP and AVIF quality
    int JpegSmoothing = 0;       ///< 0..100
    bool WebpLossless = false;   ///< WebP output without loss
};

enum TPictureOutcome : uint8_t {
    poWritten, ///< read and written
    poPartial, ///< the picture was read only in part; what was read is written (a warning)
    poFailed,  ///< not read or not written: nothing was written for it
    poSkipped, ///< the output would replace the picture itself: nothing was written
    poRunError ///< the layers file could not be loaded: the whole run must end
};

/// The report on one picture.
struct TPictureReport {
    std::string Source;     ///< the picture's path
    std::string OutputFile; ///< the file written or meant to be written
    TPictureOutcome Outcome = poFailed;
    std::string Reason;        ///< why it failed, was partial or was skipped (English)
    int Width = 0, Height = 0; ///< of the written picture
    /// Written or partial: a file was written.
    bool Written() const { return Outcome == poWritten || Outcome == poPartial; }
};

/// The progress line of a picture: " 输出图像: " + output file name + " --> 操作成功", or
/// " --> 操作失败: reason", " --> 已跳过: reason", " --> 操作成功 (原图不完整: reason)".
std::string ProgressLine(const TPictureReport& Report);

/// Sets the read flags that turn a photograph upright as it loads (EXIF orientation in JPEG,
/// the orientation tag in TIFF). Every picture the tool previews or stamps is read this way,
/// so the watermark lands at the chosen corner of the picture as viewers show it; the writer
/// then stores orientation 1. The flags survive ResetForRead, but callers set them right
/// before each load so that no other use of the same TImageIO can leave them off.
void SetUprightRead(TIOParams& Params);

/// MergeAllLayers, except that a view whose layer 0 is an opaque pk24RGB picture at the origin
/// with every other layer inside it is merged in place, without a canvas: the same pixels,
/// less memory and time.
void MergeForOutput(TLayerView& View);

/// Runs the per-picture steps on a work view of its own.
class TBatchRunner {
public:
    explicit TBatchRunner(TBatchSettings Settings);
    ~TBatchRunner();

    const TBatchSettings& Settings() const { return FSettings; }

    /// Checks that the output folder exists and can be written; false, with a reason, when
    /// not. A run-wide check, made before the first picture.
    bool CheckOutputFolder(std::string* Reason = nullptr) const;

    /// One picture: quality and smoothing into FileParams, ClearLayers, load the layers file
    /// (failure: poRunError), layer 0 current, load the picture upright into it (see
    /// SetUprightRead), merge (through
    /// MergeForOutput), save
    /// all-or-nothing to OutputFolder/OutputName. A picture whose output would be the
    /// picture itself is skipped. Never throws: an exception becomes poFailed.
    TPictureReport ProcessPicture(const std::string& SourcePath);

    /// The hidden work view (LayerView2): after ProcessPicture it holds the merged picture.
    TLayerView& WorkView();
    TImageIO& WorkIO();

private:
    TPictureReport Process(const std::string& SourcePath);

    TBatchSettings FSettings;
    TLayerView FView;
    TImageIO FIO;
};

} // namespace korvo
