// TMainForm: the one window of Tarvolin_check. It scans the disks once, counts the brand's drives,
// reads their serials into the registration address of the user's language, asks whether the
// machine is connected, and shows one message with a single button that closes it.
#pragma once

#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "disklib/discovery/hard_drive.h"
#include "disklib/drive/message_reply.h"

class ClickLabel;
class DiskDevice;
class DiskEnumerator;

// What the window asks of its surroundings. The defaults are those of the running program except
// the language (English) and the opener (none), which is what window tests start from;
// SystemServices() gives the running program's.
struct CheckDialogServices {
    std::function<std::uint16_t()> userLanguage;
    // Opens an address in the user's web browser.
    std::function<void(const QString& url)> openUrl;
    // Make the drive discovery and the drive object. One that throws, as a failed allocation
    // does, leaves the window without it.
    std::function<std::unique_ptr<DiskEnumerator>()> makeEnumerator;
    std::function<std::unique_ptr<DiskDevice>()> makeDevice;

    CheckDialogServices();
    static CheckDialogServices SystemServices();
};

class TMainForm : public QWidget {
    Q_OBJECT

  public:
    // Scans the disks, then runs FormCreate: when it returns, the message is chosen and the window
    // is ready to be shown.
    explicit TMainForm(CheckDialogServices services = CheckDialogServices(),
                       QWidget* owner = nullptr);
    ~TMainForm() override;

    void ScanDevices();
    void FormCreate();
    void SelectLanguage(std::uint16_t languageId);
    void CheckDrives();
    QString GetDriveSerial(int index);
    void ShowCheckMessage(int text, std::uint8_t tag);

    void lbGOClick();
    void lbGOMouseEnter();
    void lbGOMouseLeave();
    void lbLinkClick();

    // ---- Components, each later one above the earlier ones.
    QLabel* Image1 = nullptr;
    QLabel* lbMsg = nullptr;
    QLabel* Image2 = nullptr;
    QLabel* imgHighlight = nullptr;
    QLabel* lbOK = nullptr;
    ClickLabel* lbGO = nullptr;
    ClickLabel* lbLink = nullptr;
    QLabel* imgS28 = nullptr;
    QLabel* imgS31 = nullptr;
    QLabel* imgS32 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    // lbOK's Tag: above 0, the button opens the registration page before it closes the window.
    int lbOKTag = 0;

    // ---- Members
    std::unique_ptr<DiskEnumerator> enumerator;
    std::unique_ptr<DiskDevice> device;
    std::vector<_HARD_DRIVE> drives;
    ReplyLog replyLog;  // never shown
    QString registrationUrl;
    int brandCount = 0;
    std::uint16_t LanguageBase = 0;

  signals:
    // The window closed, by its button or its close box: the program ends.
    void closed();

  protected:
    void closeEvent(QCloseEvent* event) override;
    // Enter, Escape and Space answer the dialog as its button does.
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void BuildComponents();

    CheckDialogServices services;
};
