// The SMART page: the grid of the selected drive's attributes.
#include <QHeaderView>

#include "disklib/discovery/product_code.h"
#include "disklib/drive/disk_device.h"
#include "disklib/drive/drive_route.h"
#include "disklib/drive/vendor_records.h"
#include "toolbox/grid_columns.h"
#include "toolbox/main_form.h"

namespace {

constexpr int kSmartRouteTimeoutSeconds = 60;
// The headers use consecutive texts: columns 0 to 4 show texts 56 to 60.
constexpr int kFirstHeaderText = 56;
constexpr int kGridColumns = 5;

// The grid's row 0 is the table's header, so "only the header row" is a table without rows.
void ReduceToHeaderRow(QTableWidget& grid, toolbox::GridColumnFit& columns) {
    // Dropping the rows deletes their items but keeps the header labels, so the columns are then
    // fitted without the old cells.
    grid.setRowCount(0);
    columns.Apply();
}

// The grid takes ownership of the new item and deletes the one it replaces. The flags leave out
// editing, so a cell can be selected but not typed into.
void SetCell(QTableWidget& grid, int row, int column, const std::string& text) {
    auto* item = new QTableWidgetItem(QString::fromStdString(text));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    grid.setItem(row, column, item);
}

}  // namespace

// Returns with the grid unchanged when no valid drive is chosen, a scan phase is running or there
// is no drive object; a drive of another brand or a failed read empties the grid instead.
void TfrmMainForm::RefreshSmartDetails() {
    const int index = cboDrives->currentIndex();
    if (index < 0 || index >= static_cast<int>(drives.size()) || operationMode != 0 ||
        device == nullptr)
        return;
    selectedDrive = &drives[static_cast<std::size_t>(index)];
    // No rescan may replace the drive list while the refresh reads from it.
    DriveOperationScope scope(*this);
    const _HARD_DRIVE& drive = *selectedDrive;
    if (!IsBrandProductCode(drive.productCode)) {
        ReduceToHeaderRow(*StringGrid1, *gridColumns);
        return;
    }
    const DriveRoute route = MakeDriveRoute(drive, kSmartRouteTimeoutSeconds, false);

    QStringList headers;
    for (int column = 0; column < kGridColumns; ++column)
        headers << Text(kFirstHeaderText + column);
    StringGrid1->setHorizontalHeaderLabels(headers);
    WidenGridColumns();

    _SSD_HARDWARE_INFO hardware;
    // This read must come first, because the attribute read below needs its platform code.
    if (device->GetSsdHardwareInfo(drive.devicePath, replyLog, hardware, route) != kExecutionPass) {
        ReduceToHeaderRow(*StringGrid1, *gridColumns);
        return;
    }

    // Clears the previous refresh's marks, which would otherwise stay on rows that now hold other
    // attributes.
    redRows.fill(false);
    if (device->GetSmartAttributeData(drive.devicePath, replyLog, smartList, kSmartProductCode,
                                      drive.capacityClass, hardware.platformCode,
                                      route) == kExecutionPass) {
        // The rows must exist before SetCell places items in them.
        StringGrid1->setRowCount(static_cast<int>(smartList.size()));
        for (std::size_t i = 0; i < smartList.size(); ++i) {
            const _SMART_ATTRIBUTE_DATA& row = smartList[i];
            const std::size_t gridRow = i + 1;
            // The marks count the header as row 0, so attribute 0 sets redRows[1]; a row beyond
            // the array gets no mark.
            if (row.status == 2 && gridRow < redRows.size()) redRows[gridRow] = true;
            const int tableRow = static_cast<int>(i);
            SetCell(*StringGrid1, tableRow, 0, row.id);
            SetCell(*StringGrid1, tableRow, 1, row.name);
            SetCell(*StringGrid1, tableRow, 2, row.raw.text);
            SetCell(*StringGrid1, tableRow, 3, row.current.text);
            SetCell(*StringGrid1, tableRow, 4, row.threshold.text);
        }
        // The cells' texts are part of what each column needs.
        gridColumns->Apply();
        // The marks are kept outside the items, so a repaint is requested explicitly.
        StringGrid1->viewport()->update();
    } else {
        ReduceToHeaderRow(*StringGrid1, *gridColumns);
    }
    StringGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
}

void TfrmMainForm::StringGrid1Click() {
    StringGrid1->viewport()->update();
}
