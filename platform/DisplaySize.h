// The size of the X display's screen, read over a connection of its own before Qt has made one,
// for work that starts ahead of Qt and needs to know how much of a picture can be in view.
#pragma once

#include <optional>

#include <QSize>

namespace platform {

// The screen's size in device pixels (all its monitors together) when Qt will show the windows
// on an X display; nullopt where it will not (Wayland, offscreen) or the display does not answer.
std::optional<QSize> xDisplayScreenSize();

} // namespace platform
