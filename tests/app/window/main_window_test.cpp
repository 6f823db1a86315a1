// The real main window on the offscreen platform, driven through its widgets: layout and
// texts, start-up, generate, anchors, opacity, Delete, the preview's painting and mouse, a
// batch run with Stop, the format dialog, the tips toggle, help and exit.
#include "app/qt/qt_application.h"
#include "app/qt/qt_dialogs.h"
#include "app/qt/qt_text_surface.h"
#include "app/window/dialogs.h"
#include "app/window/main_window.h"
#include "app/window/overview_widget.h"
#include "app/window/picture_image.h"
#include "app/window/preview_widget.h"
#include "app/window/program_files.h"

#include "support/picture_builders.h"
#include "support/picture_gate.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace korvo {
namespace {

namespace fs = std::filesystem;

// Message boxes that answer from a queue (Yes when it runs dry) and record what they showed.
struct TScriptedMessages : IMessageBox {
    std::deque<bool> Answers;
    std::vector<std::string> Shown; // "kind: text"
    void Inform(const std::string& t) override { Shown.push_back("inform: " + t); }
    void Warn(const std::string& t) override { Shown.push_back("warn: " + t); }
    void Error(const std::string& t) override { Shown.push_back("error: " + t); }
    bool AskYesNo(const std::string& t) override {
        Shown.push_back("ask: " + t);
        if (Answers.empty()) return true;
        const bool a = Answers.front();
        Answers.pop_front();
        return a;
    }
    bool Saw(const std::string& Entry) const {
        return std::find(Shown.begin(), Shown.end(), Entry) != Shown.end();
    }
};

struct TCountingAbout : IAboutDialog {
    int Shown = 0;
    void ShowAbout() override { ++Shown; }
};

struct TNoDialogs : IFolderDialog, IFontDialog, IColorDialog {
    int FoldersAsked = 0;
    std::optional<std::string> ChooseFolder(const std::string&, const std::string&) override {
        ++FoldersAsked;
        return {};
    }
    std::optional<std::string> ChoosePicture(const std::string&, const std::string&) override {
        return Picture;
    }
    std::optional<std::string> Picture;
    std::optional<TFontSpec> ChooseFont(const TFontSpec&) override { return {}; }
    std::optional<TColor> ChooseColor(TColor) override { return {}; }
};

// Processes events like the real pump and lets a test act at the n-th call.
struct TScriptedPump : IMessagePump {
    int Calls = 0;
    std::function<void(int Call)> OnCall;
    void ProcessMessages() override {
        ++Calls;
        if (OnCall) OnCall(Calls);
        QApplication::processEvents();
    }
};

std::string ReadFile(const fs::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream s;
    s << In.rdbuf();
    return s.str();
}

class MainWindowTest : public testing::Test {
protected:
    void SetUp() override {
        const auto* Info = testing::UnitTest::GetInstance()->current_test_info();
        Root = fs::temp_directory_path() /
               (std::string("korvo-window-") + Info->name() + "-" + std::to_string(getpid()));
        fs::remove_all(Root);
        fs::create_directories(Root / "home");
        fs::create_directories(Root / "pics" / "sub");
        fs::create_directories(Root / "out");
        Home = (Root / "home").string() + "/";
    }
    void TearDown() override {
        Window.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        fs::remove_all(Root);
    }

    // Builds the window over the doubles and runs its start-up.
    TMainWindow& Open(bool Start = true) {
        TWindowOptions Options;
        Options.ProgramFolder = Home;
        Options.StartFolder = (Root / "pics").string();
        Options.HelpFile = HelpFile;
        Options.Messages = &Messages;
        Options.FolderDialog = &NoDialogs;
        Options.FontDialog = &NoDialogs;
        Options.ColorDialog = &NoDialogs;
        Options.AboutDialog = &About;
        Options.Pump = &Pump;
        Options.ReadPreviewAtOnce = !ReadInBackground;
        Options.ExecDialog = [this](QDialog& d) {
            return ExecDialog ? ExecDialog(d) : int(QDialog::Rejected);
        };
        Options.OpenUrl = [this](const QUrl& u) {
            Opened.push_back(u);
            return OpenUrlWorks;
        };
        Window = std::make_unique<TMainWindow>(std::move(Options));
        if (Start) Window->StartUp();
        return *Window;
    }

    template <class T> T* Find(const char* Name) {
        T* w = Window->findChild<T*>(Name);
        EXPECT_NE(w, nullptr) << Name;
        return w;
    }

    void Click(const char* Name) {
        auto* b = Find<QAbstractButton>(Name);
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton);
    }

    // Types a watermark text and generates it (Yes to the question).
    void Generate(const QString& Text) {
        auto* Memo = Find<QTextEdit>("RzMemo1");
        Memo->setFocus();
        Memo->clear();
        Memo->insertPlainText(Text); // QTest types ASCII keys only
        Click("RzToolButton1");
    }

    // Writes a small picture into the pictures folder through the image library.
    void WritePicture(const std::string& Name, int W, int H) {
        TImageIO IO;
        IO.TargetPicture()->CopyFrom(*test::MakePicture(pk24RGB, W, H));
        IO.SaveImageFile((Root / "pics" / Name).string());
        ASSERT_EQ(IO.StopFlag(), 0);
    }

    fs::path Root;
    std::string Home;
    std::string HelpFile;
    TScriptedMessages Messages;
    TCountingAbout About;
    TNoDialogs NoDialogs;
    TScriptedPump Pump;
    std::function<int(QDialog&)> ExecDialog;
    std::vector<QUrl> Opened;
    bool OpenUrlWorks = true;      // whether a program of the desktop opens what OpenUrl gets
    bool ReadInBackground = false; // the preview's pictures read by the loader's threads
    std::unique_ptr<TMainWindow> Window;
};

TEST_F(MainWindowTest, LayoutHasTheToolsTextsSizesAndControls) {
    TMainWindow& w = Open(false);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Korvo图片批量水印工具 V1.0"));
    // As large as the screen (800 x 800 here) lets it be.
    EXPECT_EQ(w.size(), QSize(800, MainWindowHeight));
    EXPECT_EQ(w.font().pointSize(), 9);

    struct TText {
        const char* Name;
        const char* Text;
    };
    const TText Texts[] = {
        {"BtnExit", "退出系统"},
        {"BtnSelectFolder", "输出路径选择"},
        {"BtnInsertImage", "输出格式设置"},
        {"BtnOK", "执行操作"},
        {"BtnCancel", "停止操作"},
        {"BtnUndo", "撤销"},
        {"BtnRedo", "重做"},
        {"BtnHelp", "系统帮助"},
        {"RzToolButton7", " 全部选择"},
        {"RzToolButton8", " 全部取消"},
        {"RzToolButton6", " 向上"},
        {"RzToolButton1", "生成水印"},
        {"RzToolButton2", "文字设置"},
        {"RzToolButton3", " 隐藏"},
        {"RzCheckBox1", " 设置透明背景"},
        {"RzCheckBox2", " 显示外柔光效果"},
        {"RzCheckBox3", " 显示内柔光效果"},
    };
    for (const TText& t : Texts) {
        SCOPED_TRACE(t.Name);
        auto* b = Find<QAbstractButton>(t.Name);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->text(), QString::fromUtf8(t.Text));
    }
    EXPECT_TRUE(Find<QWidget>("BtnOK")->isEnabled());
    EXPECT_FALSE(Find<QWidget>("BtnCancel")->isEnabled());

    // The toolbar holds the buttons in order; the help button drops down its menu.
    auto* Bar = Find<QToolBar>("RzToolbar1");
    EXPECT_GE(Bar->height(), 44);
    QStringList Order;
    for (QToolButton* b : Bar->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
        if (!b->objectName().startsWith("qt_")) Order << b->objectName();
    EXPECT_EQ(Order, QStringList({"BtnExit", "BtnSelectFolder", "BtnInsertImage", "BtnOK",
                                  "BtnCancel", "BtnUndo", "BtnRedo", "BtnHelp"}));
    QMenu* Menu = Find<QToolButton>("BtnHelp")->menu();
    ASSERT_NE(Menu, nullptr);
    ASSERT_EQ(Menu->actions().size(), 3);
    EXPECT_EQ(Menu->actions()[0]->text(), QStringLiteral("关于系统"));
    EXPECT_TRUE(Menu->actions()[1]->isSeparator());
    EXPECT_EQ(Menu->actions()[2]->text(), QStringLiteral("系统帮助"));

    auto* Tabs = Find<QTabWidget>("RzPageControl1");
    EXPECT_EQ(Tabs->tabText(0), QStringLiteral("  水印设置  "));
    auto* Status = Find<QLabel>("RzStatusPane1");
    EXPECT_EQ(Status->text(), QStringLiteral(" 输出路径:"));
    EXPECT_GE(Status->width(), 256);
    EXPECT_EQ(Find<QWidget>("RzPanel7")->height(), 150);
    EXPECT_EQ(Find<QLabel>("Label21")->text(), QStringLiteral("100%"));
    auto* Track = Find<QSlider>("RzTrackBar1");
    EXPECT_EQ(Track->minimum(), 0);
    EXPECT_EQ(Track->maximum(), 255);
    EXPECT_EQ(Track->value(), 255);
    EXPECT_EQ(Find<QGroupBox>("RzGroupBox1")->title(), QStringLiteral(" 水印位置 "));

    struct TSpin {
        const char* Name;
        int Min, Max, Value;
    };
    const TSpin Spins[] = {{"RzSpinEdit1", 1, 5, 1},  {"RzSpinEdit2", -5, 5, 2},
                           {"RzSpinEdit3", -5, 5, 2}, {"RzSpinEdit4", 1, 5, 1},
                           {"RzSpinEdit5", -5, 5, 2}, {"RzSpinEdit6", -5, 5, 2}};
    for (const TSpin& s : Spins) {
        SCOPED_TRACE(s.Name);
        auto* Spin = Find<QSpinBox>(s.Name);
        ASSERT_NE(Spin, nullptr);
        EXPECT_EQ(Spin->minimum(), s.Min);
        EXPECT_EQ(Spin->maximum(), s.Max);
        EXPECT_EQ(Spin->value(), s.Value);
    }
    // The anchor grid: columns 16, 48, 80 and rows 24, 64, 104; the centre is selected.
    const char* Grid[9] = {"RzRadioButton6", "RzRadioButton1", "RzRadioButton9",
                           "RzRadioButton5", "RzRadioButton2", "RzRadioButton8",
                           "RzRadioButton4", "RzRadioButton3", "RzRadioButton7"};
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(Grid[i]);
        auto* r = Find<QRadioButton>(Grid[i]);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->pos(), QPoint(16 + 32 * (i % 3), 24 + 40 * (i / 3)));
        EXPECT_EQ(r->isChecked(), i == 4);
    }
}

TEST_F(MainWindowTest, StartUpWritesTheStoredPictureOnceAndShowsIt) {
    const QByteArray Stored = StoredStartPicture();
    ASSERT_EQ(Stored.size(), 54 + 752 * 187); // 250 x 187, 24 bits, rows padded to 4 bytes
    EXPECT_TRUE(Stored.startsWith("BM"));
    TMainWindow& w = Open();
    EXPECT_EQ(ReadFile(Home + "perview.bmp"), Stored.toStdString());
    TLayerView& View = w.Tool().LayerView1();
    ASSERT_EQ(View.LayerCount(), 1);
    EXPECT_EQ(View.GetLayer(0).Picture->Width(), 250);
    EXPECT_EQ(View.GetLayer(0).Picture->Height(), 187);
    EXPECT_EQ(About.Shown, 1); // first start
    EXPECT_EQ(Find<QLabel>("RzStatusPane1")->text().left(6), QStringLiteral("输出路径: "));

    // An existing start picture is used unchanged.
    Window.reset();
    fs::remove(Home + "perview.bmp");
    WritePicture("x.bmp", 40, 30);
    fs::copy_file(Root / "pics" / "x.bmp", Home + "perview.bmp");
    const std::string Own = ReadFile(Home + "perview.bmp");
    Open();
    EXPECT_EQ(ReadFile(Home + "perview.bmp"), Own);
    EXPECT_EQ(Window->Tool().LayerView1().GetLayer(0).Picture->Width(), 40);
    EXPECT_EQ(About.Shown, 1); // not the first start any more
}

TEST_F(MainWindowTest, GenerateAnchorsOpacityAndPickDriveTheCurrentLayer) {
    TMainWindow& w = Open();
    TLayerView& View = w.Tool().LayerView1();
    Find<QComboBox>("LayoutMode")->setCurrentIndex(1); // the fixed pixel position
    Click("RzToolButton1");                            // empty text
    EXPECT_TRUE(Messages.Saw("warn: 请设定水印文本内容!"));
    EXPECT_EQ(View.LayerCount(), 1);

    // The text box's lines are measured as it shows them, wrapped at its width.
    w.show();
    QApplication::processEvents();
    auto* Memo = Find<QTextEdit>("RzMemo1");
    const QString Long(120, QChar('A'));
    Memo->setPlainText(Long);
    EXPECT_GT(w.Tool().ShownLines(Long.toStdString()).size(), 1u);

    // Typed, the text shows at once on a layer of its own; "生成水印" keeps it, trimmed,
    // without a question.
    Generate(QStringLiteral("  水印AB  "));
    EXPECT_FALSE(Messages.Saw("ask: 是否要新建水印?"));
    ASSERT_EQ(View.LayerCount(), 2);
    EXPECT_EQ(Memo->toPlainText(), QStringLiteral("水印AB")); // trimmed
    TLayer& Mark = View.GetLayer(1);
    const int W = Mark.EffectiveWidth(), H = Mark.EffectiveHeight();
    EXPECT_GT(W, 0);
    EXPECT_EQ(Mark.Left, 0);

    Click("RzRadioButton7"); // bottom right
    EXPECT_EQ(Mark.Left, 250 - W);
    EXPECT_EQ(Mark.Top, 187 - H);
    Click("RzRadioButton2"); // centre
    EXPECT_EQ(Mark.Left, (250 - W) / 2);

    auto* Track = Find<QSlider>("RzTrackBar1");
    Track->setValue(128);
    EXPECT_EQ(Mark.Opacity, 128);
    EXPECT_EQ(Find<QLabel>("Label21")->text(), QStringLiteral("50%"));

    // Picking layer 0 with the mouse, then the watermark: the track bar follows the picked
    // layer, and moving it over layer 0 changes nothing.
    TPreviewWidget& Preview = w.Preview();
    const TViewTransform t = Preview.FitTransform();
    const TEditPoint Corner = t.ToView({2, 2});
    QTest::mouseClick(&Preview, Qt::LeftButton, {}, QPoint(Corner.x, Corner.y));
    EXPECT_EQ(View.CurrentLayerIndex(), 0);
    EXPECT_EQ(Track->value(), 255);
    Track->setValue(10);
    EXPECT_EQ(View.GetLayer(0).Opacity, 255);
    EXPECT_EQ(Find<QLabel>("Label21")->text(), QStringLiteral("100%"));
    Mark.Opacity = 200;
    const TEditPoint Centre = t.ToView({Mark.Left + W / 2, Mark.Top + H / 2});
    QTest::mouseClick(&Preview, Qt::LeftButton, {}, QPoint(Centre.x, Centre.y));
    EXPECT_EQ(View.CurrentLayerIndex(), 1);
    EXPECT_EQ(Track->value(), 200);
    EXPECT_EQ(Find<QLabel>("Label21")->text(), QStringLiteral("78%"));

    // Dragging moves the layer by the distance in picture pixels.
    const int Left = Mark.Left;
    QTest::mousePress(&Preview, Qt::LeftButton, {}, QPoint(Centre.x, Centre.y));
    QMouseEvent Move(QEvent::MouseMove, QPointF(Centre.x + 20, Centre.y),
                     Preview.mapToGlobal(QPointF(Centre.x + 20, Centre.y)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Preview, &Move);
    QTest::mouseRelease(&Preview, Qt::LeftButton, {}, QPoint(Centre.x + 20, Centre.y));
    EXPECT_NEAR(Mark.Left - Left, 20 / t.Zoom, 1.0);
}

TEST_F(MainWindowTest, FileListFollowsItsFolderKeepingTicksAndSelection) {
    WritePicture("a.bmp", 40, 30);
    WritePicture("c.bmp", 40, 30);
    TMainWindow& w = Open();
    TFileListWidget& List = w.FileList();
    ASSERT_TRUE(List.SetFolder(QString::fromStdString((Root / "pics").string())));
    const auto Names = [&] {
        std::vector<std::string> Out;
        for (int i = 0; i < List.Count(); ++i)
            Out.push_back(fs::path(List.Path(i)).filename().string() +
                          (List.IsTicked(i) ? "+" : "") + (List.Selected() == i ? "*" : ""));
        return Out;
    };
    using TNames = std::vector<std::string>;
    List.SetTicked(2, true); // c.bmp
    List.Select(1);          // a.bmp

    WritePicture("b.bmp", 40, 30);
    ASSERT_TRUE(QTest::qWaitFor([&] { return List.Count() == 4; }, 5000));
    EXPECT_EQ(Names(), (TNames{"sub", "a.bmp*", "b.bmp", "c.bmp+"}));
    fs::remove(Root / "pics" / "a.bmp");
    ASSERT_TRUE(QTest::qWaitFor([&] { return List.Count() == 3; }, 5000));
    EXPECT_EQ(Names(), (TNames{"sub", "b.bmp", "c.bmp+"}));

    // Held (as during a run), a change waits until the list is released.
    List.HoldUpdates(true);
    WritePicture("d.bmp", 40, 30);
    List.FolderTouched(); // the watcher's report, whenever it comes
    QApplication::processEvents();
    EXPECT_EQ(List.Count(), 3);
    List.HoldUpdates(false);
    EXPECT_EQ(Names(), (TNames{"sub", "b.bmp", "c.bmp+", "d.bmp"}));

    // A run writing into the shown folder: its outputs appear after it, the ticks stay.
    Find<QComboBox>("LayoutMode")->setCurrentIndex(1);
    Generate(QStringLiteral("AB"));
    w.Tool().Settings.OutputFolder = (Root / "pics").string();
    w.Tool().Settings.OutputExtension = ".PNG";
    Click("BtnOK");
    ASSERT_TRUE(fs::exists(Root / "pics" / "c.PNG"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return List.Count() == 5; }, 5000));
    EXPECT_EQ(Names(), (TNames{"sub", "b.bmp", "c.bmp+*", "c.PNG", "d.bmp"}));
}

TEST_F(MainWindowTest, StatusBarNamesTheFontDrawnInPlaceOfOneNotInstalled) {
    TMainWindow& w = Open();
    auto* Note = Find<QLabel>("FontNote");
    w.Tool().WatermarkFont.Name = "No Such Font";
    w.Refresh();
    EXPECT_FALSE(Note->isHidden());
    EXPECT_EQ(Note->text(), QStringLiteral("字体“No Such Font”未安装,水印使用“%1”")
                                .arg(QString::fromStdString(InstalledFontFamily("No Such Font"))));
    w.Tool().WatermarkFont.Name = "liberation serif";
    w.Refresh();
    EXPECT_TRUE(Note->isHidden());
}

TEST_F(MainWindowTest, WrappedTextIsMeasuredAndDrawnFromTheSameTrimmedLines) {
    // A long line the text box wraps, then a trailing blank and line break: the mark holds
    // exactly the wrapped lines of the trimmed text (one empty row below them), each drawn.
    TMainWindow& w = Open();
    w.show();
    QApplication::processEvents();
    Find<QComboBox>("LayoutMode")->setCurrentIndex(1); // the mark as a layer of the preview
    const QString Long = QString(30, QChar('A')) + QChar(' ') + QString(30, QChar('B'));
    Generate(Long + QStringLiteral(" \n"));
    auto* Memo = Find<QTextEdit>("RzMemo1");
    ASSERT_EQ(Memo->toPlainText(), Long);
    const std::vector<std::string> Shown = w.Tool().ShownLines(Long.toStdString());
    const int Rows = Memo->document()->begin().layout()->lineCount();
    ASSERT_GT(Rows, 1);
    EXPECT_EQ(int(Shown.size()), Rows); // the trimmed text as the box shows it

    TLayerView& View = w.Tool().LayerView1();
    ASSERT_EQ(View.LayerCount(), 2);
    TPicture& Mark = *View.GetLayer(1).Picture;
    const int hA = Mark.Height() / (Rows + 1);
    ASSERT_EQ(Mark.Height(), (Rows + 1) * hA);
    // Every line's band has text in it; the row below them is the fill alone.
    const auto Inked = [&](int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < Mark.Width(); ++x)
                n += Mark.PixelAsRGB(x, y) != Mark.PixelAsRGB(0, Mark.Height() - 1);
        return n;
    };
    for (int Row = 0; Row < Rows; ++Row) EXPECT_GT(Inked(Row * hA, (Row + 1) * hA), 0) << Row;
    EXPECT_EQ(Inked(Rows * hA, Mark.Height()), 0);
}

// Delete takes the mark away only with the focus on the preview, where it is seen; Ctrl+Z
// brings it back and Ctrl+Y takes it again.
TEST_F(MainWindowTest, DeleteActsOnThePreviewOnlyAndUndoBringsTheMarkBack) {
    TMainWindow& w = Open();
    w.show();
    QApplication::setActiveWindow(&w);
    TLayerView& View = w.Tool().LayerView1();
    Generate(QStringLiteral("AB"));
    ASSERT_EQ(View.LayerCount(), 2);

    // In the text box the key edits the text (and the mark follows); in the file list and a
    // spin it is theirs.
    auto* Memo = Find<QTextEdit>("RzMemo1");
    Memo->setFocus();
    Memo->moveCursor(QTextCursor::Start);
    QTest::keyClick(Memo, Qt::Key_Delete);
    EXPECT_EQ(Memo->toPlainText(), QStringLiteral("B"));
    EXPECT_EQ(w.Tool().MarkText(), "B");
    ASSERT_EQ(View.LayerCount(), 2);
    for (QWidget* Focus : {static_cast<QWidget*>(&w.FileList()), Find<QWidget>("RzSpinEdit2")}) {
        Focus->setFocus();
        QTest::keyClick(Focus, Qt::Key_Delete);
        EXPECT_EQ(View.LayerCount(), 2) << Focus->objectName().toStdString();
    }

    // On the preview it removes the mark, text and all.
    TPreviewWidget& Preview = w.Preview();
    Preview.setFocus();
    QTest::keyClick(&Preview, Qt::Key_Delete);
    EXPECT_EQ(View.LayerCount(), 1);
    EXPECT_TRUE(Memo->toPlainText().isEmpty());
    EXPECT_TRUE(Find<QToolButton>("BtnUndo")->isEnabled());
    QTest::keyClick(&Preview, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(View.LayerCount(), 2);
    EXPECT_EQ(Memo->toPlainText(), QStringLiteral("B"));
    EXPECT_EQ(w.Tool().MarkText(), "B");
    QTest::keyClick(&Preview, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(View.LayerCount(), 1);
    Click("BtnUndo");
    EXPECT_EQ(View.LayerCount(), 2);

    // With layer 0 current the picture stays, and so does the mark.
    Find<QComboBox>("LayoutMode")->setCurrentIndex(1);
    View.SetCurrentLayer(0);
    QTest::keyClick(&Preview, Qt::Key_Delete);
    EXPECT_EQ(View.LayerCount(), 2);
    EXPECT_EQ(View.GetLayer(0).Picture->Width(), 250);
}

TEST(PreviewWidgetTest, PaintsLayersFittedOnGreyWithOpacityFramesAndGrips) {
    TLayerView View;
    View.GetLayer(0).Picture->CopyFrom(*test::MakePicture(pk24RGB, 250, 187));
    View.GetLayer(0).Picture->FillAll(16777215); // white
    View.AddLayer();
    TLayer& Mark = View.GetLayer(1);
    Mark.Picture->Define(50, 20, pk24RGB); // black
    Mark.Left = 100, Mark.Top = 80;
    Mark.Opacity = 128;
    TLayerEditor Editor(View);
    TPreviewWidget Preview(View, Editor);
    Preview.resize(300, 300);
    const QImage Shot = Preview.grab().toImage();
    const TViewTransform t = Preview.FitTransform();
    EXPECT_NEAR(t.Zoom, 300.0 / 250, 1e-9);
    // Grey above and below the fitted picture.
    EXPECT_EQ(QColor(Shot.pixel(150, 2)), QColor(128, 128, 128));
    EXPECT_EQ(QColor(Shot.pixel(150, 297)), QColor(128, 128, 128));
    const TEditPoint Page = t.ToView({10, 10});
    EXPECT_EQ(QColor(Shot.pixel(Page.x, Page.y)), QColor(Qt::white));
    // The watermark at half opacity over white: mid grey inside its place.
    const TEditPoint In = t.ToView({125, 90});
    EXPECT_NEAR(qRed(Shot.pixel(In.x, In.y)), 127, 2);
    // A white grip square with a black border at the bottom-right corner of the current layer.
    const TEditPoint g = GripPoint(TLayerEditor::RectOf(Mark), t, 3);
    EXPECT_EQ(QColor(Shot.pixel(g.x + 1, g.y + 1)), QColor(Qt::white));
    EXPECT_EQ(QColor(Shot.pixel(g.x - GripReach, g.y)), QColor(Qt::black));
    // A change of picture shows after the view asks for a redraw.
    Mark.Picture->FillAll(16777215);
    View.Redraw();
    EXPECT_EQ(QColor(Preview.grab().toImage().pixel(In.x, In.y)), QColor(Qt::white));
}

// The group "水印布局" drives the per-picture layout; a portrait picture clicked in the list is
// shown with the mark where the run puts it, and the run writes it there.
TEST_F(MainWindowTest, LayoutGroupAndPreviewOfTheSelectedPicture) {
    WritePicture("portrait.bmp", 120, 300);
    TMainWindow& w = Open();
    w.Tool().Settings.OutputFolder = (Root / "out").string();
    w.Tool().Settings.OutputExtension = ".BMP";
    w.FileList().SetFolder(QString::fromStdString((Root / "pics").string()));
    Generate(QStringLiteral("AB"));
    Click("RzRadioButton7"); // bottom right
    Find<QDoubleSpinBox>("LayoutMarginX")->setValue(5);
    Find<QDoubleSpinBox>("LayoutMarginY")->setValue(5);
    Find<QDoubleSpinBox>("LayoutScale")->setValue(50);
    const TPlacement& p = w.Tool().Placement();
    EXPECT_EQ(p.Mode, pmRelative);
    EXPECT_EQ(p.Anchor, anBottomRight);
    EXPECT_EQ(p.OffsetX, (TLength{5, true}));
    EXPECT_EQ(p.ScalePercent, 50);

    TFileListWidget& List = w.FileList();
    QTest::mouseClick(List.viewport(), Qt::LeftButton, {},
                      List.visualItemRect(List.topLevelItem(1)).center());
    TLayerView& View = w.Tool().LayerView1();
    ASSERT_EQ(View.GetLayer(0).Picture->Width(), 120);
    ASSERT_EQ(View.LayerCount(), 2);
    const TLayer& Mark = View.GetLayer(1);
    EXPECT_EQ(Mark.EffectiveWidth(), 60); // half the shorter edge
    EXPECT_EQ(Mark.Left + Mark.EffectiveWidth(), 120 - 6);
    EXPECT_EQ(Mark.Top + Mark.EffectiveHeight(), 300 - 6);

    // The run's output of that picture carries the mark's pixels where the preview shows them.
    List.SetTicked(1, true);
    Click("BtnOK");
    TImageIO Output;
    Output.LoadImageFile((Root / "out" / "portrait.BMP").string());
    ASSERT_FALSE(Output.StopFlag());
    TPicture& Out = *Output.TargetPicture();
    EXPECT_EQ(Out.Width(), 120);
    TPicture& Drawn = *Mark.Picture;
    for (const auto& [x, y] : {std::pair{10, 5}, {30, 8}, {50, 3}}) {
        if (x >= Drawn.Width() || y >= Drawn.Height()) continue;
        TPicture& Alpha = *Drawn.AlphaPlane();
        const bool Opaque = Alpha.RowPointer(y)[x] == 255;
        Alpha.ReleaseMappedRow();
        if (Opaque) {
            EXPECT_EQ(test::GetRGB(Out, Mark.Left + x, Mark.Top + y), test::GetRGB(Drawn, x, y));
        }
    }

    // Tiling and the angle are taken; the fixed position turns the controls off.
    Find<QCheckBox>("LayoutTile")->setChecked(true);
    Find<QSpinBox>("LayoutAngle")->setValue(30);
    EXPECT_TRUE(w.Tool().Placement().TileGap.has_value());
    EXPECT_EQ(w.Tool().Placement().Angle, 30);
    Find<QComboBox>("LayoutMode")->setCurrentIndex(1);
    EXPECT_EQ(w.Tool().Placement().Mode, pmFixed);
    EXPECT_FALSE(Find<QWidget>("LayoutScale")->isEnabled());
}

TEST_F(MainWindowTest, BatchRunWritesTickedPicturesAndStopEndsItAfterTheCurrentOne) {
    for (const char* Name : {"a.bmp", "b.bmp", "c.bmp", "d.bmp"}) WritePicture(Name, 60, 40);
    TMainWindow& w = Open();
    w.Tool().Settings.OutputFolder = (Root / "out").string();
    w.Tool().Settings.OutputExtension = ".BMP";
    w.FileList().SetFolder(QString::fromStdString((Root / "pics").string()));
    ASSERT_EQ(w.FileList().Count(), 5); // the folder "sub" and four pictures
    Generate(QStringLiteral("AB"));

    // A click on an entry loads it into layer 0; the watermark stays above it. Double click
    // opens a folder, " 向上" goes back.
    TFileListWidget& List = w.FileList();
    QTreeWidgetItem* A = List.topLevelItem(1);
    QTest::mouseClick(List.viewport(), Qt::LeftButton, {}, List.visualItemRect(A).center());
    TLayerView& View = w.Tool().LayerView1();
    EXPECT_EQ(View.GetLayer(0).Picture->Width(), 60);
    EXPECT_EQ(View.LayerCount(), 2);
    const QPoint Sub = List.visualItemRect(List.topLevelItem(0)).center();
    QTest::mouseClick(List.viewport(), Qt::LeftButton, {}, Sub); // a folder: the picture stays
    EXPECT_EQ(View.GetLayer(0).Picture->Width(), 60);
    QTest::mouseDClick(List.viewport(), Qt::LeftButton, {}, Sub);
    EXPECT_EQ(List.CurrentFolder().toStdString(), (Root / "pics" / "sub").string());
    Click("RzToolButton6");
    EXPECT_EQ(List.CurrentFolder().toStdString(), (Root / "pics").string());

    Click("RzToolButton7"); // " 全部选择": pictures only
    EXPECT_FALSE(w.FileList().IsTicked(0));
    for (int i = 1; i < 5; ++i) EXPECT_TRUE(w.FileList().IsTicked(i));
    w.FileList().SetTicked(4, false);

    // The pictures are worked on by another thread. While picture b is held in flight the
    // window still repaints, lists picture a and takes "停止" in the progress dialog; b is then
    // finished and no later picture starts.
    auto Gate = std::make_unique<test::TPictureGate>();
    w.Tool().WrapWorker = Gate->Wrapper();
    w.Tool().Workers = 1;
    bool Pressed = false;
    Pump.OnCall = [&](int) {
        ASSERT_NE(w.ProgressDialog(), nullptr);
        if (Gate->Started() == 1) Gate->Release(1);
        if (Pressed || Gate->Started() != 2 || w.ProgressDialog()->List()->count() != 1 ||
            !w.ProgressDialog()->isVisible())
            return;
        EXPECT_EQ(w.ProgressDialog()->windowTitle(), QStringLiteral("图片输出信息"));
        EXPECT_EQ(w.ProgressDialog()->Note()->text(), QStringLiteral("系统正在操作,请稍候......"));
        EXPECT_FALSE(w.grab().isNull()); // the window paints with b in flight
        EXPECT_FALSE(Find<QWidget>("BtnOK")->isEnabled());
        EXPECT_TRUE(Find<QWidget>("BtnCancel")->isEnabled());
        QTest::mouseClick(w.ProgressDialog()->StopButton(), Qt::LeftButton);
        EXPECT_FALSE(Find<QWidget>("BtnCancel")->isEnabled()); // taken at once
        Pressed = true;
        Gate->Release(4);
    };
    Click("BtnOK");
    EXPECT_TRUE(Pressed);
    EXPECT_TRUE(Messages.Saw("error: 已经停止操作!\r已输出 2 张, 未能输出 0 张, 未处理 1 张"));
    EXPECT_FALSE(Messages.Saw("inform: 操作成功!"));
    EXPECT_TRUE(fs::exists(Root / "out" / "a.BMP"));
    EXPECT_TRUE(fs::exists(Root / "out" / "b.BMP"));
    EXPECT_FALSE(fs::exists(Root / "out" / "c.BMP"));
    EXPECT_TRUE(Find<QWidget>("BtnOK")->isEnabled());
    EXPECT_FALSE(Find<QWidget>("BtnCancel")->isEnabled());
    // The progress dialog stays with the counts and a line for the picture not tried, until
    // it is closed.
    TProgressDialog* Done = w.ProgressDialog();
    ASSERT_NE(Done, nullptr);
    EXPECT_EQ(Done->Note()->text(),
              QStringLiteral("已经停止操作! 已输出 2 张, 未能输出 0 张, 未处理 1 张"));
    ASSERT_EQ(Done->List()->count(), 3);
    EXPECT_EQ(Done->List()->item(2)->text(),
              QStringLiteral(" 输出图像: c.BMP --> 未处理 (已停止)"));
    EXPECT_EQ(Done->StopButton()->text(), QStringLiteral("关闭"));
    QTest::mouseClick(Done->StopButton(), Qt::LeftButton);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(w.ProgressDialog(), nullptr);

    // A full run: the ticked pictures, none of the unticked.
    Pump.OnCall = nullptr;
    w.Tool().WrapWorker = nullptr;
    Messages.Shown.clear();
    Click("BtnOK");
    EXPECT_TRUE(Messages.Saw("inform: 操作成功!\r已输出 3 张"));
    EXPECT_TRUE(fs::exists(Root / "out" / "c.BMP"));
    EXPECT_FALSE(fs::exists(Root / "out" / "d.BMP"));

    Click("RzToolButton8"); // " 全部取消"
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(w.FileList().IsTicked(i));

    // Closing the window during a run stops the run; the window closes once it has ended,
    // saving the settings.
    w.show();
    w.FileList().SetTicked(1, true);
    w.FileList().SetTicked(2, true);
    fs::remove_all(Root / "out");
    fs::create_directories(Root / "out");
    fs::remove(Home + "config.ini");
    Messages.Shown.clear();
    Gate = std::make_unique<test::TPictureGate>();
    w.Tool().WrapWorker = Gate->Wrapper();
    Pump.OnCall = [&](int) {
        if (Gate->Started() == 1 && w.isVisible()) {
            w.close(); // while picture a is in flight
            Gate->Release(2);
        }
    };
    Click("BtnOK");
    EXPECT_TRUE(Messages.Saw("error: 已经停止操作!\r已输出 1 张, 未能输出 0 张, 未处理 1 张"));
    EXPECT_TRUE(fs::exists(Root / "out" / "a.BMP"));
    EXPECT_FALSE(fs::exists(Root / "out" / "b.BMP"));
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(fs::exists(Home + "config.ini"));
}

TEST_F(MainWindowTest, TemplateDropDownSavesLoadsAndDeletes) {
    Open();
    Messages.Answers = {true};
    Generate(QStringLiteral("模板 {n}"));
    auto* List = Find<QComboBox>("TemplateList");
    ASSERT_NE(List, nullptr);
    EXPECT_EQ(List->count(), 0);
    List->lineEdit()->setText(QStringLiteral("落款"));
    Click("TemplateSave");
    EXPECT_TRUE(fs::exists(Home + "templates/落款.ini"));
    ASSERT_EQ(List->count(), 1);
    EXPECT_EQ(List->currentText(), QStringLiteral("落款"));

    // Another text in the box; picking the template brings its watermark back.
    Find<QTextEdit>("RzMemo1")->setPlainText(QStringLiteral("别的"));
    emit List->activated(0);
    EXPECT_EQ(Find<QTextEdit>("RzMemo1")->toPlainText(), QStringLiteral("模板 {n}"));
    EXPECT_EQ(Window->Tool().MarkText(), "模板 {n}");

    // A name with "/" is refused with a warning; delete empties the list.
    List->lineEdit()->setText(QStringLiteral("a/b"));
    Click("TemplateSave");
    EXPECT_EQ(List->count(), 1);
    List->setCurrentIndex(0);
    Click("TemplateDelete");
    EXPECT_EQ(List->count(), 0);
    EXPECT_FALSE(fs::exists(Home + "templates/落款.ini"));
}

// The tick "隐形水印" and its fields set the tool's invisible mark; the fields are usable only
// while it is ticked, and a template brings tick, ID and key back into them.
TEST_F(MainWindowTest, InvisibleMarkTickAndFieldsDriveTheTool) {
    Open();
    auto* Tick = Find<QCheckBox>("InvisibleMark");
    auto* Id = Find<QLineEdit>("InvisibleId");
    auto* Key = Find<QLineEdit>("InvisibleKey");
    ASSERT_TRUE(Tick && Id && Key);
    EXPECT_FALSE(Tick->isChecked());
    EXPECT_FALSE(Id->isEnabled());
    Tick->click();
    EXPECT_TRUE(Id->isEnabled() && Key->isEnabled());
    QTest::keyClicks(Id, QStringLiteral("12a34"));
    QTest::keyClicks(Key, QStringLiteral("secret"));
    EXPECT_EQ(Id->text(), QStringLiteral("1234")); // only digits are taken
    EXPECT_EQ(Window->Tool().InvisibleRunId(), 1234u);
    EXPECT_EQ(Window->Tool().Settings.InvisibleKey, "secret");

    auto* List = Find<QComboBox>("TemplateList");
    List->lineEdit()->setText(QStringLiteral("暗记"));
    Click("TemplateSave");
    Tick->click();
    EXPECT_FALSE(Window->Tool().InvisibleRunId());
    emit List->activated(0);
    EXPECT_TRUE(Tick->isChecked());
    EXPECT_EQ(Id->text(), QStringLiteral("1234"));
    EXPECT_EQ(Key->text(), QStringLiteral("secret"));
}

TEST_F(MainWindowTest, FormatDialogSavesAndStaysOpenOnNo) {
    Open();
    int Runs = 0;
    ExecDialog = [&](QDialog& d) {
        auto* Dialog = dynamic_cast<TFormatDialog*>(&d);
        EXPECT_NE(Dialog, nullptr);
        if (!Dialog) return int(QDialog::Rejected);
        ++Runs;
        EXPECT_EQ(Dialog->windowTitle(), QStringLiteral("设置输出格式"));
        if (Runs == 1) {
            EXPECT_EQ(Dialog->FormatList()->currentText(), QStringLiteral(".JPG"));
            EXPECT_EQ(Dialog->ResizeEdit()->text(), QString());
            EXPECT_EQ(Dialog->MetadataList()->currentIndex(), 0);
            Dialog->ResizeEdit()->setText(QStringLiteral("1600x1200"));
            Dialog->MetadataList()->setCurrentIndex(1);
            Dialog->QualitySpin()->setValue(80);
            Dialog->SmoothingSpin()->setValue(10);
            EXPECT_FALSE(Dialog->KeepBlocksBox()->isChecked());
            EXPECT_EQ(Dialog->KeepBlocksBox()->text(), QStringLiteral("无损模式 (仅限 JPEG)"));
            Dialog->KeepBlocksBox()->setChecked(true);
            // WebP and AVIF each keep a quality of their own.
            Dialog->FormatList()->setCurrentText(QStringLiteral(".WEBP"));
            EXPECT_EQ(Dialog->QualitySpin()->value(), 100);
            Dialog->QualitySpin()->setValue(70);
            Dialog->FormatList()->setCurrentText(QStringLiteral(".AVIF"));
            EXPECT_EQ(Dialog->QualitySpin()->value(), 100);
            Dialog->QualitySpin()->setValue(60);
            Dialog->FormatList()->setCurrentText(QStringLiteral(".JPG"));
            EXPECT_EQ(Dialog->QualitySpin()->value(), 80);
            Dialog->FormatList()->setCurrentIndex(3);
            Messages.Answers = {false, true};
            QTest::mouseClick(Dialog->SaveButton(), Qt::LeftButton);
            EXPECT_EQ(Dialog->result(), int(QDialog::Rejected)); // No: still open
            QTest::mouseClick(Dialog->SaveButton(), Qt::LeftButton);
            EXPECT_EQ(Dialog->result(), int(QDialog::Accepted));
        } else {
            EXPECT_EQ(Dialog->FormatList()->currentText(), QStringLiteral(".PNG"));
            EXPECT_EQ(Dialog->SmoothingSpin()->value(), 10);
            EXPECT_EQ(Dialog->ResizeEdit()->text(), QStringLiteral("1600x1200"));
            EXPECT_EQ(Dialog->MetadataList()->currentIndex(), 1);
            EXPECT_TRUE(Dialog->KeepBlocksBox()->isChecked());
            Dialog->FormatList()->setCurrentText(QStringLiteral(".AVIF"));
            EXPECT_EQ(Dialog->QualitySpin()->value(), 60);
        }
        return Dialog->result();
    };
    Click("BtnInsertImage");
    const std::string Ini = ReadFile(Home + "config.ini");
    for (const char* Line :
         {"outType=.PNG", "quality=80", "webpQuality=70", "avifQuality=60", "smooth=10",
          "TypeFlag=3", "keepJpegBlocks=1", "resize=1600x1200", "metadata=no-gps"})
        EXPECT_NE(Ini.find(Line), std::string::npos) << Line;
    EXPECT_TRUE(Messages.Saw("ask: 设置成功,是否完成设置?"));
    Click("BtnInsertImage");
    EXPECT_EQ(Runs, 2);
}

// Only the chosen format's options can be changed: quality for JPEG, WebP and AVIF (not a
// lossless WebP, not a JPEG kept lossless), smoothing and the lossless mode for JPEG, the
// lossless box for WebP; nothing for PNG, GIF, BMP and TIFF.
TEST(FormatDialogTest, OnlyTheChosenFormatsOptionsAreEnabled) {
    TFormatDialog Dialog(nullptr);
    const struct {
        const char* Format;
        bool WebpLossless, KeepBlocks;
        TFormatOptions Enabled; // quality, smoothing, WebP lossless, JPEG lossless
    } Cases[] = {
        {".JPG", false, false, {true, true, false, true}},
        {".JPG", false, true, {false, false, false, true}},
        {".WEBP", false, false, {true, false, true, false}},
        {".WEBP", true, false, {false, false, true, false}},
        {".AVIF", false, false, {true, false, false, false}},
        {".PNG", false, false, {}},
        {".GIF", false, false, {}},
        {".BMP", false, false, {}},
        {".TIF", false, false, {}},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(std::string(c.Format) + (c.WebpLossless ? " lossless" : "") +
                     (c.KeepBlocks ? " kept" : ""));
        Dialog.FormatList()->setCurrentText(QString::fromUtf8(c.Format));
        Dialog.LosslessBox()->setChecked(c.WebpLossless);
        Dialog.KeepBlocksBox()->setChecked(c.KeepBlocks);
        const TFormatOptions Shown{
            Dialog.QualitySpin()->isEnabled(), Dialog.SmoothingSpin()->isEnabled(),
            Dialog.LosslessBox()->isEnabled(), Dialog.KeepBlocksBox()->isEnabled()};
        EXPECT_EQ(Shown, c.Enabled);
        Dialog.LosslessBox()->setChecked(false);
        Dialog.KeepBlocksBox()->setChecked(false);
    }
}

TEST_F(MainWindowTest, TipsToggleHelpAndExitWithNo) {
    TMainWindow& w = Open();
    w.show();
    Click("RzToolButton3");
    EXPECT_EQ(Find<QToolButton>("RzToolButton3")->text(), QStringLiteral("显示"));
    EXPECT_EQ(Find<QWidget>("RzPanel7")->height(), 35);
    EXPECT_NE(ReadFile(Home + "config.ini").find("showInfo=0"), std::string::npos);
    // Collapsed shows the header alone, whole.
    QApplication::processEvents();
    EXPECT_FALSE(Find<QWidget>("TipsText")->isVisible());
    EXPECT_LE(Find<QToolButton>("RzToolButton3")->geometry().bottom(), 35);
    Click("RzToolButton3");
    EXPECT_EQ(Find<QToolButton>("RzToolButton3")->text(), QStringLiteral("隐藏"));
    EXPECT_EQ(Find<QWidget>("RzPanel7")->height(), 150);
    EXPECT_TRUE(Find<QWidget>("TipsText")->isVisible());

    // Help: missing manual -> the error box; present -> opened; when no program of the
    // desktop opens it -> the built-in viewer shows it.
    Find<QAction>("HelpAction")->trigger();
    EXPECT_TRUE(Messages.Saw("error: 系统帮助文件损坏,请重新下载软件!"));
    Window.reset();
    HelpFile = (Root / "index.html").string();
    std::ofstream(HelpFile) << "<html><head><meta charset=\"utf-8\"><title>使用手册</title></head>"
                               "<body><h1>第一章</h1></body></html>";
    TMainWindow& w2 = Open();
    Find<QAction>("HelpAction")->trigger();
    ASSERT_EQ(Opened.size(), 1u);
    EXPECT_EQ(Opened[0].toLocalFile().toStdString(), HelpFile);
    OpenUrlWorks = false;
    QString Viewed;
    ExecDialog = [&](QDialog& d) {
        auto* Browser = d.findChild<QTextBrowser*>("HelpBrowser");
        Viewed = Browser ? d.windowTitle() + "|" + Browser->toPlainText().trimmed() : "?";
        return int(QDialog::Rejected);
    };
    Find<QAction>("HelpAction")->trigger();
    EXPECT_EQ(Opened.size(), 2u);
    EXPECT_EQ(Viewed, QStringLiteral("使用手册|第一章"));
    ExecDialog = nullptr;

    // Exit: No keeps the window and writes nothing; Yes closes it and saves the settings.
    w2.show();
    Find<QSpinBox>("RzSpinEdit1")->setValue(4);
    const std::string Before = ReadFile(Home + "config.ini");
    Messages.Answers = {false};
    Click("BtnExit");
    EXPECT_TRUE(Messages.Saw("ask: 是否要退出系统?"));
    EXPECT_TRUE(w2.isVisible());
    EXPECT_EQ(ReadFile(Home + "config.ini"), Before);
    Messages.Answers = {true};
    Click("BtnExit");
    EXPECT_FALSE(w2.isVisible());
    EXPECT_NE(ReadFile(Home + "config.ini").find("srange=4"), std::string::npos);
    (void)w;
}

TEST(QtTranslationTest, StandardButtonsAndDialogsSpeakChinese) {
    ASSERT_TRUE(InstallQtTranslation(*QCoreApplication::instance()));
    QDialogButtonBox Box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes);
    EXPECT_EQ(Box.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
    EXPECT_EQ(Box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    QColorDialog Color;
    EXPECT_EQ(Color.windowTitle(), QStringLiteral("选择颜色"));
    QFontDialog Font;
    EXPECT_EQ(Font.windowTitle(), QStringLiteral("选择字体"));
    QFileDialog Folder(nullptr);
    Folder.setOption(QFileDialog::DontUseNativeDialog);
    Folder.setFileMode(QFileDialog::Directory);
    auto* Choose = Folder.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
    ASSERT_NE(Choose, nullptr);
    EXPECT_TRUE(Choose->text().startsWith(QStringLiteral("选择"))) << Choose->text().toStdString();
}

// Every box is titled "系统提示"; Qt's file dialog shows types and dates in Chinese whatever
// the session's language, the picture dialog lists every format read and fills in no name;
// the font dialog's sample has Chinese in it.
TEST(QtTranslationTest, BoxesFileAndFontDialogsAreChineseAndWhole) {
    InstallQtTranslation(*QCoreApplication::instance());
    QStringList Titles;
    for (int Kind = 0; Kind < 4; ++Kind) {
        QTimer::singleShot(0, [&] {
            for (QWidget* Top : QApplication::topLevelWidgets())
                if (auto* Box = qobject_cast<QMessageBox*>(Top); Box && Box->isVisible()) {
                    Titles << Box->windowTitle();
                    Box->done(QMessageBox::Yes);
                }
        });
        TQtMessageBox Boxes;
        Kind == 0   ? Boxes.Inform("a")
        : Kind == 1 ? Boxes.Warn("b")
        : Kind == 2 ? Boxes.Error("c")
                    : void(Boxes.AskYesNo("d"));
    }
    EXPECT_EQ(Titles, QStringList(4, QStringLiteral("系统提示")));

    const fs::path Folder =
        fs::temp_directory_path() / ("korvo-dialog-" + std::to_string(getpid()));
    fs::create_directories(Folder / "子文件夹");
    std::ofstream(Folder / "a.webp") << "x";
    for (const bool Folders : {true, false}) {
        SCOPED_TRACE(Folders);
        const auto Dialog = MakeFileDialog(nullptr, QStringLiteral("选择"),
                                           QString::fromStdString(Folder.string()), Folders);
        EXPECT_EQ(Dialog->directory().absolutePath().toStdString(), Folder.string());
        auto* View = Dialog->findChild<QTreeView*>("treeView");
        ASSERT_NE(View, nullptr);
        QAbstractItemModel* Model = View->model();
        EXPECT_EQ(Model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("类型"));
        EXPECT_EQ(Model->headerData(3, Qt::Horizontal).toString(), QStringLiteral("修改日期"));
        const int Rows = Folders ? 1 : 2;
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return Model->rowCount(View->rootIndex()) == Rows; }, 5000));
        QModelIndex Sub;
        for (int Row = 0; Row < Rows; ++Row) {
            const QModelIndex Entry = Model->index(Row, 0, View->rootIndex());
            if (Entry.data().toString() == QStringLiteral("子文件夹"))
                Sub = Entry;
            else
                EXPECT_EQ(Entry.siblingAtColumn(2).data().toString(), QStringLiteral("WEBP 文件"));
        }
        ASSERT_TRUE(Sub.isValid());
        EXPECT_EQ(Sub.siblingAtColumn(2).data().toString(), QStringLiteral("文件夹"));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}/\\d{1,2}/\\d{1,2} \\d\\d:\\d\\d$"))
                        .match(Sub.siblingAtColumn(3).data().toString())
                        .hasMatch())
            << Sub.siblingAtColumn(3).data().toString().toStdString();
        if (!Folders) {
            EXPECT_TRUE(Dialog->nameFilters().front().contains("*.webp"));
            EXPECT_TRUE(Dialog->nameFilters().front().contains("*.heic"));
            EXPECT_TRUE(Dialog->nameFilters().front().contains("*.avif"));
            auto* Name = Dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(Name, nullptr);
            EXPECT_TRUE(Name->text().isEmpty());
        }
    }
    // A folder that does not exist (an output folder not made yet) opens the home folder, its
    // name not filled in as a file name.
    const auto Missing =
        MakeFileDialog(nullptr, QStringLiteral("选择"),
                       QString::fromStdString((Folder / "水印输出").string()), false);
    EXPECT_EQ(Missing->directory().absolutePath(), QDir::homePath());
    EXPECT_TRUE(Missing->findChild<QLineEdit*>("fileNameEdit")->text().isEmpty());
    fs::remove_all(Folder);

    TFontSpec Spec;
    const auto Font = MakeFontDialog(nullptr, Spec);
    QStringList Samples;
    for (QGroupBox* Box : Font->findChildren<QGroupBox*>())
        for (QLineEdit* Line : Box->findChildren<QLineEdit*>()) Samples << Line->text();
    EXPECT_EQ(Samples, QStringList(QString::fromUtf8(FontSampleText)));
}

TEST(FontDialogTest, OpensOnTheInstalledFontInItsStyleAndConfirmingUnchangedKeepsIt) {
    // As in the window: the dialog's generic style names are translated then.
    InstallQtTranslation(*QCoreApplication::instance());
    struct TCase {
        const char* Name;
        bool Bold, Italic;
    } const Cases[] = {
        {"arial", false, false}, // not installed: the family drawn in its place is shown
        {"Arial", true, false},
        {"No Such Font", false, true},
        {"liberation serif", true, true}, // installed, spelt otherwise
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        TFontSpec Spec;
        Spec.Name = c.Name;
        Spec.Size = 12;
        Spec.Bold = c.Bold, Spec.Italic = c.Italic;
        Spec.Color = 255;
        QFontDialog Dialog;
        Dialog.setCurrentFont(FontDialogStart(Spec));
        const QFont Shown = Dialog.currentFont();
        EXPECT_TRUE(QFontDatabase::families().contains(Shown.family()));
        EXPECT_EQ(Shown.family().toStdString(), InstalledFontFamily(c.Name));
        EXPECT_EQ(Shown.bold(), c.Bold);
        EXPECT_EQ(Shown.italic(), c.Italic);
        const TFontSpec Back = FontFromDialog(Shown, Spec);
        EXPECT_EQ(Back.Name, Spec.Name);
        EXPECT_EQ(Back.Size, 12);
        EXPECT_EQ(Back.Bold, c.Bold);
        EXPECT_EQ(Back.Italic, c.Italic);
        EXPECT_EQ(Back.Color, 255u);
    }
    EXPECT_EQ(InstalledFontFamily("liberation serif"), "Liberation Serif");
    TFontSpec Spec;
    Spec.Name = "arial";
    EXPECT_EQ(FontFromDialog(QFont(QStringLiteral("Liberation Mono")), Spec).Name,
              "Liberation Mono");
}

TEST(WindowDialogsTest, AboutAndProgressDialogs) {
    TAboutDialog About(nullptr);
    EXPECT_EQ(About.windowTitle(), QStringLiteral("欢迎使用Korvo绿色软件(无插件)"));
    EXPECT_EQ(About.size(), QSize(446, 175));
    EXPECT_EQ(About.CloseLabel()->text(), QStringLiteral("关闭"));
    EXPECT_TRUE(About.CloseLabel()->font().underline());
    EXPECT_TRUE(About.BlinkTimer()->isActive());
    About.show();
    QTest::mouseClick(About.CloseLabel(), Qt::LeftButton);
    EXPECT_FALSE(About.isVisible());

    // During the run "停止" and Esc stop it and the dialog stays; once finished it shows the
    // summary and the button closes it.
    TProgressDialog Progress(nullptr);
    int Stops = 0;
    Progress.OnStop = [&] { ++Stops; };
    Progress.AddLine(" 输出图像: a.JPG --> 操作成功");
    EXPECT_EQ(Progress.List()->count(), 1);
    EXPECT_EQ(Progress.StopButton()->text(), QStringLiteral("停止"));
    EXPECT_EQ(Progress.Note()->text(), QStringLiteral("系统正在操作,请稍候......"));
    Progress.show();
    EXPECT_GE(Progress.List()->width(), 449);
    QTest::mouseClick(Progress.StopButton(), Qt::LeftButton);
    QTest::keyClick(&Progress, Qt::Key_Escape);
    EXPECT_EQ(Stops, 2);
    EXPECT_TRUE(Progress.isVisible());
    Progress.Finish("操作成功! 已输出 1 张");
    EXPECT_EQ(Progress.Note()->text(), QStringLiteral("操作成功! 已输出 1 张"));
    EXPECT_EQ(Progress.StopButton()->text(), QStringLiteral("关闭"));
    QTest::mouseClick(Progress.StopButton(), Qt::LeftButton);
    EXPECT_EQ(Stops, 2);
    EXPECT_FALSE(Progress.isVisible());
}

TEST(PictureImageTest, ConvertsEveryKindWithAlphaAndSampling) {
    struct TCase {
        TPixelKind Kind;
        TRGBPixel Pixel; // written at (1, 0)
        QRgb Expected;
    };
    const TCase Cases[] = {
        {pk24RGB, {10, 20, 30}, qRgb(30, 20, 10)},
        {pk8g, {77, 77, 77}, qRgb(77, 77, 77)},
        {pk1g, {255, 255, 255}, qRgb(255, 255, 255)},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(PixelKindName(c.Kind));
        TPicture p;
        ASSERT_TRUE(p.Define(5, 3, c.Kind));
        uint8_t* Row = p.RowPointer(0);
        if (c.Kind == pk24RGB) Row[3] = c.Pixel.b, Row[4] = c.Pixel.g, Row[5] = c.Pixel.r;
        if (c.Kind == pk8g) Row[1] = c.Pixel.g;
        if (c.Kind == pk1g) Row[0] = 0x40;
        p.AlphaPlane()->RowPointer(0)[1] = 99;
        const QImage Image = PictureToQImage(p);
        ASSERT_EQ(Image.size(), QSize(5, 3));
        EXPECT_EQ(Image.pixel(1, 0), (c.Expected & 0xFFFFFFu) | (99u << 24));
        EXPECT_EQ(qAlpha(Image.pixel(0, 0)), 255);
        EXPECT_EQ(qRed(Image.pixel(0, 0)), 0);
        const QImage Opaque = PictureToQImage(p, 1, false);
        EXPECT_EQ(Opaque.format(), QImage::Format_RGB32);
        EXPECT_EQ(Opaque.pixel(1, 0), c.Expected | 0xFF000000u);
        EXPECT_EQ(Opaque.pixel(4, 2), Image.pixel(4, 2) | 0xFF000000u);
        // Every second pixel: 3 x 2, the sample at (1, 0) is the picture's (2, 0).
        const QImage Half = PictureToQImage(p, 2);
        EXPECT_EQ(Half.size(), QSize(3, 2));
    }
    TPicture Empty;
    EXPECT_TRUE(PictureToQImage(Empty).isNull());
    EXPECT_EQ(SampleStep(4000, 3000, 4'000'000), 2);
    EXPECT_EQ(SampleStep(250, 187, 4'000'000), 1);
}

// The widgets whose text does not fit: a label, button, check box, spin box or list narrower
// or lower than its text needs, or a line edit narrower than its hint.
QStringList ClippedTexts(QWidget& Top) {
    QStringList Clipped;
    for (QWidget* w : Top.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&Top) || w->objectName().startsWith("qt_")) continue;
        QSize Need;
        QString Text;
        if (auto* l = qobject_cast<QLabel*>(w)) {
            if (l->wordWrap() || l->text().isEmpty() || l->textFormat() == Qt::RichText) continue;
            Need = l->minimumSizeHint(), Text = l->text();
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            if (b->text().isEmpty()) continue;
            Need = b->minimumSizeHint(), Text = b->text();
        } else if (auto* Spin = qobject_cast<QAbstractSpinBox*>(w)) {
            Need = Spin->minimumSizeHint(), Text = Spin->text();
        } else if (auto* Combo = qobject_cast<QComboBox*>(w)) {
            if (Combo->isEditable()) continue;
            Need = Combo->sizeHint(), Text = Combo->currentText();
        } else if (auto* Edit = qobject_cast<QLineEdit*>(w)) {
            if (Edit->placeholderText().isEmpty() || !Edit->text().isEmpty() ||
                qobject_cast<QAbstractSpinBox*>(w->parentWidget()) ||
                qobject_cast<QComboBox*>(w->parentWidget()))
                continue;
            Need = QSize(Edit->fontMetrics().horizontalAdvance(Edit->placeholderText()) + 8, 0);
            Text = Edit->placeholderText();
        } else {
            continue;
        }
        if (w->width() < Need.width() || w->height() < Need.height())
            Clipped << QStringLiteral("%1 \"%2\" %3x%4 < %5x%6")
                           .arg(w->objectName(), Text)
                           .arg(w->width())
                           .arg(w->height())
                           .arg(Need.width())
                           .arg(Need.height());
    }
    return Clipped;
}

// Run on the offscreen screens of 1366 x 768 at 100 %, 1920 x 1080 at 150 % and 1600 x 1000 at
// 200 % as well (see CMakeLists.txt): the window opens inside the screen, every text of it and
// of its dialogs is whole, and maximised its preview takes at least half of it.
TEST_F(MainWindowTest, WindowFitsTheScreenWithEveryTextWhole) {
    TMainWindow& w = Open();
    w.show();
    QApplication::processEvents();
    const QRect Screen = w.screen()->availableGeometry();
    EXPECT_TRUE(Screen.contains(w.frameGeometry()))
        << w.frameGeometry().width() << "x" << w.frameGeometry().height() << " on "
        << Screen.width() << "x" << Screen.height();
    EXPECT_LE(w.minimumSizeHint().width(), 800);
    EXPECT_LE(w.minimumSizeHint().height(), 480);
    EXPECT_EQ(ClippedTexts(w).join("\n").toStdString(), "");

    TFormatDialog Format(&w);
    Format.SetChoice(w.Tool().OutputFormatValues());
    Format.show();
    TProgressDialog Progress(&w);
    Progress.show();
    TAboutDialog AboutBox(&w);
    AboutBox.show();
    QApplication::processEvents();
    for (QDialog* Dialog : std::initializer_list<QDialog*>{&Format, &Progress, &AboutBox}) {
        EXPECT_EQ(ClippedTexts(*Dialog).join("\n").toStdString(), "")
            << Dialog->objectName().toStdString();
        EXPECT_TRUE(Screen.contains(Dialog->frameGeometry())) << Dialog->objectName().toStdString();
    }

    w.showMaximized();
    QApplication::processEvents();
    const QSize Preview = w.Preview().size(), Window = w.size();
    if (Screen.width() >= 1280) {
        EXPECT_GE(2 * Preview.width() * Preview.height(), Window.width() * Window.height())
            << Preview.width() << "x" << Preview.height() << " in " << Window.width() << "x"
            << Window.height();
    }
    EXPECT_EQ(ClippedTexts(w).join("\n").toStdString(), "");
}

// The window's size, splitter, folder and mark are those of the last session.
TEST_F(MainWindowTest, RestartBringsBackTheWindowTheFolderAndTheMark) {
    WritePicture("a.bmp", 40, 30);
    TMainWindow& w = Open();
    w.show();
    QApplication::processEvents();
    w.resize(760, 560);
    auto* Split = Find<QSplitter>("Splitter1");
    Split->setSizes({200, 300, 240});
    const QList<int> Sizes = Split->sizes();
    ASSERT_TRUE(w.Tool().OpenFolder((Root / "pics" / "sub").string()));
    ASSERT_TRUE(w.Tool().OpenFolder((Root / "pics").string()));
    Generate(QStringLiteral("落款 2024"));
    Find<QSlider>("RzTrackBar1")->setValue(128);
    Click("RzRadioButton9"); // top right
    w.close();

    TMainWindow& Again = Open();
    Again.show();
    QApplication::processEvents();
    EXPECT_EQ(Again.size(), QSize(760, 560));
    EXPECT_EQ(Find<QSplitter>("Splitter1")->sizes(), Sizes);
    EXPECT_EQ(Again.FileList().CurrentFolder().toStdString(), (Root / "pics").string());
    EXPECT_EQ(Find<QLineEdit>("PathBar")->text().toStdString(), (Root / "pics").string());
    EXPECT_EQ(Find<QTextEdit>("RzMemo1")->toPlainText(), QStringLiteral("落款 2024"));
    EXPECT_EQ(Again.Tool().MarkText(), "落款 2024");
    EXPECT_EQ(Find<QSlider>("RzTrackBar1")->value(), 128);
    EXPECT_TRUE(Find<QRadioButton>("RzRadioButton9")->isChecked());
    ASSERT_EQ(Again.Tool().LayerView1().LayerCount(), 2);
    // The recent folders, newest first, after "打开文件夹...".
    QStringList Recent;
    for (QAction* Action : Find<QMenu>("RecentMenu")->actions())
        if (!Action->isSeparator()) Recent << Action->text();
    EXPECT_EQ(Recent, QStringList({QStringLiteral("打开文件夹...\tCtrl+O"),
                                   QString::fromStdString((Root / "pics").string()),
                                   QString::fromStdString((Root / "pics" / "sub").string())}));
    // The path bar goes where it is told.
    auto* Path = Find<QLineEdit>("PathBar");
    Path->setText(QString::fromStdString((Root / "pics" / "sub").string()));
    QTest::keyClick(Path, Qt::Key_Return);
    EXPECT_EQ(Again.FileList().CurrentFolder().toStdString(), (Root / "pics" / "sub").string());
}

void Drop(QWidget* Target, const QStringList& Paths) {
    QMimeData Data;
    QList<QUrl> Urls;
    for (const QString& Path : Paths) Urls << QUrl::fromLocalFile(Path);
    Data.setUrls(Urls);
    const QPoint At = Target->rect().center();
    QDragEnterEvent Enter(At, Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Target, &Enter);
    ASSERT_TRUE(Enter.isAccepted());
    QDropEvent Dropped(At, Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Target, &Dropped);
    EXPECT_TRUE(Dropped.isAccepted());
}

// Files dropped on the list (or anywhere else on the window) join it ticked; a picture
// dropped on the preview becomes the picture mark.
TEST_F(MainWindowTest, DroppedFilesJoinTheListAndAPictureOnThePreviewBecomesTheMark) {
    WritePicture("a.bmp", 40, 30);
    fs::create_directories(Root / "other");
    TImageIO Logo;
    Logo.TargetPicture()->Define(24, 12, pk24RGB);
    Logo.SaveImageFile((Root / "other" / "logo.png").string());
    TMainWindow& w = Open();
    w.show();
    TFileListWidget& List = w.FileList();
    Drop(List.viewport(), {QString::fromStdString((Root / "other" / "logo.png").string()),
                           QString::fromStdString((Root / "pics" / "a.bmp").string())});
    ASSERT_EQ(List.Count(), 3); // "sub", a.bmp and the file of the other folder
    EXPECT_TRUE(List.IsTicked(1));
    EXPECT_EQ(List.Path(2), (Root / "other" / "logo.png").string());
    EXPECT_TRUE(List.IsTicked(2));
    List.Reload(); // the added file stays while the folder is shown
    EXPECT_EQ(List.Count(), 3);
    EXPECT_TRUE(List.IsTicked(2));
    Drop(&w, {QString::fromStdString((Root / "pics" / "sub").string())});
    EXPECT_EQ(List.CurrentFolder().toStdString(), (Root / "pics" / "sub").string());

    Drop(&w.Preview(), {QString::fromStdString((Root / "other" / "logo.png").string())});
    EXPECT_EQ(w.Tool().Settings.LayoutLogo, (Root / "other" / "logo.png").string());
    EXPECT_FALSE(w.Tool().CurrentMark().IsEmpty());
}

// Clicked, a picture is read in the background while the window goes on; the preview says
// so until it comes. The wheel and Ctrl+1 / Ctrl+0 zoom the picture and the mark with it.
TEST_F(MainWindowTest, PreviewIsReadInTheBackgroundAndZooms) {
    ReadInBackground = true;
    ASSERT_NO_FATAL_FAILURE(WritePicture("big.jpg", 1600, 1200));
    TMainWindow& w = Open();
    w.resize(900, 600);
    w.show();
    QApplication::setActiveWindow(&w);
    QApplication::processEvents();
    Generate(QStringLiteral("AB"));
    TFileListWidget& List = w.FileList();
    QTest::mouseClick(List.viewport(), Qt::LeftButton, {},
                      List.visualItemRect(List.topLevelItem(1)).center());
    EXPECT_EQ(w.Tool().PreviewWanted(), (Root / "pics" / "big.jpg").string());
    TLayerView& View = w.Tool().LayerView1();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Tool().PreviewWanted().empty(); }, 10000));
    EXPECT_EQ(w.Tool().PreviewSource(), (Root / "pics" / "big.jpg").string());
    TPreviewWidget& Preview = w.Preview();
    const TLayer& Base = View.GetLayer(0);
    EXPECT_EQ(Base.EffectiveWidth(), 1600);
    EXPECT_LT(Base.Picture->Width(), 1600); // read reduced for the size shown
    EXPECT_GE(std::min(Base.Picture->Width(), Base.Picture->Height()),
              std::min(Preview.ShownShorterEdge(), 1200));

    // 100 %: the picture is read again whole; the mark is drawn at the zoom.
    Preview.setFocus();
    QTest::keyClick(&Preview, Qt::Key_1, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(Preview.ShownZoom(), 1.0);
    EXPECT_EQ(Find<QLabel>("ZoomLabel")->text(), QStringLiteral("100%"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Base.Picture->Width() == 1600; }, 10000));
    const TViewTransform t = Preview.Transform();
    const TLayer& Mark = View.GetLayer(1);
    const TEditPoint Corner = t.ToView({Mark.Left, Mark.Top});
    const TEditPoint Far = t.ToView({Mark.Left + Mark.EffectiveWidth(), Mark.Top});
    EXPECT_EQ(Far.x - Corner.x, Mark.EffectiveWidth()); // one picture pixel per pixel
    QWheelEvent Wheel(QPointF(100, 100), Preview.mapToGlobal(QPointF(100, 100)), QPoint(),
                      QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&Preview, &Wheel);
    EXPECT_GT(Preview.ShownZoom(), 1.0);
    QTest::keyClick(&Preview, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(Preview.Zoom(), 0);
    EXPECT_NEAR(Preview.Transform().Zoom, Preview.FitTransform().Zoom, 1e-9);
}

// Every ticked picture shows in the overview with its mark; a double click opens it in the
// preview, a new mark stamps them all again.
TEST_F(MainWindowTest, OverviewShowsEveryTickedPictureWithItsMark) {
    for (const char* Name : {"a.bmp", "b.bmp", "c.bmp"}) WritePicture(Name, 120, 80);
    TMainWindow& w = Open();
    w.show();
    Generate(QStringLiteral("AB"));
    Click("RzToolButton7"); // all
    w.FileList().SetTicked(2, false);
    w.ViewTabs().setCurrentIndex(1);
    TOverviewWidget& Overview = w.Overview();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Overview.PictureCount() == 2 && Overview.FinishedCount() == 2; }, 10000));
    EXPECT_EQ(Overview.PathOf(1).toStdString(), (Root / "pics" / "c.bmp").string());
    EXPECT_EQ(w.ViewTabs().tabText(1), QStringLiteral("总览 (2)"));
    // Ticks and marks are followed.
    w.FileList().SetTicked(2, true);
    Click("RzRadioButton6");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Overview.PictureCount() == 3 && Overview.FinishedCount() == 3; }, 10000));

    emit Overview.itemDoubleClicked(Overview.item(1));
    EXPECT_EQ(w.ViewTabs().currentIndex(), 0);
    EXPECT_EQ(w.Tool().PreviewSource(), (Root / "pics" / "b.bmp").string());
    EXPECT_EQ(w.FileList().Selected(), 2);
}

// The shortcuts reach their commands: F1 the manual, Ctrl+R and F5 the run, Ctrl+O the folder
// dialog, Ctrl+Z and Ctrl+Y undo and redo.
TEST_F(MainWindowTest, ShortcutsReachTheirCommands) {
    HelpFile = (Root / "index.html").string();
    std::ofstream(HelpFile) << "<html><body>手册</body></html>";
    TMainWindow& w = Open();
    w.show();
    QApplication::setActiveWindow(&w);
    Generate(QStringLiteral("AB"));
    w.Preview().setFocus();
    QTest::keyClick(&w, Qt::Key_F1);
    EXPECT_EQ(Opened.size(), 1u);
    Messages.Answers = {false, false};
    QTest::keyClick(&w, Qt::Key_R, Qt::ControlModifier);
    QTest::keyClick(&w, Qt::Key_F5);
    EXPECT_EQ(std::count(Messages.Shown.begin(), Messages.Shown.end(),
                         "ask: 是否要执行图片批量添加水印!"),
              2);
    QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(NoDialogs.FoldersAsked, 1);
    Click("RzRadioButton6");
    const TPlacement Moved = w.Tool().Placement();
    QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_NE(w.Tool().Placement(), Moved);
    QTest::keyClick(&w, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(w.Tool().Placement(), Moved);
    QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(w.Tool().Placement(), Moved); // nothing left to redo
}

} // namespace
} // namespace korvo

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication App(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
