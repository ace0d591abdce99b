// The diagnostic scan page: one button starts and stops a scan of two phases, a random read of
// the whole drive and, when it passes, a random write with read-back inside a test file, each on
// a DiskAccess worker thread; a ring and a label per phase show its progress and result.
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

#include "desktop/message_boxes.h"
#include "desktop/pictures.h"
#include "disklib/discovery/product_code.h"
#include "disklib/drive/disk_device.h"
#include "disklib/drive/result_table.h"
#include "toolbox/disk_access.h"
#include "toolbox/main_form.h"
#include "toolbox/progress_ring.h"
#include "toolbox/result_caption.h"
#include "toolbox/scan_refusal_text.h"

namespace {

constexpr int kReadScanMode = 1;
constexpr int kWriteScanMode = 2;
constexpr int kTicksPerRingUpdate = 3;

constexpr unsigned kGreen = 0x00FF00;
constexpr unsigned kRed = 0x0000FF;
constexpr unsigned kAqua = 0xFFFF00;
constexpr unsigned kNavy = 0x800000;
constexpr unsigned kDarkGrey = 0x363636;
constexpr unsigned kGrey = 0x808080;
constexpr unsigned kWhite = 0xFFFFFF;

int Tag(const QObject* control) {
    return control->property("Tag").toInt();
}

void SetTag(QObject* control, int tag) {
    control->setProperty("Tag", tag);
}

QString ResultMessage(std::uint8_t result) {
    const int row = result < kResultCodeCount ? int{result} : int{kExecutionFail};
    return QString::fromLatin1(ResultCodeTable[row].message);
}

}  // namespace

void TfrmMainForm::ColourRing(toolbox::ProgressRing* ring, unsigned active, unsigned inactive,
                              unsigned progress, unsigned transition) {
    ring->setSegmentColours(desktop::WindowsColour(active), desktop::WindowsColour(inactive),
                            desktop::WindowsColour(progress), desktop::WindowsColour(transition));
}

void TfrmMainForm::ShowRingResult(QLabel* label, const QString& text, unsigned bgr,
                                  const QWidget* ring) {
    SetFontColour(label, bgr);
    toolbox::ShowResultCaption(*label, text, *ring);
}

void TfrmMainForm::lbScanClick() {
    if (Tag(lbScan) == 1) {
        // Stop: the running test returns "User Cancel" at its next stop test.
        if (accessThread != nullptr) accessThread->Cancel();
        scanStopRequested = true;
        tmrScanStop->start();
        SetFontColour(lbScanW, kGrey);
        lbScan->setVisible(false);
        tmrScan->stop();
        return;
    }
    const int index = cboDrives->currentIndex();
    if (index < 0 || index >= static_cast<int>(drives.size()) || operationMode != 0 ||
        device == nullptr ||
        !IsBrandProductCode(drives[static_cast<std::size_t>(index)].productCode))
        return;

    SetTag(lbScan, 1);
    lbScanW->setText(Text(51));
    LayoutScanCaption();
    for (toolbox::ProgressRing* ring : {pgRead, pgWrite}) {
        ring->setPosition(0);
        ColourRing(ring, kAqua, kDarkGrey, kGreen, kNavy);
    }
    scanTicks = 0;
    scanStopRequested = false;
    operationMode = kReadScanMode;
    SetBusy(true);
    StartReadScan();
    pgRead->setEnabled(true);
    tmrScan->start();
    ShowRingResult(lbRRet, QStringLiteral("SCANNING"), kWhite, pgRead);
    ShowRingResult(lbWRet, QStringLiteral("WAITING"), kWhite, pgWrite);
}

void TfrmMainForm::StartReadScan() {
    selectedDrive = &drives[static_cast<std::size_t>(cboDrives->currentIndex())];
    ResetReplyList(replies);
    ApplyReadScanPreset(params, &saveLockSection, &powerLockSection);
    replies.onDone = [this] { ReadScanDone(); };
    accessThread = new DiskAccess(selectedDrive, device, &params, &replies);
}

void TfrmMainForm::StartWriteScan() {
    selectedDrive = &drives[static_cast<std::size_t>(cboDrives->currentIndex())];
    ResetReplyList(replies);
    ApplyWriteScanPreset(params, &saveLockSection, &powerLockSection);
    replies.onDone = [this] { WriteScanDone(); };
    tmrScan->start();
    accessThread = new DiskAccess(selectedDrive, device, &params, &replies);
}

void TfrmMainForm::tmrScanTimer() {
    if (++scanTicks < kTicksPerRingUpdate) return;
    scanTicks = 0;
    toolbox::ProgressRing* ring = operationMode == kReadScanMode    ? pgRead
                                  : operationMode == kWriteScanMode ? pgWrite
                                                                    : nullptr;
    if (ring != nullptr) ring->setPosition(static_cast<int>(replies.percent));
}

void TfrmMainForm::ReadScanDone() {
    accessThread = nullptr;
    tmrScan->stop();
    pgRead->setEnabled(false);
    if (replies.result == kExecutionPass) {
        ShowRingResult(lbRRet, QStringLiteral("PASS"), kGreen, pgRead);
        pgRead->setPosition(100);
        ColourRing(pgRead, kGreen, kGreen, kGreen, kGreen);
        // A test file the phase could not delete is told at the scan's end.
        NoteTestFileRefusal(lbRRet);
        // A stop that came as the read phase ended still stops the scan here.
        if (scanStopRequested) {
            ShowRingResult(lbWRet, QStringLiteral("STOP"), kWhite, pgWrite);
            EndScan();
            return;
        }
        operationMode = kWriteScanMode;
        ShowRingResult(lbWRet, QStringLiteral("SCANNING"), kWhite, pgWrite);
        StartWriteScan();
        pgWrite->setEnabled(true);
        tmrScan->start();
        return;
    }
    ShowRingResult(lbRRet, ResultMessage(replies.result), kRed, pgRead);
    NoteTestFileRefusal(lbRRet);
    ShowRingResult(lbWRet, QStringLiteral("STOP"), kWhite, pgWrite);
    tmrScan->stop();
    EndScan();
}

void TfrmMainForm::WriteScanDone() {
    accessThread = nullptr;
    tmrScan->stop();
    pgWrite->setEnabled(false);
    if (replies.result == kExecutionPass) {
        ShowRingResult(lbWRet, QStringLiteral("PASS"), kGreen, pgWrite);
        pgWrite->setPosition(100);
        ColourRing(pgWrite, kGreen, kGreen, kGreen, kGreen);
        NoteTestFileRefusal(lbWRet);
    } else {
        ShowRingResult(lbWRet, ResultMessage(replies.result), kRed, pgWrite);
        NoteTestFileRefusal(lbWRet);
    }
    EndScan();
}

void TfrmMainForm::NoteTestFileRefusal(QLabel* label) {
    if (device == nullptr) return;
    QStringList lines;
    // The front end met an earlier scan's leftovers before it refused anything: they come first.
    for (const TestFileRefusal& note : device->leftoverNotes) {
        scanLeftoverNotes.push_back(note);
        lines.append(toolbox::TestFileRefusalToolTip(note));
    }
    if (device->testFileRefusal.kind != TestFileRefusal::Kind::None) {
        scanRefusal = device->testFileRefusal;
        lines.append(toolbox::TestFileRefusalToolTip(scanRefusal));
    }
    if (lines.isEmpty()) return;
    // A caption cut to fit already has its whole text as tool tip: the lines follow it.
    if (!label->toolTip().isEmpty()) lines.prepend(label->toolTip());
    label->setToolTip(lines.join(QLatin1Char('\n')));
}

void TfrmMainForm::RepeatScanStop() {
    if (device != nullptr && (operationMode == kReadScanMode || operationMode == kWriteScanMode))
        device->CancelTest();
}

void TfrmMainForm::EndScan() {
    tmrScanStop->stop();
    scanStopRequested = false;
    operationMode = 0;
    SetTag(lbScan, 0);
    SetFontColour(lbScanW, kWhite);
    lbScanW->setText(Text(49));
    LayoutScanCaption();
    lbScan->setVisible(true);
    SetBusy(false);
    // Said once the scan is over, unless the window is closing: what became of an earlier scan's
    // leftovers, in the order met, then which file this scan left and what to do.
    const std::vector<TestFileRefusal> leftoverNotes = std::exchange(scanLeftoverNotes, {});
    const TestFileRefusal refusal = std::exchange(scanRefusal, TestFileRefusal{});
    // One scope over all the boxes: a close asked while one of them waits stays pending until the
    // last, and the boxes after it are not shown.
    const DriveOperationScope scope(*this);
    const auto tell = [this](const TestFileRefusal& note) {
        if (closing || closePending) return;
        ShowMessageBoxWithField(toolbox::TestFileRefusalText(LanguageBase, note),
                                toolbox::TestFileBoxKind(note),
                                toolbox::TestFileOnThisMachine(note));
    };
    for (const TestFileRefusal& note : leftoverNotes) tell(note);
    if (refusal.kind != TestFileRefusal::Kind::None) tell(refusal);
}
