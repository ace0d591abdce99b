// The drive status page: the refresh that reads the selected drive, the digit displays, the two
// gauge needles and their animation.
#include <QPointer>
#include <algorithm>
#include <cstdint>

#include "desktop/message_boxes.h"
#include "disklib/discovery/product_code.h"
#include "disklib/drive/disk_device.h"
#include "disklib/drive/drive_route.h"
#include "disklib/drive/vendor_records.h"
#include "toolbox/digit_display.h"
#include "toolbox/gauge_widget.h"
#include "toolbox/main_form.h"

namespace {

constexpr int kStatusRouteTimeoutSeconds = 60;
// Health below this many percent of reserved space left is worth a warning.
constexpr int kLowHealthPercent = 20;
constexpr int kLowHealthText = 12;
constexpr std::uint32_t kTemperatureNormal = 0;
constexpr std::uint32_t kTemperatureHigh = 0xFF;
constexpr std::uint64_t kBytesPerGiB = 1ull << 30;
constexpr std::uint64_t kSectorBytes = 512;
// The largest number each display has room for; a larger one hides it.
constexpr int kFreeSpaceDigitsLimit = 999;
constexpr long long kHoursBeyondDisplay = 100000;
constexpr std::uint32_t kHealthBeyondDisplay = 1000;

// The drive's size as it identified itself; 0 when identification failed.
std::uint64_t IdentifiedBytes(const _IDENTIFY& identify) {
    return (identify.lba48 ? identify.maxLba48 : identify.maxLba28) * kSectorBytes;
}

// The free share of the whole drive in percent, both counted in bytes; 0 when the drive's size is
// unknown.
double FreeSharePercent(std::uint64_t freeBytes, std::uint64_t driveBytes) {
    if (driveBytes == 0) return 0.0;
    const double percent = static_cast<double>(freeBytes) * 100.0 / static_cast<double>(driveBytes);
    return std::clamp(percent, 0.0, 100.0);
}

double LinkSpeedGbps(std::uint32_t code) {
    switch (code) {
        case 1:
            return 1.5;
        case 2:
            return 3.0;
        case 3:
            return 6.0;
        default:
            return 0.0;
    }
}

// Power-on hours from attribute 09 (the last such row counts); -1 without one. A raw text that is
// not a whole number counts 0 hours.
int PowerOnHours(const std::vector<_SMART_ATTRIBUTE_DATA>& rows) {
    int hours = -1;
    for (const _SMART_ATTRIBUTE_DATA& row : rows) {
        if (row.id != "09") continue;
        bool isNumber = false;
        const long long raw = QString::fromStdString(row.raw.text).trimmed().toLongLong(&isNumber);
        if (!isNumber || raw < 0)
            hours = 0;
        else
            hours = static_cast<int>(std::min(raw, kHoursBeyondDisplay));
    }
    return hours;
}

// The health needle points at the used share of the reserved space; a drive reporting more than
// 100 percent left keeps the needle on the dial.
double HealthNeedleTarget(std::uint32_t reservedPercent) {
    return static_cast<double>(
        std::clamp<std::int64_t>(100 - std::int64_t{reservedPercent}, 0, 100));
}

// One tick of a needle animation: one unit towards the target, never past it. Returns whether the
// needle has arrived.
bool StepNeedle(double& value, double step, double target) {
    value += step;
    if ((step > 0 && value > target) || (step < 0 && value < target)) value = target;
    if (step > 0) return value >= target;
    if (step < 0) return value <= target;
    return true;
}

// One refresh of the combo box's current drive. It keeps the drive's index, not a pointer: a box
// or a pumped wait lets other window events run, after which the record is looked up again.
class DriveStatusRefresh {
  public:
    DriveStatusRefresh(TfrmMainForm& form, std::size_t index) : form(&form), index(index) {}

    void Run() {
        ReadCapacity();
        ReadFreeSpace();
        if (!IsBrandProductCode(Drive()->productCode)) {
            ClearBrandDisplays();
            return;
        }
        _SSD_HARDWARE_INFO hardware;
        if (Device().GetSsdHardwareInfo(Path(), form->replyLog, hardware, Route()) !=
            kExecutionPass) {
            ClearBrandDisplays();
            return;
        }
        ReadPowerOnHours(hardware.platformCode);
        if (!ReadHealth()) return;
        ReadTemperature();
        ReadLinkSpeed();
    }

  private:
    // Null once the window or the drive is gone.
    _HARD_DRIVE* Drive() const {
        if (form.isNull() || index >= form->drives.size()) return nullptr;
        return &form->drives[index];
    }
    DiskDevice& Device() const { return *form->device; }
    std::string Path() const { return Drive()->devicePath; }
    DriveRoute Route() const { return MakeDriveRoute(*Drive(), kStatusRouteTimeoutSeconds, false); }

    void ReadCapacity() {
        _HARD_DRIVE& drive = *Drive();
        if (Device().Identify(drive.devicePath, form->replyLog, &drive.identify, 0, 0, Route()) !=
            kExecutionPass) {
            driveBytes = 0;
            form->ShowCapacityDigits(-1);
            return;
        }
        driveBytes = IdentifiedBytes(drive.identify);
        form->ShowCapacityDigits(drive.identify.capacityGB);
    }

    void ReadFreeSpace() {
        std::uint64_t freeBytes = 0;
        const bool read = Device().GetDiskFreeSize(form->replyLog, Drive()->driveRoots,
                                                   freeBytes) == kExecutionPass;
        const std::uint64_t gib = freeBytes / kBytesPerGiB;
        if (!read || gib > static_cast<std::uint64_t>(kFreeSpaceDigitsLimit)) {
            HideFreeSpace();
            return;
        }
        form->ShowFreeSpaceDigits(static_cast<int>(gib));
        // Without the drive's size there is no share to point at: a needle at 0 would read as a
        // full disk.
        if (driveBytes == 0) {
            HideFreeNeedle();
            return;
        }
        form->freeGaugeTarget = FreeSharePercent(freeBytes, driveBytes);
        form->freeGaugeStep = form->freeGaugeTarget > form->freeGaugeValue ? 1.0 : -1.0;
        form->tmrFree->start();
    }

    void HideFreeSpace() {
        form->ShowFreeSpaceDigits(-1);
        HideFreeNeedle();
    }

    void HideFreeNeedle() {
        // A running animation would draw the needle again on its next tick.
        form->tmrFree->stop();
        form->DrawGaugeNeedle(form->imgFree, -1);
    }

    void ClearBrandDisplays() {
        form->ShowPowerOnHours(-1);
        form->ShowSataSpeed(-1.0);
        ClearHealth();
        form->imgTemp1->hide();
        form->imgTemp2->hide();
    }

    void ClearHealth() {
        form->healthGaugeValue = 0;
        form->tmrARS->stop();
        form->DrawGaugeNeedle(form->imgARS, -1);
        form->ShowHealthDigits(-1);
    }

    void ReadPowerOnHours(int platformCode) {
        const _HARD_DRIVE& drive = *Drive();
        const bool read = Device().GetSmartAttributeData(
                              drive.devicePath, form->replyLog, form->smartList, kSmartProductCode,
                              drive.capacityClass, platformCode, Route()) == kExecutionPass;
        // Unknown hours are not zero hours: without attribute 09 or a SMART read the display is
        // hidden, so that it never keeps the previous drive's count.
        form->ShowPowerOnHours(read ? PowerOnHours(form->smartList) : -1);
    }

    // Returns false when the window or its drive went away while the low-health box was open.
    bool ReadHealth() {
        std::uint32_t reserved = 0;
        if (Device().GetAvailableReservedSpace(Path(), form->replyLog, reserved, Route()) !=
            kExecutionPass) {
            ClearHealth();
            return true;
        }
        form->healthGaugeTarget = HealthNeedleTarget(reserved);
        form->healthGaugeStep = form->healthGaugeTarget > form->healthGaugeValue ? 1.0 : -1.0;
        form->tmrARS->start();
        form->ShowHealthDigits(static_cast<int>(std::min(reserved, kHealthBeyondDisplay)));
        if (reserved < static_cast<std::uint32_t>(kLowHealthPercent)) {
            form->ShowMessageBox(form->Text(kLowHealthText), kLowHealthText, QString(), QString(),
                                 kMessageInformation);
            return Drive() != nullptr;
        }
        return true;
    }

    void ReadTemperature() {
        std::uint32_t state = 0;
        const bool read =
            Device().ReadTemperture(Path(), form->replyLog, state, Route()) == kExecutionPass;
        form->imgTemp1->setVisible(read && state == kTemperatureNormal);
        form->imgTemp2->setVisible(read && state == kTemperatureHigh);
    }

    void ReadLinkSpeed() {
        form->sataSpeed = 0;
        std::uint32_t code = 0;
        if (Device().ReadSataSpeed(Path(), form->replyLog, code, Route()) == kExecutionPass)
            form->sataSpeed = LinkSpeedGbps(code);
        form->ShowSataSpeed(form->sataSpeed);
    }

    QPointer<TfrmMainForm> form;
    std::size_t index;
    std::uint64_t driveBytes = 0;
};

}  // namespace

void TfrmMainForm::RefreshDriveStatus() {
    const int index = cboDrives->currentIndex();
    if (index < 0 || index >= static_cast<int>(drives.size()) || device == nullptr) return;
    selectedDrive = &drives[static_cast<std::size_t>(index)];
    // No rescan may replace the drive list while the refresh reads from it.
    DriveOperationScope scope(*this);
    DriveStatusRefresh(*this, static_cast<std::size_t>(index)).Run();
}

void TfrmMainForm::ShowCapacityDigits(int gb) {
    imgCap->showNumber(gb);
}

void TfrmMainForm::ShowFreeSpaceDigits(int gib) {
    imgFreeDigits->showNumber(gib);
}

void TfrmMainForm::ShowHealthDigits(int percent) {
    if (percent >= 0)
        imgLife->setStyle(percent < kLowHealthPercent ? toolbox::DigitStyle::LargeRed
                                                      : toolbox::DigitStyle::Large);
    imgLife->showNumber(percent);
}

void TfrmMainForm::ShowPowerOnHours(int hours) {
    imgHours->showNumber(hours);
}

void TfrmMainForm::ShowSataSpeed(double gbps) {
    imgSata->showDecimal(gbps);
}

void TfrmMainForm::DrawGaugeNeedle(toolbox::GaugeWidget* overlay, int value) {
    overlay->setValue(value < 0 ? -1 : value);
    overlay->setVisible(value >= 0);
}

void TfrmMainForm::tmrFreeTimer() {
    tmrFree->stop();
    const bool arrived = StepNeedle(freeGaugeValue, freeGaugeStep, freeGaugeTarget);
    DrawGaugeNeedle(imgFree, static_cast<int>(freeGaugeValue));
    if (!arrived) tmrFree->start();
}

void TfrmMainForm::tmrARSTimer() {
    tmrARS->stop();
    const bool arrived = StepNeedle(healthGaugeValue, healthGaugeStep, healthGaugeTarget);
    DrawGaugeNeedle(imgARS, static_cast<int>(healthGaugeValue));
    if (!arrived) tmrARS->start();
}
