// MakeGuiApplication: Qt set up for drawing text on a server; InstallQtTranslation: Qt's
// dialogs in Chinese.
#include "app/qt/qt_application.h"

#include "app/qt/qt_text_surface.h"

#include <QLibraryInfo>
#include <QTranslator>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace korvo {

std::unique_ptr<QGuiApplication> MakeGuiApplication() {
    const auto Unset = [](const char* Name) {
        const char* v = std::getenv(Name);
        return !v || !*v;
    };
    if (Unset("QT_QPA_PLATFORM") && Unset("DISPLAY") && Unset("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt's notes about the session (no runtime folder, offscreen platform) mean nothing to a
    // script; only its errors reach stderr.
    qInstallMessageHandler([](QtMsgType Type, const QMessageLogContext&, const QString& Text) {
        if (Type == QtCriticalMsg || Type == QtFatalMsg)
            std::fprintf(stderr, "korvo-watermark: %s\n", Text.toLocal8Bit().constData());
    });
    static int Argc = 1;
    static char Name[] = "korvo-watermark";
    static char* Argv[] = {Name, nullptr};
    return std::make_unique<QGuiApplication>(Argc, Argv);
}

namespace {

class TQtTextDrawing : public ITextDrawing {
public:
    TQtTextDrawing() : FApp(MakeGuiApplication()) {}
    std::string SubstituteFontFamily(const std::string& Name) override {
        return korvo::SubstituteFontFamily(Name);
    }
    std::unique_ptr<ITextSurface> NewSurface() override {
        return std::make_unique<TQtTextSurface>();
    }

private:
    std::unique_ptr<QGuiApplication> FApp;
};

} // namespace

std::unique_ptr<ITextDrawing> StartQtTextDrawing() {
    return std::make_unique<TQtTextDrawing>();
}

bool InstallQtTranslation(QCoreApplication& App) {
    // Owned by the application, so it lives as long as the texts it translates.
    auto* Translator = new QTranslator(&App);
    if (!Translator->load(QStringLiteral("qtbase_zh_CN"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete Translator;
        return false;
    }
    QCoreApplication::installTranslator(Translator);
    return true;
}

} // namespace korvo
