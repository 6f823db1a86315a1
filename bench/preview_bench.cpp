// bench_preview FOLDER: the main window over FOLDER, under a display (Xvfb) or Qt's offscreen
// platform, as a user clicks through its pictures. Per picture: the time the click takes on the
// window's thread (the window answers), the time from the click to the preview painted with the
// picture, and the longest the window's event loop went without turning meanwhile (a frozen
// window); next to it, the time the same picture takes read whole on the click, as the window
// did before it read pictures in the background at the size shown. Then the pictures clicked
// again (from the cache), a click on a JPEG while a slow picture is still being read, and the
// overview: thumbnails with the mark per second for every ticked JPEG.
//
//   bench/preview_bench.sh [BUILD_DIR] [PHOTOS_DIR]   (makes the folder, then runs this)
#include "app/qt/qt_application.h"
#include "app/tool/picture_loader.h"
#include "app/window/main_window.h"
#include "app/window/overview_widget.h"
#include "app/window/preview_widget.h"
#include "app/window/program_files.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using namespace korvo;

struct TYes : IMessageBox {
    void Inform(const std::string&) override {}
    void Warn(const std::string&) override {}
    void Error(const std::string&) override {}
    bool AskYesNo(const std::string&) override { return true; }
};

struct TNoAbout : IAboutDialog {
    void ShowAbout() override {}
};

// The longest gap between the turns of the event loop while it runs: a timer asks every
// 5 ms; lateness beyond that is time the window could not answer.
class TStallMeter : public QObject {
public:
    TStallMeter() {
        FTimer.setInterval(5);
        QObject::connect(&FTimer, &QTimer::timeout, this, [this] {
            const qint64 Now = FClock.nsecsElapsed();
            if (FLast >= 0) FWorst = std::max(FWorst, Now - FLast);
            FLast = Now;
        });
        FClock.start();
        FTimer.start();
    }
    void Reset() {
        FWorst = 0;
        FLast = FClock.nsecsElapsed();
    }
    double WorstMs() const { return FWorst / 1e6; }

private:
    QTimer FTimer;
    QElapsedTimer FClock;
    qint64 FLast = -1, FWorst = 0;
};

struct TClick {
    double AnsweredMs = 0, PaintedMs = 0, StallMs = 0;
    bool Shown = false;
};

// Clicks the list entry of Path and waits until the preview has painted it.
TClick ClickAndWait(TMainWindow& Window, TStallMeter& Stalls, const std::string& Path,
                    int TimeoutMs = 60000) {
    TFileListWidget& List = Window.FileList();
    int Row = -1;
    for (int i = 0; i < List.Count(); ++i)
        if (List.Path(i) == Path) Row = i;
    TClick Click;
    if (Row < 0) return Click;
    List.setCurrentItem(nullptr);
    QApplication::processEvents();
    Stalls.Reset();
    QElapsedTimer Clock;
    Clock.start();
    List.setCurrentItem(List.topLevelItem(Row)); // what a click or an arrow key does
    Click.AnsweredMs = Clock.nsecsElapsed() / 1e6;
    TWatermarkTool& Tool = Window.Tool();
    // Sleeps until an event comes (the stall meter's timer brings one every 5 ms). The
    // overload with a time limit drops WaitForMoreEvents and spins, taking a core from the
    // threads that read the picture.
    while (!(Tool.PreviewSource() == Path && Tool.PreviewWanted().empty()) &&
           Clock.elapsed() < TimeoutMs)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Window.Preview().repaint();
    Click.PaintedMs = Clock.nsecsElapsed() / 1e6;
    Click.StallMs = Stalls.WorstMs();
    Click.Shown = Tool.PreviewSource() == Path;
    return Click;
}

std::string Kind(const std::string& Path) {
    std::string Extension =
        QFileInfo(QString::fromStdString(Path)).suffix().toUpper().toStdString();
    return Extension == "JPG" ? "JPEG" : Extension;
}

// CPU seconds of the whole process (every thread) so far.
double CpuSeconds() {
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    const auto Seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return Seconds(Usage.ru_utime) + Seconds(Usage.ru_stime);
}

double Median(std::vector<double> Values) {
    if (Values.empty()) return 0;
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}

std::string Load() {
    std::ifstream In("/proc/loadavg");
    std::string One;
    In >> One;
    return One;
}

} // namespace

int main(int argc, char** argv) {
    QApplication App(argc, argv);
    QApplication::setFont(UiFont());
    InstallQtTranslation(App);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_preview FOLDER [ROUNDS]\n");
        return 2;
    }
    const int Rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    // Each picture under a name of its own for every round: every round reads it anew.
    const QDir Source(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir Home, Links;
    std::vector<std::string> Names;
    for (const QFileInfo& Info : Source.entryInfoList(QDir::Files, QDir::Name)) {
        Names.push_back(Info.fileName().toStdString());
        for (int r = 1; r <= Rounds; ++r)
            std::filesystem::create_symlink(Info.absoluteFilePath().toStdString(),
                                            Links.path().toStdString() + "/r" + std::to_string(r) +
                                                "_" + Info.fileName().toStdString());
    }
    const auto LinkOf = [&](int Round, const std::string& Name) {
        return Links.path().toStdString() + "/r" + std::to_string(Round) + "_" + Name;
    };

    TYes Messages;
    TNoAbout About;
    TWindowOptions Options;
    Options.ProgramFolder = Home.path().toStdString() + "/";
    Options.StartFolder = Links.path().toStdString();
    Options.Messages = &Messages;
    Options.AboutDialog = &About;
    TMainWindow Window(std::move(Options));
    Window.showMaximized();
    Window.StartUp();
    QApplication::processEvents();
    // A mark like a user's: a text at the bottom right, a fifth of the shorter edge wide.
    Window.findChild<QTextEdit*>("RzMemo1")->setPlainText(QStringLiteral("Korvo 水印 2024"));
    TPlacement Layout = Window.Tool().Placement();
    Layout.Anchor = anBottomRight;
    Layout.OffsetX = Layout.OffsetY = TLength{3, true};
    Layout.ScalePercent = 20;
    Window.Tool().SetPlacement(Layout);
    QApplication::processEvents();
    TStallMeter Stalls;
    std::printf("window %dx%d, preview %dx%d (pictures read for a shorter edge of %d pixels), "
                "%d rounds, load average %s\n",
                Window.width(), Window.height(), Window.Preview().width(),
                Window.Preview().height(), Window.Preview().ShownShorterEdge(), Rounds,
                Load().c_str());
    std::printf("%-40s %-4s %5s %8s %8s %8s %8s %8s | %8s %8s\n", "picture (medians)", "kind", "MP",
                "answer", "painted", "CPU", "stall", "again", "whole", "CPU");

    struct TRow {
        std::vector<double> Answer, Painted, Cpu, Stall, Again, Whole, WholeCpu;
        double Megapixels = 0;
        bool Shown = true;
    };
    std::vector<TRow> Rows(Names.size());
    for (int r = 1; r <= Rounds; ++r) {
        // Every picture clicked once (read), then again (from the cache), then read whole on
        // the window's thread, as the window did before.
        for (size_t i = 0; i < Names.size(); ++i) {
            const double Cpu0 = CpuSeconds();
            const TClick First = ClickAndWait(Window, Stalls, LinkOf(r, Names[i]));
            TRow& Row = Rows[i];
            Row.Cpu.push_back((CpuSeconds() - Cpu0) * 1000);
            Row.Answer.push_back(First.AnsweredMs);
            Row.Painted.push_back(First.PaintedMs);
            Row.Stall.push_back(First.StallMs);
            Row.Shown = Row.Shown && First.Shown;
        }
        for (size_t i = 0; i < Names.size(); ++i)
            Rows[i].Again.push_back(ClickAndWait(Window, Stalls, LinkOf(r, Names[i])).PaintedMs);
        for (size_t i = 0; i < Names.size(); ++i) {
            const double Cpu0 = CpuSeconds();
            QElapsedTimer Clock;
            Clock.start();
            const TShownPicture Whole = ReadShownPicture(LinkOf(r, Names[i]), 0);
            Rows[i].Whole.push_back(Clock.nsecsElapsed() / 1e6);
            Rows[i].WholeCpu.push_back((CpuSeconds() - Cpu0) * 1000);
            Rows[i].Megapixels = double(Whole.FullWidth) * Whole.FullHeight / 1e6;
        }
    }
    for (size_t i = 0; i < Names.size(); ++i) {
        const TRow& Row = Rows[i];
        std::printf("%-40s %-4s %5.1f %5.1f ms %5.0f ms %5.0f ms %5.0f ms %5.0f ms | %5.0f ms "
                    "%5.0f ms%s\n",
                    Names[i].c_str(), Kind(Names[i]).c_str(), Row.Megapixels, Median(Row.Answer),
                    Median(Row.Painted), Median(Row.Cpu), Median(Row.Stall), Median(Row.Again),
                    Median(Row.Whole), Median(Row.WholeCpu), Row.Shown ? "" : "  (not shown)");
    }

    // A click on the largest JPEG while the slowest other picture is still being read.
    size_t Slow = Names.size(), Large = Names.size();
    for (size_t i = 0; i < Names.size(); ++i) {
        if (Kind(Names[i]) != "JPEG" &&
            (Slow == Names.size() || Median(Rows[i].Painted) > Median(Rows[Slow].Painted)))
            Slow = i;
        if (Kind(Names[i]) == "JPEG" &&
            (Large == Names.size() || Rows[i].Megapixels > Rows[Large].Megapixels))
            Large = i;
    }
    if (Slow < Names.size() && Large < Names.size()) {
        // New names: neither is in the cache.
        const std::string SlowPath = Links.path().toStdString() + "/slow_" + Names[Slow];
        const std::string LargePath = Links.path().toStdString() + "/large_" + Names[Large];
        std::filesystem::create_symlink(
            Source.absoluteFilePath(QString::fromStdString(Names[Slow])).toStdString(), SlowPath);
        std::filesystem::create_symlink(
            Source.absoluteFilePath(QString::fromStdString(Names[Large])).toStdString(), LargePath);
        TFileListWidget& List = Window.FileList();
        List.Reload();
        for (int i = 0; i < List.Count(); ++i)
            if (List.Path(i) == SlowPath) List.setCurrentItem(List.topLevelItem(i));
        QElapsedTimer Wait;
        Wait.start();
        while (Wait.elapsed() < 150) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const TClick Second = ClickAndWait(Window, Stalls, LargePath);
        std::printf("\nclick on %s 150 ms after one on %s: answered in %.1f ms, painted after "
                    "%.0f ms, longest stall %.0f ms\n",
                    Names[Large].c_str(), Names[Slow].c_str(), Second.AnsweredMs, Second.PaintedMs,
                    Second.StallMs);
    }

    // The overview of every ticked JPEG (each under a name a round), thumbnails with the mark.
    TFileListWidget& List = Window.FileList();
    int Ticked = 0;
    for (int i = 0; i < List.Count(); ++i)
        if (!List.IsFolder(i) && Kind(List.Path(i)) == "JPEG" &&
            QFileInfo(QString::fromStdString(List.Path(i))).fileName().startsWith("r")) {
            List.SetTicked(i, true);
            ++Ticked;
        }
    QApplication::processEvents();
    const double Cpu0 = CpuSeconds();
    QElapsedTimer Clock;
    Clock.start();
    Stalls.Reset();
    Window.ViewTabs().setCurrentIndex(1);
    TOverviewWidget& Overview = Window.Overview();
    while ((Overview.PictureCount() < Ticked || Overview.FinishedCount() < Ticked) &&
           Clock.elapsed() < 300000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double Seconds = Clock.nsecsElapsed() / 1e9, Cpu = CpuSeconds() - Cpu0;
    std::printf("\noverview: %d thumbnails (%d pixels, JPEGs of 8 to 22 MP) with the mark in %.2f "
                "s: %.1f a second; %.0f ms CPU each; longest stall %.0f ms; load average %s\n",
                Overview.FinishedCount(), TOverviewWidget::ThumbnailSize, Seconds,
                Overview.FinishedCount() / Seconds, Cpu * 1000 / std::max(1, Ticked),
                Stalls.WorstMs(), Load().c_str());
    return 0;
}
