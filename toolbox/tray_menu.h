// The program's place in the notification area: the icon with the hint "Tarvolin", its menu of
// three items (autorun switch, firmware update, close), and hiding the window into it. Where the
// desktop has no notification area the window is minimised instead of hidden, so that the user
// can always get it back.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

class TrayMenu : public QObject {
    Q_OBJECT
  public:
    // `trayAvailable` says whether the desktop shows tray icons (the default asks the desktop).
    TrayMenu(QWidget* window, const QIcon& trayPicture, const QIcon& markPicture,
             QObject* parent = nullptr);
    TrayMenu(QWidget* window, const QIcon& trayPicture, const QIcon& markPicture,
             bool trayAvailable, QObject* parent = nullptr);
    ~TrayMenu() override;

    // Shows (true) or removes (false) the icon in the notification area.
    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled; }
    bool Available() const { return trayIcon != nullptr; }

    // Hides the window into the notification area, or minimises it where there is none.
    void MinimizeApp();
    // Shows the window again and brings it to the front.
    void RestoreApp();

    // The autorun mark of pmCancel: 1 shows the mark picture beside the item, -1 none.
    void SetAutorunMark(int imageIndex);
    int AutorunMark() const { return autorunMark; }

    QString Hint() const;

    QMenu* PopupMenu1;
    QAction* pmCancel;
    QAction* FWUpdate1;
    QAction* CloseTarvolin1;
    // Null where the desktop has no notification area.
    QSystemTrayIcon* trayIcon = nullptr;

  signals:
    // The user clicked the icon: the window should come back.
    void restoreRequested();

  private:
    QWidget* window;
    QIcon markPicture;
    int autorunMark = -1;
    bool enabled = false;
};
