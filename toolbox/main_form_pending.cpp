// The status and SMART pages' refresh, the actions of pages 2, 3, 5 and 6 and the update check:
// for now they only keep `selectedDrive` on the combo box's drive; the pages' flows fill them in.
#include "toolbox/main_form.h"

void TfrmMainForm::RefreshDriveStatus() {
    const int index = cboDrives->currentIndex();
    if (index < 0 || index >= static_cast<int>(drives.size())) return;
    selectedDrive = &drives[static_cast<std::size_t>(index)];
}

void TfrmMainForm::RefreshSmartDetails() {
    const int index = cboDrives->currentIndex();
    if (index < 0 || index >= static_cast<int>(drives.size()) || operationMode != 0) return;
    selectedDrive = &drives[static_cast<std::size_t>(index)];
}

void TfrmMainForm::lbFormatClick() {}

void TfrmMainForm::lbUpdateClick() {}

void TfrmMainForm::lbRegisterClick() {}

void TfrmMainForm::lbScanClick() {}

void TfrmMainForm::CheckForUpdate() {}
