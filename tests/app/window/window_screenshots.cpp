// window_screenshots OUTDIR: opens the main window over a scratch program folder, generates a
// watermark over the start picture and writes PNG pictures of the main window, of its three
// dialogs and of Qt's colour dialog in Chinese into OUTDIR. Run it under a display (Xvfb) or
// the offscreen platform.
#include "app/qt/qt_application.h"
#include "app/window/dialogs.h"
#include "app/window/main_window.h"
#include "app/window/overview_widget.h"
#include "app/window/program_files.h"
#include "image/alpha_transform.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>

#include <cstdio>

namespace {

using namespace korvo;

struct TYesMessages : IMessageBox {
    void Inform(const std::string&) override {}
    void Warn(const std::string&) override {}
    void Error(const std::string&) override {}
    bool AskYesNo(const std::string&) override { return true; }
};

struct TNoAbout : IAboutDialog {
    void ShowAbout() override {}
};

bool Save(QWidget& Widget, const QString& Folder, const char* Name) {
    QApplication::processEvents();
    const QString File = Folder + "/" + Name;
    if (!Widget.grab().save(File)) {
        std::fprintf(stderr, "window_screenshots: cannot write %s\n", qPrintable(File));
        return false;
    }
    std::printf("%s\n", qPrintable(File));
    return true;
}

// Waits (at most 10 s) until the preview shows the picture asked for: it is read in the
// background.
void WaitForPreview(TMainWindow& Window) {
    QElapsedTimer Clock;
    Clock.start();
    while (!Window.Tool().PreviewWanted().empty() && Clock.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

} // namespace

int main(int argc, char** argv) {
    QApplication App(argc, argv);
    QApplication::setFont(UiFont());
    InstallQtTranslation(App);
    const QString Out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(Out);
    QTemporaryDir Scratch;
    const QString Home = Scratch.path() + "/home/";
    const QString Pictures = Scratch.path() + "/图片";
    QDir().mkpath(Home);
    QDir().mkpath(Pictures + "/2024 旅行");
    // A few pictures for the file list: copies of the start picture.
    const QByteArray Start = StoredStartPicture();
    for (const char* Name : {"海边日落.bmp", "山间小路.bmp", "城市夜景.bmp", "photo_0012.bmp"}) {
        QFile File(Pictures + "/" + QString::fromUtf8(Name));
        if (File.open(QIODevice::WriteOnly)) File.write(Start);
    }
    // And a portrait one: the start picture turned upright.
    {
        TPicture Landscape;
        MakeStartPicture(Landscape);
        TImageIO Writer;
        RotateWithAlpha(Landscape, *Writer.TargetPicture(), 90);
        Writer.TargetPicture()->DiscardAlphaPlane(false);
        Writer.SaveImageFile((Pictures + QStringLiteral("/竖幅风景.bmp")).toStdString());
    }

    TYesMessages Messages;
    TNoAbout About;
    TWindowOptions Options;
    Options.ProgramFolder = Home.toStdString();
    Options.StartFolder = Pictures.toStdString();
    Options.Messages = &Messages;
    Options.AboutDialog = &About;
    TMainWindow Window(std::move(Options));
    Window.show();
    Window.StartUp();
    QApplication::processEvents();

    // Two ticked pictures and a watermark with an outer glow at the bottom right.
    Window.FileList().SetTicked(1, true);
    Window.FileList().SetTicked(3, true);
    Window.FileList().Select(3);
    TWatermarkTool& Tool = Window.Tool();
    Tool.WatermarkFont.Size = 16;
    Tool.WatermarkFont.Bold = true;
    Tool.WatermarkFont.Name = "WenQuanYi Micro Hei";
    Tool.WatermarkFont.Color = 16777215;
    Tool.Settings.TransparentBackground = true;
    Tool.Settings.OuterGlow = true;
    Tool.Settings.OuterColor = 0x303030;
    Window.Refresh();
    Window.findChild<QTextEdit*>("RzMemo1")->setPlainText(QStringLiteral("Korvo 水印"));
    Window.findChild<QAbstractButton*>("RzToolButton1")->click();
    Window.findChild<QRadioButton*>("RzRadioButton7")->click();
    TPlacement Layout = Tool.Placement();
    Layout.OffsetX = Layout.OffsetY = TLength{3, true};
    Layout.ScalePercent = 45;
    Tool.SetPlacement(Layout);
    WaitForPreview(Window);
    bool Ok = Save(Window, Out, "main_window.png");

    // The portrait picture selected: the mark at its own bottom right, as the run puts it.
    Window.FileList().Select(5);
    Tool.FileListClick();
    WaitForPreview(Window);
    Ok = Save(Window, Out, "main_window_portrait.png") && Ok;
    // A tiled mark turned by 30 degrees.
    Layout.ScalePercent = 30;
    Layout.Angle = 30;
    Layout.TileGap = TLength{4, true};
    Tool.SetPlacement(Layout);
    Ok = Save(Window, Out, "main_window_tiled.png") && Ok;
    Layout.TileGap.reset();
    Layout.Angle = 0;
    Tool.SetPlacement(Layout);

    // The overview: every picture ticked, each with the mark as the run lays it out.
    for (int i = 0; i < Window.FileList().Count(); ++i)
        if (!Window.FileList().IsFolder(i)) Window.FileList().SetTicked(i, true);
    Window.ViewTabs().setCurrentIndex(1);
    {
        TOverviewWidget& Overview = Window.Overview();
        QElapsedTimer Clock;
        Clock.start();
        while (
            (Overview.PictureCount() == 0 || Overview.FinishedCount() < Overview.PictureCount()) &&
            Clock.elapsed() < 20000)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    Ok = Save(Window, Out, "main_window_overview.png") && Ok;
    Window.ViewTabs().setCurrentIndex(0);

    // The templates of the group "水印布局": two saved, the list opened.
    Tool.SaveTemplate("海边 落款");
    Tool.SaveTemplate("摄影工作室");
    auto* Templates = Window.findChild<QComboBox*>("TemplateList");
    Templates->lineEdit()->setText(QStringLiteral("摄影工作室"));
    Window.findChild<QAbstractButton*>("TemplateSave")->click();
    Templates->showPopup();
    QApplication::processEvents();
    if (QWidget* Group = Window.findChild<QWidget*>("LayoutGroup"))
        Ok = Save(*Group, Out, "template_group.png") && Ok;
    Ok = Save(*Templates->view()->window(), Out, "template_dropdown.png") && Ok;
    Templates->hidePopup();

    TFormatDialog Format(&Window);
    Format.SetChoice(Tool.OutputFormatValues());
    Format.show();
    Ok = Save(Format, Out, "format_dialog.png") && Ok;
    Format.close();

    TProgressDialog Progress(&Window);
    for (const char* Name : {"海边日落.JPG", "山间小路.JPG", "photo_0012.JPG"})
        Progress.AddLine(std::string(" 输出图像: ") + Name + " --> 操作成功");
    Progress.show();
    Ok = Save(Progress, Out, "progress_dialog.png") && Ok;
    Progress.close();

    TAboutDialog AboutDialog(&Window);
    AboutDialog.show();
    Ok = Save(AboutDialog, Out, "about_dialog.png") && Ok;
    AboutDialog.close();

    // Qt's own colour dialog (Qt's dialog, not the desktop's, so the picture is the same
    // everywhere), in Chinese like the rest of the window.
    QColorDialog Color(QColor(0x30, 0x30, 0x30), &Window);
    Color.setOption(QColorDialog::DontUseNativeDialog);
    Color.show();
    Ok = Save(Color, Out, "color_dialog.png") && Ok;
    Color.close();
    return Ok ? 0 : 1;
}
