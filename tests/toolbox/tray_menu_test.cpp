// The notification-area icon: its hint and items, hiding the window into it, minimising instead
// while the desktop has no notification area, and following one that comes or goes.
#include "toolbox/tray_menu.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include "tests/toolbox/window_test_support.h"

namespace {

QIcon Mark() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::green);
    return QIcon(pixmap);
}

class TrayMenuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        windowtest::Application();
        window = std::make_unique<QWidget>();
    }
    std::unique_ptr<QWidget> window;
    // Whether the desktop of the test has a notification area, as the menu asks it.
    bool trayHost = true;
    TrayMenu::TrayHostQuery Host() {
        return [this] { return trayHost; };
    }
};

TEST_F(TrayMenuTest, IconHasTheHintTarvolinAndTheThreeItems) {
    TrayMenu tray(window.get(), Mark(), Mark(), Host());
    ASSERT_TRUE(tray.Available());
    EXPECT_EQ(tray.trayIcon->toolTip().toStdString(), "Tarvolin");
    EXPECT_EQ(tray.trayIcon->contextMenu(), tray.PopupMenu1);
    const QStringList expected{"pmCancel", "FWUpdate1", "CloseTarvolin1"};
    QStringList names;
    for (QAction* action : tray.PopupMenu1->actions()) names.push_back(action->objectName());
    EXPECT_EQ(names, expected);
    EXPECT_FALSE(tray.trayIcon->isVisible()) << "shown only once enabled";
    tray.SetEnabled(true);
    EXPECT_TRUE(tray.trayIcon->isVisible());
}

TEST_F(TrayMenuTest, WithANotificationAreaTheWindowHidesIntoItAndComesBack) {
    TrayMenu tray(window.get(), Mark(), Mark(), Host());
    tray.SetEnabled(true);
    window->show();
    tray.MinimizeApp();
    EXPECT_FALSE(window->isVisible());
    tray.RestoreApp();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
}

TEST_F(TrayMenuTest, WithoutTheNotificationAreaTheWindowIsMinimisedNotHidden) {
    TrayMenu tray(window.get(), Mark(), Mark(), nullptr);
    EXPECT_FALSE(tray.Available());
    EXPECT_EQ(tray.Hint().toStdString(), "Tarvolin");
    tray.SetEnabled(true);
    window->show();
    tray.MinimizeApp();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isMinimized());
    tray.RestoreApp();
    EXPECT_FALSE(window->isMinimized());
}

// A panel that starts after the program (autorun at login) gets the icon: until then minimising
// keeps the window on the task bar, then the window goes into the notification area.
TEST_F(TrayMenuTest, WhileNoNotificationAreaIsThereTheWindowIsMinimisedAndGoesIntoOneThatComes) {
    trayHost = false;
    TrayMenu tray(window.get(), Mark(), Mark(), Host());
    ASSERT_TRUE(tray.Available()) << "the icon waits for a notification area";
    tray.SetEnabled(true);
    window->show();
    tray.MinimizeApp();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isMinimized());
    trayHost = true;
    tray.TrayHostChanged();
    EXPECT_FALSE(window->isVisible()) << "the minimised window goes into the notification area";
    tray.RestoreApp();
    tray.MinimizeApp();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(TrayMenuTest, AWindowHiddenInANotificationAreaThatGoesAwayComesBack) {
    TrayMenu tray(window.get(), Mark(), Mark(), Host());
    tray.SetEnabled(true);
    window->show();
    tray.MinimizeApp();
    ASSERT_FALSE(window->isVisible());
    trayHost = false;
    tray.TrayHostChanged();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
}

// Only a window that minimising put away follows the notification area: one the user restored,
// or one minimised while the icon was switched off, stays as it is.
TEST_F(TrayMenuTest, AWindowTheUserBroughtBackStaysWhenTheNotificationAreaComesOrGoes) {
    TrayMenu tray(window.get(), Mark(), Mark(), Host());
    tray.SetEnabled(true);
    window->show();
    tray.MinimizeApp();
    tray.RestoreApp();
    trayHost = false;
    tray.TrayHostChanged();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    tray.SetEnabled(false);
    tray.MinimizeApp();
    trayHost = true;
    tray.TrayHostChanged();
    EXPECT_TRUE(window->isVisible()) << "no icon to bring it back";
    EXPECT_TRUE(window->isMinimized());
}

TEST_F(TrayMenuTest, ClickOnTheIconAsksForTheWindow) {
    TrayMenu tray(window.get(), Mark(), Mark(), Host());
    int requests = 0;
    QObject::connect(&tray, &TrayMenu::restoreRequested, [&] { ++requests; });
    for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick,
                        QSystemTrayIcon::Context, QSystemTrayIcon::MiddleClick})
        emit tray.trayIcon->activated(reason);
    EXPECT_EQ(requests, 2);
}

TEST_F(TrayMenuTest, AutorunMarkShowsItsPictureOnlyWhenSet) {
    TrayMenu tray(window.get(), Mark(), Mark(), nullptr);
    EXPECT_EQ(tray.AutorunMark(), -1);
    EXPECT_TRUE(tray.pmCancel->icon().isNull());
    tray.SetAutorunMark(1);
    EXPECT_EQ(tray.AutorunMark(), 1);
    EXPECT_FALSE(tray.pmCancel->icon().isNull());
    tray.SetAutorunMark(-1);
    EXPECT_TRUE(tray.pmCancel->icon().isNull());
}

}  // namespace
