// The firmware update page and tray item: ask the update server about the selected drive's
// firmware, offer the package it names and download it (where: toolbox/download_folder.h).
#include <QFileInfo>

#include "desktop/maker_site.h"
#include "desktop/message_boxes.h"
#include "disklib/discovery/product_code.h"
#include "disklib/drive/disk_device.h"
#include "disklib/drive/drive_route.h"
#include "toolbox/download_folder.h"
#include "toolbox/main_form.h"
#include "toolbox/update_offer.h"
#include "toolbox/web_copy.h"
#include "toolbox/web_post.h"

namespace {

// The first place the package can be written: beside the program unless it is installed, else
// the desktop user's download folder; null when neither.
std::shared_ptr<toolbox::DownloadFolder> OpenDownloadFolder(
    const QString& programPath, const desktop::ProcessContext& context) {
    const QString programFolder = QFileInfo(programPath).absolutePath();
    for (const toolbox::DownloadPlace& place : toolbox::DownloadPlaces(programFolder, context))
        if (auto folder = toolbox::DownloadFolder::Open(place)) return folder;
    return nullptr;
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
        std::shared_ptr<toolbox::DownloadFolder> folder =
            OpenDownloadFolder(services.programPath(), services.processContext());
        if (!folder) {
            EndUpdateCheck(*this);
            return;
        }
        WebCopy1->Items.clear();
        WebCopy1->Items.push_back(
            {info.downloadUrl, folder->Path(), info.packageVersion + ".rar", folder});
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
        const QString folder = WebCopy1->Items.front().TargetDir;
        services.openFolder(folder,
                            ShowWhenNotOpened(toolbox::OwnBoxText::FolderNotOpened, folder));
    } else {
        // A broken download is not a package: say so rather than show a folder without it.
        ShowMessageBox(Text(45), 45, QString(), QString(), kMessageInformation);
    }
    EndUpdateCheck(*this);
}
