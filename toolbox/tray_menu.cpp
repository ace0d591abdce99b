#include "toolbox/tray_menu.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

TrayMenu::TrayMenu(QWidget* window, const QIcon& trayPicture, const QIcon& markPicture,
                   QObject* parent)
    : TrayMenu(window, trayPicture, markPicture, QSystemTrayIcon::isSystemTrayAvailable(), parent) {
}

TrayMenu::TrayMenu(QWidget* window, const QIcon& trayPicture, const QIcon& markPicture,
                   bool trayAvailable, QObject* parent)
    : QObject(parent), window(window), markPicture(markPicture) {
    PopupMenu1 = new QMenu(window);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    pmCancel = PopupMenu1->addAction(QStringLiteral("Stay on Corner"));
    pmCancel->setObjectName(QStringLiteral("pmCancel"));
    pmCancel->setIconVisibleInMenu(true);
    FWUpdate1 = PopupMenu1->addAction(QStringLiteral("Firmware Update"));
    FWUpdate1->setObjectName(QStringLiteral("FWUpdate1"));
    CloseTarvolin1 = PopupMenu1->addAction(QStringLiteral("Close Tarvolin"));
    CloseTarvolin1->setObjectName(QStringLiteral("CloseTarvolin1"));
    if (trayAvailable) {
        trayIcon = new QSystemTrayIcon(trayPicture, this);
        trayIcon->setObjectName(QStringLiteral("RzTrayIcon1"));
        trayIcon->setToolTip(QStringLiteral("Tarvolin"));
        trayIcon->setContextMenu(PopupMenu1);
        connect(
            trayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    emit restoreRequested();
            });
    }
}

TrayMenu::~TrayMenu() = default;

QString TrayMenu::Hint() const {
    return trayIcon != nullptr ? trayIcon->toolTip() : QStringLiteral("Tarvolin");
}

void TrayMenu::SetEnabled(bool on) {
    enabled = on;
    if (trayIcon != nullptr) trayIcon->setVisible(on);
}

void TrayMenu::MinimizeApp() {
    if (trayIcon != nullptr && enabled && trayIcon->isVisible())
        window->hide();
    else
        window->showMinimized();
}

void TrayMenu::RestoreApp() {
    window->showNormal();
    window->raise();
    window->activateWindow();
}

void TrayMenu::SetAutorunMark(int imageIndex) {
    autorunMark = imageIndex == 1 ? 1 : -1;
    pmCancel->setIcon(autorunMark == 1 ? markPicture : QIcon());
}
