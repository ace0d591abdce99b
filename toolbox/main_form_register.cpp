// The sign-in page's button: the maker's registration page of the chosen language, with the
// serials of the brand's drives that answer at this moment; where the desktop cannot open it, the
// address to open by hand.
#include <QPointer>
#include <QUrl>

#include "desktop/message_boxes.h"
#include "disklib/discovery/product_code.h"
#include "disklib/drive/disk_device.h"
#include "disklib/drive/drive_route.h"
#include "toolbox/main_form.h"

QString TfrmMainForm::GetRegistrationSerial(int index) {
    if (device == nullptr || index < 0 || index >= static_cast<int>(drives.size())) return {};
    _HARD_DRIVE& drive = drives[static_cast<std::size_t>(index)];
    const DriveRoute route = MakeDriveRoute(drive, 60, false);
    // The serial sent is the one the drive's EEPROM holds, not IDENTIFY's; a drive that does not
    // answer now contributes nothing.
    if (device->Identify(drive.devicePath, replyLog, &drive.identify, 0, 0, route) != 1 ||
        drive.identify.valid != 1)
        return {};
    return QString::fromStdString(drive.eepromSerial);
}

void TfrmMainForm::lbRegisterClick() {
    // The identification goes through the window's drive object, which a worker may hold.
    if (RefuseWhileOperationRuns()) return;
    DriveOperationScope scope(*this);
    QString query;
    if (brandDriveCount > 0) {
        for (int i = 0; i < static_cast<int>(drives.size()); ++i) {
            if (!IsBrandProductCode(drives[static_cast<std::size_t>(i)].productCode)) continue;
            const QString serial = GetRegistrationSerial(i).trimmed();
            if (serial.isEmpty()) continue;
            // A serial may hold blanks, "&" or "#": it must not end or split the query.
            const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(serial));
            query += (query.isEmpty() ? QStringLiteral("sn=") : QStringLiteral("&sn=")) + encoded;
        }
    }
    const QString address = registrationUrl + query;
    services.openUrl(address, ShowWhenNotOpened(toolbox::OwnBoxText::PageNotOpened, address));
}

std::function<void()> TfrmMainForm::ShowWhenNotOpened(toolbox::OwnBoxText message,
                                                      const QString& target) {
    // Only while the window still exists: the opener may end after it.
    return [window = QPointer<TfrmMainForm>(this), message, target] {
        if (window == nullptr) return;
        window->ShowMessageBoxWithField(toolbox::OwnBoxTextOf(window->LanguageBase, message),
                                        kMessageInformation, target);
    };
}
