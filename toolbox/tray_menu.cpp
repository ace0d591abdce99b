#include "toolbox/tray_menu.h"

#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>
#include <cstdint>
#include <utility>

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define TRAY_MENU_WITH_XCB 1
#endif

// Watches the X display for what may bring or take a notification area: a client message (a
// tray's manager announces itself with one on the root window) or a destroyed window (the
// tray's own among them). The menu asks again once the platform has handled the event, so that
// Qt's own view of the tray has followed; several events in a row give one question.
class TrayMenu::HostEvents : public QAbstractNativeEventFilter {
  public:
    explicit HostEvents(TrayMenu* menu) : menu(menu) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
#ifdef TRAY_MENU_WITH_XCB
        if (eventType != "xcb_generic_event_t") return false;
        const std::uint8_t type = static_cast<xcb_generic_event_t*>(message)->response_type & 0x7f;
        if ((type == XCB_CLIENT_MESSAGE || type == XCB_DESTROY_NOTIFY) && !pending) {
            pending = true;
            QMetaObject::invokeMethod(
                menu,
                [this] {
                    pending = false;
                    menu->TrayHostChanged();
                },
                Qt::QueuedConnection);
        }
#else
        (void)eventType;
        (void)message;
#endif
        return false;
    }

  private:
    TrayMenu* menu;
    bool pending = false;
};

TrayMenu::TrayHostQuery TrayMenu::DesktopTrayHost() {
    return [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
}

TrayMenu::TrayMenu(QWidget* window, const QIcon& trayPicture, const QIcon& markPicture,
                   TrayHostQuery trayHost, QObject* parent)
    : QObject(parent), window(window), markPicture(markPicture), trayHost(std::move(trayHost)) {
    PopupMenu1 = new QMenu(window);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    pmCancel = PopupMenu1->addAction(QStringLiteral("Stay on Corner"));
    pmCancel->setObjectName(QStringLiteral("pmCancel"));
    pmCancel->setIconVisibleInMenu(true);
    FWUpdate1 = PopupMenu1->addAction(QStringLiteral("Firmware Update"));
    FWUpdate1->setObjectName(QStringLiteral("FWUpdate1"));
    CloseTarvolin1 = PopupMenu1->addAction(QStringLiteral("Close Tarvolin"));
    CloseTarvolin1->setObjectName(QStringLiteral("CloseTarvolin1"));
    if (!this->trayHost) return;
    // Made whether or not a notification area is there now: Qt docks it into one that comes.
    trayIcon = new QSystemTrayIcon(trayPicture, this);
    trayIcon->setObjectName(QStringLiteral("RzTrayIcon1"));
    trayIcon->setToolTip(QStringLiteral("Tarvolin"));
    trayIcon->setContextMenu(PopupMenu1);
    connect(trayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    emit restoreRequested();
            });
    hostPresent = this->trayHost();
    hostEvents = std::make_unique<HostEvents>(this);
}

TrayMenu::~TrayMenu() = default;

QString TrayMenu::Hint() const {
    return trayIcon != nullptr ? trayIcon->toolTip() : QStringLiteral("Tarvolin");
}

void TrayMenu::SetEnabled(bool on) {
    enabled = on;
    if (trayIcon != nullptr) trayIcon->setVisible(on);
}

bool TrayMenu::IconShown() const {
    return trayIcon != nullptr && enabled && trayIcon->isVisible() && trayHost();
}

void TrayMenu::MinimizeApp() {
    if (IconShown()) {
        window->hide();
        hiddenInTray = true;
        minimisedWithoutTray = false;
    } else {
        window->showMinimized();
        hiddenInTray = false;
        minimisedWithoutTray = trayIcon != nullptr && enabled;
    }
}

void TrayMenu::RestoreApp() {
    hiddenInTray = false;
    minimisedWithoutTray = false;
    window->showNormal();
    window->raise();
    window->activateWindow();
}

void TrayMenu::TrayHostChanged() {
    if (!trayHost) return;
    const bool present = trayHost();
    if (present == hostPresent) return;
    hostPresent = present;
    if (!present && hiddenInTray && window->isHidden())
        RestoreApp();
    else if (present && minimisedWithoutTray && window->isMinimized()) {
        // Withdrawn while iconic, the window came back from the tray still minimised, at times
        // not even shown: the iconic state outlived the withdrawal on the X side.
        window->showNormal();
        MinimizeApp();
    }
}

void TrayMenu::SetAutorunMark(int imageIndex) {
    autorunMark = imageIndex == 1 ? 1 : -1;
    pmCancel->setIcon(autorunMark == 1 ? markPicture : QIcon());
}
