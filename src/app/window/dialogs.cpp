// The output format, progress and about dialogs: fixed-size forms laid out at the sizes the
// tool has always had.
#include "app/window/dialogs.h"

#include "app/window/program_files.h"
#include "io/codec_table.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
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
    Dialog.setFixedSize(Width, Height);
}

QLabel* AddLabel(QWidget* Parent, const QString& Text, int x, int y, int w = 60, int h = 16) {
    auto* Label = new QLabel(Text, Parent);
    Label->setGeometry(x, y, w, h);
    return Label;
}

} // namespace

void CentreOnScreen(QWidget& Window) {
    QScreen* Screen =
        Window.parentWidget() ? Window.parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (!Screen) return;
    const QRect Area = Screen->availableGeometry();
    const QSize Size = Window.frameSize().isValid() && !Window.frameSize().isEmpty()
                           ? Window.frameSize()
                           : Window.size();
    Window.move(Area.center() - QPoint(Size.width() / 2, Size.height() / 2));
}

// --- output format ---

TFormatDialog::TFormatDialog(QWidget* Owner) : QDialog(Owner) {
    setObjectName("SetFormFrm");
    MakeFixedDialog(*this, 291, 182, QStringLiteral("设置输出格式"));
    auto* Box = new QGroupBox(QStringLiteral(" 输出格式设置 "), this);
    Box->setGeometry(12, 8, 267, 124);
    AddLabel(Box, QStringLiteral("格式:"), 24, 28);
    AddLabel(Box, QStringLiteral("品质:"), 24, 60);
    AddLabel(Box, QStringLiteral("平滑:"), 24, 92);
    FComboBox1 = new QComboBox(Box);
    FComboBox1->setObjectName("ComboBox1");
    for (const std::string& Name : OutputChoices())
        FComboBox1->addItem(QString::fromStdString(Name));
    FComboBox1->setEditable(false);
    FComboBox1->setGeometry(80, 24, 160, 22);
    FRzSpinEdit1 = new QSpinBox(Box);
    FRzSpinEdit1->setObjectName("RzSpinEdit1");
    FRzSpinEdit1->setRange(10, 100);
    FRzSpinEdit1->setValue(100);
    FRzSpinEdit1->setGeometry(80, 56, 160, 22);
    FRzSpinEdit2 = new QSpinBox(Box);
    FRzSpinEdit2->setObjectName("RzSpinEdit2");
    FRzSpinEdit2->setRange(0, 100);
    FRzSpinEdit2->setValue(0);
    FRzSpinEdit2->setGeometry(80, 88, 160, 22);
    // Beside the save button, one above the other, so the form keeps its size.
    FLosslessBox = new QCheckBox(QStringLiteral("WebP 无损压缩"), this);
    FLosslessBox->setObjectName("LosslessBox");
    FLosslessBox->setGeometry(14, 136, 174, 21);
    FKeepBlocksBox = new QCheckBox(QStringLiteral("无损模式 (仅限 JPEG)"), this);
    FKeepBlocksBox->setObjectName("KeepBlocksBox");
    FKeepBlocksBox->setToolTip(QStringLiteral(
        "JPEG 图片输出为 JPEG 时, 水印以外的部分保持原样, 不再压缩 (品质与平滑不起作用)"));
    FKeepBlocksBox->setGeometry(14, 157, 174, 21);
    FButton1 = new QPushButton(QStringLiteral("保存设置"), this);
    FButton1->setObjectName("Button1");
    FButton1->setGeometry(190, 144, 89, 26);
    FButton1->setAutoDefault(false);
    connect(FButton1, &QPushButton::clicked, this, [this] {
        if (OnSave && OnSave(Choice())) accept();
    });
    AddOutputOptions();
}

void TFormatDialog::AddOutputOptions() {
    // A group below the format group; what lay below it moves down to make room.
    constexpr int Top = 134, Extra = 78;
    for (QObject* Child : children())
        if (auto* w = qobject_cast<QWidget*>(Child); w && w->y() >= Top)
            w->move(w->x(), w->y() + Extra);
    setFixedSize(width(), height() + Extra);
    auto* Box = new QGroupBox(QStringLiteral(" 输出选项 "), this);
    Box->setObjectName("OutputOptionsBox");
    Box->setGeometry(12, Top, 267, Extra - 6);
    AddLabel(Box, QStringLiteral("缩小至:"), 24, 22);
    AddLabel(Box, QStringLiteral("元数据:"), 24, 48);
    FResizeEdit = new QLineEdit(Box);
    FResizeEdit->setObjectName("ResizeEdit");
    FResizeEdit->setPlaceholderText(QStringLiteral("长边像素或 宽x高, 空为原尺寸"));
    FResizeEdit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,5}([xX][0-9]{0,5})?")), FResizeEdit));
    FResizeEdit->setGeometry(80, 18, 160, 22);
    FMetadataList = new QComboBox(Box);
    FMetadataList->setObjectName("MetadataList");
    FMetadataList->addItems({QStringLiteral("全部保留"), QStringLiteral("去除 GPS 位置"),
                             QStringLiteral("全部去除 (保留色彩配置)")});
    FMetadataList->setGeometry(80, 44, 160, 22);
}

void TFormatDialog::SetChoice(const TOutputFormat& Choice) {
    FComboBox1->setCurrentIndex(Choice.FormatIndex >= 0 && Choice.FormatIndex < FComboBox1->count()
                                    ? Choice.FormatIndex
                                    : -1);
    FRzSpinEdit1->setValue(Choice.JpegQuality);
    FRzSpinEdit2->setValue(Choice.JpegSmoothing);
    FLosslessBox->setChecked(Choice.WebpLossless);
    FResizeEdit->setText(QString::fromStdString(Choice.Resize.Text()));
    FMetadataList->setCurrentIndex(int(Choice.Metadata));
    FKeepBlocksBox->setChecked(Choice.KeepJpegBlocks);
}

TOutputFormat TFormatDialog::Choice() const {
    TOutputFormat c;
    c.FormatIndex = FComboBox1->currentIndex();
    c.JpegQuality = FRzSpinEdit1->value();
    c.JpegSmoothing = FRzSpinEdit2->value();
    c.WebpLossless = FLosslessBox->isChecked();
    // A size the box cannot hold (0, "800x") keeps every picture's size.
    c.Resize = ParseResize(FResizeEdit->text().toStdString()).value_or(TResize{});
    c.Metadata = TMetadataChoice(std::clamp(FMetadataList->currentIndex(), 0, int(mcNone)));
    c.KeepJpegBlocks = FKeepBlocksBox->isChecked();
    return c;
}

// --- progress ---

TProgressDialog::TProgressDialog(QWidget* Owner) : QDialog(Owner) {
    setObjectName("infoFrm");
    MakeFixedDialog(*this, 485, 241, QStringLiteral("图片输出信息"));
    setModal(false);
    AddLabel(this, QStringLiteral("系统正在操作,请稍后......"), 18, 12, 300, 18);
    FListBox1 = new QListWidget(this);
    FListBox1->setObjectName("ListBox1");
    FListBox1->setGeometry(18, 36, 449, 161);
    FStopButton = new QToolButton(this);
    FStopButton->setObjectName("RzToolButton1");
    FStopButton->setText(QStringLiteral("停止"));
    FStopButton->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    FStopButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    FStopButton->setGeometry(385, 205, 82, 28);
    connect(FStopButton, &QToolButton::clicked, this, [this] {
        if (OnStop) OnStop();
        close();
    });
}

void TProgressDialog::AddLine(const std::string& Line) {
    FListBox1->addItem(QString::fromStdString(Line));
    FListBox1->scrollToBottom();
}

void TProgressDialog::ClearLines() {
    FListBox1->clear();
}

// --- about ---

TAboutDialog::TAboutDialog(QWidget* Owner, const QString& HelpUrl) : QDialog(Owner) {
    setObjectName("AboutFrm");
    MakeFixedDialog(*this, 446, 175, QStringLiteral("欢迎使用Korvo绿色软件(无插件)"));
    // The start picture of the preview, small, as the product's picture.
    auto* Icon = new QLabel(this);
    QPixmap Picture;
    Picture.loadFromData(StoredStartPicture(), "BMP");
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
        Link->setOpenExternalLinks(true);
    }
    FCloseLabel = AddLabel(this, QStringLiteral("关闭"), 392, 148, 36, 18);
    FCloseLabel->setObjectName("CloseLabel");
    QFont Underlined = FCloseLabel->font();
    Underlined.setUnderline(true);
    FCloseLabel->setFont(Underlined);
    FCloseLabel->setCursor(Qt::PointingHandCursor);
    FCloseLabel->setStyleSheet("color: blue;");
    FCloseLabel->installEventFilter(this);
    // Blinking: the label alternates between blue and the window's own background colour.
    FBlink = new QTimer(this);
    FBlink->setInterval(500);
    connect(FBlink, &QTimer::timeout, this, [this] {
        FBlinkOn = !FBlinkOn;
        FCloseLabel->setStyleSheet(FBlinkOn ? "color: blue;" : "color: palette(window);");
    });
    FBlink->start();
}

bool TAboutDialog::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == FCloseLabel && Event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
        close();
        return true;
    }
    return QDialog::eventFilter(Watched, Event);
}

} // namespace korvo
