// The Qt application object the command line needs to draw text, without a display.
#pragma once

#include <QGuiApplication>

#include <memory>

namespace korvo {

/// A QGuiApplication for drawing text. Without a display (no DISPLAY, WAYLAND_DISPLAY or
/// QT_QPA_PLATFORM) it uses the offscreen platform; Qt's notes about the session are kept off
/// stderr, only its errors reach it.
std::unique_ptr<QGuiApplication> MakeGuiApplication();

} // namespace korvo
