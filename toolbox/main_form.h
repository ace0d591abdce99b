// TfrmMainForm: the one window of Tarvolin. It coordinates: the drive list comes from
// DiskEnumerator, every drive fact from DiskDevice, texts from the string table, pictures from
// the picture set; the window only shows them and runs the pages' flows.
#pragma once

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "desktop/click_label.h"
#include "desktop/desktop_user.h"
#include "disklib/discovery/hard_drive.h"
#include "disklib/drive/critical_section.h"
#include "disklib/drive/hi_timer.h"
#include "disklib/drive/message_reply.h"
#include "disklib/drive/smart_attributes.h"
#include "disklib/drive/test_file_refusal.h"
#include "platform/device_events.h"
#include "platform/machine_choice.h"
#include "toolbox/operation_records.h"
#include "toolbox/own_box_texts.h"

class DiskAccess;
class DiskDevice;
class DiskEnumerator;
class MessageBoxes;
class TNComboBox;
class TrayMenu;
class QButtonGroup;

namespace toolbox {
class DeviceEventPump;
class DigitDisplay;
class GaugeWidget;
class GridColumnFit;
class ProgressRing;
class WebCopy;
class WebPost;
}  // namespace toolbox

// A device-change notification as the window procedure sees it: the event and, for arrivals and
// removals, the kind of device.
struct DeviceChangeMessage {
    std::uint32_t event = 0;
    std::uint32_t deviceType = 0;
};
inline constexpr std::uint32_t kDeviceArrival = 0x8000;
inline constexpr std::uint32_t kDeviceRemoveComplete = 0x8004;
inline constexpr std::uint32_t kDeviceNodesChanged = 0x0007;
inline constexpr std::uint32_t kDeviceTypeVolume = 2;

// The message the window procedure gets for a device event of the platform: a disk that comes or
// goes changes the device nodes, a volume arrives or is removed.
DeviceChangeMessage DeviceChangeMessageOf(platform::DeviceEvent event);

// What the window asks of its surroundings. The defaults are inert (English, no check program,
// no autorun entry, no device changes, no tray), which is what window tests start from;
// SystemServices(machine) gives the running program's on the machine it chose.
struct MainFormServices {
    std::function<std::uint16_t()> userLanguage;
    // A language block read in place of the one the user's language selects (0: none); it shows
    // the Arabic block, which no language selects, in the page tool and the tests.
    std::uint16_t languageBlock = 0;
    // Starts Tarvolin_check without waiting for it.
    std::function<void()> startCheckProgram;
    std::function<QString()> readAutorun;
    std::function<bool(const QString& programPath)> writeAutorun;
    std::function<bool()> deleteAutorun;
    // The full path of the running program, for the autorun entry.
    std::function<QString()> programPath;
    // Ends the application's message loop.
    std::function<void()> quitApplication;
    // The source of disks and volumes that come and go; null for none.
    std::function<std::unique_ptr<platform::DeviceEventSource>()> deviceEvents;
    // Whether the desktop has a notification area at this moment, asked whenever it matters (one
    // may come or go while the program runs); null: the window never uses one.
    std::function<bool()> trayAvailable;
    // Opens an address in the user's web browser; `notOpened` runs, at once or later, when the
    // desktop could not.
    std::function<void(const QString& url, std::function<void()> notOpened)> openUrl;
    // Shows a folder in the desktop's file manager; `notOpened` as for openUrl.
    std::function<void(const QString& folder, std::function<void()> notOpened)> openFolder;
    // How long the update query may take, and how long a download may go without data.
    int networkTimeoutMs = 30000;
    // The process and its desktop user: whom a download is for and where it goes.
    std::function<desktop::ProcessContext()> processContext;

    MainFormServices();
    static MainFormServices SystemServices(const platform::MachineChoice& machine);
};

class TfrmMainForm : public QWidget {
    Q_OBJECT

  public:
    explicit TfrmMainForm(MainFormServices services = MainFormServices(), QWidget* owner = nullptr);
    ~TfrmMainForm() override;

    // ---- Start-up and lifecycle (main_form.cpp)
    void FormCreate();
    void FormActivate();
    void FormDestroy();
    int ScanDevices();
    void DeviceChangeWndProc(const DeviceChangeMessage& message);
    static QString GetProgramVersion();
    void cboDrivesChange();
    void lbCloseClick();
    void lbMiniClick();
    void Button1Click();
    // The program was told to end (no disk at all); its message loop ends at once.
    bool TerminateRequested() const { return terminateRequested; }

    // ---- Language and texts
    void SelectLanguage(std::uint16_t languageId);
    void ApplyLanguageTexts();
    void ApplyLanguageLayout();
    // Places the scan button's caption for the text it shows, inside the button's rim.
    void LayoutScanCaption();
    // Text n (1 to 61) of the chosen language block.
    QString Text(int n) const;

    // ---- Pages, controls and message boxes (main_form_pages.cpp)
    void btnTab1Click(QObject* sender);
    void ShowPage(int page);
    // The window itself takes the keyboard's focus from `control`, or from a control inside it,
    // before it hides: Qt would hand the focus to the next control of the Tab order, a focus the
    // user did not give (the drive box, after a click in the INFO text and on another tab).
    void TakeFocusFrom(QWidget* control);
    bool ShowMessageBox(const QString& text, int number, const QString& first,
                        const QString& second, int kind);
    // A box of `kind` with one button whose message `text` is followed by `field` (an address, a
    // folder) in a field of its own, for the user to copy as it is.
    void ShowMessageBoxWithField(const QString& text, int kind, const QString& field);
    void lbCloseMouseEnter();
    void lbCloseMouseLeave();
    void lbMiniMouseEnter();
    void lbMiniMouseLeave();
    void lbFormatMouseEnter();
    void lbFormatMouseLeave();
    void lbUpdateMouseEnter();
    void lbUpdateMouseLeave();
    void lbRegisterMouseEnter();
    void lbRegisterMouseLeave();
    void lbScanMouseEnter();
    void lbScanMouseLeave();
    // Centres `control` horizontally on `other`, both children of the same page.
    static void CentreOn(QWidget* control, const QWidget* other);
    // A label's text colour from a colour value 0x00BBGGRR.
    static void SetFontColour(QLabel* label, unsigned bgr);

    // ---- Operations
    void SetBusy(bool busy);
    void tmrLifeTimer();
    // The status and SMART pages' refresh and the pages' actions.
    void RefreshDriveStatus();
    void RefreshSmartDetails();
    void lbFormatClick();
    void lbUpdateClick();
    void lbRegisterClick();
    void lbScanClick();

    // ---- Diagnostic scan (main_form_scan.cpp)
    void tmrScanTimer();
    void StartReadScan();
    void StartWriteScan();
    // The completion calls of the two phases, on the window thread once their thread has ended.
    void ReadScanDone();
    void WriteScanDone();
    void CheckForUpdate();

    // ---- Drive status page (main_form_status.cpp)
    // Each takes one number; a negative one hides the display.
    void ShowCapacityDigits(int gb);
    void ShowFreeSpaceDigits(int gib);
    void ShowHealthDigits(int percent);
    void ShowPowerOnHours(int hours);
    void ShowSataSpeed(double gbps);
    void DrawGaugeNeedle(toolbox::GaugeWidget* overlay, int value);
    void tmrFreeTimer();
    void tmrARSTimer();

    // ---- SMART page (main_form_smart.cpp)
    void StringGrid1Click();

    // ---- Secure format (main_form_format.cpp)
    bool ReidentifySelectedDrive();
    // Runs on the window thread once the erase thread has ended.
    void SecureFormatDone();

    // ---- Firmware update (main_form_update.cpp)
    QString GetSelectedFirmwareText();
    void WebCopy1CopyCancel();
    void WebCopy1CopyDone();

    // ---- Product registration (main_form_register.cpp)
    QString GetRegistrationSerial(int index);
    // What runs when the desktop could not open `target` (an address or a folder), at once or
    // later: a box whose `message` says so and shows it whole, to be copied and opened by hand.
    std::function<void()> ShowWhenNotOpened(toolbox::OwnBoxText message, const QString& target);

    // Actions that send commands through the window's drive object (update check,
    // registration) wait for the running operation: while one runs this tells the user so and
    // returns true.
    bool RefuseWhileOperationRuns();

    // ---- Tray menu and autorun
    void pmCancelClick();
    void FWUpdate1Click();
    void CloseTarvolin1Click();

    // ---- Closing. A close asked for during a secure format is refused (the erase must not be
    //      cut short); during a scan the scan is stopped and its end awaited, the window staying
    //      responsive, before the window closes. Returns whether the window closed.
    bool RequestClose();

    // Marks the window thread as inside a drive operation or a modal box for its lifetime:
    // device changes meanwhile are remembered and rescanned once the last such scope ends, so
    // that `drives` is never replaced under an operation that points into it.
    class DriveOperationScope {
      public:
        explicit DriveOperationScope(TfrmMainForm& form);
        ~DriveOperationScope();
        DriveOperationScope(const DriveOperationScope&) = delete;
        DriveOperationScope& operator=(const DriveOperationScope&) = delete;

      private:
        QPointer<TfrmMainForm> form;
    };
    // A volume change waits for its rescan.
    bool RescanPending() const { return rescanPending; }
    // Whether disks and volumes that come and go reach the window (its source could watch).
    bool WatchesDeviceEvents() const { return deviceEventPump != nullptr; }
    int WindowThreadBusyDepth() const { return windowThreadBusyDepth; }
    // Runs a remembered rescan when nothing holds the drive list any more.
    void RunDeferredRescan();
    // The drive layer's message pump on the window thread: handles the waiting messages once,
    // marking the window thread as inside a drive operation meanwhile.
    static void PumpMessages();

    TrayMenu* Tray() const { return RzTrayIcon1; }

    // ---- Members, in their order
    DiskEnumerator* enumerator = nullptr;
    DiskDevice* device = nullptr;
    std::vector<_HARD_DRIVE> drives;
    _HARD_DRIVE* selectedDrive = nullptr;
    ReplyLog replyLog;
    std::vector<_SMART_ATTRIBUTE_DATA> smartList;
    // Where every device-change message ends, handled or not.
    std::function<void(const DeviceChangeMessage&)> oldWindowProc;
    TNComboBox* comboPainter = nullptr;
    bool windowCreated = false;
    bool scanning = false;
    bool deviceChangesIgnored = true;
    int formatComboIndex = 0;
    SecureEraseJob eraseJob;
    std::uint8_t formatResult = 0;
    int brandDriveCount = 0;
    HiTimer changeTimer;
    int changeTimerArmed = 0;
    double sataSpeed = 0;
    int currentPage = 1;
    QString registrationUrl;
    double freeGaugeValue = 0, freeGaugeStep = 0, freeGaugeTarget = 0;
    double healthGaugeValue = 0, healthGaugeStep = 0, healthGaugeTarget = 0;
    std::uint16_t LanguageBase = 0;
    bool autorunAtStart = false;
    std::array<bool, 31> redRows{};
    PARAM_LIST params;
    REPLY_LIST replies;
    DiskAccess* accessThread = nullptr;
    CriticalSection saveLockSection;
    CriticalSection powerLockSection;
    int scanTicks = 0;
    int operationMode = 0;
    // A stop was clicked during this scan: kept by the window, since a test clears the drive
    // object's stop flag when it starts and a phase may end just as the click comes.
    bool scanStopRequested = false;
    // Why a phase of this scan left a file at its test file's name alone; told when it ends.
    TestFileRefusal scanRefusal;
    // What the phases did with what earlier scans left, in the order met; told before the refusal.
    std::vector<TestFileRefusal> scanLeftoverNotes;

    // ---- Form components (built in main_form_pages.cpp)
    QLabel* imgWindow = nullptr;  // the window picture
    QComboBox* cboDrives = nullptr;
    QLabel* lbVersion = nullptr;
    ClickLabel* lbClose = nullptr;
    ClickLabel* lbMini = nullptr;
    QLabel* imgClose = nullptr;
    QLabel* imgMini = nullptr;
    QPushButton* Button1 = nullptr;
    TrayMenu* RzTrayIcon1 = nullptr;
    QLabel* Image5 = nullptr;
    QLabel* Image6 = nullptr;
    QLabel* Image7 = nullptr;
    std::array<QPushButton*, 8> btnTab{};  // btnTab[1] to btnTab[7]
    QButtonGroup* tabGroup = nullptr;
    std::array<QWidget*, 8> plTab{};  // plTab[1] to plTab[7]
    std::array<QLabel*, 8> pagePicture{};

    // Page 1: drive status
    toolbox::GaugeWidget* imgFree = nullptr;  // needle overlays on the page's dials
    toolbox::GaugeWidget* imgARS = nullptr;
    // Numbers drawn with the digit pictures.
    toolbox::DigitDisplay* imgFreeDigits = nullptr;  // free space in GiB, 3 large digits
    toolbox::DigitDisplay* imgLife = nullptr;        // health in percent, 3 large digits
    toolbox::DigitDisplay* imgCap = nullptr;         // capacity in GB, 4 small digits
    toolbox::DigitDisplay* imgSata = nullptr;        // link speed, whole, point and tenths
    toolbox::DigitDisplay* imgHours = nullptr;       // power-on hours, 5 small digits
    QLabel* imgTemp1 = nullptr;
    QLabel* imgTemp2 = nullptr;
    QLabel* Label2 = nullptr;   // SSD HEALTH
    QLabel* Label3 = nullptr;   // CAPACITY (GB)
    QLabel* Label4 = nullptr;   // SATA SPEED
    QLabel* Label5 = nullptr;   // Gb/s
    QLabel* Label6 = nullptr;   // POWER ON HR.
    QLabel* Label7 = nullptr;   // FREE SPACE
    QLabel* Label11 = nullptr;  // DRIVE TEMPERATURE
    QTimer* tmrFree = nullptr;
    QTimer* tmrARS = nullptr;
    QTimer* tmrLife = nullptr;

    // Page 2: secure format
    QLabel* imgT2 = nullptr;
    QLabel* imgT2h = nullptr;
    QLabel* lbFormatW = nullptr;
    ClickLabel* lbFormat = nullptr;
    QLabel* lbFormatInfo = nullptr;

    // Page 3: firmware update
    QLabel* imgT3 = nullptr;
    QLabel* imgT3h = nullptr;
    QLabel* lbUpdateW = nullptr;
    ClickLabel* lbUpdate = nullptr;
    QLabel* lbUpdateInfo = nullptr;
    toolbox::WebPost* WebPost1 = nullptr;  // the update query
    toolbox::WebCopy* WebCopy1 = nullptr;  // the package download with its progress window

    // Page 4: help texts
    QScrollArea* AdvScrollBox1 = nullptr;
    QLabel* lbBackground = nullptr;
    std::array<QLabel*, 7> lbInfo{};  // lbInfo[1] to lbInfo[6]

    // Page 5: sign in
    QLabel* imgT5 = nullptr;
    QLabel* imgT5h = nullptr;
    QLabel* lbRegisterW = nullptr;
    ClickLabel* lbRegister = nullptr;
    QLabel* lbRegisterInfo = nullptr;
    QLabel* lbRegister1 = nullptr;
    QLabel* lbRegister2 = nullptr;
    QLabel* lbRegister3 = nullptr;

    // Page 6: diagnostic scan
    QLabel* imgT6 = nullptr;
    QLabel* imgT6h = nullptr;
    QLabel* lbScanW = nullptr;
    ClickLabel* lbScan = nullptr;
    QLabel* lbDiagnosticInfo = nullptr;
    toolbox::ProgressRing* pgRead = nullptr;
    toolbox::ProgressRing* pgWrite = nullptr;
    QLabel* lbRRet = nullptr;
    QLabel* lbWRet = nullptr;
    QLabel* lbRScanW = nullptr;
    QLabel* lbWScanW = nullptr;
    QTimer* tmrScan = nullptr;
    QTimer* tmrScanStop = nullptr;  // repeats a stop request until the phase has ended

    // Page 7: SMART details
    QLabel* Image12 = nullptr;
    QLabel* lbSmartInfo = nullptr;
    QTableWidget* StringGrid1 = nullptr;
    toolbox::GridColumnFit* gridColumns = nullptr;  // the grid's columns inside its width

  protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    // Building the window (main_form_pages.cpp)
    void BuildComponents();
    void BuildFrame();
    void BuildTabButtons();
    void BuildStatusPage();
    void BuildFormatPage();
    void BuildUpdatePage();
    void BuildInfoPage();
    void BuildSignInPage();
    void BuildScanPage();
    void BuildSmartPage();
    // The update query and download components (main_form_update.cpp).
    void BuildWebComponents();
    QWidget* BuildPage(int page);
    void ConnectHandlers();
    // Back to idle after the scan's last phase: the button starts a scan again.
    void EndScan();
    // Keeps the drive object's refusal of a phase's test file and its notes of an earlier scan's
    // leftovers, and gives `label` (the phase's result) their red lines as tool tip.
    void NoteTestFileRefusal(QLabel* label);
    // A test clears the stop flag as it starts: a stop is asked again until the phase ends.
    void RepeatScanStop();
    // A ring's segments all one colour value.
    static void ColourRing(toolbox::ProgressRing* ring, unsigned active, unsigned inactive,
                           unsigned progress, unsigned transition);
    // A result label's text and colour, centred under its ring inside the ring's column.
    static void ShowRingResult(QLabel* label, const QString& text, unsigned bgr,
                               const QWidget* ring);
    void FitRingCaption(QLabel* caption);
    void FitTextToBox(QLabel* text);
    void WidenGridColumns();

    void Rescan();
    void RequestTerminate();
    void AttachChangeEvent();
    void DetachChangeEvent();
    void ScheduleDeferredRescan();
    bool DriveListHeld() const;
    // The title of drives[i] with its drive letters: "<title> [C:D:]".
    static QString DriveItemText(const _HARD_DRIVE& drive);

    MainFormServices services;
    std::unique_ptr<MessageBoxes> messageBoxes;
    std::unique_ptr<toolbox::DeviceEventPump> deviceEventPump;
    QMetaObject::Connection changeEvent;
    int windowThreadBusyDepth = 0;
    bool rescanPending = false;
    bool rescanScheduled = false;
    bool terminateRequested = false;
    bool formDestroyed = false;
    bool closeApproved = false;
    bool closing = false;
    bool closePending = false;
    QPoint dragOrigin;
    bool dragging = false;
};
