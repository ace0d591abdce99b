// The firmware download's window on a real X display (a virtual one of this test program) under a
// window manager (openbox), which reparents the window into a frame of its own: when the
// download's progress lines appear and the window grows, it stays where it stood, centred over
// the main window as it opened or where the user dragged it.
#include <QMouseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <string>

#include "desktop/dialog_look.h"
#include "tests/toolbox/support/update_server.h"
#include "tests/toolbox/support/x_session.h"
#include "tests/toolbox/window_test_support.h"
#include "toolbox/web_copy.h"

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define TEST_WITH_XCB 1
#endif

namespace {

using windowtest::ProcessEventsUntil;
using windowtest::ServerAnswer;

#ifdef TEST_WITH_XCB

struct XSession {
    std::string display;
    bool managed = false;
};

XSession& Session() {
    static XSession session;
    return session;
}

// Where the X server shows `window`'s top left corner: what the user sees, whatever Qt believes.
QPoint PlaceOnScreen(const QWidget& window) {
    const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
        connection,
        xcb_translate_coordinates(connection, static_cast<xcb_window_t>(window.winId()), root, 0,
                                  0),
        nullptr);
    if (reply == nullptr) return {-1, -1};
    const QPoint place(reply->dst_x, reply->dst_y);
    std::free(reply);
    return place;
}

// Gives the window manager and the server time to carry out what was asked of them.
void Settle() {
    windowtest::ProcessEvents();
    QTest::qWait(400);
    windowtest::ProcessEvents();
}

// Drags `window` by its title strip, as the user does, by `distance`.
void DragByTitle(QWidget& window, const QPoint& distance) {
    const QPointF grip(80, desktop::kDialogTitleHeight / 2);
    const QPointF start = window.mapToGlobal(grip);
    QMouseEvent press(QEvent::MouseButtonPress, grip, start, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&window, &press);
    QMouseEvent move(QEvent::MouseMove, grip + distance, start + distance, Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, grip + distance, start + distance,
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &release);
}

class DownloadWindowPlaceTest : public windowtest::WindowTest {
  protected:
    static void SetUpTestSuite() {
        // Only a program that has not yet opened its display can be moved to another one.
        if (QCoreApplication::instance() != nullptr) return;
        Session().display = windowtest::StartVirtualDisplay();
        if (Session().display.empty()) return;
        Session().managed = windowtest::StartWindowManager(Session().display);
        qputenv("DISPLAY", QByteArray::fromStdString(Session().display));
        qputenv("QT_QPA_PLATFORM", "xcb");
    }

    void SetUp() override {
        if (Session().display.empty())
            GTEST_SKIP() << "no virtual X display: Xvfb is not installed (apt-get install xvfb)";
        if (!Session().managed)
            GTEST_SKIP() << "no window manager: openbox is not installed (apt-get install openbox)";
        WindowTest::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ASSERT_TRUE(programFolder.isValid());
        ASSERT_NE(UseMachineText(windowtest::kOneBrandDriveMachine), nullptr);
    }

    // The window asked for an update, the offer accepted: its download has started and its
    // window shows, placed by the window manager, its first bytes still to come.
    QProgressDialog* StartDownload(TfrmMainForm& form) {
        form.lbUpdateClick();
        QProgressDialog* window = form.WebCopy1->ProgressWindow();
        if (window == nullptr || !QTest::qWaitForWindowExposed(window, 10000)) return nullptr;
        Settle();
        return window;
    }

    MainFormServices UpdateServices() {
        MainFormServices services = RecordingServices();
        services.programPath = [this] { return programFolder.filePath("Tarvolin"); };
        services.openFolder = [](const QString&, const std::function<void()>&) {};
        services.networkTimeoutMs = 20000;
        return services;
    }

    QApplication& application = windowtest::Application();
    QTemporaryDir programFolder;
    windowtest::UpdateServer server;
    windowtest::ServerOverride pointAtServer{server.Address()};
};

TEST_F(DownloadWindowPlaceTest, ItStaysWhereItStoodWhenItsProgressLinesAppear) {
    // The package's first bytes come once the window has been placed; the rest never does.
    ServerAnswer package;
    package.body = QByteArray(400000, 'p');
    package.sendBytes = 4000;
    package.closeWhenCut = false;
    package.delayMs = 2000;
    ServerAnswer offer;
    offer.body = "DownLoadURL=" + server.Url(QStringLiteral("/fw/1.2.0.rar")).toUtf8() +
                 "<br/>Version=1.2.0<br/>";
    server.Answer("/file_compare.asp", offer);
    server.Answer("/fw/1.2.0.rar", package);
    windowtest::BoxRecorder boxes;

    // How the window manager hands a new window its place races with the window's first report
    // of it, so the window that stays where it opened is opened a few times.
    struct Case {
        bool dragged;
        int openings;
    };
    for (const auto [dragged, openings] : {Case{false, 3}, Case{true, 1}}) {
        for (int opening = 0; opening < openings; ++opening) {
            SCOPED_TRACE(std::string(dragged ? "dragged, " : "as it opened, ") + "opening " +
                         std::to_string(opening + 1));
            TfrmMainForm form(UpdateServices());
            form.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 10000));
            Settle();
            QProgressDialog* window = StartDownload(form);
            ASSERT_NE(window, nullptr);
            const QPoint opened = PlaceOnScreen(*window);
            // Over the main window, as it opens.
            EXPECT_TRUE(form.geometry().contains(QRect(opened, window->size())))
                << opened.x() << "," << opened.y() << " over " << form.x() << "," << form.y();
            if (dragged) {
                DragByTitle(*window, QPoint(-170, 90));
                Settle();
                EXPECT_EQ(PlaceOnScreen(*window), opened + QPoint(-170, 90));
            }
            const QPoint before = PlaceOnScreen(*window);
            const int heightBefore = window->height();
            ASSERT_FALSE(window->labelText().contains(QStringLiteral("Progress")))
                << "the first bytes came before the window was placed";

            ASSERT_TRUE(ProcessEventsUntil(
                [&] { return window->labelText().contains(QStringLiteral("Progress")); }));
            Settle();
            EXPECT_GT(window->height(), heightBefore) << "the lines made it grow";
            const QPoint after = PlaceOnScreen(*window);
            EXPECT_EQ(after, before) << "from " << before.x() << "," << before.y() << " to "
                                     << after.x() << "," << after.y();

            window->findChild<QPushButton*>()->click();
            ASSERT_TRUE(ProcessEventsUntil([&] { return form.operationMode == 0; }));
        }
    }
}

#endif

}  // namespace
