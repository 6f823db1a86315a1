// The Qt application object the command line needs to draw text, without a display, and
// Qt's own Chinese translation for the window.
#pragma once

#include "app/platform/text_drawing.h"

#include <QGuiApplication>

#include <memory>

namespace korvo {

/// A QGuiApplication for drawing text. Without a display (no DISPLAY, WAYLAND_DISPLAY or
/// QT_QPA_PLATFORM) it uses the offscreen platform; Qt's notes about the session are kept off
/// stderr, only its errors reach it.
std::unique_ptr<QGuiApplication> MakeGuiApplication();

/// Text drawing with Qt for the command line: a MakeGuiApplication kept as long as the
/// returned object, surfaces of TQtTextSurface. Only one may exist at a time.
std::unique_ptr<ITextDrawing> StartQtTextDrawing();

/// Loads Qt's own simplified Chinese translation ("qtbase_zh_CN" from Qt's translations
/// folder) into App, whatever the session's locale, so the standard buttons and the colour,
/// font and folder dialogs speak the window's language. Returns false, changing nothing,
/// when the translation is not installed (the dialogs then stay in English).
bool InstallQtTranslation(QCoreApplication& App);

} // namespace korvo
