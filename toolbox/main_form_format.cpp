// The secure format page: the questions before the erase, its start on a SecureEraseThread and
// the window's state until the thread reports its end.
#include <QString>
#include <cstdint>

#include "desktop/message_boxes.h"
#include "disklib/discovery/product_code.h"
#include "disklib/drive/disk_device.h"
#include "disklib/drive/drive_route.h"
#include "disklib/drive/result_table.h"
#include "platform/disk_use.h"
#include "toolbox/combo_painter.h"
#include "toolbox/main_form.h"
#include "toolbox/own_box_texts.h"
#include "toolbox/secure_erase_thread.h"

namespace {

constexpr int kIdentifyTimeoutSeconds = 60;
constexpr int kFormatMode = 3;
constexpr std::int64_t kBytesPerGB = 1000LL * 1000 * 1000;
constexpr std::int64_t kBytesPerMB = 1000LL * 1000;

const char* const kFormatBanner = "SECURE FORMAT ...";

// Why a drive is not erased, said before any question; empty for a free drive.
QString InUseRefusal(std::uint16_t languageBase, platform::DiskUse use) {
    using toolbox::OwnBoxText;
    // There is no default label, so a compiler can warn when DiskUse gains a value without a case
    // here. Unknown is refused like a known use.
    switch (use) {
        case platform::DiskUse::Free:
            break;
        case platform::DiskUse::Mounted:
            return toolbox::OwnBoxTextOf(languageBase, OwnBoxText::MountedRefusal);
        case platform::DiskUse::Swap:
            return toolbox::OwnBoxTextOf(languageBase, OwnBoxText::SwapRefusal);
        case platform::DiskUse::Held:
            return toolbox::OwnBoxTextOf(languageBase, OwnBoxText::HeldRefusal);
        case platform::DiskUse::Claimed:
            return toolbox::OwnBoxTextOf(languageBase, OwnBoxText::ClaimedRefusal);
        case platform::DiskUse::Unknown:
            return toolbox::OwnBoxTextOf(languageBase, OwnBoxText::UnknownUseRefusal);
    }
    return QString();
}

// "KORVANE SSD 256GB  S/N KV25614A07C2D3E4F5  256 GB": which drive the question is about.
QString DriveIdentityLine(const _HARD_DRIVE& drive) {
    const std::int64_t bytes = drive.capacityBytes;
    // Half a unit is added before the integer division, so sizes round to the nearest:
    // 256060514304 bytes give 256 GB. The unit is chosen before rounding, so 999600000 bytes read
    // as 1000 MB.
    const QString size = bytes >= kBytesPerGB
                             ? QStringLiteral("%1 GB").arg((bytes + kBytesPerGB / 2) / kBytesPerGB)
                             : QStringLiteral("%1 MB").arg((bytes + kBytesPerMB / 2) / kBytesPerMB);
    return QString::fromStdString(drive.modelNumber).trimmed() + QStringLiteral("  S/N ") +
           QString::fromStdString(drive.serialNumber).trimmed() + QStringLiteral("  ") + size;
}

// Reads the stored identify data, not the drive itself, so the answer changes only once
// ReidentifySelectedDrive has renewed that data.
bool IsFrozen(const _HARD_DRIVE& drive) {
    return drive.identify.securityBits[kSecurityFrozen] == 1;
}

}  // namespace

void TfrmMainForm::lbFormatClick() {
    const int index = cboDrives->currentIndex();
    // An empty box has index -1. The upper bound matters too: the box can hold a row, such as the
    // one it is built with, while drives is empty.
    if (index < 0 || index >= static_cast<int>(drives.size()) || operationMode != 0) return;
    // The drive list stays as it is until the erase has started (and then while it runs).
    DriveOperationScope scope(*this);
    // The box is cleared before the erase starts, so SecureFormatDone needs this copy to select
    // the same row again.
    formatComboIndex = index;
    selectedDrive = &drives[static_cast<std::size_t>(index)];
    if (!IsBrandProductCode(selectedDrive->productCode)) return;

    if (selectedDrive->systemDisk == 1) {
        ShowMessageBox(toolbox::OwnBoxTextOf(LanguageBase, toolbox::OwnBoxText::SystemDiskRefusal),
                       0, QString(), QString(), kMessageError);
        return;
    }
    if (const QString refusal =
            InUseRefusal(LanguageBase, platform::QueryDiskUse(selectedDrive->devicePath));
        !refusal.isEmpty()) {
        ShowMessageBox(refusal, 0, QString(), QString(), kMessageError);
        return;
    }

    // Each round asks first and then reads the identify data again. The loop ends when the frozen
    // bit is gone; a declined question or a failed read gives up the format.
    while (IsFrozen(*selectedDrive)) {
        if (!ShowMessageBox(Text(42), 42, Text(14), Text(51), kMessageQuestion)) return;
        if (!ReidentifySelectedDrive()) return;
    }

    const QString confirmation = Text(15) + QLatin1Char('\n') + DriveIdentityLine(*selectedDrive);
    if (!ShowMessageBox(confirmation, 15, QString(), QString(), kMessageQuestion)) return;
    // A volume may have been mounted while the question was open.
    if (const QString refusal =
            InUseRefusal(LanguageBase, platform::QueryDiskUse(selectedDrive->devicePath));
        !refusal.isEmpty()) {
        ShowMessageBox(refusal, 0, QString(), QString(), kMessageError);
        return;
    }

    const DriveRoute route = MakeDriveRoute(*selectedDrive, kIdentifyTimeoutSeconds, false);
    formatResult = 0;

    cboDrives->setEnabled(false);
    cboDrives->clear();
    TNComboBox::SetBanner(cboDrives, QString::fromLatin1(kFormatBanner));

    // From here lbFormatClick returns at its first check, until SecureFormatDone sets the mode
    // back to 0.
    operationMode = kFormatMode;
    SetBusy(true);

    eraseJob = SecureEraseJob{};
    eraseJob.device = device;
    // Points into drives, so the list must not be rebuilt or resized while the job is in use.
    eraseJob.drive = selectedDrive;
    eraseJob.scsiFlag = static_cast<std::uint8_t>(route.scsiFlag);
    eraseJob.directPortFlag = 0;
    eraseJob.bridgeFlag = static_cast<std::uint8_t>(route.bridgeFlag);
    eraseJob.raidFlag = static_cast<std::uint8_t>(route.raidFlag);
    // SecureFormatDone reads the outcome from this member, which is cleared above so that an
    // earlier erase's result cannot be taken for this one's.
    eraseJob.resultSlot = &formatResult;

    auto* thread = new SecureEraseThread(eraseJob);
    // Bound before the start, so that even the end of a very short erase is reported.
    connect(thread, &QThread::finished, this, &TfrmMainForm::SecureFormatDone,
            Qt::QueuedConnection);
    thread->start();
}

// Takes the drive from the combo box's row, so it works only while the box still lists the drives;
// lbFormatClick calls it before clearing the box. A passed command is not enough: the data must
// also be marked valid.
bool TfrmMainForm::ReidentifySelectedDrive() {
    const int index = cboDrives->currentIndex();
    if (index < 0 || index >= static_cast<int>(drives.size()) || device == nullptr) return false;
    DriveOperationScope scope(*this);
    _HARD_DRIVE& drive = drives[static_cast<std::size_t>(index)];
    const DriveRoute route = MakeDriveRoute(drive, kIdentifyTimeoutSeconds, false);
    const std::uint8_t result =
        device->Identify(drive.devicePath, replyLog, &drive.identify, 0, 0, route);
    return result == kExecutionPass && drive.identify.valid == 1;
}

void TfrmMainForm::SecureFormatDone() {
    cboDrives->clear();
    // Rows are added in the order of drives, because a row's index is used directly as an index
    // into that list.
    for (const _HARD_DRIVE& drive : drives) cboDrives->addItem(DriveItemText(drive));
    TNComboBox::SetBanner(cboDrives, QString());
    // Qt selects row 0 when the first item enters an empty box, so the formatted drive's row has
    // to be chosen afterwards.
    cboDrives->setCurrentIndex(formatComboIndex);

    if (formatResult == kExecutionPass)
        ShowMessageBox(Text(16), 16, QString(), QString(), kMessageInformation);
    else
        ShowMessageBox(Text(17), 17, QString(), QString(), kMessageError);

    // The mode is released only after the message box has returned; until then another click on
    // the format button is ignored.
    operationMode = 0;
    SetBusy(false);
}
