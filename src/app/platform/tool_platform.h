// The small platform interfaces the watermark tool's logic talks to: message boxes, the file
// list with tick boxes, the folder, font, colour and about dialogs, the progress dialog and
// the message pump. The Qt window implements them; tests use scripted doubles. No Qt here.
#pragma once

#include "app/platform/text_surface.h"
#include "image/picture.h"
#include "io/io_params.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvo {

/// Title of every message box of the tool.
constexpr const char* MessageBoxTitle = "系统提示";

/// The tool's modal message boxes, all titled "系统提示". Texts are UTF-8.
class IMessageBox {
public:
    virtual ~IMessageBox() = default;
    /// Information box: OK button, information icon (the end of a run).
    virtual void Inform(const std::string& Text) = 0;
    /// Warning box titled "系统提示": OK button, exclamation icon.
    virtual void Warn(const std::string& Text) = 0;
    /// Error box titled "系统提示": OK button, error icon.
    virtual void Error(const std::string& Text) = 0;
    /// Question box titled "系统提示": Yes and No, question icon; true on Yes.
    virtual bool AskYesNo(const std::string& Text) = 0;
};

/// The file list with tick boxes: the entries of one folder in display order, folders
/// included. Indices run from 0 to Count() - 1.
class IFileList {
public:
    virtual ~IFileList() = default;
    virtual int Count() const = 0;
    /// Full path of an entry (UTF-8).
    virtual std::string Path(int Index) const = 0;
    virtual bool IsFolder(int Index) const = 0;
    virtual bool IsTicked(int Index) const = 0;
    virtual void SetTicked(int Index, bool Ticked) = 0;
    /// Makes an entry the selected one (the list shows it, as the run walks the list). This
    /// is not a click: it must not load the entry into the preview.
    virtual void Select(int Index) = 0;
    /// The selected entry, -1 when none.
    virtual int Selected() const = 0;
    /// The folder shown (absolute, without a trailing separator but for "/").
    virtual std::string Folder() const = 0;
    /// Shows the entries of Folder, none ticked. False, leaving the list as it was, when the
    /// folder cannot be read.
    virtual bool ShowFolder(const std::string& Folder) = 0;
    /// Makes a picture file from any folder an entry of the list (after the folder's own
    /// entries) and returns its index; a file listed already keeps its entry.
    virtual int AddFile(const std::string& Path) = 0;
};

/// The folder selection dialog, and the file dialog that picks one picture.
class IFolderDialog {
public:
    virtual ~IFolderDialog() = default;
    /// Shows the dialog with a title, starting in StartFolder; the chosen folder without a
    /// trailing separator (except "/"), or nothing when cancelled.
    virtual std::optional<std::string> ChooseFolder(const std::string& Title,
                                                    const std::string& StartFolder) = 0;
    /// Shows a file dialog for one picture file, starting in StartFolder; its path, or
    /// nothing when cancelled.
    virtual std::optional<std::string> ChoosePicture(const std::string& Title,
                                                     const std::string& StartFolder) = 0;
};

/// The font dialog: size, name, style and colour.
class IFontDialog {
public:
    virtual ~IFontDialog() = default;
    /// Shows the dialog preset with Initial; the confirmed font, or nothing when cancelled.
    virtual std::optional<TFontSpec> ChooseFont(const TFontSpec& Initial) = 0;
};

/// The colour dialog.
class IColorDialog {
public:
    virtual ~IColorDialog() = default;
    /// Shows the dialog preset with Initial (a colour value, red in the low byte); the
    /// confirmed colour, or nothing when cancelled.
    virtual std::optional<TColor> ChooseColor(TColor Initial) = 0;
};

/// The about dialog, shown modally.
class IAboutDialog {
public:
    virtual ~IAboutDialog() = default;
    virtual void ShowAbout() = 0;
};

/// The progress dialog of a batch run ("图片输出信息"): one line per picture and a "停止"
/// button. The run opens it and fills it; at its end the dialog stays with the run's summary
/// until the user closes it. It is never modal.
class IProgressDialog {
public:
    virtual ~IProgressDialog() = default;
    /// Clears the list and shows the dialog without blocking (a dialog of an earlier run
    /// goes). A press on "停止" calls OnStop (the main window's stop command); the pictures
    /// in flight are finished and listed, and the run then calls Finish.
    virtual void Open(std::function<void()> OnStop) = 0;
    /// Appends a line to the list.
    virtual void AddLine(const std::string& Line) = 0;
    /// The run is over: the dialog shows Summary in place of the note that the run is under
    /// way, forgets OnStop, and its button closes it.
    virtual void Finish(const std::string& Summary) = 0;
    /// Closes the dialog and forgets OnStop. Harmless when it is not open.
    virtual void Close() = 0;
};

/// A picture read to be shown: upright, reduced where that is cheap.
struct TShownPicture {
    std::string Path;
    /// pk24RGB in memory (with the file's alpha plane, if any); null when the file could not
    /// be read. Shared with the loader's cache: only read, never changed.
    std::shared_ptr<TPicture> Picture;
    /// The upright size of the whole picture in the file; Picture may be smaller.
    int FullWidth = 0, FullHeight = 0;
    /// The file's EXIF and GPS data (the values of the mark's tokens).
    TExifMetadata Exif;
    /// Why it could not be read (the library's English), or empty.
    std::string Reason;
};

/// Reads pictures for the preview away from the window's thread. Each result is handed to
/// OnPreviewLoaded on the window's thread.
class IPictureLoader {
public:
    virtual ~IPictureLoader() = default;
    /// Reads Path so that its shorter edge has at least MinEdge pixels where the format can
    /// be read reduced (0: the whole picture). A request not yet started when a newer one
    /// comes is dropped; one already started is finished.
    virtual void LoadPreview(const std::string& Path, int MinEdge) = 0;
    std::function<void(const TShownPicture&)> OnPreviewLoaded;
};

/// Lets the window handle pending events during a run (repaints, a press on a stop button).
class IMessagePump {
public:
    virtual ~IMessagePump() = default;
    virtual void ProcessMessages() = 0;
};

/// Everything the tool's logic needs from the platform. All pointers but Loader must be set;
/// all outlive the tool, which owns none of them.
struct TToolPlatform {
    IMessageBox* Messages = nullptr;
    IFileList* Files = nullptr;
    IFolderDialog* FolderDialog = nullptr;
    IFontDialog* FontDialog = nullptr;
    IColorDialog* ColorDialog = nullptr;
    IAboutDialog* AboutDialog = nullptr;
    IProgressDialog* Progress = nullptr;
    IMessagePump* Pump = nullptr;
    ITextSurface* Text = nullptr;
    /// Reads the preview's pictures in the background; null: the tool reads them itself, at
    /// once and whole.
    IPictureLoader* Loader = nullptr;
};

} // namespace korvo
