/*
 * Runs the main window: it lists the drives, follows device changes, shows which actions are
 * possible and decides when the window may close. A volume event passes through
 * DeviceChangeWndProc to Rescan, which refills the drive records and the combo box and then
 * refreshes the page through cboDrivesChange. Since other code may hold pointers into those
 * records, a rescan is put off while DriveListHeld is true and made up for once the holder is
 * done. operationMode, 0 when idle, steers the busy display, the rescans and the close.
 */
#include "toolbox/main_form.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>

#include "desktop/desktop_opener.h"
#include "desktop/language_choice.h"
#include "desktop/message_boxes.h"
#include "desktop/pictures.h"
#include "desktop/string_table.h"
#include "desktop/user_language.h"
#include "disklib/discovery/disk_enumerator.h"
#include "disklib/discovery/drive_list_line.h"
#include "disklib/discovery/product_code.h"
#include "disklib/drive/disk_device.h"
#include "toolbox/activation_filter.h"
#include "toolbox/autorun_entry.h"
#include "toolbox/check_program_launcher.h"
#include "toolbox/combo_painter.h"
#include "toolbox/device_event_pump.h"
#include "toolbox/own_box_texts.h"
#include "toolbox/tray_menu.h"

namespace {

// Serialises the rescans that device changes start; made by the window, released by FormDestroy
// (by the last window's, should there be several, as in tests).
CriticalSection* rescanLock = nullptr;
// Counts the windows that share rescanLock: the first creates it and the last to go deletes it.
int rescanLockUsers = 0;

// How deep the window thread is inside the drive layer's pumped waits: such a wait belongs to a
// drive operation, which may hold a pointer into the drive list.
int messagePumpNesting = 0;

// In these modes a worker is using the drive object, so the destructor does not delete it and the
// life timer leaves the drive alone.
bool WorkerHoldsDrive(int operationMode) {
    return operationMode == 1 || operationMode == 2 || operationMode == 3;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Services

DeviceChangeMessage DeviceChangeMessageOf(platform::DeviceEvent event) {
    switch (event) {
        // A disk event carries no volume type, so DeviceChangeWndProc does not rescan for it; the
        // volume events below do lead to a rescan.
        case platform::DeviceEvent::DiskArrived:
        case platform::DeviceEvent::DiskRemoved:
            return {kDeviceNodesChanged, 0};
        case platform::DeviceEvent::VolumeArrived:
            return {kDeviceArrival, kDeviceTypeVolume};
        case platform::DeviceEvent::VolumeRemoved:
            return {kDeviceRemoveComplete, kDeviceTypeVolume};
    }
    return {kDeviceNodesChanged, 0};
}

// With these defaults a window can be built without touching the desktop: autorun reads as absent,
// writing and deleting it report failure, and links, folders and quitting do nothing. deviceEvents
// is not set here, and the window starts no event pump while it is empty.
MainFormServices::MainFormServices()
    : userLanguage([] { return desktop::kLangIdEnglishUs; }),
      startCheckProgram([] {}),
      readAutorun([] { return QString(); }),
      writeAutorun([](const QString&) { return false; }),
      deleteAutorun([] { return false; }),
      programPath([] { return QCoreApplication::applicationFilePath(); }),
      quitApplication([] {}),
      openUrl([](const QString&, const std::function<void()>&) {}),
      openFolder([](const QString&, const std::function<void()>&) {}),
      processContext(&desktop::ProcessContext::Current) {}

MainFormServices MainFormServices::SystemServices(const platform::MachineChoice& machine) {
    MainFormServices services;
    services.userLanguage = [] { return desktop::UserDefaultLangId(); };
    services.startCheckProgram = [] { toolbox::CheckProgramLauncher().Start(); };
    // The process context is fetched at each call, here and in the two services below, not kept
    // from the time the services were made.
    services.readAutorun = [] {
        return toolbox::AutorunEntry::ForDesktopUser(desktop::ProcessContext::Current()).Read();
    };
    services.writeAutorun = [](const QString& programPath) {
        return toolbox::AutorunEntry::ForDesktopUser(desktop::ProcessContext::Current())
            .Write(programPath);
    };
    services.deleteAutorun = [] {
        return toolbox::AutorunEntry::ForDesktopUser(desktop::ProcessContext::Current()).Remove();
    };
    services.quitApplication = [] {
        // Queued: before the message loop runs, it ends as soon as it starts.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
    };
    // The machine choice is captured by value, so the service does not depend on the caller's
    // object staying alive.
    services.deviceEvents = [machine] { return platform::MakeDeviceEventSource(machine); };
    services.trayAvailable = TrayMenu::DesktopTrayHost();
    const auto open = [](const QString& target, std::function<void()> notOpened) {
        desktop::OpenForDesktopUser(target, std::move(notOpened));
    };
    services.openUrl = open;
    services.openFolder = open;
    return services;
}

// ---------------------------------------------------------------------------------------------
// Construction and lifecycle

TfrmMainForm::TfrmMainForm(MainFormServices givenServices, QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint), services(std::move(givenServices)) {
    // The components must exist before anything below, which sets their positions, texts and
    // contents.
    BuildComponents();
    // The boxes fetch their texts through Text at the time of use, so a language chosen later
    // applies to them too.
    messageBoxes = std::make_unique<MessageBoxes>(this, [this](int n) { return Text(n); });
    if (rescanLockUsers++ == 0) rescanLock = new CriticalSection;
    for (int page = 1; page <= 7; ++page) plTab[page]->move(8, plTab[page]->y());

    windowCreated = false;
    scanning = false;
    // Volume events are dropped, not remembered, until FormActivate clears this; the scan below
    // already lists the drives present at start.
    deviceChangesIgnored = true;
    formatComboIndex = 0;
    brandDriveCount = 0;
    changeTimerArmed = 0;

    lbVersion->setText(QStringLiteral("v") + GetProgramVersion());
    // The language must be set before the scan, because an empty result shows text 33 at once. A
    // given languageBlock then replaces the text block only; the registration URL stays the one
    // chosen for the user's language.
    SelectLanguage(services.userLanguage());
    if (services.languageBlock != 0) LanguageBase = services.languageBlock;

    enumerator = new DiskEnumerator;
    const int count = ScanDevices();
    if (count > 0) {
        if (brandDriveCount == 0) services.startCheckProgram();
        // Nothing may react to this selection yet; FormCreate calls cboDrivesChange itself once
        // the window is set up.
        QSignalBlocker fromCode(cboDrives);
        cboDrives->setCurrentIndex(0);
    } else {
        ShowMessageBox(Text(33), 33, QString(), QString(), kMessageInformation);
        // Construction still runs to its end after this. The system service only queues the quit,
        // so the members set up below must be valid even when no drive was found.
        RequestTerminate();
    }

    device = new DiskDevice("");

    if (services.deviceEvents) {
        deviceEventPump = std::make_unique<toolbox::DeviceEventPump>(
            services.deviceEvents(), [this](platform::DeviceEvent event) {
                DeviceChangeWndProc(DeviceChangeMessageOf(event));
            });
        // A pump that cannot start is dropped and the window works on without device events;
        // SetBusy allows for the missing pump.
        if (!deviceEventPump->Start()) deviceEventPump.reset();
    }

    QCoreApplication::processEvents();
    ApplyLanguageTexts();
    RzTrayIcon1->SetEnabled(true);

    auto* activation = new ActivationFilter(this);
    connect(activation, &ActivationFilter::activated, this, &TfrmMainForm::FormActivate);
    AttachChangeEvent();
    // Comes last because it refreshes the first drive and marks the tray icon, which need the
    // filled list and the finished components.
    FormCreate();
}

TfrmMainForm::~TfrmMainForm() {
    // Returns at once if FormDestroy has already run, so an earlier call does no harm.
    FormDestroy();
    // The drive object outlives the window only while a worker may still use it.
    if (!WorkerHoldsDrive(operationMode)) delete device;
    device = nullptr;
}

void TfrmMainForm::FormCreate() {
    // From now on Rescan may select a drive and refresh the page by itself.
    windowCreated = true;
    setFixedSize(540, 390);
    // The mask is made from the present size, so the size has to be fixed first.
    setMask(desktop::WindowMask(size()));
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    cboDrivesChange();
    comboPainter = new TNComboBox(cboDrives, Image5->pixmap(), Image6->pixmap(), Image7->pixmap());
    comboPainter->Install();
    currentPage = 1;
    freeGaugeValue = 0;
    healthGaugeValue = 0;
    operationMode = 0;
    AdvScrollBox1->verticalScrollBar()->setValue(0);
    // The mark is 1 with an autorun entry and -1 without one. autorunAtStart keeps the state found
    // here, so switching autorun in the menu later does not change what FormActivate does.
    if (!services.readAutorun().isEmpty()) {
        RzTrayIcon1->SetAutorunMark(1);
        autorunAtStart = true;
    } else {
        RzTrayIcon1->SetAutorunMark(-1);
        autorunAtStart = false;
    }
}

void TfrmMainForm::FormActivate() {
    ShowPage(1);
    deviceChangesIgnored = false;
    if (autorunAtStart) RzTrayIcon1->MinimizeApp();
}

void TfrmMainForm::FormDestroy() {
    if (formDestroyed) return;
    formDestroyed = true;
    // The event source goes first, so that no device event can reach the window while the lock and
    // the enumerator are being removed.
    deviceEventPump.reset();
    if (rescanLock != nullptr && --rescanLockUsers == 0) {
        delete rescanLock;
        rescanLock = nullptr;
    }
    delete enumerator;
    enumerator = nullptr;
}

// The version is fixed when the program is built; without the macro the label shows just the
// letter v.
QString TfrmMainForm::GetProgramVersion() {
#ifdef TARVOLIN_VERSION
    return QStringLiteral(TARVOLIN_VERSION);
#else
    return QString();
#endif
}

void TfrmMainForm::RequestTerminate() {
    // Set before quitting, because the quit may only be queued: until it takes effect, volume
    // changes and waiting rescans are ignored.
    terminateRequested = true;
    services.quitApplication();
}

// ---------------------------------------------------------------------------------------------
// The drive list

QString TfrmMainForm::DriveItemText(const _HARD_DRIVE& drive) {
    return QString::fromStdString(DriveListLine(drive));
}

int TfrmMainForm::ScanDevices() {
    // A nested call returns 0, which looks the same as finding no drive. DeviceChangeWndProc and
    // RunDeferredRescan therefore test DriveListHeld, which covers scanning, before they call
    // Rescan.
    if (scanning) return 0;
    scanning = true;
    cboDrives->setEnabled(false);
    cboDrives->clear();
    TNComboBox::SetBanner(cboDrives, QStringLiteral("SCAN DEVICES ..."));
    // The records are about to be replaced: nothing may keep pointing into them.
    selectedDrive = nullptr;
    drives.clear();
    if (enumerator != nullptr) {
        enumerator->DisableFirmwareFilter();
        enumerator->Scan(drives);
    }
    cboDrives->clear();
    brandDriveCount = 0;
    // Line i of the combo box belongs to drives[i]; cboDrivesChange relies on this to find the
    // record, so both must keep the same order.
    for (const _HARD_DRIVE& drive : drives) {
        if (IsBrandProductCode(drive.productCode)) ++brandDriveCount;
        cboDrives->addItem(DriveItemText(drive));
    }
    TNComboBox::SetBanner(cboDrives, QString());
    cboDrives->setEnabled(true);
    scanning = false;
    // A volume change that came while the scan ran may not be in its result.
    if (rescanPending) ScheduleDeferredRescan();
    return static_cast<int>(drives.size());
}

void TfrmMainForm::cboDrivesChange() {
    const int index = cboDrives->currentIndex();
    // An empty combo box has index -1, and then there is nothing to refresh.
    if (index < 0 || index >= static_cast<int>(drives.size())) return;
    // A drive without a brand product code can be viewed, but its page actions are hidden. With
    // operationMode 0 the close button and the combo box stay usable.
    SetBusy(!IsBrandProductCode(drives[static_cast<std::size_t>(index)].productCode));
    // Holds back rescans while the refresh reads the drive records; one that was asked for
    // meanwhile is scheduled when the scope ends.
    DriveOperationScope scope(*this);
    RefreshDriveStatus();
    if (currentPage == 7) RefreshSmartDetails();
}

void TfrmMainForm::AttachChangeEvent() {
    // Testing the connection prevents a second one, which would refresh twice per choice.
    // QComboBox sends activated for a choice by the user, not for setCurrentIndex, so code that
    // selects a drive calls cboDrivesChange itself.
    if (!changeEvent)
        changeEvent =
            connect(cboDrives, &QComboBox::activated, this, [this](int) { cboDrivesChange(); });
}

void TfrmMainForm::DetachChangeEvent() {
    if (changeEvent) disconnect(changeEvent);
    changeEvent = QMetaObject::Connection();
}

// ---------------------------------------------------------------------------------------------
// Device changes and deferred rescans

bool TfrmMainForm::DriveListHeld() const {
    // Any operation: a rescan would select the first drive and give the window back its
    // actions in the middle of a download too.
    return scanning || windowThreadBusyDepth > 0 || messagePumpNesting > 0 || operationMode != 0;
}

void TfrmMainForm::PumpMessages() {
    // The count is lowered by a destructor, so it is right again even when an event handler
    // throws.
    struct Nesting {
        Nesting() { ++messagePumpNesting; }
        ~Nesting() { --messagePumpNesting; }
    } nesting;
    QCoreApplication::processEvents();
}

void TfrmMainForm::DeviceChangeWndProc(const DeviceChangeMessage& message) {
    const bool volumeChange =
        (message.event == kDeviceArrival || message.event == kDeviceRemoveComplete) &&
        message.deviceType == kDeviceTypeVolume;
    if (volumeChange && !deviceChangesIgnored && !terminateRequested) {
        // The change is remembered in rescanPending, since a rescan now would replace records that
        // are in use.
        if (DriveListHeld()) {
            rescanPending = true;
            ScheduleDeferredRescan();
        } else {
            Rescan();
        }
    }
    // Every message is passed on, whether or not it led to a rescan.
    if (oldWindowProc) oldWindowProc(message);
}

void TfrmMainForm::Rescan() {
    if (rescanLock == nullptr) return;
    std::lock_guard lock(*rescanLock);
    // Cleared before the scan, not after it: a volume change that arrives during the scan sets it
    // again, and ScanDevices then schedules another one.
    rescanPending = false;
    DetachChangeEvent();
    // Whatever is thrown ends here, so that the change event is attached again and the combo box
    // keeps reacting to the user.
    try {
        const int count = ScanDevices();
        if (count > 0 && windowCreated) {
            cboDrives->setCurrentIndex(0);
            cboDrivesChange();
        } else if (count == 0) {
            ShowMessageBox(Text(33), 33, QString(), QString(), kMessageInformation);
            RequestTerminate();
        }
    } catch (...) {
    }
    AttachChangeEvent();
}

void TfrmMainForm::ScheduleDeferredRescan() {
    // Several changes in a row share one queued call; RunDeferredRescan clears the flag, after
    // which a new one can be queued.
    if (rescanScheduled) return;
    rescanScheduled = true;
    QMetaObject::invokeMethod(this, &TfrmMainForm::RunDeferredRescan, Qt::QueuedConnection);
}

void TfrmMainForm::RunDeferredRescan() {
    rescanScheduled = false;
    // Conditions may have changed between queueing and running, so they are all tested again here.
    if (!rescanPending || deviceChangesIgnored || terminateRequested || closing) return;
    if (DriveListHeld()) {
        // Scopes, scans and operations schedule it again when they end; a pumped wait does not
        // know, so look again a little later.
        if (messagePumpNesting > 0)
            QTimer::singleShot(100, this, &TfrmMainForm::ScheduleDeferredRescan);
        return;
    }
    Rescan();
}

// Scopes nest, hence a counter: a box shown inside cboDrivesChange raises the depth from 1 to 2,
// and closing the box brings it back to 1, still held.
TfrmMainForm::DriveOperationScope::DriveOperationScope(TfrmMainForm& owner) : form(&owner) {
    ++owner.windowThreadBusyDepth;
}

TfrmMainForm::DriveOperationScope::~DriveOperationScope() {
    // The window may have been destroyed while the scope was open, for instance during a box, so
    // its members are touched only if it still exists.
    if (form.isNull()) return;
    // Only the outermost scope makes up for the rescan and the close that were put off.
    if (--form->windowThreadBusyDepth > 0) return;
    if (form->rescanPending) form->ScheduleDeferredRescan();
    if (form->closePending) {
        form->closePending = false;
        // Queued, so that the function that opened the scope has returned before the window starts
        // to close.
        QMetaObject::invokeMethod(form.data(), &TfrmMainForm::RequestClose, Qt::QueuedConnection);
    }
}

// ---------------------------------------------------------------------------------------------
// Busy state of the page actions

void TfrmMainForm::SetFontColour(QLabel* label, unsigned bgr) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, desktop::WindowsColour(bgr));
    label->setPalette(palette);
}

// Busy has two meanings. With an operation running, the close button and the combo box are blocked
// as well; with operationMode 0, as for a drive without actions, only the page actions go. In
// modes 1 and 2 lbScan stays visible.
void TfrmMainForm::SetBusy(bool busy) {
    // Every operation sets its mode before it shows itself busy and clears it before it shows
    // itself idle: the machine is held exactly while one runs.
    if (deviceEventPump) deviceEventPump->HoldMachine(operationMode != 0);
    if (!busy) {
        lbClose->setVisible(true);
        cboDrives->setEnabled(true);
        for (ClickLabel* action : {lbUpdate, lbFormat, lbScan}) action->setVisible(true);
        for (QLabel* caption : {lbUpdateW, lbFormatW, lbScanW}) SetFontColour(caption, 0xFFFFFF);
        // The end of an operation is where a rescan held back by it gets its turn.
        if (operationMode == 0 && rescanPending) ScheduleDeferredRescan();
        return;
    }
    if (operationMode != 0) {
        lbClose->setVisible(false);
        cboDrives->setEnabled(false);
    }
    lbUpdate->setVisible(false);
    lbFormat->setVisible(false);
    SetFontColour(lbUpdateW, 0x808080);
    SetFontColour(lbFormatW, 0x808080);
    if (operationMode == 1 || operationMode == 2) return;  // lbScan is the stop button
    lbScan->setVisible(false);
    SetFontColour(lbScanW, 0x808080);
}

void TfrmMainForm::tmrLifeTimer() {
    // The refresh would use the drive at the same time as the worker, so this tick is skipped; the
    // next one tries again.
    if (WorkerHoldsDrive(operationMode)) return;
    DriveOperationScope scope(*this);
    RefreshDriveStatus();
}

// ---------------------------------------------------------------------------------------------
// Close, minimise, restore

bool TfrmMainForm::RequestClose() {
    // True is returned only when the window really closes. During the wait below, further requests
    // end here and do not start a second wait.
    if (closing) return false;
    if (operationMode == 3) {
        // A secure erase cut short can leave the drive locked: show where it runs instead.
        RzTrayIcon1->RestoreApp();
        ShowPage(2);
        return false;
    }
    if (windowThreadBusyDepth > 0) {
        // Inside a box or a drive operation: close once it has returned.
        closePending = true;
        return false;
    }
    // Set before the wait, so that a deferred rescan arriving in the loop below is dropped by
    // RunDeferredRescan.
    closing = true;
    if (operationMode == 1 || operationMode == 2) {
        // Stop the scan and wait for its worker, keeping the window's messages flowing (the
        // worker's progress calls run on this thread). A read half that passes meanwhile must
        // not start the write half.
        scanStopRequested = true;
        QEventLoop waiting;
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, &waiting, [this, &waiting] {
            // The cancel is repeated every 20 ms until operationMode has left 1 and 2; the loop
            // ends on the mode, not on the cancel itself.
            if (operationMode == 1 || operationMode == 2) {
                if (device != nullptr) device->CancelTest();
            } else {
                waiting.quit();
            }
        });
        if (device != nullptr) device->CancelTest();
        poll.start();
        waiting.exec();
    }
    // close() calls closeEvent directly, and without this approval the event would be ignored and
    // queued as a new request.
    closeApproved = true;
    close();
    services.quitApplication();
    return true;
}

void TfrmMainForm::closeEvent(QCloseEvent* event) {
    if (closeApproved) {
        event->accept();
        return;
    }
    // A close from the window system is refused at first and sent through RequestClose, so it
    // obeys the same rules for running operations as the close button.
    event->ignore();
    QMetaObject::invokeMethod(this, &TfrmMainForm::RequestClose, Qt::QueuedConnection);
}

void TfrmMainForm::lbCloseClick() {
    RequestClose();
}

void TfrmMainForm::lbMiniClick() {
    RzTrayIcon1->MinimizeApp();
}

void TfrmMainForm::Button1Click() {
    RzTrayIcon1->RestoreApp();
}

// The borderless window moves when dragged by its title area.
void TfrmMainForm::mousePressEvent(QMouseEvent* event) {
    // A drag starts only in the top 33 pixel rows, 0 to 32.
    dragging = event->button() == Qt::LeftButton && event->position().y() < 33;
    // Keeps the pointer's distance from the window's corner: with the window at (100, 50), a press
    // at (300, 60) stores (200, 10), and moving to (320, 80) puts the window at (120, 70).
    if (dragging) dragOrigin = event->globalPosition().toPoint() - frameGeometry().topLeft();
    QWidget::mousePressEvent(event);
}

void TfrmMainForm::mouseMoveEvent(QMouseEvent* event) {
    // The button is tested on each move, so the drag ends with its release without a release
    // handler.
    if (dragging && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - dragOrigin);
    QWidget::mouseMoveEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Language

QString TfrmMainForm::Text(int n) const {
    return desktop::LanguageText(LanguageBase, n);
}

// Sets the block and the registration URL only; captions already on screen change when
// ApplyLanguageTexts runs.
void TfrmMainForm::SelectLanguage(std::uint16_t languageId) {
    const desktop::LanguageChoice choice = desktop::ChooseLanguage(languageId);
    LanguageBase = choice.languageBase;
    registrationUrl = choice.registrationUrl;
}

bool TfrmMainForm::ShowMessageBox(const QString& text, int number, const QString& first,
                                  const QString& second, int kind) {
    // While the box is open, volume changes are held back and a close request waits until it has
    // been answered.
    DriveOperationScope scope(*this);
    return messageBoxes->Show(text, number, first, second, kind);
}

void TfrmMainForm::ShowMessageBoxWithField(const QString& text, int kind, const QString& field) {
    DriveOperationScope scope(*this);
    // The request is composed first and run separately, so that the selectable field can be added
    // in between.
    MessageBoxRequest request = messageBoxes->Compose(text, 0, QString(), QString(), kind);
    request.selectable = field;
    RunMessageBox(this, request);
}

// ---------------------------------------------------------------------------------------------
// Tray menu and autorun

void TfrmMainForm::pmCancelClick() {
    // A switch: any mark other than 1 writes the entry, 1 removes it. The mark changes only when
    // the service reports success, so after a failure it still shows the previous state.
    if (RzTrayIcon1->AutorunMark() != 1) {
        if (services.writeAutorun(services.programPath())) RzTrayIcon1->SetAutorunMark(1);
    } else {
        if (services.deleteAutorun()) RzTrayIcon1->SetAutorunMark(-1);
    }
}

void TfrmMainForm::CloseTarvolin1Click() {
    RequestClose();
}

void TfrmMainForm::FWUpdate1Click() {
    // With no brand drive in the list there is nothing to update here, so the check program is
    // started instead.
    if (brandDriveCount == 0) {
        services.startCheckProgram();
        return;
    }
    // One check, of the selected drive, as the page's button does it.
    lbUpdateClick();
}

// Returns true after telling the user that an operation is running, and false without a box when
// idle. The text comes from the program's own box texts, not from the numbered table, hence the
// number 0.
bool TfrmMainForm::RefuseWhileOperationRuns() {
    if (operationMode == 0) return false;
    ShowMessageBox(toolbox::OwnBoxTextOf(LanguageBase, toolbox::OwnBoxText::OperationRunning), 0,
                   QString(), QString(), kMessageInformation);
    return true;
}
