// The program's place in the notification area: the icon with the hint "Tarvolin", its menu of
// three items (autorun switch, firmware update, close), and hiding the window into it. The icon
// is kept while no notification area is there, so that one that starts later (a panel that comes
// after the program at login) shows it; while none is there the window is minimised instead of
// hidden, and a window hidden in one that goes away comes back, so that the user can always get
// it back.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

class TrayMenu : public QObject {
    Q_OBJECT
  public:
    // Whether a notification area is there at this moment.
    using TrayHostQuery = std::function<bool()>;
    // The desktop's answer (QSystemTrayIcon::isSystemTrayAvailable), asked anew each time.
    static TrayHostQuery DesktopTrayHost();

    // A null `trayHost` gives no icon at all: the window is always minimised.
    TrayMenu(QWidget* window, const QIcon& trayPicture, const QIcon& markPicture,
             TrayHostQuery trayHost, QObject* parent = nullptr);
    ~TrayMenu() override;

    // Shows (true) or removes (false) the icon in the notification area.
    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled; }
    bool Available() const { return trayIcon != nullptr; }

    // Hides the window into the notification area, or minimises it while there is none.
    void MinimizeApp();
    // Shows the window again and brings it to the front.
    void RestoreApp();

    // A notification area may have come or gone: a window hidden in one that went comes back; a
    // window minimised for want of one goes into one that came.
    void TrayHostChanged();

    // The autorun mark of pmCancel: 1 shows the mark picture beside the item, -1 none.
    void SetAutorunMark(int imageIndex);
    int AutorunMark() const { return autorunMark; }

    QString Hint() const;

    QMenu* PopupMenu1;
    QAction* pmCancel;
    QAction* FWUpdate1;
    QAction* CloseTarvolin1;
    // Null when the window does not use the notification area.
    QSystemTrayIcon* trayIcon = nullptr;

  signals:
    // The user clicked the icon: the window should come back.
    void restoreRequested();

  private:
    class HostEvents;

    // Whether hiding the window now leaves the icon to bring it back.
    bool IconShown() const;

    QWidget* window;
    QIcon markPicture;
    TrayHostQuery trayHost;
    std::unique_ptr<HostEvents> hostEvents;
    int autorunMark = -1;
    bool enabled = false;
    bool hostPresent = false;
    // How MinimizeApp left the window, until it is shown again.
    bool hiddenInTray = false;
    bool minimisedWithoutTray = false;
};
