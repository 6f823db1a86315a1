// TMainWindow: the tool's main window. It builds the widgets, implements the widget side of
// the platform interfaces, connects every control and shortcut to one command of
// TWatermarkTool and redraws its controls from the tool's state in Refresh().
#pragma once

#include "app/tool/watermark_tool.h"
#include "app/window/file_list.h"
#include "app/window/qt_platform.h"

#include <QMainWindow>

#include <array>
#include <memory>

class QAction;
class QCheckBox;
class QLineEdit;
class QComboBox;
class QDoubleSpinBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QSplitter;
class QTabWidget;
class QTimer;
class QPlainTextEdit;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTextEdit;
class QToolButton;
class QUrl;
class QVBoxLayout;

namespace korvo {

class TOverviewWidget;
class TPictureLoader;
class TPreviewWidget;
class TQtTextSurface;

/// What the window is built with. Null pointers get the Qt implementations; tests put
/// scripted doubles in their place.
struct TWindowOptions {
    /// Where "config.ini", "WMtemp.lyr" and "perview.bmp" live; ends with '/'.
    std::string ProgramFolder;
    /// The folder the file list shows first; empty: the user's pictures folder, else home.
    std::string StartFolder;
    /// The help manual; empty: looked up beside the program (FindHelpFile).
    std::string HelpFile;
    IMessageBox* Messages = nullptr;
    IFolderDialog* FolderDialog = nullptr;
    IFontDialog* FontDialog = nullptr;
    IColorDialog* ColorDialog = nullptr;
    IAboutDialog* AboutDialog = nullptr;
    IMessagePump* Pump = nullptr;
    /// The preview's pictures are read at once on the window's thread instead of in the
    /// background (tests that check the preview right after a click).
    bool ReadPreviewAtOnce = false;
    /// Runs the output format and about dialogs; default exec().
    TExecDialog ExecDialog;
    /// Opens the help manual; default QDesktopServices::openUrl.
    std::function<bool(const QUrl&)> OpenUrl;
};

/// The window's size at a first start, made smaller to fit the screen it opens on.
constexpr int MainWindowWidth = 1180;
constexpr int MainWindowHeight = 720;
/// The window's caption.
constexpr const char* MainWindowCaption = "Korvo图片批量水印工具 V1.0";
/// The tips panel's text: the advice on equal picture sizes, then our own advice.
extern const char* const TipsText;
/// The error box shown when the help manual is missing.
constexpr const char* HelpMissingMessage = "系统帮助文件损坏,请重新下载软件!";

class TMainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainWindow(TWindowOptions Options, QWidget* Parent = nullptr);
    ~TMainWindow() override;

    TWatermarkTool& Tool() { return *FTool; }
    TPreviewWidget& Preview() { return *FPreview; }
    TFileListWidget& FileList() { return *FFileList; }
    TOverviewWidget& Overview() { return *FOverview; }
    /// The tabs "预览" and "总览" beside the file list.
    QTabWidget& ViewTabs() { return *FViewTabs; }
    /// The progress dialog of the run under way (null between runs).
    class TProgressDialog* ProgressDialog() const {
        return FProgress.Dialog();
    }

    /// Redraws every control from the tool's state.
    void Refresh();
    /// Start-up, done once when the window is first shown (tests may call it directly):
    /// writes "perview.bmp" from the built-in picture when missing, then the tool's start-up.
    void StartUp();
    bool Started() const { return FStarted; }

    // Commands of the window itself.
    void ExitCommand();   ///< "退出系统": asks, closes on Yes
    void FormatCommand(); ///< "输出格式设置": the output format dialog
    /// "系统帮助" and F1: opens the manual with the desktop's program for it, else in a
    /// viewer of its own; a missing manual shows the error box.
    void HelpCommand();
    /// "执行操作", Ctrl+R and F5: the run, the file list held still meanwhile.
    void RunCommand();

    /// Places the window on the screen it opens on: a size that fits its free area (the
    /// toolbar and title on screen), centred; a remembered size that fits is kept.
    void FitToScreen();

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;

private:
    void BuildToolBar();
    void BuildActions();
    QWidget* BuildLeftColumn();
    QWidget* BuildViewColumn();
    QWidget* BuildRightColumn();
    QWidget* BuildWatermarkTab();
    void ConnectControls();
    void ControlsToSettings();
    QWidget* BuildLayoutGroup();
    void ControlsToPlacement();
    void RefreshLayout();
    void RefreshRecent();
    void RefreshOverview();
    void RestoreWindowState();
    void KeepWindowState();
    std::vector<std::string> ShownLines(const std::string& Text);

    TWindowOptions FOptions;
    IMessageBox& Messages();
    // Qt implementations, used where the options give none.
    std::unique_ptr<IMessageBox> FQtMessages;
    std::unique_ptr<IFolderDialog> FQtFolderDialog;
    std::unique_ptr<IFontDialog> FQtFontDialog;
    std::unique_ptr<IColorDialog> FQtColorDialog;
    std::unique_ptr<IAboutDialog> FQtAboutDialog;
    std::unique_ptr<IMessagePump> FQtPump;
    TWindowProgressDialog FProgress;
    std::unique_ptr<TQtTextSurface> FText;
    std::unique_ptr<TPictureLoader> FLoader;
    std::unique_ptr<TWatermarkTool> FTool;

    QSplitter* FSplitter = nullptr;
    TFileListWidget* FFileList = nullptr;
    TPreviewWidget* FPreview = nullptr;
    TOverviewWidget* FOverview = nullptr;
    QTabWidget* FViewTabs = nullptr;
    QTimer* FOverviewTimer = nullptr;
    int FOverviewGeneration = -1;
    QLineEdit* FPathBar = nullptr;
    QMenu* FRecentMenu = nullptr;
    std::vector<std::string> FRecentShown;
    QLabel* FZoomLabel = nullptr;
    QToolButton* FBtnUndo = nullptr;
    QToolButton* FBtnRedo = nullptr;
    QFrame* FTipsPanel = nullptr;
    QToolButton* FTipsToggle = nullptr;
    QToolButton* FBtnOK = nullptr;
    QToolButton* FBtnCancel = nullptr;
    QTextEdit* FMemo = nullptr;
    QCheckBox* FTransparent = nullptr;
    QCheckBox* FOuterGlow = nullptr;
    QCheckBox* FInnerGlow = nullptr;
    std::array<QSpinBox*, 6> FSpins{};
    std::array<class TColorPanelWidget*, 3> FPanels{};
    std::array<QRadioButton*, AnchorCount> FAnchors{};
    QSlider* FTrackBar = nullptr;
    QLabel* FOpacityLabel = nullptr;
    QLabel* FStatusPane = nullptr;
    QLabel* FFontNote = nullptr; ///< which font is drawn when the chosen one is not installed
    std::string FNotedFont;
    // The group "水印布局".
    QComboBox* FLayoutMode = nullptr;
    QDoubleSpinBox* FMarginX = nullptr;
    QDoubleSpinBox* FMarginY = nullptr;
    QDoubleSpinBox* FScale = nullptr;
    QSpinBox* FAngle = nullptr;
    QCheckBox* FTile = nullptr;
    QDoubleSpinBox* FTileGap = nullptr;
    QCheckBox* FInvisible = nullptr; ///< "隐形水印", with its ID and key
    QLineEdit* FInvisibleId = nullptr;
    QLineEdit* FInvisibleKey = nullptr;
    QComboBox* FTemplates = nullptr; ///< "水印模板": the templates, editable for a new name
    void RefreshTemplates(const QString& Shown);
    bool FStarted = false;
    bool FShownOnce = false;
    bool FRefreshing = false;
    bool FCloseAfterRun = false;
};

} // namespace korvo
