// The window's round-cornered windows on a real X display (a virtual one of this test program):
// without a compositing manager a message box or the download window opened over the main window
// shows on the screen as in its own picture; with one, every such window stays translucent.
#include <QElapsedTimer>
#include <QProgressBar>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <optional>
#include <string>

#include "desktop/message_box_dialog.h"
#include "desktop/window_background.h"
#include "tests/toolbox/support/x_session.h"
#include "tests/toolbox/window_test_support.h"
#include "toolbox/download_window.h"

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define TEST_WITH_XCB 1
#endif

namespace {

using windowtest::ProcessEvents;
using windowtest::StartVirtualDisplay;

std::string& VirtualDisplay() {
    static std::string display;
    return display;
}

class XDisplayTest : public windowtest::WindowTest {
  protected:
    static void SetUpTestSuite() {
        // Only a program that has not yet opened its display can be moved to another one.
        if (QCoreApplication::instance() != nullptr) return;
        VirtualDisplay() = StartVirtualDisplay();
        if (VirtualDisplay().empty()) return;
        qputenv("DISPLAY", QByteArray::fromStdString(VirtualDisplay()));
        qputenv("QT_QPA_PLATFORM", "xcb");
    }

    void SetUp() override {
        if (VirtualDisplay().empty())
            GTEST_SKIP() << "no virtual X display: Xvfb is not installed (apt-get install xvfb)";
        WindowTest::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }

    // The main window on the demo machine, shown and drawn on the screen.
    std::unique_ptr<TfrmMainForm> ShownMainWindow() {
        if (UseDemoMachine() == nullptr) return nullptr;
        auto form = std::make_unique<TfrmMainForm>(RecordingServices());
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get(), windowtest::kWaitMilliseconds))
            return nullptr;
        Settle();
        return form;
    }

    static void Settle() {
        ProcessEvents();
        QTest::qWait(300);
        ProcessEvents();
    }
};

// The share of `window`'s pixels inside its mask that the screen shows as the window draws
// them, each colour channel within a small tolerance.
double ShareShownOnScreen(QWidget& window) {
    const QImage own = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage screen =
        QGuiApplication::primaryScreen()
            ->grabWindow(0, window.x(), window.y(), window.width(), window.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    const QRegion inside = window.mask().isEmpty() ? QRegion(window.rect()) : window.mask();
    long total = 0;
    long same = 0;
    for (int y = 0; y < own.height() && y < screen.height(); ++y) {
        for (int x = 0; x < own.width() && x < screen.width(); ++x) {
            if (!inside.contains(QPoint(x, y))) continue;
            ++total;
            const QRgb a = own.pixel(x, y);
            const QRgb b = screen.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) <= 12 && std::abs(qGreen(a) - qGreen(b)) <= 12 &&
                std::abs(qBlue(a) - qBlue(b)) <= 12)
                ++same;
        }
    }
    return total == 0 ? 0.0 : static_cast<double>(same) / static_cast<double>(total);
}

TEST_F(XDisplayTest, BoxAndDownloadWindowOverTheMainWindowShowOnTheScreen) {
    ASSERT_FALSE(desktop::TranslucentWindowsShow()) << "a bare Xvfb runs no compositing manager";
    auto form = ShownMainWindow();
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->testAttribute(Qt::WA_TranslucentBackground));

    const MessageBoxRequest request = MessageBoxes(form.get(), [&](int n) {
                                          return form->Text(n);
                                      }).Compose(form->Text(16), 16, {}, {}, kMessageInformation);
    const std::unique_ptr<desktop::MessageBoxDialog> box = BuildMessageBox(form.get(), request);
    toolbox::DownloadWindow download(form.get());
    download.setWindowTitle(QStringLiteral("Downloading"));
    download.setLabelText(QStringLiteral("Downloading\nFile : 1.2.0.rar\nProgress : 64 KB"));
    download.setCancelButtonText(form->Text(51));
    download.setRange(0, 100);
    download.setValue(40);
    download.hide();

    // Each runs modally, as the window runs its boxes, while the needles of the main window move.
    form->cboDrivesChange();
    for (QDialog* window : {static_cast<QDialog*>(box.get()), static_cast<QDialog*>(&download)}) {
        SCOPED_TRACE(window->metaObject()->className());
        double shown = 0;
        QRect place;
        // A loaded machine may map and paint the box late: the screen is read again until the
        // box shows or ten seconds have passed, so only a box that never shows fails.
        QTimer::singleShot(0, window, [&] {
            if (QTest::qWaitForWindowExposed(window, windowtest::kWaitMilliseconds)) {
                QElapsedTimer waited;
                waited.start();
                do {
                    QTest::qWait(100);
                    place = window->geometry();
                    shown = ShareShownOnScreen(*window);
                } while (shown < 0.98 && waited.elapsed() < windowtest::kWaitMilliseconds);
            }
            window->reject();
        });
        window->exec();
        Settle();
        EXPECT_TRUE(form->geometry().contains(place)) << "it lay over the window";
        EXPECT_FALSE(window->testAttribute(Qt::WA_TranslucentBackground));
        EXPECT_GE(shown, 0.98) << "the share of its picture on the screen";
    }
}

#ifdef TEST_WITH_XCB
// Takes the screen's compositing-manager selection as a compositing manager does, while it lives.
class CompositorStandIn {
  public:
    CompositorStandIn() : connection(xcb_connect(VirtualDisplay().c_str(), nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        window = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const char name[] = "_NET_WM_CM_S0";
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
        selection = reply->atom;
        std::free(reply);
        xcb_set_selection_owner(connection, window, selection, XCB_CURRENT_TIME);
        WaitForServer();
    }
    // The selection is given up before the connection closes: the server handles a closed
    // connection in its own time, and the next test may ask for the owner before that.
    ~CompositorStandIn() {
        xcb_set_selection_owner(connection, XCB_NONE, selection, XCB_CURRENT_TIME);
        xcb_destroy_window(connection, window);
        WaitForServer();
        xcb_disconnect(connection);
    }
    CompositorStandIn(const CompositorStandIn&) = delete;
    CompositorStandIn& operator=(const CompositorStandIn&) = delete;

  private:
    // A round trip: every request sent before it has been carried out.
    void WaitForServer() {
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

    xcb_connection_t* connection;
    xcb_window_t window = 0;
    xcb_atom_t selection = 0;
};

TEST_F(XDisplayTest, WindowsAreTranslucentExactlyWhileACompositingManagerRuns) {
    for (const bool compositing : {true, false}) {
        SCOPED_TRACE(compositing ? "compositing manager" : "none");
        std::optional<CompositorStandIn> compositor;
        if (compositing) compositor.emplace();
        EXPECT_EQ(desktop::TranslucentWindowsShow(), compositing);
        auto form = ShownMainWindow();
        ASSERT_NE(form, nullptr);
        const MessageBoxRequest request =
            MessageBoxes(form.get(), [&](int n) {
                return form->Text(n);
            }).Compose(form->Text(16), 16, {}, {}, kMessageInformation);
        const std::unique_ptr<desktop::MessageBoxDialog> box = BuildMessageBox(form.get(), request);
        const toolbox::DownloadWindow download(form.get());
        for (const QWidget* window :
             {static_cast<const QWidget*>(form.get()), static_cast<const QWidget*>(box.get()),
              static_cast<const QWidget*>(&download)})
            EXPECT_EQ(window->testAttribute(Qt::WA_TranslucentBackground), compositing)
                << window->metaObject()->className();
    }
}
#endif

}  // namespace
