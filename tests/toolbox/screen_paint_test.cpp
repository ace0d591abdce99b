// What the X server shows of the main window, on a real X display (a virtual one of this test
// program, with openbox managing it): a scrolled page shows the same pixels as the page drawn
// afresh at that position, with and without a compositing manager, and the drive box is lit only
// under the pointer or with a focus the keyboard gave it, as the window's focus goes and comes.
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QCursor>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QWheelEvent>
#include <cstdlib>
#include <functional>
#include <string>

#include "desktop/window_background.h"
#include "tests/toolbox/support/x_place.h"
#include "tests/toolbox/support/x_session.h"
#include "tests/toolbox/window_test_support.h"

namespace {

using windowtest::ProcessEvents;
using windowtest::ProcessEventsUntil;

std::string& VirtualDisplay() {
    static std::string display;
    return display;
}

bool& WindowManagerStarted() {
    static bool started = false;
    return started;
}

// A page that scrolls: its tab and its scroll area.
struct ScrollingPage {
    const char* name;
    int tab;
    std::function<QAbstractScrollArea*(TfrmMainForm&)> area;
};

std::vector<ScrollingPage> ScrollingPages() {
    return {
        {"Tarvolin INFO", 4, [](TfrmMainForm& form) { return form.AdvScrollBox1; }},
        {"SMART DETAILS", 7, [](TfrmMainForm& form) { return form.StringGrid1; }},
    };
}

class ScreenPaintTest : public windowtest::WindowTest {
  protected:
    static void SetUpTestSuite() {
        // Only a program that has not yet opened its display can be moved to another one.
        if (QCoreApplication::instance() != nullptr) return;
        VirtualDisplay() = windowtest::StartVirtualDisplay();
        if (VirtualDisplay().empty()) return;
        WindowManagerStarted() = windowtest::StartWindowManager(VirtualDisplay());
        qputenv("DISPLAY", QByteArray::fromStdString(VirtualDisplay()));
        qputenv("QT_QPA_PLATFORM", "xcb");
    }

    void SetUp() override {
        if (VirtualDisplay().empty())
            GTEST_SKIP() << "no virtual X display: Xvfb is not installed (apt-get install xvfb)";
        if (!WindowManagerStarted())
            GTEST_SKIP() << "no window manager: openbox is not installed (apt-get install openbox)";
        WindowTest::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }

    // The main window on the demo machine, shown over a green window that fills the screen, so
    // that whatever of the desktop shows through it is plain to see.
    std::unique_ptr<TfrmMainForm> ShownMainWindow(
        const std::function<void(TfrmMainForm&)>& beforeShown = [](TfrmMainForm&) {}) {
        if (UseDemoMachine() == nullptr) return nullptr;
        if (backdrop == nullptr) {
            // Kept below every window and never focused: openbox stacks a window that comes while
            // another holds the focus below that one, and under load the form came below the
            // backdrop, where it was never exposed.
            backdrop = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint |
                                                              Qt::WindowStaysOnBottomHint |
                                                              Qt::WindowDoesNotAcceptFocus);
            backdrop->setAttribute(Qt::WA_ShowWithoutActivating);
            QPalette palette = backdrop->palette();
            palette.setColor(QPalette::Window, Qt::green);
            backdrop->setPalette(palette);
            backdrop->setAutoFillBackground(true);
            backdrop->setGeometry(QGuiApplication::primaryScreen()->geometry());
            backdrop->show();
            if (!QTest::qWaitForWindowExposed(backdrop.get(), windowtest::kWaitMilliseconds))
                return nullptr;
        }
        auto form = std::make_unique<TfrmMainForm>(RecordingServices());
        beforeShown(*form);
        form->show();
        form->raise();
        form->activateWindow();
        if (!QTest::qWaitForWindowExposed(form.get(), windowtest::kWaitMilliseconds))
            return nullptr;
        // The pointer rests beside the window: nothing of it is drawn as under the pointer.
        const QRect outline = form->frameGeometry().adjusted(-5, -5, 5, 5);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QCursor::setPos(screen.contains(outline.bottomRight()) ? outline.bottomRight()
                                                               : outline.topLeft());
        Settle();
        return form;
    }

    static void Settle() {
        ProcessEvents();
        QTest::qWait(250);
        ProcessEvents();
    }

    // The main window shown on `page`, scrolled to `position` before it is first drawn.
    std::unique_ptr<TfrmMainForm> ShownOnPage(const ScrollingPage& page, int position);

    // Each way of scrolling each page that scrolls, on the window as the X server shows it: the
    // screen shows the scroll area as it shows the same page drawn afresh at that position, and
    // nothing of the desktop behind the window shows through it.
    void ExpectScrolledPagesAsDrawnAfresh();

    std::unique_ptr<QWidget> backdrop;
};

// The pixels the X server shows of `widget`, read from the screen (the root window, where a
// compositing manager puts what it composed).
QImage OnScreen(const QWidget& widget) {
    const QPoint place = widget.mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, place.x(), place.y(), widget.width(), widget.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The number of pixels in which two pictures of one place differ by more than a little in some
// colour channel.
int DifferentPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return a.width() * a.height();
    int different = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > 12 || std::abs(qGreen(p) - qGreen(q)) > 12 ||
                std::abs(qBlue(p) - qBlue(q)) > 12)
                ++different;
        }
    }
    return different;
}

void Wheel(QWidget* target, int steps) {
    for (int i = 0; i < steps; ++i) {
        const QPointF inside(target->width() / 2.0, target->height() / 2.0);
        QWheelEvent event(inside, target->mapToGlobal(inside), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(target, &event);
        ProcessEvents();
    }
}

// The keyboard's focus, which a page shows, goes from the window: a scrolled page and one drawn
// afresh differ in it.
void ClearFocus() {
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    QTest::qWait(250);
    ProcessEvents();
}

// The mouse leaves `bar` for the window's title area, so the bar no longer shows as under it.
void LeaveScrollBar(QScrollBar* bar) {
    QTest::mouseMove(bar->window(), QPoint(200, 10));
    ProcessEvents();
}

// Drags the handle of `bar` down by `pixels` with the mouse.
void DragHandle(QScrollBar* bar, int pixels) {
    const QPoint handle = windowtest::ScrollBarHandle(*bar).center();
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, handle);
    for (int moved = 4; moved <= pixels; moved += 4) {
        QTest::mouseMove(bar, handle + QPoint(0, moved));
        ProcessEvents();
    }
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, handle + QPoint(0, pixels));
    LeaveScrollBar(bar);
}

// A way the user scrolls a page down, from its top.
struct Scroll {
    const char* name;
    std::function<void(QAbstractScrollArea*)> down;
};

std::vector<Scroll> Scrolls() {
    return {
        {"one wheel step", [](QAbstractScrollArea* area) { Wheel(area->viewport(), 1); }},
        {"two wheel steps", [](QAbstractScrollArea* area) { Wheel(area->viewport(), 2); }},
        {"the handle dragged",
         [](QAbstractScrollArea* area) { DragHandle(area->verticalScrollBar(), 17); }},
        {"a click in the track",
         [](QAbstractScrollArea* area) {
             QScrollBar* bar = area->verticalScrollBar();
             QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                               QPoint(bar->width() / 2, bar->height() - 3));
             LeaveScrollBar(bar);
         }},
        // A table moves its current row first and scrolls once it leaves the view.
        {"the Down key",
         [](QAbstractScrollArea* area) {
             area->setFocus(Qt::OtherFocusReason);
             for (int i = 0; i < 40 && area->verticalScrollBar()->value() == 0; ++i) {
                 QTest::keyClick(area, Qt::Key_Down);
                 ProcessEvents();
             }
         }},
    };
}

// The number of pixels of `image` in the backdrop's green.
int GreenPixels(const QImage& image) {
    int green = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qGreen(p) > 200 && qRed(p) < 60 && qBlue(p) < 60) ++green;
        }
    return green;
}

void SaveForLooking(const QImage& image, const QString& name) {
    if (qEnvironmentVariableIsSet("SCREEN_PAINT_DUMP"))
        image.save(QString::fromLocal8Bit(qgetenv("SCREEN_PAINT_DUMP")) + QLatin1Char('/') + name +
                   QStringLiteral(".png"));
}

TEST_F(ScreenPaintTest, ScrolledPagesShowAsDrawnAfreshWithoutACompositingManager) {
    ASSERT_FALSE(desktop::TranslucentWindowsShow()) << "Xvfb and openbox run none";
    ExpectScrolledPagesAsDrawnAfresh();
}

TEST_F(ScreenPaintTest, ScrolledPagesShowAsDrawnAfreshUnderACompositingManager) {
    const windowtest::CompositingManager compositor(VirtualDisplay());
    if (!compositor.Runs())
        GTEST_SKIP() << "no compositing manager: xcompmgr is not installed (apt-get install "
                        "xcompmgr)";
    ASSERT_TRUE(desktop::TranslucentWindowsShow());
    ExpectScrolledPagesAsDrawnAfresh();
}

std::unique_ptr<TfrmMainForm> ScreenPaintTest::ShownOnPage(const ScrollingPage& page,
                                                           int position) {
    auto form = ShownMainWindow([&](TfrmMainForm& shown) {
        shown.btnTab[static_cast<std::size_t>(page.tab)]->click();
        // The scroll area sets its range from the size of its viewport when it lays it out.
        QEvent layout(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(page.area(shown), &layout);
        if (auto* view = qobject_cast<QAbstractItemView*>(page.area(shown))) view->doItemsLayout();
        page.area(shown)->verticalScrollBar()->setValue(position);
    });
    if (form != nullptr) form->btnTab[static_cast<std::size_t>(page.tab)]->click();
    Settle();
    return form;
}

void ScreenPaintTest::ExpectScrolledPagesAsDrawnAfresh() {
    for (const ScrollingPage& page : ScrollingPages()) {
        SCOPED_TRACE(page.name);
        for (const Scroll& scroll : Scrolls()) {
            SCOPED_TRACE(scroll.name);
            auto form = ShownOnPage(page, 0);
            ASSERT_NE(form, nullptr);
            QAbstractScrollArea* area = page.area(*form);
            ASSERT_TRUE(area->isVisible());
            ASSERT_GT(area->verticalScrollBar()->maximum(), 0)
                << "the page has something to scroll";
            scroll.down(area);
            Settle();
            const int position = area->verticalScrollBar()->value();
            ASSERT_GT(position, 0) << "it scrolled";
            ClearFocus();
            const QImage scrolled = OnScreen(*area);
            form.reset();

            auto afreshForm = ShownOnPage(page, position);
            ASSERT_NE(afreshForm, nullptr);
            QAbstractScrollArea* afreshArea = page.area(*afreshForm);
            ASSERT_EQ(afreshArea->verticalScrollBar()->value(), position);
            ClearFocus();
            const QImage afresh = OnScreen(*afreshArea);
            afreshForm.reset();

            const QString name =
                QStringLiteral("%1-%2-%3")
                    .arg(QString::fromLatin1(page.name), QString::fromLatin1(scroll.name))
                    .arg(desktop::TranslucentWindowsShow());
            SaveForLooking(scrolled, name + QStringLiteral("-scrolled"));
            SaveForLooking(afresh, name + QStringLiteral("-afresh"));
            EXPECT_EQ(DifferentPixels(scrolled, afresh), 0)
                << "pixels of the scroll area that differ";
            EXPECT_EQ(GreenPixels(scrolled), 0) << "pixels where the desktop shows through";
            EXPECT_EQ(GreenPixels(afresh), 0) << "pixels where the desktop shows through afresh";
        }
    }
}

// Whether the screen shows the drive box lit: its face beside the arrow, away from the text, is
// the light slice rather than the dark one.
bool DriveBoxLit(const QComboBox& box) {
    const QImage face = OnScreen(box);
    const QColor pixel = face.pixelColor(face.width() - 40, 6);
    return pixel.lightness() > 128;
}

// Waits until the window system has settled the window's activation.
bool WaitActive(QWidget& window) {
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window, windowtest::kWaitMilliseconds);
}

TEST_F(ScreenPaintTest, DriveBoxIsLitOnlyUnderThePointerOrWithTheKeyboardsFocus) {
    auto form = ShownMainWindow();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(WaitActive(*form));
    QComboBox& box = *form->cboDrives;
    // Each look comes once the X server has carried out what was asked and the window has drawn
    // what it answered; what the window manager does besides, a loaded machine may do late: the
    // look waits until the screen shows it, or a minute passes.
    const auto showsLit = [&](bool lit) {
        windowtest::SyncWithXServer();
        return ProcessEventsUntil([&] { return DriveBoxLit(box) == lit; });
    };
    const QPoint away = form->mapToGlobal(QPoint(270, 250));
    QCursor::setPos(away);
    ASSERT_TRUE(showsLit(false)) << "at rest";

    // The pointer over it lights it; gone, the box rests again.
    QCursor::setPos(box.mapToGlobal(box.rect().center()));
    EXPECT_TRUE(showsLit(true)) << "under the pointer";
    QCursor::setPos(away);
    EXPECT_TRUE(showsLit(false)) << "the pointer gone";

    // A click opens the drive list; the list closes with the pointer away.
    QTest::mouseClick(&box, Qt::LeftButton, Qt::NoModifier, QPoint(100, 19));
    ASSERT_TRUE(ProcessEventsUntil([&] { return box.view()->isVisible(); }))
        << "the drive list opened";
    QCursor::setPos(away);
    QTest::keyClick(box.view(), Qt::Key_Escape);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !box.view()->isVisible(); }));
    EXPECT_FALSE(box.hasFocus()) << "a click leaves the keyboard's focus where it was";
    EXPECT_TRUE(showsLit(false)) << "after the drive list closed";

    // Minimised and restored.
    form->showMinimized();
    ASSERT_TRUE(ProcessEventsUntil([&] { return form->isMinimized(); }));
    form->showNormal();
    ASSERT_TRUE(WaitActive(*form));
    EXPECT_TRUE(showsLit(false)) << "after a restore";

    // Another window covers it and goes.
    {
        QWidget cover;
        cover.setGeometry(form->geometry());
        cover.show();
        ASSERT_TRUE(WaitActive(cover));
    }
    ASSERT_TRUE(WaitActive(*form));
    EXPECT_TRUE(showsLit(false)) << "after a covering window went";

    // The keyboard's focus shows, also once the window's focus comes back.
    box.clearFocus();
    QTest::keyClick(form.get(), Qt::Key_Tab);
    ASSERT_TRUE(ProcessEventsUntil([&] { return box.hasFocus(); }));
    EXPECT_TRUE(showsLit(true)) << "with the keyboard's focus";
    form->showMinimized();
    ASSERT_TRUE(ProcessEventsUntil([&] { return form->isMinimized(); }));
    form->showNormal();
    ASSERT_TRUE(WaitActive(*form));
    EXPECT_TRUE(showsLit(true)) << "with the keyboard's focus after a restore";
}

}  // namespace
