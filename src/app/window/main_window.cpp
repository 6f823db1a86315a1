// TMainWindow: layout, wiring of the controls and shortcuts to the tool's commands, and
// Refresh().
#include "app/window/main_window.h"

#include "app/qt/qt_dialogs.h"
#include "app/qt/qt_text_surface.h"
#include "app/settings/program_folder.h"
#include "app/tool/picture_loader.h"
#include "app/window/color_panel.h"
#include "app/window/dialogs.h"
#include "app/window/help_dialog.h"
#include "app/window/overview_widget.h"
#include "app/window/preview_widget.h"
#include "app/window/program_files.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace korvo {

// Plain text for the tips panel, converted from UTF-8 in BuildLeftColumn. The line breaks and
// leading spaces are shown as written.
const char* const TipsText =
    "温馨提示:\n"
    "    水印按每张图片自己的大小摆放:选好位置和边距(按图片短边的百分比),横图、竖图、大图、"
    "小图上的水印都在同一个角落,输出图片保持原来的尺寸.\n"
    "    在文件列表中点击一张图片,预览中就是执行时的效果;拖动水印,它在每张图片上都保持这个相对"
    "位置.\"总览\"中是所有勾选图片加上水印的样子.\n"
    "    把图片或文件夹拖到文件列表上即可加入并勾选;把 PNG 图片拖到预览上即成为图片水印.\n"
    "    改错了可以撤销 (Ctrl+Z), 重做 (Ctrl+Y).\n"
    "    选择\"固定像素位置\"时,水印按预览图片上的像素位置摆放,此时请使用尺寸一致的图片.";

namespace {

// The anchor buttons' form names and places in the " 水印位置 " box, in TAnchor order.
struct TAnchorButton {
    // Name is the button's object name; x and y are its top-left corner inside the group box, in
    // pixels.
    const char* Name;
    int x, y;
};
// Indexed by TAnchor value: entry i sits in row i / 3 and column i % 3 of a three-by-three grid.
// Columns are 32 pixels apart and rows 40, all inside the 112 by 132 box.
constexpr TAnchorButton AnchorButtons[AnchorCount] = {
    {"RzRadioButton6", 16, 24},  {"RzRadioButton1", 48, 24},  {"RzRadioButton9", 80, 24},
    {"RzRadioButton5", 16, 64},  {"RzRadioButton2", 48, 64},  {"RzRadioButton8", 80, 64},
    {"RzRadioButton4", 16, 104}, {"RzRadioButton3", 48, 104}, {"RzRadioButton7", 80, 104},
};

// The columns' widths at a first start; the preview between them takes the rest.
constexpr int FileColumnWidth = 270;
constexpr int SettingsColumnWidth = 260;
// The tips panel's fixed heights: expanded it shows the text, collapsed only the header row with
// its toggle.
constexpr int TipsExpandedHeight = 150;
constexpr int TipsCollapsedHeight = 35;

// Toolbar buttons show their text under an 18-pixel icon from the style. They are at least 64
// pixels wide and flat until hovered.
QToolButton* MakeToolButton(QWidget* Parent, const char* Name, const QString& Text,
                            QStyle::StandardPixmap Icon) {
    auto* Button = new QToolButton(Parent);
    Button->setObjectName(Name);
    Button->setText(Text);
    Button->setIcon(Parent->style()->standardIcon(Icon));
    Button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    Button->setIconSize(QSize(18, 18));
    Button->setMinimumWidth(64);
    Button->setAutoRaise(true);
    return Button;
}

QSpinBox* MakeSpin(QWidget* Parent, const char* Name, int Min, int Max, int Value) {
    auto* Spin = new QSpinBox(Parent);
    Spin->setObjectName(Name);
    Spin->setRange(Min, Max);
    Spin->setValue(Value);
    Spin->setMinimumWidth(52);
    return Spin;
}

// Writes only a changed value, so a spin box that already shows Value is left alone.
void SetIfDifferent(QSpinBox* Spin, int Value) {
    if (Spin->value() != Value) Spin->setValue(Value);
}

// Null mime data and URLs that are not local files give no paths; an empty result makes the window
// refuse the drag.
QStringList LocalFiles(const QMimeData* Data) {
    QStringList Paths;
    if (!Data) return Paths;
    for (const QUrl& Url : Data->urls())
        if (Url.isLocalFile()) Paths << Url.toLocalFile();
    return Paths;
}

// Each path is converted with toStdString, that is, to UTF-8.
std::vector<std::string> ToPaths(const QStringList& Paths) {
    std::vector<std::string> Out;
    for (const QString& Path : Paths) Out.push_back(Path.toStdString());
    return Out;
}

} // namespace

TMainWindow::TMainWindow(TWindowOptions Options, QWidget* Parent)
    : QMainWindow(Parent), FOptions(std::move(Options)), FProgress(this) {
    setObjectName("mainFrm");
    // Options left empty fall back to Qt's own behaviour: dialogs run modally through exec and
    // URLs open through the desktop services. A help file that is not given is looked for beside
    // the executable, and HelpUrl stays empty when none is found.
    if (!FOptions.ExecDialog) FOptions.ExecDialog = [](QDialog& Dialog) { return Dialog.exec(); };
    if (!FOptions.OpenUrl)
        FOptions.OpenUrl = [](const QUrl& Url) { return QDesktopServices::openUrl(Url); };
    if (FOptions.HelpFile.empty()) FOptions.HelpFile = FindHelpFile(ExecutableFolder());
    const QString HelpUrl =
        FOptions.HelpFile.empty()
            ? QString()
            : QUrl::fromLocalFile(QString::fromStdString(FOptions.HelpFile)).toString();
    // The Qt implementations are always created. Each is used only where the options supply no
    // replacement; Messages() picks the message box the same way.
    FQtMessages = std::make_unique<TQtMessageBox>(this);
    FQtFolderDialog = std::make_unique<TQtFolderDialog>(this);
    FQtFontDialog = std::make_unique<TQtFontDialog>(this);
    FQtColorDialog = std::make_unique<TQtColorDialog>(this);
    FQtAboutDialog = std::make_unique<TWindowAboutDialog>(this, FOptions.ExecDialog, HelpUrl);
    FQtPump = std::make_unique<TQtMessagePump>();

    setWindowTitle(QString::fromUtf8(MainWindowCaption));
    setFont(UiFont());
    setAcceptDrops(true);
    resize(MainWindowWidth, MainWindowHeight);

    // Pictures are read on threads of their own; their results come back through the event
    // loop, to a window that still exists.
    FLoader = std::make_unique<TPictureLoader>([this](std::function<void()> Done) {
        QMetaObject::invokeMethod(this, std::move(Done), Qt::QueuedConnection);
    });

    // The file list exists before the tool, which walks it; the preview after, as it shows
    // the tool's layer view.
    FFileList = new TFileListWidget;
    FText = std::make_unique<TQtTextSurface>();
    TToolPlatform Platform;
    Platform.Messages = &Messages();
    Platform.Files = FFileList;
    Platform.FolderDialog = FOptions.FolderDialog ? FOptions.FolderDialog : FQtFolderDialog.get();
    Platform.FontDialog = FOptions.FontDialog ? FOptions.FontDialog : FQtFontDialog.get();
    Platform.ColorDialog = FOptions.ColorDialog ? FOptions.ColorDialog : FQtColorDialog.get();
    Platform.AboutDialog = FOptions.AboutDialog ? FOptions.AboutDialog : FQtAboutDialog.get();
    Platform.Progress = &FProgress;
    Platform.Pump = FOptions.Pump ? FOptions.Pump : FQtPump.get();
    Platform.Text = FText.get();
    // With ReadPreviewAtOnce the tool gets no loader, but the overview still uses FLoader in
    // either case.
    Platform.Loader = FOptions.ReadPreviewAtOnce ? nullptr : FLoader.get();
    FTool = std::make_unique<TWatermarkTool>(Platform, FOptions.ProgramFolder);
    // The tool learns from the window, through ShownLines, how a text wraps in the text box.
    FTool->ShownLines = [this](const std::string& Text) { return ShownLines(Text); };

    // The order matters. The view column takes the tool's layer view and editor, and BuildActions
    // parents the Delete action to the preview. So the tool must exist before the columns, and the
    // columns before the actions.
    BuildToolBar();
    FSplitter = new QSplitter(Qt::Horizontal);
    FSplitter->setObjectName("Splitter1");
    FSplitter->setChildrenCollapsible(false);
    FSplitter->addWidget(BuildLeftColumn());
    FSplitter->addWidget(BuildViewColumn());
    FSplitter->addWidget(BuildRightColumn());
    // The preview takes what the window gains.
    FSplitter->setStretchFactor(0, 0);
    FSplitter->setStretchFactor(1, 1);
    FSplitter->setStretchFactor(2, 0);

    setCentralWidget(FSplitter);

    auto* Status = new QStatusBar;
    auto* StatusIcon = new QLabel;
    StatusIcon->setPixmap(style()->standardIcon(QStyle::SP_DirIcon).pixmap(16, 16));
    FStatusPane = new QLabel(QStringLiteral(" 输出路径:"));
    FStatusPane->setObjectName("RzStatusPane1");
    FStatusPane->setMinimumWidth(256);
    Status->addWidget(StatusIcon);
    Status->addWidget(FStatusPane);
    FFontNote = new QLabel;
    FFontNote->setObjectName("FontNote");
    FFontNote->hide();
    // The font note takes the rest of the status bar's width. It stays hidden until Refresh finds
    // the chosen font missing.
    Status->addWidget(FFontNote, 1);
    Status->setSizeGripEnabled(true);
    setStatusBar(Status);

    BuildActions();
    ConnectControls();
    // Set only once every control exists, since Refresh touches them all.
    FTool->OnChanged = [this] { Refresh(); };

    // The first folder shown is the one in the options, else the pictures folder if it exists,
    // else the home folder. The file system root is used when that choice cannot be listed.
    // SetFolder sends FolderChanged, so the path bar and the tool learn of it.
    QString Start = QString::fromStdString(FOptions.StartFolder);
    if (Start.isEmpty()) {
        Start = QString::fromStdString(PicturesFolder());
        if (!QFileInfo(Start).isDir()) Start = QString::fromStdString(HomeFolder());
    }
    if (!FFileList->SetFolder(Start)) FFileList->SetFolder(QDir::rootPath());

    // Window state is restored before the window is shown; Refresh then fills the controls from
    // the tool.
    RestoreWindowState();
    Refresh();
}

TMainWindow::~TMainWindow() {
    FProgress.Close();
    // OnChanged is cleared first, so the tool can no longer call Refresh while the window is being
    // torn down.
    FTool->OnChanged = nullptr;
    // The overview and the preview use the loader and the tool: they go first, then the
    // tool, then the loader (its threads end), then the rest of the widgets with the window.
    delete FOverview;
    FOverview = nullptr;
    delete FPreview;
    FPreview = nullptr;
    FTool.reset();
    FLoader.reset();
}

void TMainWindow::BuildToolBar() {
    auto* Bar = new QToolBar;
    Bar->setObjectName("RzToolbar1");
    Bar->setMovable(false);
    Bar->setFloatable(false);
    Bar->setMinimumHeight(44);
    Bar->setIconSize(QSize(18, 18));
    // Without a context menu, the toolbar cannot be hidden through the main window's toolbar menu.
    Bar->setContextMenuPolicy(Qt::PreventContextMenu);
    auto* Exit =
        MakeToolButton(Bar, "BtnExit", QStringLiteral("退出系统"), QStyle::SP_DialogCloseButton);
    auto* Folder = MakeToolButton(Bar, "BtnSelectFolder", QStringLiteral("输出路径选择"),
                                  QStyle::SP_DirOpenIcon);
    auto* Format = MakeToolButton(Bar, "BtnInsertImage", QStringLiteral("输出格式设置"),
                                  QStyle::SP_FileDialogDetailedView);
    FBtnOK = MakeToolButton(Bar, "BtnOK", QStringLiteral("执行操作"), QStyle::SP_MediaPlay);
    FBtnOK->setToolTip(QStringLiteral("执行操作 (Ctrl+R, F5)"));
    FBtnCancel = MakeToolButton(Bar, "BtnCancel", QStringLiteral("停止操作"), QStyle::SP_MediaStop);
    FBtnCancel->setToolTip(QStringLiteral("停止操作 (Esc)"));
    // Disabled until Refresh finds a run to stop.
    FBtnCancel->setEnabled(false);
    FBtnUndo = MakeToolButton(Bar, "BtnUndo", QStringLiteral("撤销"), QStyle::SP_ArrowBack);
    FBtnUndo->setToolTip(QStringLiteral("撤销水印的上一步修改 (Ctrl+Z)"));
    FBtnRedo = MakeToolButton(Bar, "BtnRedo", QStringLiteral("重做"), QStyle::SP_ArrowForward);
    FBtnRedo->setToolTip(QStringLiteral("重做撤销的修改 (Ctrl+Y)"));
    auto* Help =
        MakeToolButton(Bar, "BtnHelp", QStringLiteral("系统帮助"), QStyle::SP_DialogHelpButton);
    auto* Menu = new QMenu(Help);
    Menu->setObjectName("HelpMenu");
    QAction* About = Menu->addAction(QStringLiteral("关于系统"));
    About->setObjectName("AboutAction");
    Menu->addSeparator();
    QAction* Manual = Menu->addAction(QStringLiteral("系统帮助"));
    Manual->setObjectName("HelpAction");
    Manual->setShortcut(QKeySequence(Qt::Key_F1));
    Manual->setShortcutContext(Qt::WindowShortcut);
    addAction(Manual); // F1 acts while the menu is closed
    Help->setMenu(Menu);
    // InstantPopup opens the menu on any click of the button; the button itself has no command.
    Help->setPopupMode(QToolButton::InstantPopup);
    for (QToolButton* Button : {Exit, Folder, Format, FBtnOK, FBtnCancel, FBtnUndo, FBtnRedo, Help})
        Bar->addWidget(Button);
    addToolBar(Qt::TopToolBarArea, Bar);

    connect(Exit, &QToolButton::clicked, this, &TMainWindow::ExitCommand);
    connect(Folder, &QToolButton::clicked, this, [this] { FTool->SelectOutputFolder(); });
    connect(Format, &QToolButton::clicked, this, &TMainWindow::FormatCommand);
    connect(FBtnOK, &QToolButton::clicked, this, &TMainWindow::RunCommand);
    connect(FBtnCancel, &QToolButton::clicked, this, [this] { FTool->Stop(); });
    connect(FBtnUndo, &QToolButton::clicked, this, [this] { FTool->Undo(); });
    connect(FBtnRedo, &QToolButton::clicked, this, [this] { FTool->Redo(); });
    connect(About, &QAction::triggered, this, [this] { FTool->About(); });
    connect(Manual, &QAction::triggered, this, &TMainWindow::HelpCommand);
}

void TMainWindow::BuildActions() {
    // Each action is added to the window with a window shortcut context, so its keys work wherever
    // the focus is inside the window. Run is connected to the action's triggered signal.
    const auto Add = [this](const char* Name, const QString& Text, QList<QKeySequence> Keys,
                            auto&& Run) {
        auto* Action = new QAction(Text, this);
        Action->setObjectName(Name);
        Action->setShortcuts(Keys);
        Action->setShortcutContext(Qt::WindowShortcut);
        addAction(Action);
        connect(Action, &QAction::triggered, this, Run);
        return Action;
    };
    Add("OpenFolderAction", QStringLiteral("打开文件夹"), {QKeySequence(Qt::CTRL | Qt::Key_O)},
        [this] { FTool->ChooseListFolder(); });
    // Shortcuts ignore whether the toolbar button is enabled, so the action checks RunEnabled
    // itself. Escape likewise stops only a run in progress.
    Add("RunAction", QStringLiteral("执行操作"),
        {QKeySequence(Qt::CTRL | Qt::Key_R), QKeySequence(Qt::Key_F5)}, [this] {
            if (FTool->RunEnabled()) RunCommand();
        });
    Add("StopAction", QStringLiteral("停止操作"), {QKeySequence(Qt::Key_Escape)}, [this] {
        if (FTool->Running()) FTool->Stop();
    });
    // Text fields take Ctrl+Z for their own text first.
    Add("UndoAction", QStringLiteral("撤销"), {QKeySequence(Qt::CTRL | Qt::Key_Z)},
        [this] { FTool->Undo(); });
    Add("RedoAction", QStringLiteral("重做"),
        {QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
        [this] { FTool->Redo(); });
    // SetZoom(0) fits the picture to the view and SetZoom(1) shows it at 100 %. The buttons in the
    // tab corner use the same values.
    Add("ZoomFitAction", QStringLiteral("适合窗口"), {QKeySequence(Qt::CTRL | Qt::Key_0)},
        [this] { FPreview->SetZoom(0); });
    Add("Zoom100Action", QStringLiteral("实际大小"), {QKeySequence(Qt::CTRL | Qt::Key_1)},
        [this] { FPreview->SetZoom(1); });
    Add("ZoomInAction", QStringLiteral("放大"),
        {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
        [this] { FPreview->ZoomIn(); });
    Add("ZoomOutAction", QStringLiteral("缩小"), {QKeySequence(Qt::CTRL | Qt::Key_Minus)},
        [this] { FPreview->ZoomOut(); });

    // Delete acts on the preview only: with the focus in the file list or a field it is the
    // widget's own key, and it never takes the mark away unseen.
    auto* Action1 = new QAction(QStringLiteral("删除水印"), FPreview);
    Action1->setObjectName("Action1");
    Action1->setShortcut(QKeySequence(Qt::Key_Delete));
    Action1->setShortcutContext(Qt::WidgetShortcut);
    FPreview->addAction(Action1);
    connect(Action1, &QAction::triggered, this, [this] { FTool->DeleteLayer(); });
}

// Run returns only when the batch is over. A close requested meanwhile was put off by closeEvent
// through FCloseAfterRun, and it happens here, after the list has been released.
void TMainWindow::RunCommand() {
    // The run walks the list by index: outputs written into the shown folder appear in it
    // once the run is over.
    FFileList->HoldUpdates(true);
    FTool->Run();
    // Releasing lists the folder again if outputs were written into it during the run.
    FFileList->HoldUpdates(false);
    if (FCloseAfterRun) {
        FCloseAfterRun = false;
        close();
    }
}

// The recent-folder menu, path bar and up button share the top row. The select-all and select-none
// buttons form the row below, followed by the list and the tips panel.
QWidget* TMainWindow::BuildLeftColumn() {
    auto* Column = new QWidget;
    Column->setObjectName("LeftColumn");
    auto* Layout = new QVBoxLayout(Column);
    Layout->setContentsMargins(2, 2, 0, 2);
    Layout->setSpacing(2);

    // The path bar: the recent folders, the folder shown (type another and press Enter).
    auto* PathRow = new QHBoxLayout;
    PathRow->setSpacing(2);
    auto* Recent = new QToolButton;
    Recent->setObjectName("RecentFolders");
    Recent->setIcon(style()->standardIcon(QStyle::SP_DirIcon));
    Recent->setToolTip(QStringLiteral("最近打开的文件夹; 打开文件夹 (Ctrl+O)"));
    Recent->setPopupMode(QToolButton::InstantPopup);
    // RefreshRecent fills the menu during each Refresh in which the tool's recent folders have
    // changed.
    FRecentMenu = new QMenu(Recent);
    FRecentMenu->setObjectName("RecentMenu");
    Recent->setMenu(FRecentMenu);
    FPathBar = new QLineEdit;
    FPathBar->setObjectName("PathBar");
    FPathBar->setPlaceholderText(QStringLiteral("文件夹路径"));
    FPathBar->setMinimumWidth(60);
    PathRow->addWidget(Recent);
    PathRow->addWidget(FPathBar, 1);
    Layout->addLayout(PathRow);

    auto* Row = new QWidget;
    Row->setObjectName("RzPanel3");
    auto* RowLayout = new QHBoxLayout(Row);
    RowLayout->setContentsMargins(2, 0, 2, 0);
    RowLayout->setSpacing(4);
    auto MakeRowButton = [&](const char* Name, const QString& Text, QStyle::StandardPixmap Icon) {
        auto* Button = new QToolButton;
        Button->setObjectName(Name);
        Button->setText(Text);
        Button->setIcon(style()->standardIcon(Icon));
        Button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        Button->setAutoRaise(true);
        return Button;
    };
    auto* All =
        MakeRowButton("RzToolButton7", QStringLiteral(" 全部选择"), QStyle::SP_DialogApplyButton);
    auto* None =
        MakeRowButton("RzToolButton8", QStringLiteral(" 全部取消"), QStyle::SP_DialogCancelButton);
    auto* Up =
        MakeRowButton("RzToolButton6", QStringLiteral(" 向上"), QStyle::SP_FileDialogToParent);
    RowLayout->addWidget(All);
    RowLayout->addWidget(None);
    RowLayout->addStretch();
    // " 向上" goes with the path: the row stays narrow enough for a narrow column.
    PathRow->addWidget(Up);
    Layout->addWidget(Row);
    FFileList->setMinimumHeight(60);
    Layout->addWidget(FFileList, 1);

    FTipsPanel = new QFrame;
    FTipsPanel->setObjectName("RzPanel7");
    FTipsPanel->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    FTipsPanel->setFixedHeight(TipsExpandedHeight);
    auto* Tips = new QVBoxLayout(FTipsPanel);
    Tips->setContentsMargins(4, 2, 4, 4);
    Tips->setSpacing(2);
    auto* Header = new QHBoxLayout;
    Header->addStretch();
    FTipsToggle = new QToolButton;
    FTipsToggle->setObjectName("RzToolButton3");
    FTipsToggle->setText(QStringLiteral(" 隐藏"));
    FTipsToggle->setArrowType(Qt::NoArrow);
    FTipsToggle->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    FTipsToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    FTipsToggle->setAutoRaise(true);
    // The "tag" property records the shown state, 0 for expanded and 1 for collapsed. Refresh
    // compares it with the tool's state and restyles the panel only on a change.
    FTipsToggle->setProperty("tag", 0);
    Header->addWidget(FTipsToggle);
    Tips->addLayout(Header);
    auto* Text = new QTextEdit;
    Text->setObjectName("TipsText");
    Text->setReadOnly(true);
    Text->setFrameShape(QFrame::NoFrame);
    Text->setPlainText(QString::fromUtf8(TipsText));
    // The text lets the panel's background show through and never takes the focus, so it stays out
    // of the Tab order.
    Text->viewport()->setAutoFillBackground(false);
    Text->setFocusPolicy(Qt::NoFocus);
    Tips->addWidget(Text, 1);
    Layout->addWidget(FTipsPanel);

    connect(FTipsToggle, &QToolButton::clicked, this, [this] { FTool->ToggleTips(); });
    connect(All, &QToolButton::clicked, this, [this] { FTool->SelectAll(); });
    connect(None, &QToolButton::clicked, this, [this] { FTool->SelectNone(); });
    // The up button acts on the list directly; the resulting FolderChanged updates the path bar
    // and tells the tool.
    connect(Up, &QToolButton::clicked, FFileList, &TFileListWidget::GoUp);
    connect(FFileList, &TFileListWidget::EntryClicked, this, [this] { FTool->FileListClick(); });
    connect(FFileList, &TFileListWidget::FolderChanged, this, [this](const QString& Folder) {
        FPathBar->setText(QDir::toNativeSeparators(Folder));
        FTool->FolderShown();
    });
    connect(FFileList, &TFileListWidget::FilesDropped, this,
            [this](const QStringList& Paths) { FTool->DropOnList(ToPaths(Paths)); });
    connect(FFileList, &TFileListWidget::TicksChanged, this, [this] { RefreshOverview(); });
    // A typed path is trimmed and given '/' separators. When the tool cannot open it, the path bar
    // shows the current folder again.
    connect(FPathBar, &QLineEdit::returnPressed, this, [this] {
        if (!FTool->OpenFolder(
                QDir::fromNativeSeparators(FPathBar->text().trimmed()).toStdString()))
            FPathBar->setText(QDir::toNativeSeparators(FFileList->CurrentFolder()));
    });
    return Column;
}

QWidget* TMainWindow::BuildViewColumn() {
    FViewTabs = new QTabWidget;
    FViewTabs->setObjectName("ViewTabs");
    FViewTabs->setMinimumWidth(200);
    // The preview draws the tool's layer view and edits through the tool's editor, which is why
    // the tool must exist first.
    FPreview = new TPreviewWidget(FTool->LayerView1(), FTool->Editor());
    FPreview->setToolTip(QStringLiteral("拖动水印改变位置; 滚轮缩放; 把图片拖到这里作为图片水印"));
    FViewTabs->addTab(FPreview, QStringLiteral("预览"));
    FOverview = new TOverviewWidget(*FLoader);
    FViewTabs->addTab(FOverview, QStringLiteral("总览"));

    // The zoom: fit, 100 % and the zoom shown, at the tabs' right.
    auto* Zoom = new QWidget;
    auto* ZoomRow = new QHBoxLayout(Zoom);
    ZoomRow->setContentsMargins(0, 0, 2, 0);
    ZoomRow->setSpacing(2);
    auto* Fit = new QToolButton;
    Fit->setObjectName("ZoomFit");
    Fit->setText(QStringLiteral("适合"));
    Fit->setToolTip(QStringLiteral("适合窗口 (Ctrl+0)"));
    Fit->setAutoRaise(true);
    auto* Actual = new QToolButton;
    Actual->setObjectName("Zoom100");
    Actual->setText(QStringLiteral("100%"));
    Actual->setToolTip(QStringLiteral("实际大小 (Ctrl+1); 滚轮缩放"));
    Actual->setAutoRaise(true);
    FZoomLabel = new QLabel;
    FZoomLabel->setObjectName("ZoomLabel");
    ZoomRow->addWidget(Fit);
    ZoomRow->addWidget(Actual);
    ZoomRow->addWidget(FZoomLabel);
    FViewTabs->setCornerWidget(Zoom, Qt::TopRightCorner);

    // Overview updates are collected. Each request restarts this 120 ms timer, so a burst rebuilds
    // the overview once, and only while its tab is shown. The mark generation used is recorded, so
    // Refresh can tell whether the marks have changed since.
    FOverviewTimer = new QTimer(this);
    FOverviewTimer->setSingleShot(true);
    FOverviewTimer->setInterval(120);
    connect(FOverviewTimer, &QTimer::timeout, this, [this] {
        if (FViewTabs->currentWidget() != FOverview) return;
        FOverview->ShowPictures(FTool->TickedPictures(), FTool->ThumbnailMark());
        FOverviewGeneration = FTool->MarkGeneration();
        // The tab shows how many pictures the overview holds, such as "总览 (12)".
        FViewTabs->setTabText(1, QStringLiteral("总览 (%1)").arg(FOverview->PictureCount()));
    });
    // Switching to the overview tab rebuilds it, since it is not kept up to date while hidden.
    connect(FViewTabs, &QTabWidget::currentChanged, this, [this] { RefreshOverview(); });
    // Opening a picture from the overview switches to the preview before the tool loads it.
    connect(FOverview, &TOverviewWidget::OpenPicture, this, [this](const QString& Path) {
        FViewTabs->setCurrentWidget(FPreview);
        FTool->ShowPicture(Path.toStdString());
    });
    connect(Fit, &QToolButton::clicked, this, [this] { FPreview->SetZoom(0); });
    connect(Actual, &QToolButton::clicked, this, [this] { FPreview->SetZoom(1); });
    // Example: a shown zoom of 0.456 reads "46%". The tool is also given the preview's shown
    // shorter edge through SetPreviewDetail.
    connect(FPreview, &TPreviewWidget::ZoomChanged, this, [this] {
        FZoomLabel->setText(QStringLiteral("%1%").arg(std::lround(FPreview->ShownZoom() * 100)));
        FTool->SetPreviewDetail(FPreview->ShownShorterEdge());
    });
    // Only the first of the dropped paths is used.
    connect(FPreview, &TPreviewWidget::FilesDropped, this, [this](const QStringList& Paths) {
        // A picture dropped on the preview becomes the picture mark.
        FTool->SetPictureMarkFile(Paths.front().toStdString());
    });
    return FViewTabs;
}

void TMainWindow::RefreshOverview() {
    // Acts only while the overview is the current tab. start restarts a running timer, so the wait
    // counts from the last request, whereas the file list's reload counts from the first change.
    if (FViewTabs->currentWidget() == FOverview) FOverviewTimer->start();
}

QWidget* TMainWindow::BuildRightColumn() {
    auto* Tabs = new QTabWidget;
    Tabs->setObjectName("RzPageControl1");
    Tabs->setMinimumWidth(200);
    // The controls keep their sizes; the column scrolls when it is shorter than they are.
    auto* Scroll = new QScrollArea;
    Scroll->setObjectName("SettingsScroll");
    Scroll->setWidgetResizable(true);
    Scroll->setFrameShape(QFrame::NoFrame);
    Scroll->setWidget(BuildWatermarkTab());
    Tabs->addTab(Scroll, QStringLiteral("  水印设置  "));
    return Tabs;
}

QWidget* TMainWindow::BuildWatermarkTab() {
    auto* Tab = new QWidget;
    Tab->setObjectName("TabSheet1");
    auto* Layout = new QVBoxLayout(Tab);
    Layout->setContentsMargins(6, 6, 6, 6);
    Layout->setSpacing(6);

    // Text, background and the two commands.
    auto* TextGroup = new QGroupBox(QStringLiteral("水印文字"));
    TextGroup->setObjectName("TextGroup");
    auto* TextColumn = new QVBoxLayout(TextGroup);
    TextColumn->setSpacing(4);
    // Plain text only; Tab moves the focus on instead of inserting a tab character.
    FMemo = new QTextEdit;
    FMemo->setObjectName("RzMemo1");
    FMemo->setAcceptRichText(false);
    FMemo->setLineWrapMode(QTextEdit::WidgetWidth);
    FMemo->setTabChangesFocus(true);
    FMemo->setMinimumWidth(150);
    FMemo->setFixedHeight(74);
    TextColumn->addWidget(FMemo);
    auto* Commands = new QHBoxLayout;
    auto MakeCommand = [&](const char* Name, const QString& Text, QStyle::StandardPixmap Icon) {
        auto* Button = new QToolButton;
        Button->setObjectName(Name);
        Button->setText(Text);
        Button->setIcon(style()->standardIcon(Icon));
        Button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        Button->setMinimumHeight(26);
        return Button;
    };
    auto* Generate =
        MakeCommand("RzToolButton1", QStringLiteral("生成水印"), QStyle::SP_FileDialogNewFolder);
    Generate->setToolTip(QStringLiteral("水印随文字即时更新; 固定像素位置时再加一层文字水印"));
    auto* FontButton =
        MakeCommand("RzToolButton2", QStringLiteral("文字设置"), QStyle::SP_FileDialogContentsView);
    Commands->addWidget(Generate);
    Commands->addWidget(FontButton);
    Commands->addStretch();
    TextColumn->addLayout(Commands);
    auto* Opacity = new QHBoxLayout;
    Opacity->addWidget(new QLabel(QStringLiteral("透明度:")));
    // Opacity runs from 0 to 255 and starts fully opaque; Refresh sets the label beside it from
    // the tool.
    FTrackBar = new QSlider(Qt::Horizontal);
    FTrackBar->setObjectName("RzTrackBar1");
    FTrackBar->setRange(0, 255);
    FTrackBar->setValue(255);
    FTrackBar->setPageStep(16);
    Opacity->addWidget(FTrackBar, 1);
    FOpacityLabel = new QLabel(QStringLiteral("100%"));
    FOpacityLabel->setObjectName("Label21");
    FOpacityLabel->setMinimumWidth(FOpacityLabel->fontMetrics().horizontalAdvance("100%") + 4);
    Opacity->addWidget(FOpacityLabel);
    TextColumn->addLayout(Opacity);
    Layout->addWidget(TextGroup);

    // The background and the glows.
    auto* EffectGroup = new QGroupBox(QStringLiteral("背景与柔光"));
    EffectGroup->setObjectName("EffectGroup");
    auto* EffectColumn = new QVBoxLayout(EffectGroup);
    EffectColumn->setSpacing(4);
    FTransparent = new QCheckBox(QStringLiteral(" 设置透明背景"));
    FTransparent->setObjectName("RzCheckBox1");
    EffectColumn->addWidget(FTransparent);
    auto* Background = new QHBoxLayout;
    Background->addWidget(new QLabel(QStringLiteral("背景颜色:")));
    FPanels[cpBackground] = new TColorPanelWidget;
    FPanels[cpBackground]->setObjectName("Panel1");
    Background->addWidget(FPanels[cpBackground]);
    Background->addStretch();
    EffectColumn->addLayout(Background);
    // The outer and inner glow, one above the other.
    auto MakeGlow = [&](QCheckBox*& Box, const char* BoxName, const QString& Title, int First,
                        TColorPanel Panel, const char* PanelName) {
        auto* Frame = new QFrame;
        Frame->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        auto* Grid = new QGridLayout(Frame);
        Grid->setContentsMargins(4, 2, 4, 2);
        Grid->setHorizontalSpacing(4);
        Grid->setVerticalSpacing(1);
        Box = new QCheckBox(Title);
        Box->setObjectName(BoxName);
        Grid->addWidget(Box, 0, 0, 1, 2);
        static const char* SpinNames[6] = {"RzSpinEdit1", "RzSpinEdit2", "RzSpinEdit3",
                                           "RzSpinEdit4", "RzSpinEdit5", "RzSpinEdit6"};
        const QString Labels[3] = {QStringLiteral("柔光范围值:"), QStringLiteral("左右偏移:"),
                                   QStringLiteral("上下偏移:")};
        for (int i = 0; i < 3; ++i) {
            Grid->addWidget(new QLabel(Labels[i]), i + 1, 0);
            // The range spin runs from 1 to 5 starting at 1, the offsets from -5 to 5 starting at
            // 2; Refresh then sets them from the tool's settings.
            FSpins[size_t(First + i)] = i == 0 ? MakeSpin(Frame, SpinNames[First + i], 1, 5, 1)
                                               : MakeSpin(Frame, SpinNames[First + i], -5, 5, 2);
            Grid->addWidget(FSpins[size_t(First + i)], i + 1, 1);
        }
        Grid->addWidget(new QLabel(QStringLiteral("颜色值:")), 4, 0);
        FPanels[Panel] = new TColorPanelWidget;
        FPanels[Panel]->setObjectName(PanelName);
        Grid->addWidget(FPanels[Panel], 4, 1);
        EffectColumn->addWidget(Frame);
    };
    MakeGlow(FOuterGlow, "RzCheckBox2", QStringLiteral(" 显示外柔光效果"), 0, cpOuterGlow,
             "Panel2");
    MakeGlow(FInnerGlow, "RzCheckBox3", QStringLiteral(" 显示内柔光效果"), 3, cpInnerGlow,
             "Panel3");
    Layout->addWidget(EffectGroup);

    // The nine anchors at their fixed places in the box.
    auto* Position = new QGroupBox(QStringLiteral(" 水印位置 "));
    Position->setObjectName("RzGroupBox1");
    Position->setFixedSize(112, 132);
    // Radio buttons sharing a parent are auto-exclusive, so checking one anchor clears the others.
    // Each button passes its index as a TAnchor.
    for (int i = 0; i < AnchorCount; ++i) {
        auto* Button = new QRadioButton(Position);
        Button->setObjectName(AnchorButtons[i].Name);
        Button->move(AnchorButtons[i].x, AnchorButtons[i].y);
        Button->resize(20, 20);
        FAnchors[size_t(i)] = Button;
        connect(Button, &QRadioButton::clicked, this, [this, i] { FTool->Anchor(TAnchor(i)); });
    }
    Layout->addWidget(Position);
    Layout->addWidget(BuildLayoutGroup());
    Layout->addStretch();

    // The box's text is handed to the tool before GenerateWatermark, and Refresh then shows the
    // result.
    connect(Generate, &QToolButton::clicked, this, [this] {
        FTool->WatermarkText = FMemo->toPlainText().toStdString();
        FTool->GenerateWatermark();
        Refresh();
    });
    connect(FontButton, &QToolButton::clicked, this, [this] { FTool->FontCommand(); });
    return Tab;
}

QWidget* TMainWindow::BuildLayoutGroup() {
    auto* Group = new QGroupBox(QStringLiteral("水印布局"));
    Group->setObjectName("LayoutGroup");
    auto* Grid = new QGridLayout(Group);
    Grid->setContentsMargins(6, 4, 6, 4);
    Grid->setHorizontalSpacing(4);
    Grid->setVerticalSpacing(2);
    FLayoutMode = new QComboBox;
    FLayoutMode->setObjectName("LayoutMode");
    // Index 0 is relative placement and 1 is fixed; ControlsToPlacement and RefreshLayout use the
    // same mapping.
    FLayoutMode->addItems({QStringLiteral("按每张图片"), QStringLiteral("固定像素位置")});
    const auto Percent = [](const char* Name, double Min, double Max, double Step) {
        auto* Spin = new QDoubleSpinBox;
        Spin->setObjectName(Name);
        Spin->setRange(Min, Max);
        Spin->setDecimals(1);
        Spin->setSingleStep(Step);
        Spin->setSuffix(QStringLiteral(" %"));
        Spin->setMinimumWidth(76);
        return Spin;
    };
    FMarginX = Percent("LayoutMarginX", -100, 100, 0.5);
    FMarginY = Percent("LayoutMarginY", -100, 100, 0.5);
    // At 0 the scale box shows the special text instead of a number.
    FScale = Percent("LayoutScale", 0, MaxScalePercent, 1);
    FScale->setSpecialValueText(QStringLiteral("原始大小"));
    FAngle = new QSpinBox;
    FAngle->setObjectName("LayoutAngle");
    FAngle->setRange(-90, 90);
    FAngle->setSuffix(QStringLiteral(" °"));
    FAngle->setMinimumWidth(76);
    FTile = new QCheckBox(QStringLiteral("平铺,间距:"));
    FTile->setObjectName("LayoutTile");
    FTileGap = Percent("LayoutTileGap", 0, 100, 1);
    auto* PictureMark = new QToolButton;
    PictureMark->setObjectName("LayoutPictureMark");
    PictureMark->setText(QStringLiteral("添加图片水印"));
    PictureMark->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
    PictureMark->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    Grid->addWidget(new QLabel(QStringLiteral("摆放:")), 0, 0);
    Grid->addWidget(FLayoutMode, 0, 1);
    Grid->addWidget(new QLabel(QStringLiteral("水平边距:")), 1, 0);
    Grid->addWidget(FMarginX, 1, 1);
    Grid->addWidget(new QLabel(QStringLiteral("垂直边距:")), 2, 0);
    Grid->addWidget(FMarginY, 2, 1);
    Grid->addWidget(new QLabel(QStringLiteral("大小:")), 3, 0);
    Grid->addWidget(FScale, 3, 1);
    Grid->addWidget(new QLabel(QStringLiteral("角度:")), 4, 0);
    Grid->addWidget(FAngle, 4, 1);
    Grid->addWidget(FTile, 5, 0);
    Grid->addWidget(FTileGap, 5, 1);
    Grid->addWidget(PictureMark, 6, 0, 1, 2);
    // The invisible mark: an ID hidden in the pixels of every output, and the key it is made
    // with.
    FInvisible = new QCheckBox(QStringLiteral("隐形水印"));
    FInvisible->setObjectName("InvisibleMark");
    FInvisible->setToolTip(QStringLiteral("在每张输出图片的像素中隐藏编号,可用 detect 命令读出"));
    FInvisibleId = new QLineEdit;
    FInvisibleId->setObjectName("InvisibleId");
    FInvisibleId->setPlaceholderText(QStringLiteral("编号 1-4294967295"));
    // The validator allows up to ten digits, or nothing; the text goes to the tool unconverted.
    FInvisibleId->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,10}")), FInvisibleId));
    FInvisibleKey = new QLineEdit;
    FInvisibleKey->setObjectName("InvisibleKey");
    FInvisibleKey->setPlaceholderText(QStringLiteral("默认密钥"));
    // The key is visible while it is typed and masked otherwise.
    FInvisibleKey->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    // Wide enough for the longer placeholder in the font in use, frame and margins included.
    const int IdWidth =
        FInvisibleId->fontMetrics().horizontalAdvance(FInvisibleId->placeholderText()) + 16;
    FInvisibleId->setFixedWidth(IdWidth);
    FInvisibleKey->setFixedWidth(IdWidth);
    Grid->addWidget(FInvisible, 7, 0);
    Grid->addWidget(FInvisibleId, 7, 1);
    Grid->addWidget(new QLabel(QStringLiteral("密钥:")), 8, 0);
    Grid->addWidget(FInvisibleKey, 8, 1);
    // Templates: pick one to load it; type a name and save, or delete the one shown.
    FTemplates = new QComboBox;
    FTemplates->setObjectName("TemplateList");
    // Editable, so a new name can be typed. NoInsert keeps typed names out of the list until they
    // are saved and RefreshTemplates rebuilds it.
    FTemplates->setEditable(true);
    FTemplates->setInsertPolicy(QComboBox::NoInsert);
    FTemplates->lineEdit()->setPlaceholderText(QStringLiteral("模板名称"));
    auto* SaveTemplate = new QToolButton;
    SaveTemplate->setObjectName("TemplateSave");
    SaveTemplate->setText(QStringLiteral("保存模板"));
    auto* DeleteTemplate = new QToolButton;
    DeleteTemplate->setObjectName("TemplateDelete");
    DeleteTemplate->setText(QStringLiteral("删除"));
    auto* TemplateButtons = new QHBoxLayout;
    TemplateButtons->addWidget(SaveTemplate);
    TemplateButtons->addWidget(DeleteTemplate);
    Grid->addWidget(new QLabel(QStringLiteral("水印模板:")), 9, 0);
    Grid->addWidget(FTemplates, 9, 1);
    Grid->addLayout(TemplateButtons, 10, 0, 1, 2);
    Grid->setRowStretch(11, 1);

    // Every layout control writes the whole placement back through ControlsToPlacement, whose
    // guard ignores the signals Refresh causes itself.
    connect(FLayoutMode, &QComboBox::currentIndexChanged, this, [this] { ControlsToPlacement(); });
    for (QDoubleSpinBox* Spin : {FMarginX, FMarginY, FScale, FTileGap})
        connect(Spin, &QDoubleSpinBox::valueChanged, this, [this] { ControlsToPlacement(); });
    connect(FAngle, &QSpinBox::valueChanged, this, [this] { ControlsToPlacement(); });
    connect(FTile, &QCheckBox::toggled, this, [this] { ControlsToPlacement(); });
    connect(PictureMark, &QToolButton::clicked, this, [this] { FTool->AddPictureMark(); });
    // textEdited fires only for the user's typing, but toggled also fires when RefreshLayout sets
    // the box, hence the FRefreshing check. Each change sends the box, the ID and the key
    // together.
    const auto InvisibleChanged = [this] {
        if (!FRefreshing)
            FTool->SetInvisibleMark(FInvisible->isChecked(), FInvisibleId->text().toStdString(),
                                    FInvisibleKey->text().toStdString());
    };
    connect(FInvisible, &QCheckBox::toggled, this, InvisibleChanged);
    connect(FInvisibleId, &QLineEdit::textEdited, this, InvisibleChanged);
    connect(FInvisibleKey, &QLineEdit::textEdited, this, InvisibleChanged);
    // activated fires only for the user's choice; the template is loaded and the controls are
    // refreshed from it.
    connect(FTemplates, &QComboBox::activated, this, [this](int Index) {
        if (FRefreshing || Index < 0) return;
        FTool->LoadTemplate(FTemplates->itemText(Index).toStdString());
        Refresh();
    });
    // The text box is copied into the tool first, so the template holds the text as shown. The
    // list is rebuilt showing the saved name only if saving succeeded.
    connect(SaveTemplate, &QToolButton::clicked, this, [this] {
        FTool->WatermarkText = FMemo->toPlainText().toStdString();
        const QString Name = FTemplates->currentText().trimmed();
        if (FTool->SaveTemplate(Name.toStdString())) RefreshTemplates(Name);
    });
    // A deleted template leaves the name field empty; a failed delete keeps the name shown.
    connect(DeleteTemplate, &QToolButton::clicked, this, [this] {
        const QString Name = FTemplates->currentText();
        if (FTool->DeleteTemplate(Name.toStdString()))
            RefreshTemplates(QString());
        else
            RefreshTemplates(Name);
    });
    RefreshTemplates(QString());
    return Group;
}

// findText gives -1 for a name not in the list, so no item is current, and setEditText still shows
// the name, such as one typed but not saved. FRefreshing is restored rather than cleared, so a
// call inside Refresh does not end its guard.
void TMainWindow::RefreshTemplates(const QString& Shown) {
    const bool Was = FRefreshing;
    FRefreshing = true;
    FTemplates->clear();
    for (const std::string& Name : FTool->TemplateNames())
        FTemplates->addItem(QString::fromStdString(Name));
    FTemplates->setCurrentIndex(FTemplates->findText(Shown));
    FTemplates->setEditText(Shown);
    FRefreshing = Was;
}

void TMainWindow::ControlsToPlacement() {
    if (FRefreshing) return;
    // Starting from the tool's placement keeps any field this group does not show. Every length
    // the controls give is a percentage.
    TPlacement p = FTool->Placement();
    p.Mode = FLayoutMode->currentIndex() == 1 ? pmFixed : pmRelative;
    p.OffsetX = TLength{FMarginX->value(), true};
    p.OffsetY = TLength{FMarginY->value(), true};
    p.ScalePercent = FScale->value();
    p.Angle = FAngle->value();
    // Turning tiling off leaves TileGap empty rather than setting a zero gap.
    if (FTile->isChecked())
        p.TileGap = TLength{FTileGap->value(), true};
    else
        p.TileGap.reset();
    FTool->SetPlacement(p);
}

// The group "水印布局" from the tool's placement; lengths in pixels are shown in percent of
// the preview's shorter edge.
void TMainWindow::RefreshLayout() {
    const TPlacement& p = FTool->Placement();
    const TLayer& Base = FTool->LayerView1().GetLayer(0);
    // At least 1, so an empty base layer cannot divide by zero. Example: a 40-pixel margin on an
    // 800 by 600 base shows as 40 * 100 / 600, about 6.7 %.
    const double Shorter = std::max(1, std::min(Base.EffectiveWidth(), Base.EffectiveHeight()));
    const auto Percent = [&](const TLength& l) {
        return l.Percent ? l.Value : l.Value * 100 / Shorter;
    };
    FLayoutMode->setCurrentIndex(p.Mode == pmFixed ? 1 : 0);
    FMarginX->setValue(Percent(p.OffsetX));
    FMarginY->setValue(Percent(p.OffsetY));
    FScale->setValue(p.ScalePercent);
    FAngle->setValue(int(std::lround(p.Angle)));
    FTile->setChecked(p.TileGap.has_value());
    // Without tiling, the gap box shows 5 % and is disabled.
    FTileGap->setValue(p.TileGap ? Percent(*p.TileGap) : 5);
    FTileGap->setEnabled(p.TileGap.has_value());
    // Fixed mode disables the margins, scale, angle and tiling box, while the gap box follows
    // tiling alone.
    for (QWidget* w : std::initializer_list<QWidget*>{FMarginX, FMarginY, FScale, FAngle, FTile})
        w->setEnabled(p.Mode == pmRelative);
    const TSettings& Settings = FTool->Settings;
    FInvisible->setChecked(Settings.InvisibleMark);
    // Set only when they differ, so that the cursor stays where the user types.
    if (FInvisibleId->text().toStdString() != Settings.InvisibleId)
        FInvisibleId->setText(QString::fromStdString(Settings.InvisibleId));
    if (FInvisibleKey->text().toStdString() != Settings.InvisibleKey)
        FInvisibleKey->setText(QString::fromStdString(Settings.InvisibleKey));
    FInvisibleId->setEnabled(Settings.InvisibleMark);
    FInvisibleKey->setEnabled(Settings.InvisibleMark);
}

void TMainWindow::ConnectControls() {
    // The slider also moves when Refresh sets it, so FRefreshing keeps that move from reaching the
    // tool.
    connect(FTrackBar, &QSlider::valueChanged, this, [this](int Position) {
        if (!FRefreshing) FTool->TrackBarChange(Position);
    });
    // Every control of the mark acts at once: the preview follows, nothing is asked.
    connect(FMemo, &QTextEdit::textChanged, this, [this] {
        // setPlainText in Refresh emits textChanged as well, and the guard keeps the tool from
        // hearing its own text back.
        if (!FRefreshing) FTool->SetWatermarkText(FMemo->toPlainText().toStdString());
    });
    for (QCheckBox* Box : {FTransparent, FOuterGlow, FInnerGlow})
        connect(Box, &QCheckBox::toggled, this, [this] { ControlsToSettings(); });
    for (QSpinBox* Spin : FSpins)
        connect(Spin, &QSpinBox::valueChanged, this, [this] { ControlsToSettings(); });
    // Each panel's index is passed as a TColorPanel, the same index it was stored under in
    // FPanels.
    for (int i = 0; i < 3; ++i)
        connect(FPanels[size_t(i)], &TColorPanelWidget::clicked, this,
                [this, i] { FTool->PanelClick(TColorPanel(i)); });
}

void TMainWindow::ControlsToSettings() {
    // All nine effect values are read back each time, the spins in FSpins order: the outer range
    // and offsets, then the inner ones.
    if (FRefreshing) return;
    TMarkEffects e;
    e.TransparentBackground = FTransparent->isChecked();
    e.OuterGlow = FOuterGlow->isChecked();
    e.OuterRange = FSpins[0]->value();
    e.OuterLeft = FSpins[1]->value();
    e.OuterTop = FSpins[2]->value();
    e.InnerGlow = FInnerGlow->isChecked();
    e.InnerRange = FSpins[3]->value();
    e.InnerLeft = FSpins[4]->value();
    e.InnerTop = FSpins[5]->value();
    FTool->SetEffects(e);
}

std::vector<std::string> TMainWindow::ShownLines(const std::string& Text) {
    // The lines as the text box would show Text, wrapped at its width: laid out on a copy of
    // its document (font, options, margin and width), so a text it does not hold yet, such as
    // the trimmed one, wraps as it will once shown.
    std::vector<std::string> Lines;
    // An empty text has no lines at all, not one empty line.
    if (Text.empty()) return Lines;
    const QTextDocument* Shown = FMemo->document();
    // The clone carries the box's font and options without touching its text or cursor.
    const std::unique_ptr<QTextDocument> Document(Shown->clone());
    Document->setPlainText(QString::fromStdString(Text));
    Document->setDocumentMargin(Shown->documentMargin());
    // A box not laid out yet has no width: its lines are then the text's own.
    Document->setTextWidth(Shown->textWidth() > 0 ? Shown->textWidth() : -1);
    Document->documentLayout()->documentSize(); // lays the whole document out
    for (QTextBlock Block = Document->begin(); Block.isValid(); Block = Block.next()) {
        const QString BlockText = Block.text();
        QTextLayout* Layout = Block.layout();
        // A block that was not laid out is taken whole, as one line.
        if (!Layout || Layout->lineCount() == 0) {
            Lines.push_back(BlockText.toStdString());
            continue;
        }
        // Each laid-out line is cut from its block's text by start and length. For "ab", a line
        // break and "cd" in a wide box, the lines are "ab" and "cd"; a paragraph wider than the
        // box gives several.
        for (int i = 0; i < Layout->lineCount(); ++i) {
            const QTextLine Line = Layout->lineAt(i);
            Lines.push_back(BlockText.mid(Line.textStart(), Line.textLength()).toStdString());
        }
    }
    return Lines;
}

void TMainWindow::RefreshRecent() {
    // The menu is rebuilt only when the tool's recent folders differ from those last shown.
    if (FTool->RecentFolders() == FRecentShown) return;
    FRecentShown = FTool->RecentFolders();
    FRecentMenu->clear();
    QAction* Open = FRecentMenu->addAction(QStringLiteral("打开文件夹...\tCtrl+O"));
    connect(Open, &QAction::triggered, this, [this] { FTool->ChooseListFolder(); });
    if (!FRecentShown.empty()) FRecentMenu->addSeparator();
    for (const std::string& Folder : FRecentShown) {
        QAction* Item =
            FRecentMenu->addAction(QDir::toNativeSeparators(QString::fromStdString(Folder)));
        // Each folder is captured by value, so the action opens that folder even after the list
        // has changed.
        connect(Item, &QAction::triggered, this, [this, Folder] { FTool->OpenFolder(Folder); });
    }
}

void TMainWindow::Refresh() {
    // FRefreshing stays set until the end, so the signals the controls send as they are set here
    // do not write back into the tool.
    FRefreshing = true;
    const TWatermarkTool& Tool = *FTool;
    FStatusPane->setText(QString::fromStdString(Tool.StatusText()));
    // The font note is worked out only when the font name changes. It shows when the installed
    // family differs from the chosen name, compared case-insensitively, and never for an empty
    // name.
    if (Tool.WatermarkFont.Name != FNotedFont) {
        FNotedFont = Tool.WatermarkFont.Name;
        const QString Chosen = QString::fromStdString(FNotedFont);
        const QString Used = QString::fromStdString(InstalledFontFamily(FNotedFont));
        const bool Installed = Chosen.isEmpty() || Used.compare(Chosen, Qt::CaseInsensitive) == 0;
        FFontNote->setText(Installed
                               ? QString()
                               : QStringLiteral("字体“%1”未安装,水印使用“%2”").arg(Chosen, Used));
        FFontNote->setVisible(!Installed);
    }
    FBtnOK->setEnabled(Tool.RunEnabled());
    FBtnCancel->setEnabled(Tool.StopEnabled());
    FBtnUndo->setEnabled(Tool.CanUndo());
    FBtnRedo->setEnabled(Tool.CanRedo());
    if (FTrackBar->value() != Tool.TrackBarPosition()) FTrackBar->setValue(Tool.TrackBarPosition());
    FOpacityLabel->setText(QString::fromStdString(Tool.OpacityLabel()));
    // Checking the selected anchor's radio button unchecks the others, since they are exclusive.
    FAnchors[size_t(Tool.SelectedAnchor())]->setChecked(true);

    const bool Expanded = Tool.TipsExpanded();
    // The tag is 0 while expanded, so this test is true only when the tool's state differs from
    // the one shown.
    if (Expanded != (FTipsToggle->property("tag").toInt() == 0)) {
        FTipsToggle->setText(Expanded ? QStringLiteral("隐藏") : QStringLiteral("显示"));
        FTipsToggle->setIcon(
            style()->standardIcon(Expanded ? QStyle::SP_ArrowDown : QStyle::SP_ArrowUp));
        FTipsToggle->setProperty("tag", Expanded ? 0 : 1);
        FTipsPanel->setFixedHeight(Expanded ? TipsExpandedHeight : TipsCollapsedHeight);
        // Collapsed, the panel is its header alone: no sliver of text with a scroll arrow.
        FTipsPanel->findChild<QWidget*>("TipsText")->setVisible(Expanded);
    }

    for (int i = 0; i < 3; ++i)
        FPanels[size_t(i)]->SetColor(ToQColor(Tool.PanelColor(TColorPanel(i))));
    const TSettings& s = Tool.Settings;
    FTransparent->setChecked(s.TransparentBackground);
    FOuterGlow->setChecked(s.OuterGlow);
    FInnerGlow->setChecked(s.InnerGlow);
    const int Spins[6] = {s.OuterRange, s.OuterLeft, s.OuterTop,
                          s.InnerRange, s.InnerLeft, s.InnerTop};
    // The spins take the settings in FSpins order and are written only where they differ.
    for (size_t i = 0; i < FSpins.size(); ++i) SetIfDifferent(FSpins[i], Spins[i]);
    // The text is replaced only when it differs, so the cursor stays where the user types.
    if (FMemo->toPlainText().toStdString() != Tool.WatermarkText)
        FMemo->setPlainText(QString::fromStdString(Tool.WatermarkText));
    RefreshLayout();
    RefreshRecent();
    // While a picture is read the preview says so; the click has been taken.
    FPreview->SetNote(Tool.PreviewWanted().empty() ? QString() : QStringLiteral("正在载入……"));
    FPreview->update();
    // A changed mark generation asks for a new overview; RefreshOverview does nothing while the
    // overview is not shown.
    if (Tool.MarkGeneration() != FOverviewGeneration) RefreshOverview();
    FRefreshing = false;
}

void TMainWindow::StartUp() {
    // Runs once, posted from showEvent after the window is shown.
    if (FStarted) return;
    FStarted = true;
    std::string Reason;
    // Both preparations report failure through Reason, and the tool starts either way.
    EnsureFolder(FTool->ProgramFolder(), &Reason);
    // The tool falls back to a picture of its own when this write fails.
    EnsureStartPicture(FTool->ProgramFolder(), &Reason);
    // When the tool's start-up returns false, the window closes. The close is posted, so it
    // happens after StartUp has returned.
    const bool Keep = FTool->StartUp();
    // The preview learns of the pictures first, so its shown shorter edge can go to the tool
    // before the controls are refreshed.
    FPreview->PicturesChanged();
    FTool->SetPreviewDetail(FPreview->ShownShorterEdge());
    Refresh();
    if (!Keep) QTimer::singleShot(0, this, &QWidget::close);
}

void TMainWindow::RestoreWindowState() {
    // Read before the window is shown, so that it opens where it was left.
    const TSettingsFile Ini(FTool->ProgramFolder());
    const QByteArray Geometry =
        QByteArray::fromBase64(QByteArray::fromStdString(Ini.ReadSetting("window", "geometry")));
    const QByteArray Splitter =
        QByteArray::fromBase64(QByteArray::fromStdString(Ini.ReadSetting("window", "splitter")));
    const QByteArray State =
        QByteArray::fromBase64(QByteArray::fromStdString(Ini.ReadSetting("window", "state")));
    // State is restored first, then geometry. A geometry that cannot be restored falls back to the
    // default size, and FitToScreen then keeps the window on the screen.
    if (!State.isEmpty()) restoreState(State);
    if (Geometry.isEmpty() || !restoreGeometry(Geometry)) resize(MainWindowWidth, MainWindowHeight);
    FitToScreen();
    // Example: a window 1000 wide gives the list clamp(200, 180, 270) = 200, the settings
    // clamp(250, 220, 260) = 250, and the preview 1000 - 200 - 250 = 550.
    if (Splitter.isEmpty() || !FSplitter->restoreState(Splitter)) {
        // The list and the settings take a part of a small window, the preview the rest.
        const int W = width();
        const int Files = std::clamp(W / 5, 180, FileColumnWidth);
        const int Controls = std::clamp(W / 4, 220, SettingsColumnWidth);
        FSplitter->setSizes({Files, std::max(200, W - Files - Controls), Controls});
    }
}

void TMainWindow::KeepWindowState() {
    // The three states are written into the tool's settings base64-encoded, the form
    // RestoreWindowState decodes. closeEvent does this before FTool->Close().
    TSettings& s = FTool->Settings;
    s.WindowGeometry = saveGeometry().toBase64().toStdString();
    s.WindowState = saveState().toBase64().toStdString();
    s.WindowSplitter = FSplitter->saveState().toBase64().toStdString();
}

void TMainWindow::FitToScreen() {
    QScreen* Screen = screen() ? screen() : QGuiApplication::primaryScreen();
    // A maximized or full-screen window, or one with no screen at all, is left as it is.
    if (!Screen || isMaximized() || isFullScreen()) return;
    const QRect Area = Screen->availableGeometry();
    // The frame's own margins, once the window has one.
    const QMargins Margins = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QSize Frame(Margins.left() + Margins.right(), Margins.top() + Margins.bottom());
    const QSize Room = Area.size() - Frame;
    QRect Placed = geometry();
    const QRect Framed = Placed.marginsAdded(Margins);
    // Nothing changes when the client area fits the room and the framed window lies wholly within
    // the available area.
    if (Placed.width() <= Room.width() && Placed.height() <= Room.height() && Area.contains(Framed))
        return;
    // Otherwise the window shrinks to the room, never below its minimum size hint, and is centred
    // with its frame, its corner kept inside the area's top-left. Example: a 1280 by 720 area at
    // the origin with margins 8, 31, 8, 8 gives a 16 by 39 frame and a 1264 by 681 room. A 1400 by
    // 900 window becomes 1264 by 681. The centre (639, 359) less (640, 360) gives (-1, -1), which
    // moves to (0, 0).
    const QSize Size(
        std::max(minimumSizeHint().width(), std::min(Placed.width(), Room.width())),
        std::max(minimumSizeHint().height(), std::min(Placed.height(), Room.height())));
    resize(Size);
    const QPoint Corner = Area.center() - QPoint((Size.width() + Frame.width()) / 2,
                                                 (Size.height() + Frame.height()) / 2);
    move(QPoint(std::max(Area.left(), Corner.x()), std::max(Area.top(), Corner.y())));
}

void TMainWindow::showEvent(QShowEvent* Event) {
    QMainWindow::showEvent(Event);
    if (!FShownOnce) {
        // Shown, the window knows its frame: it is placed again with it.
        FShownOnce = true;
        FitToScreen();
    }
    // StartUp is posted rather than called, so it runs once the window is on screen. Once it has
    // started, later shows post nothing.
    if (!FStarted) QTimer::singleShot(0, this, &TMainWindow::StartUp);
}

void TMainWindow::closeEvent(QCloseEvent* Event) {
    if (FTool->Running()) {
        // The run is below us on the stack: stop it and close once it has returned.
        FTool->Stop();
        FCloseAfterRun = true;
        Event->ignore();
        return;
    }
    // When the close is accepted, the window state is kept before the tool closes, and the
    // progress window closes last.
    KeepWindowState();
    FTool->Close();
    FProgress.Close();
    Event->accept();
}

void TMainWindow::dragEnterEvent(QDragEnterEvent* Event) {
    // Any drag carrying at least one local file is accepted anywhere on the window.
    if (!LocalFiles(Event->mimeData()).isEmpty()) Event->acceptProposedAction();
}

void TMainWindow::dropEvent(QDropEvent* Event) {
    // Dropped anywhere else on the window, files and folders join the list as on the list.
    const QStringList Paths = LocalFiles(Event->mimeData());
    if (Paths.isEmpty()) return;
    Event->acceptProposedAction();
    FTool->DropOnList(ToPaths(Paths));
}

void TMainWindow::ExitCommand() {
    // Asks through Messages(), which uses the message box from the options when one is given.
    if (Messages().AskYesNo("是否要退出系统?")) close();
}

void TMainWindow::FormatCommand() {
    TFormatDialog Dialog(this);
    Dialog.setFont(font());
    Dialog.SetChoice(FTool->OutputFormatValues());
    // The dialog saves through the tool via OnSave, and Refresh follows however the dialog ended.
    Dialog.OnSave = [this](const TOutputFormat& Values) { return FTool->SaveOutputFormat(Values); };
    CentreOnScreen(Dialog);
    FOptions.ExecDialog(Dialog);
    Refresh();
}

void TMainWindow::HelpCommand() {
    const QString File = QString::fromStdString(FOptions.HelpFile);
    // A manual that is not configured or no longer exists gives an error message instead.
    if (File.isEmpty() || !QFileInfo(File).isFile()) {
        Messages().Error(HelpMissingMessage);
        return;
    }
    // OpenUrl reports whether the desktop took the file; only if it did not is the built-in viewer
    // used.
    if (FOptions.OpenUrl(QUrl::fromLocalFile(File))) return;
    // No program of the desktop opens it: the manual in a viewer of our own.
    THelpDialog Viewer(this, File);
    CentreOnScreen(Viewer);
    FOptions.ExecDialog(Viewer);
}

IMessageBox& TMainWindow::Messages() {
    return FOptions.Messages ? *FOptions.Messages : *FQtMessages;
}

} // namespace korvo
