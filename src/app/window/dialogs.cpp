// The output format, progress and about dialogs: fixed-size forms laid out at the sizes the
// tool has always had.
#include "app/window/dialogs.h"

#include "app/window/program_files.h"
#include "io/codec_table.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace korvo {

namespace {

// A fixed dialog border: the client area never changes size.
void MakeFixedDialog(QDialog& Dialog, int Width, int Height, const QString& Caption) {
    Dialog.setWindowTitle(Caption);
    Dialog.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint);
    // setFixedSize sets both the minimum and maximum size, so the user cannot resize the dialog.
    // The fixed-size hint also drops the resize border on Windows.
    Dialog.setFixedSize(Width, Height);
}

// The label is placed by absolute geometry, without a layout. The default 60×16 box clips longer
// text, so callers pass wider boxes for longer lines.
QLabel* AddLabel(QWidget* Parent, const QString& Text, int x, int y, int w = 60, int h = 16) {
    auto* Label = new QLabel(Text, Parent);
    Label->setGeometry(x, y, w, h);
    return Label;
}

} // namespace

void CentreOnScreen(QWidget& Window) {
    QScreen* Screen =
        Window.parentWidget() ? Window.parentWidget()->screen() : QGuiApplication::primaryScreen();
    // Without a parent the primary screen is used; if no screen is available the window stays
    // where it is.
    if (!Screen) return;
    const QRect Area = Screen->availableGeometry();
    // frameSize includes the title bar and borders but may be invalid before the first show, so
    // the client size stands in. For example, a 500×300 window on an area centred at (960,540)
    // moves to (710,390).
    const QSize Size = Window.frameSize().isValid() && !Window.frameSize().isEmpty()
                           ? Window.frameSize()
                           : Window.size();
    Window.move(Area.center() - QPoint(Size.width() / 2, Size.height() / 2));
}

// --- output format ---

TFormatDialog::TFormatDialog(QWidget* Owner) : QDialog(Owner) {
    setObjectName("SetFormFrm");
    setWindowTitle(QStringLiteral("设置输出格式"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // Laid out, not placed: every text stays whole in any font and at any scale.
    auto* Layout = new QVBoxLayout(this);
    // SetFixedSize makes the dialog take its layout's size hint and forbids resizing, so longer
    // texts or larger fonts grow the window.
    Layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* Box = new QGroupBox(QStringLiteral(" 输出格式设置 "));
    auto* Form = new QFormLayout(Box);
    FComboBox1 = new QComboBox;
    FComboBox1->setObjectName("ComboBox1");
    // Items keep OutputChoices order, so a combo index is the FormatIndex used everywhere else.
    for (const std::string& Name : OutputChoices())
        FComboBox1->addItem(QString::fromStdString(Name));
    FComboBox1->setEditable(false);
    FRzSpinEdit1 = new QSpinBox;
    FRzSpinEdit1->setObjectName("RzSpinEdit1");
    // The quality range 10..100 and smoothing range 0..100 match the clamps in SetChoice.
    FRzSpinEdit1->setRange(10, 100);
    FRzSpinEdit1->setValue(100);
    FRzSpinEdit2 = new QSpinBox;
    FRzSpinEdit2->setObjectName("RzSpinEdit2");
    FRzSpinEdit2->setRange(0, 100);
    FRzSpinEdit2->setValue(0);
    FLosslessBox = new QCheckBox(QStringLiteral("WebP 无损压缩"));
    FLosslessBox->setObjectName("LosslessBox");
    FKeepBlocksBox = new QCheckBox(QStringLiteral("无损模式 (仅限 JPEG)"));
    FKeepBlocksBox->setObjectName("KeepBlocksBox");
    FKeepBlocksBox->setToolTip(QStringLiteral(
        "JPEG 图片输出为 JPEG 时, 水印以外的部分保持原样, 不再压缩 (品质与平滑不起作用)"));
    Form->addRow(QStringLiteral("格式:"), FComboBox1);
    Form->addRow(QStringLiteral("品质:"), FRzSpinEdit1);
    Form->addRow(QStringLiteral("平滑:"), FRzSpinEdit2);
    Form->addRow(FLosslessBox);
    Form->addRow(FKeepBlocksBox);
    Layout->addWidget(Box);
    AddOutputOptions(*Layout);
    FButton1 = new QPushButton(QStringLiteral("保存设置"));
    FButton1->setObjectName("Button1");
    FButton1->setAutoDefault(false);
    auto* Buttons = new QHBoxLayout;
    Buttons->addStretch();
    Buttons->addWidget(FButton1);
    Layout->addLayout(Buttons);
    connect(FButton1, &QPushButton::clicked, this, [this] {
        // If OnSave is unset or answers false, the dialog stays open with its values as they are.
        if (OnSave && OnSave(Choice())) accept();
    });
    // The quality spin edits the chosen format's own quality; the options of other formats
    // are off.
    connect(FComboBox1, &QComboBox::currentIndexChanged, this, [this](int Index) {
        // FChoice is updated before ShowChoice, so the quality spin switches to the new format's
        // own quality and the enabled options follow the new format.
        FChoice.FormatIndex = Index;
        ShowChoice();
    });
    connect(FRzSpinEdit1, &QSpinBox::valueChanged, this, [this](int Value) {
        // The FShowing guard keeps values that ShowChoice writes into the spins from being stored
        // back; only user edits change FChoice.
        if (!FShowing) ChosenQuality(FChoice) = Value;
    });
    connect(FRzSpinEdit2, &QSpinBox::valueChanged, this, [this](int Value) {
        if (!FShowing) FChoice.JpegSmoothing = Value;
    });
    for (QCheckBox* Box : {FLosslessBox, FKeepBlocksBox})
        connect(Box, &QCheckBox::toggled, this, [this] {
            if (FShowing) return;
            // Both boxes are read together, and ShowChoice runs again because FormatOptionsOf
            // depends on them, so ticking one can enable or disable other options.
            FChoice.WebpLossless = FLosslessBox->isChecked();
            FChoice.KeepJpegBlocks = FKeepBlocksBox->isChecked();
            ShowChoice();
        });
    ShowChoice();
}

void TFormatDialog::AddOutputOptions(QVBoxLayout& Layout) {
    auto* Box = new QGroupBox(QStringLiteral(" 输出选项 "));
    Box->setObjectName("OutputOptionsBox");
    auto* Form = new QFormLayout(Box);
    FResizeEdit = new QLineEdit;
    FResizeEdit->setObjectName("ResizeEdit");
    FResizeEdit->setPlaceholderText(QStringLiteral("长边像素或 宽x高, 空为原尺寸"));
    // Wide enough for the whole hint.
    FResizeEdit->setMinimumWidth(
        FResizeEdit->fontMetrics().horizontalAdvance(FResizeEdit->placeholderText()) + 16);
    // The pattern allows up to five digits, optionally followed by x and up to five more digits.
    // Partial text such as "800x" or "x" passes and is left to ParseResize, while "1600*1200"
    // cannot be typed.
    FResizeEdit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,5}([xX][0-9]{0,5})?")), FResizeEdit));
    FMetadataList = new QComboBox;
    FMetadataList->setObjectName("MetadataList");
    // The item order must match the TMetadataChoice values, because the index is cast directly in
    // SetChoice and Choice.
    FMetadataList->addItems({QStringLiteral("全部保留"), QStringLiteral("去除 GPS 位置"),
                             QStringLiteral("全部去除 (保留色彩配置)")});
    Form->addRow(QStringLiteral("缩小至:"), FResizeEdit);
    Form->addRow(QStringLiteral("元数据:"), FMetadataList);
    Layout.addWidget(Box);
}

void TFormatDialog::ShowChoice() {
    // FShowing stays true throughout, so every handler ignores the signals fired by the
    // programmatic changes below.
    FShowing = true;
    // An index outside the list becomes -1, which selects nothing.
    if (FComboBox1->currentIndex() != FChoice.FormatIndex)
        FComboBox1->setCurrentIndex(FChoice.FormatIndex >= 0 &&
                                            FChoice.FormatIndex < FComboBox1->count()
                                        ? FChoice.FormatIndex
                                        : -1);
    FRzSpinEdit1->setValue(ChosenQuality(FChoice));
    FRzSpinEdit2->setValue(FChoice.JpegSmoothing);
    FLosslessBox->setChecked(FChoice.WebpLossless);
    FKeepBlocksBox->setChecked(FChoice.KeepJpegBlocks);
    // Enabled states are computed from FChoice after the values are shown, so they match what the
    // user sees.
    const TFormatOptions Options = FormatOptionsOf(FChoice);
    FRzSpinEdit1->setEnabled(Options.Quality);
    FRzSpinEdit2->setEnabled(Options.Smoothing);
    FLosslessBox->setEnabled(Options.WebpLossless);
    FKeepBlocksBox->setEnabled(Options.KeepJpegBlocks);
    FShowing = false;
}

void TFormatDialog::SetChoice(const TOutputFormat& Choice) {
    FChoice = Choice;
    // The values are clamped before ShowChoice, so FChoice holds what the spins show. For example,
    // a JpegQuality of 150 is stored as 100.
    FChoice.JpegQuality = std::clamp(FChoice.JpegQuality, 10, 100);
    FChoice.WebpQuality = std::clamp(FChoice.WebpQuality, 10, 100);
    FChoice.AvifQuality = std::clamp(FChoice.AvifQuality, 10, 100);
    FChoice.JpegSmoothing = std::clamp(FChoice.JpegSmoothing, 0, 100);
    ShowChoice();
    // Resize and Metadata come from the argument and bypass ShowChoice; they live only in their
    // widgets until Choice reads them back.
    FResizeEdit->setText(QString::fromStdString(Choice.Resize.Text()));
    FMetadataList->setCurrentIndex(int(Choice.Metadata));
}

TOutputFormat TFormatDialog::Choice() const {
    TOutputFormat c = FChoice;
    // The index, smoothing and boxes are read from the widgets. The quality comes from FChoice,
    // which the spin handler keeps current for each format.
    c.FormatIndex = FComboBox1->currentIndex();
    c.JpegSmoothing = FRzSpinEdit2->value();
    c.WebpLossless = FLosslessBox->isChecked();
    // A size the box cannot hold (0, "800x") keeps every picture's size.
    c.Resize = ParseResize(FResizeEdit->text().toStdString()).value_or(TResize{});
    // The clamp turns -1 (nothing selected) into 0, the first entry.
    c.Metadata = TMetadataChoice(std::clamp(FMetadataList->currentIndex(), 0, int(mcNone)));
    c.KeepJpegBlocks = FKeepBlocksBox->isChecked();
    return c;
}

// --- progress ---

TProgressDialog::TProgressDialog(QWidget* Owner) : QDialog(Owner) {
    setObjectName("infoFrm");
    setWindowTitle(QStringLiteral("图片输出信息"));
    // No fixed-size hint is set, so the window is resizable above 485×241. The list's stretch
    // factor of 1 gives it any extra height.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // The dialog is modeless, so the caller keeps running the batch and feeding it lines.
    setModal(false);
    setMinimumSize(485, 241);
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(18, 12, 18, 8);
    FNote = new QLabel(QString::fromUtf8(RunningNote));
    FNote->setObjectName("ProgressNote");
    FNote->setWordWrap(true);
    Layout->addWidget(FNote);
    FListBox1 = new QListWidget;
    FListBox1->setObjectName("ListBox1");
    FListBox1->setMinimumSize(449, 161);
    Layout->addWidget(FListBox1, 1);
    FStopButton = new QToolButton;
    FStopButton->setObjectName("RzToolButton1");
    FStopButton->setText(QStringLiteral("停止"));
    FStopButton->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    FStopButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    FStopButton->setMinimumSize(82, 28);
    auto* Buttons = new QHBoxLayout;
    Buttons->addStretch();
    Buttons->addWidget(FStopButton);
    Layout->addLayout(Buttons);
    connect(FStopButton, &QToolButton::clicked, this, [this] {
        // During the run the button stops it and the dialog stays to list the pictures in
        // flight and the counts; afterwards it closes the dialog.
        if (FFinished)
            close();
        else if (OnStop)
            OnStop();
    });
}

void TProgressDialog::AddLine(const std::string& Line) {
    FListBox1->addItem(QString::fromStdString(Line));
    // Scrolling keeps the newest line in view.
    FListBox1->scrollToBottom();
}

void TProgressDialog::ClearLines() {
    FListBox1->clear();
}

void TProgressDialog::Finish(const std::string& Summary) {
    FFinished = true;
    // OnStop is cleared, so no later click or Esc can reach the finished run's stop callback.
    OnStop = nullptr;
    FNote->setText(QString::fromStdString(Summary));
    FStopButton->setText(QStringLiteral("关闭"));
    FStopButton->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    // The button is enabled here whatever state it had during the run.
    FStopButton->setEnabled(true);
}

// QDialog routes the close box through reject too, so during the run the close box also requests a
// stop and the dialog stays open until Finish.
void TProgressDialog::reject() {
    // Esc during the run stops it, as the button does; afterwards it closes the dialog.
    if (FFinished)
        QDialog::reject();
    else if (OnStop)
        OnStop();
}

// --- about ---

TAboutDialog::TAboutDialog(QWidget* Owner, const QString& HelpUrl) : QDialog(Owner) {
    setObjectName("AboutFrm");
    MakeFixedDialog(*this, 446, 175, QStringLiteral("欢迎使用Korvo绿色软件(无插件)"));
    // The start picture of the preview, small, as the product's picture.
    auto* Icon = new QLabel(this);
    QPixmap Picture;
    // The picture is decoded from stored BMP bytes. If decoding fails the pixmap is null and the
    // label shows only its box frame.
    Picture.loadFromData(StoredStartPicture(), "BMP");
    // The picture is scaled to fit inside the 58×44 box, leaving 1 pixel for the frame line.
    Icon->setPixmap(Picture.scaled(56, 42, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    Icon->setFrameShape(QFrame::Box);
    Icon->setGeometry(16, 16, 58, 44);
    auto* Name = AddLabel(this, QStringLiteral("Korvo图片批量水印工具 V1.0"), 84, 14, 340, 20);
    QFont Bold = Name->font();
    Bold.setBold(true);
    Bold.setPointSize(Bold.pointSize() + 2);
    Name->setFont(Bold);
    AddLabel(this, QStringLiteral("作者: Korvo 开发组"), 84, 40, 340);
    AddLabel(this, QStringLiteral("技术支持: 请在项目主页的问题反馈中留言,我们会尽快答复。"), 84,
             60, 350);
    auto* Statement = AddLabel(
        this,
        QStringLiteral("本软件为绿色软件,不含任何插件,不写注册表,不收集任何数据,可放心使用。"), 18,
        86, 410, 32);
    Statement->setWordWrap(true);
    Statement->setStyleSheet("color: red;");
    const QString Manual =
        HelpUrl.isEmpty() ? QStringLiteral("https://example.org/korvo-watermark/help/") : HelpUrl;
    auto* Link1 = AddLabel(
        this, QStringLiteral("使用手册: <a href=\"%1\">打开本机的使用手册</a>").arg(Manual), 18,
        124, 300);
    auto* Link2 =
        AddLabel(this,
                 QStringLiteral("项目主页: <a href=\"https://example.org/korvo-watermark/\">"
                                "https://example.org/korvo-watermark/</a>"),
                 18, 146, 330);
    for (QLabel* Link : {Link1, Link2}) {
        Link->setTextFormat(Qt::RichText);
        // With rich text and external links on, a click opens the address in the system browser
        // instead of only emitting linkActivated.
        Link->setOpenExternalLinks(true);
    }
    FCloseLabel = AddLabel(this, QStringLiteral("关闭"), 392, 148, 36, 18);
    FCloseLabel->setObjectName("CloseLabel");
    QFont Underlined = FCloseLabel->font();
    Underlined.setUnderline(true);
    FCloseLabel->setFont(Underlined);
    FCloseLabel->setCursor(Qt::PointingHandCursor);
    FCloseLabel->setStyleSheet("color: blue;");
    // QLabel has no clicked signal, so its mouse release is caught in eventFilter.
    FCloseLabel->installEventFilter(this);
    // Blinking: the label alternates between blue and the window's own background colour.
    FBlink = new QTimer(this);
    FBlink->setInterval(500);
    connect(FBlink, &QTimer::timeout, this, [this] {
        FBlinkOn = !FBlinkOn;
        // On the off phase the text takes the window colour and disappears, which gives a 500 ms
        // on/off blink.
        FCloseLabel->setStyleSheet(FBlinkOn ? "color: blue;" : "color: palette(window);");
    });
    // The timer is parented to the dialog, so it stops and is deleted with it.
    FBlink->start();
}

bool TAboutDialog::eventFilter(QObject* Watched, QEvent* Event) {
    // A release is delivered to the label that got the press, so pressing on "关闭" and releasing
    // anywhere still closes the dialog.
    if (Watched == FCloseLabel && Event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
        close();
        // Returning true keeps the label from also handling the release; all other events pass on.
        return true;
    }
    return QDialog::eventFilter(Watched, Event);
}

} // namespace korvo
