/*
 * Ties the window tests to a real X server: it chooses the display before Qt starts, asks the
 * server where a window is, and waits for server and window manager. UseManagedVirtualDisplay has
 * to come before the application object, the other functions after it.
 */
#include "tests/toolbox/support/x_place.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <cstdlib>

#include "tests/toolbox/support/x_session.h"

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define X_PLACE_WITH_XCB 1
#endif

namespace windowtest {

QPoint PlaceOnScreen(const QWidget& window) {
#ifdef X_PLACE_WITH_XCB
    const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    // The interface is null when Qt runs on another platform plugin, such as offscreen.
    if (x11 == nullptr) return {-1, -1};
    xcb_connection_t* connection = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // Translating the window's own point (0, 0) to root coordinates counts in any frame the window
    // manager put around it.
    xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
        connection,
        xcb_translate_coordinates(connection, static_cast<xcb_window_t>(window.winId()), root, 0,
                                  0),
        nullptr);
    if (reply == nullptr) return {-1, -1};
    const QPoint place(reply->dst_x, reply->dst_y);
    std::free(reply);
    return place;
#else
    (void)window;
    return {-1, -1};
#endif
}

// The static initialiser runs once, so later calls return the first outcome, even after the
// application object exists.
std::string UseManagedVirtualDisplay() {
    static const std::string why = [] {
        // Only a program that has not yet opened its display can be moved to another one.
        if (QCoreApplication::instance() != nullptr)
            return std::string("the program opened its display before the test could choose it");
        const std::string display = StartVirtualDisplay();
        if (display.empty())
            return std::string(
                "no virtual X display: Xvfb is not installed (apt-get install xvfb)");
        const bool managed = StartWindowManager(display);
        qputenv("DISPLAY", QByteArray::fromStdString(display));
        qputenv("QT_QPA_PLATFORM", "xcb");
        if (!managed)
            return std::string(
                "no window manager: openbox is not installed (apt-get install openbox)");
        return std::string();
    }();
    return why;
}

void SyncWithXServer() {
#ifdef X_PLACE_WITH_XCB
    const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    // A server handles one connection's requests in order, so the reply to this small query shows
    // that the earlier ones are done. The second trip covers requests sent while handling the
    // events of the first.
    for (int trip = 0; trip < 2 && x11 != nullptr; ++trip) {
        QCoreApplication::processEvents();
        xcb_connection_t* connection = x11->connection();
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
#endif
    for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
}

// The window manager is a separate process, so a reply from the server does not show that it has
// acted; hence a fixed 400 ms with events still handled.
void Settle() {
    QEventLoop wait;
    QTimer::singleShot(400, &wait, &QEventLoop::quit);
    wait.exec();
}

}  // namespace windowtest
