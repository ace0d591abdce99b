// The window's icon and a notification area that comes and goes while the program runs, on a
// real X display of this test program (Xvfb, openbox) with a real tray host (trayer): one that
// starts after the window gets the icon and takes the minimised window; one that goes away gives
// the window back.
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <string>

#include "tests/toolbox/support/x_session.h"
#include "tests/toolbox/window_test_support.h"
#include "toolbox/tray_menu.h"

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define TEST_WITH_XCB 1
#endif

namespace {

using windowtest::ProcessEventsUntil;

std::string& VirtualDisplay() {
    static std::string display;
    return display;
}

#ifdef TEST_WITH_XCB
xcb_connection_t* Connection() {
    return qApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

// The X window that holds `window` on the screen: its parent, or root for a top-level window
// that no one has taken in.
xcb_window_t Parent(const QWidget& window) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(
        Connection(), xcb_query_tree(Connection(), static_cast<xcb_window_t>(window.winId())),
        nullptr);
    const xcb_window_t parent = tree != nullptr ? tree->parent : 0;
    const xcb_window_t root = tree != nullptr ? tree->root : 0;
    std::free(tree);
    return parent == root ? 0 : parent;
}

// Whether the X server shows `window` (mapped, with every ancestor mapped).
bool Viewable(const QWidget& window) {
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
        Connection(),
        xcb_get_window_attributes(Connection(), static_cast<xcb_window_t>(window.winId())),
        nullptr);
    const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return viewable;
}

// The program's icon window in a notification area: Qt's tray icon window, shown and taken in
// by the tray host (XEmbed reparents it); null while there is none.
const QWidget* DockedIcon() {
    xcb_flush(Connection());
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0 &&
            widget->isVisible() && Parent(*widget) != 0)
            return widget;
    }
    return nullptr;
}
#endif

class TrayHostTest : public windowtest::WindowTest {
  protected:
    static void SetUpTestSuite() {
        // Only a program that has not yet opened its display can be moved to another one.
        if (QCoreApplication::instance() != nullptr) return;
        VirtualDisplay() = windowtest::StartVirtualDisplay();
        if (VirtualDisplay().empty() || !windowtest::StartWindowManager(VirtualDisplay())) {
            VirtualDisplay().clear();
            return;
        }
        qputenv("DISPLAY", QByteArray::fromStdString(VirtualDisplay()));
        qputenv("QT_QPA_PLATFORM", "xcb");
        // No session bus: a status-notifier host on this machine's bus would take the icon
        // instead of the tray host of the test's display.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarvolin-no-session-bus");
    }

    void SetUp() override {
#ifndef TEST_WITH_XCB
        GTEST_SKIP() << "built without xcb's headers (apt-get install libxcb1-dev)";
#endif
        if (VirtualDisplay().empty())
            GTEST_SKIP() << "no virtual X display with a window manager: Xvfb or openbox is not "
                            "installed (apt-get install xvfb openbox)";
        if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
            GTEST_SKIP() << "no tray host: trayer is not installed (apt-get install trayer)";
        WindowTest::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }

    void TearDown() override {
        windowtest::StopTrayHost(trayHost);
    }

    // The main window on the demo machine with the desktop's notification area, shown.
    // `autorun`: the program was started by its autorun entry, and minimises itself once shown.
    std::unique_ptr<TfrmMainForm> ShownMainWindow(bool autorun = false) {
        if (UseDemoMachine() == nullptr) return nullptr;
        MainFormServices services = RecordingServices();
        if (autorun) services.readAutorun = [] { return QStringLiteral("/usr/bin/Tarvolin"); };
        services.trayAvailable =
            MainFormServices::SystemServices(platform::MachineChoice{}).trayAvailable;
        auto form = std::make_unique<TfrmMainForm>(services);
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get(), windowtest::kWaitMilliseconds))
            return nullptr;
        return form;
    }

    int trayHost = -1;
};

#ifdef TEST_WITH_XCB
// Stops the tray host and waits until the window `form` hid in it is back on the screen.
void ExpectBackWhenTheTrayHostGoes(TfrmMainForm& form, int& trayHost) {
    windowtest::StopTrayHost(trayHost);
    trayHost = -1;
    EXPECT_TRUE(ProcessEventsUntil([&] { return Viewable(form); }))
        << "the window hidden in the tray that went stays hidden";
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.isMinimized());
}

// Minimises `form` and waits until the X server no longer shows it.
void ExpectHiddenInTheTray(TfrmMainForm& form) {
    form.lbMiniClick();
    EXPECT_TRUE(ProcessEventsUntil([&] { return !Viewable(form); }));
    EXPECT_FALSE(form.isVisible()) << "minimising hides the window into the tray";
    EXPECT_FALSE(form.isMinimized());
}

// At login the program may start from autorun before the panel: the icon appears once the
// notification area does, minimising then puts the window there, and when the notification
// area goes away the window comes back on the screen.
TEST_F(TrayHostTest, ATrayHostThatStartsLaterGetsTheIconAndOneThatGoesGivesTheWindowBack) {
    ASSERT_EQ(windowtest::TrayOwner(VirtualDisplay()), 0u) << "no tray host yet";
    auto form = ShownMainWindow();
    ASSERT_NE(form, nullptr);
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());

    trayHost = windowtest::StartTrayHost(VirtualDisplay());
    ASSERT_GT(trayHost, 0) << "trayer did not take the tray selection";
    EXPECT_TRUE(ProcessEventsUntil([] { return DockedIcon() != nullptr; }))
        << "the icon is not docked in the tray host that came";
    ExpectHiddenInTheTray(*form);
    ExpectBackWhenTheTrayHostGoes(*form, trayHost);
}

// Started from autorun before the panel, the window minimises for want of a tray and goes into
// the tray once it comes, as it does when the tray is there at start.
TEST_F(TrayHostTest, AWindowStartedByAutorunBeforeTheTrayHostGoesIntoItWhenItComes) {
    auto form = ShownMainWindow(true);
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(ProcessEventsUntil([&] { return form->isMinimized(); }))
        << "the window started by autorun did not minimise";
    trayHost = windowtest::StartTrayHost(VirtualDisplay());
    ASSERT_GT(trayHost, 0) << "trayer did not take the tray selection";
    EXPECT_TRUE(ProcessEventsUntil([] { return DockedIcon() != nullptr; }));
    EXPECT_TRUE(ProcessEventsUntil([&] { return !form->isVisible(); }))
        << "the minimised window stays on the task bar";
    ExpectBackWhenTheTrayHostGoes(*form, trayHost);
}

TEST_F(TrayHostTest, AWindowHiddenInATrayHostOfTheStartComesBackWhenItGoes) {
    trayHost = windowtest::StartTrayHost(VirtualDisplay());
    ASSERT_GT(trayHost, 0) << "trayer did not take the tray selection";
    auto form = ShownMainWindow();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(ProcessEventsUntil([] { return DockedIcon() != nullptr; }));
    ExpectHiddenInTheTray(*form);
    ExpectBackWhenTheTrayHostGoes(*form, trayHost);
}
#endif

}  // namespace
