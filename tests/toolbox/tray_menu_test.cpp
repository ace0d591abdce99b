// The notification-area icon: its hint and items, hiding the window into it, and minimising
// instead where the desktop has no notification area.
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
};

TEST_F(TrayMenuTest, IconHasTheHintTarvolinAndTheThreeItems) {
    TrayMenu tray(window.get(), Mark(), Mark(), true);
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
    TrayMenu tray(window.get(), Mark(), Mark(), true);
    tray.SetEnabled(true);
    window->show();
    tray.MinimizeApp();
    EXPECT_FALSE(window->isVisible());
    tray.RestoreApp();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
}

TEST_F(TrayMenuTest, WithoutANotificationAreaTheWindowIsMinimisedNotHidden) {
    TrayMenu tray(window.get(), Mark(), Mark(), false);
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

TEST_F(TrayMenuTest, ClickOnTheIconAsksForTheWindow) {
    TrayMenu tray(window.get(), Mark(), Mark(), true);
    int requests = 0;
    QObject::connect(&tray, &TrayMenu::restoreRequested, [&] { ++requests; });
    for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick,
                        QSystemTrayIcon::Context, QSystemTrayIcon::MiddleClick})
        emit tray.trayIcon->activated(reason);
    EXPECT_EQ(requests, 2);
}

TEST_F(TrayMenuTest, AutorunMarkShowsItsPictureOnlyWhenSet) {
    TrayMenu tray(window.get(), Mark(), Mark(), false);
    EXPECT_EQ(tray.AutorunMark(), -1);
    EXPECT_TRUE(tray.pmCancel->icon().isNull());
    tray.SetAutorunMark(1);
    EXPECT_EQ(tray.AutorunMark(), 1);
    EXPECT_FALSE(tray.pmCancel->icon().isNull());
    tray.SetAutorunMark(-1);
    EXPECT_TRUE(tray.pmCancel->icon().isNull());
}

}  // namespace
