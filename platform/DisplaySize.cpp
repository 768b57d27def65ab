// The screen's size through libxcb, which Qt's own X connection goes through too.
#include "DisplaySize.h"

#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

namespace platform {

namespace {

// Whether Qt will pick its X11 platform: asked for, or not asked for in a session that is no
// Wayland one.
bool qtWillUseX11()
{
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform)
        return std::strncmp(platform, "xcb", 3) == 0;
    const char *session = std::getenv("XDG_SESSION_TYPE");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    return !(session && std::strcmp(session, "wayland") == 0) && !(wayland && *wayland);
}

} // namespace

std::optional<QSize> xDisplayScreenSize()
{
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display || !qtWillUseX11())
        return std::nullopt;
    int preferred = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &preferred);
    std::optional<QSize> size;
    if (!xcb_connection_has_error(connection)) {
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; screens.rem > 0 && i < preferred; ++i)
            xcb_screen_next(&screens);
        if (screens.rem > 0)
            size = QSize(screens.data->width_in_pixels, screens.data->height_in_pixels);
    }
    xcb_disconnect(connection);
    return size;
}

} // namespace platform
