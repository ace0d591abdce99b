// The firmware update page and tray item: ask the update server about the selected drive's
// firmware, offer the package it names and download it beside the program.
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include "desktop/maker_site.h"
#include "desktop/message_boxes.h"
#include "disklib/discovery/product_code.h"
#include "disklib/drive/disk_device.h"
#include "disklib/drive/drive_route.h"
#include "toolbox/main_form.h"
#include "toolbox/update_offer.h"
#include "toolbox/web_copy.h"
#include "toolbox/web_post.h"

namespace {

// `folder` exists, made with its parents if need be, and a file can be created in it.
bool UsableFolder(const QString& folder) {
    if (!QDir().mkpath(folder)) return false;
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral("write-probe-XXXXXX")));
    return probe.open();
}

// Where the package goes: "download" beside the program, else in the user's data folder; empty
// when neither can be written.
QString DownloadFolder(const QString& programPath) {
    const QString programFolder = QFileInfo(programPath).absolutePath();
    const QString besideProgram = QDir(programFolder).filePath(QStringLiteral("download"));
    if (UsableFolder(besideProgram)) return besideProgram;
    // An installed program's folder belongs to the system; the user's own folder then.
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dataFolder.isEmpty()) return {};
    const QString inUserData = QDir(dataFolder).filePath(QStringLiteral("download"));
    if (UsableFolder(inUserData)) return inUserData;
    return {};
}

// Back to idle. The tray item may have checked while another brand's drive was selected: its
// actions stay hidden then, as the drive box leaves them.
void EndUpdateCheck(TfrmMainForm& form) {
    form.operationMode = 0;
    form.SetBusy(false);
    const int index = form.cboDrives->currentIndex();
    if (index >= 0 && index < static_cast<int>(form.drives.size()) &&
        !IsBrandProductCode(form.drives[static_cast<std::size_t>(index)].productCode))
        form.SetBusy(true);
}

}  // namespace

void TfrmMainForm::BuildWebComponents() {
    WebPost1 = new toolbox::WebPost(this);
    WebPost1->setObjectName(QStringLiteral("WebPost1"));
    WebPost1->Agent = QStringLiteral("WebPost");
    WebPost1->Port = 0;
    WebCopy1 = new toolbox::WebCopy(this);
    WebCopy1->setObjectName(QStringLiteral("WebCopy1"));
    WebCopy1->Agent = QStringLiteral("WebCopy");
    connect(WebCopy1, &toolbox::WebCopy::copyCancel, this, &TfrmMainForm::WebCopy1CopyCancel);
    connect(WebCopy1, &toolbox::WebCopy::copyDone, this, &TfrmMainForm::WebCopy1CopyDone);
}

void TfrmMainForm::lbUpdateClick() {
    // The check sends a vendor command through the window's drive object and must run alone.
    if (RefuseWhileOperationRuns()) return;
    operationMode = 4;
    SetBusy(true);
    CheckForUpdate();
}

QString TfrmMainForm::GetSelectedFirmwareText() {
    const int index = cboDrives->currentIndex();
    if (device == nullptr || index < 0 || index >= static_cast<int>(drives.size())) return {};
    DriveOperationScope scope(*this);
    const _HARD_DRIVE& drive = drives[static_cast<std::size_t>(index)];
    if (!IsBrandProductCode(drive.productCode)) return {};
    std::string version;
    if (device->ReadVuFirmwareVersion(drive.devicePath, replyLog, version,
                                      MakeDriveRoute(drive, 60, false)) != 1)
        return {};
    return QString::fromLatin1(version);
}

void TfrmMainForm::CheckForUpdate() {
    {
        // A close or a rescan asked for while the query waits comes after it.
        DriveOperationScope scope(*this);
        WebPost1->Server = desktop::RegistrationServer();
        WebPost1->Action = toolbox::UpdateQueryPath(GetSelectedFirmwareText());
        WebPost1->TimeoutMs = services.networkTimeoutMs;
        if (!WebPost1->Execute()) {
            ShowMessageBox(Text(45), 45, QString(), QString(), kMessageInformation);
            EndUpdateCheck(*this);
            return;
        }
        const toolbox::_PROGRAM_UPDATE_INFO_ info = toolbox::ReadUpdateInfo(WebPost1->Reply());
        if (!toolbox::OffersUpdate(info, GetProgramVersion())) {
            ShowMessageBox(Text(44), 44, QString(), QString(), kMessageInformation);
            EndUpdateCheck(*this);
            return;
        }
        if (!ShowMessageBox(Text(43), 43, QString(), QString(), kMessageQuestion)) {
            EndUpdateCheck(*this);
            return;
        }
        const QString folder = DownloadFolder(services.programPath());
        if (folder.isEmpty()) {
            EndUpdateCheck(*this);
            return;
        }
        WebCopy1->Items.clear();
        WebCopy1->Items.push_back({info.downloadUrl, folder, info.packageVersion + ".rar"});
    }
    WebCopy1->Tag = 0;
    WebCopy1->NoDataTimeoutMs = services.networkTimeoutMs;
    // The window stays busy until WebCopy1CopyDone.
    WebCopy1->ThreadExecute();
}

void TfrmMainForm::WebCopy1CopyCancel() {
    WebCopy1->Tag = 1;
}

void TfrmMainForm::WebCopy1CopyDone() {
    if (WebCopy1->Tag == 1) {
        ShowMessageBox(Text(51), 51, QString(), QString(), kMessageInformation);
    } else if (WebCopy1->Completed()) {
        services.openFolder(WebCopy1->Items.front().TargetDir);
    } else {
        // A broken download is not a package: say so rather than show a folder without it.
        ShowMessageBox(Text(45), 45, QString(), QString(), kMessageInformation);
    }
    EndUpdateCheck(*this);
}
