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
#include "tests/toolbox/support/x_place.h"
#include "tests/toolbox/support/x_window_test.h"
#include "tests/toolbox/window_test_support.h"
#include "toolbox/web_copy.h"

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define TEST_WITH_XCB 1
#endif

namespace {

using windowtest::PlaceOnScreen;
using windowtest::ProcessEventsUntil;
using windowtest::ServerAnswer;
using windowtest::Settle;

#ifdef TEST_WITH_XCB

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

class DownloadWindowPlaceTest : public windowtest::ManagedXWindowTest {
  protected:
    void SetUp() override {
        ManagedXWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(programFolder.isValid());
        ASSERT_NE(UseMachineText(windowtest::kOneBrandDriveMachine), nullptr);
    }

    // The window asked for an update, the offer accepted: its download has started and its
    // window shows, placed by the window manager, its first bytes still to come.
    QProgressDialog* StartDownload(TfrmMainForm& form) {
        form.lbUpdateClick();
        QProgressDialog* window = form.WebCopy1->ProgressWindow();
        if (window == nullptr ||
            !QTest::qWaitForWindowExposed(window, windowtest::kWaitMilliseconds))
            return nullptr;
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
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, windowtest::kWaitMilliseconds));
            Settle();
            QProgressDialog* window = StartDownload(form);
            ASSERT_NE(window, nullptr);
            const QPoint opened = PlaceOnScreen(*window);
            // Centred over the main window as the screen shows it, as it opens.
            const QRect shown(opened, window->size());
            const QPoint formCentre = QRect(PlaceOnScreen(form), form.size()).center();
            EXPECT_LE((shown.center() - formCentre).manhattanLength(), 1)
                << shown.center().x() << "," << shown.center().y() << " over " << formCentre.x()
                << "," << formCentre.y();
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
