// Where the window's message boxes open on a real X display (a virtual one of this test program)
// under a window manager (openbox): centred over the main window as the screen shows it, also
// where the box is wider than the window, and in the middle of the screen while the main window
// is not yet shown (the "No Hard Disk found !" box at start-up).
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>

#include "desktop/dialog_look.h"
#include "desktop/message_box_dialog.h"
#include "desktop/string_table.h"
#include "tests/toolbox/support/x_place.h"
#include "tests/toolbox/support/x_window_test.h"
#include "tests/toolbox/window_test_support.h"

namespace {

using windowtest::PlaceOnScreen;
using windowtest::Settle;

// Runs `showBox`, which shows a box and waits for its answer; once the box shows, notes where
// the X server shows it and answers it with its first button.
QRect PlaceOfTheBoxShownBy(const std::function<void()>& showBox) {
    QRect place;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = dynamic_cast<desktop::MessageBoxDialog*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || !place.isNull()) return;
        poll.stop();
        if (QTest::qWaitForWindowExposed(box, windowtest::kWaitMilliseconds)) Settle();
        place = QRect(PlaceOnScreen(*box), box->size());
        box->Buttons().first()->click();
    });
    poll.start();
    showBox();
    return place;
}

using MessageBoxPlaceTest = windowtest::ManagedXWindowTest;

TEST_F(MessageBoxPlaceTest, ABoxOpensCentredOverTheMainWindowAlsoWhenItIsWiderThanTheWindow) {
    ASSERT_NE(UseMachineText(windowtest::kOneBrandDriveMachine), nullptr);
    TfrmMainForm form(RecordingServices());
    form.move(120, 90);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, windowtest::kWaitMilliseconds));
    Settle();
    const QRect window(PlaceOnScreen(form), form.size());
    ASSERT_EQ(window.topLeft(), QPoint(120, 90));

    struct Case {
        const char* name;
        int text;  // of the English block
    };
    for (const Case& c : {Case{"short", 44}, Case{"wide", 12}}) {
        SCOPED_TRACE(c.name);
        const QRect box = PlaceOfTheBoxShownBy([&] {
            form.ShowMessageBox(desktop::LanguageText(desktop::kEnglishBlock, c.text), c.text,
                                QString(), QString(), kMessageInformation);
        });
        ASSERT_FALSE(box.isNull());
        if (std::string(c.name) == "wide") {
            EXPECT_GT(box.width(), window.width());
        }
        EXPECT_LE((box.center() - window.center()).manhattanLength(), 1)
            << "box " << box.x() << "," << box.y() << " " << box.width() << "x" << box.height()
            << ", window " << window.x() << "," << window.y() << " " << window.width() << "x"
            << window.height();
    }
}

TEST_F(MessageBoxPlaceTest, TheNoDiskBoxAtStartUpOpensInTheMiddleOfTheScreen) {
    ASSERT_NE(UseMachineText(windowtest::kNoDiskMachine), nullptr);
    std::unique_ptr<TfrmMainForm> form;
    const QRect box =
        PlaceOfTheBoxShownBy([&] { form = std::make_unique<TfrmMainForm>(RecordingServices()); });
    ASSERT_FALSE(box.isNull());
    EXPECT_TRUE(form->TerminateRequested());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE((box.center() - screen.center()).manhattanLength(), 1)
        << "box " << box.x() << "," << box.y() << " " << box.width() << "x" << box.height()
        << ", screen " << screen.width() << "x" << screen.height();
}

}  // namespace
