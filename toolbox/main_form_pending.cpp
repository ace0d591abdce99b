// The diagnostic scan's button: the scan itself comes with the media tests.
#include "toolbox/main_form.h"

void TfrmMainForm::lbScanClick() {}
