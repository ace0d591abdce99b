/*
 * Chooses per window between a translucent background and an opaque fill. SetWindowBackground asks
 * TranslucentWindowsShow, which on X11 needs both an alpha visual and a compositing manager on the
 * display's screen. No answer is stored: each call asks again, so a window keeps the choice made
 * when it was set up.
 */
#include "desktop/window_background.h"

#include <QtGui/qguiapplication_platform.h>

#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>

#ifdef TARVOLIN_WITH_XCB
#include <xcb/xcb.h>
#endif

namespace desktop {
namespace {

#ifdef TARVOLIN_WITH_XCB
// The screen of the display name ("host:display.screen"), 0 when it names none.
int DefaultScreenNumber() {
    const QByteArray display = qgetenv("DISPLAY");
    // The dot is sought after the last colon, so dots in a host name don't count: ":0.1" gives 1,
    // ":0" gives 0.
    const qsizetype colon = display.lastIndexOf(':');
    const qsizetype dot = display.indexOf('.', colon + 1);
    if (colon < 0 || dot < 0) return 0;
    bool number = false;
    const int screen = display.mid(dot + 1).toInt(&number);
    return number ? screen : 0;
}

bool CompositorOwnsScreen(xcb_connection_t* connection, int screen) {
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.constData()),
        nullptr);
    if (atom == nullptr) return false;
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    const bool owned = owner != nullptr && owner->owner != XCB_NONE;
    // The caller owns xcb replies, which come from malloc; free also accepts the null of a failed
    // request.
    std::free(owner);
    std::free(atom);
    return owned;
}

bool ScreenHasAlphaVisual(xcb_connection_t* connection, int screen) {
    xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Roots are a list to step through; a screen number past its end leaves rem at 0 and counts as
    // having no alpha visual.
    for (int i = 0; i < screen && roots.rem > 0; ++i) xcb_screen_next(&roots);
    if (roots.rem <= 0) return false;
    for (xcb_depth_iterator_t depth = xcb_screen_allowed_depths_iterator(roots.data); depth.rem > 0;
         xcb_depth_next(&depth))
        if (depth.data->depth == 32 && depth.data->visuals_len > 0) return true;
    return false;
}
#endif

}  // namespace

bool TranslucentWindowsShow() {
#ifdef TARVOLIN_WITH_XCB
    if (const auto* x11 = qApp != nullptr
                              ? qApp->nativeInterface<QNativeInterface::QX11Application>()
                              : nullptr) {
        xcb_connection_t* connection = x11->connection();
        if (connection == nullptr) return false;
        const int screen = DefaultScreenNumber();
        // The visuals come from the setup data the connection already holds, so they are checked
        // before the two round trips to the server.
        return ScreenHasAlphaVisual(connection, screen) && CompositorOwnsScreen(connection, screen);
    }
#endif
    return true;
}

void SetWindowBackground(QWidget& window, const QColor& fill) {
    const bool translucent = TranslucentWindowsShow();
    window.setAttribute(Qt::WA_TranslucentBackground, translucent);
    if (translucent) return;
    // Setting the attribute once left the window without a system background: it is given back.
    window.setAttribute(Qt::WA_NoSystemBackground, false);
    // Auto-fill paints the palette's Window colour before the window's own painting, so both
    // settings are needed for `fill` to show.
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, fill);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
}

}  // namespace desktop
