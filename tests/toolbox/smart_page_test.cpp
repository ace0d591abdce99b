// The SMART page on simulated machines: the grid of the selected brand drive's attributes, its
// colours, and when it is left as it is.
#include <QHeaderView>
#include <QScrollBar>
#include <string>
#include <vector>

#include "desktop/string_table.h"
#include "tests/toolbox/window_test_support.h"
#include "toolbox/grid_columns.h"
#include "toolbox/smart_grid_delegate.h"

namespace {

using toolbox::SmartGridCellColours;

// A Korvane SSD of 256 GB; `extra` adds keys to its drive object.
std::string BrandDisk(int number, const std::string& extra = "", const std::string& faults = "") {
    std::string drive =
        R"({ "kind": "korvane-ssd", "model": "KORVANE SSD 256GB", "serial": "KVSM)" +
        std::to_string(number) + R"(", "firmware": "W1X00100", "sectors": 500118192)";
    if (!extra.empty()) drive += ", " + extra;
    return windowtest::SataDisk(number, drive + " }", faults);
}

std::string OtherDisk(int number) {
    return windowtest::SataDisk(
        number, R"({ "kind": "other", "model": "NORWELL ND500A1", "serial": "NWSM)" +
                    std::to_string(number) + R"(", "firmware": "CC41", "sectors": 976773168 })");
}

std::string MachineJson(const std::vector<std::string>& disks) {
    std::string list;
    for (const std::string& disk : disks) list += (list.empty() ? "" : ", ") + disk;
    return R"({ "os": { "windowsRelease": 11 }, "controllers": [ { "kind": "ahci", "id": "sata" } ],)"
           R"( "disks": [ )" +
           list +
           R"( ], "volumes": [ { "letter": "C", "disk": 0, "type": "fixed",)"
           R"( "totalBytes": 255953203200, "freeBytes": 141733920768 } ] })";
}

// Seventeen attributes; the first (id 01) is below its threshold, the last is F2.
const char* const kSeventeenAttributes = R"("smart": { "attributes": [
    { "id": 1, "current": 5, "threshold": 10, "raw": 3 },
    { "id": 5, "current": 100, "threshold": 10 },
    { "id": 9, "raw": 1234 }, { "id": 12, "raw": 215 }, { "id": 167 }, { "id": 168 },
    { "id": 169 }, { "id": 170 }, { "id": 171 }, { "id": 172 }, { "id": 173 }, { "id": 174 },
    { "id": 187 }, { "id": 194, "current": 67, "worst": 55, "raw": 33 },
    { "id": 232, "current": 100, "threshold": 10, "raw": 100 },
    { "id": 241, "raw": 2500 }, { "id": 242, "raw": 3100 } ] })";

class SmartPageTest : public windowtest::WindowTest {
  protected:
    // The text of an attribute row's cell without the blanks the drive layer pads it with.
    static std::string Cell(const TfrmMainForm& form, int gridRow, int column) {
        const QTableWidgetItem* item = form.StringGrid1->item(gridRow - 1, column);
        return item == nullptr ? "<none>" : item->text().trimmed().toStdString();
    }

    // The grid's row count counting its header row, as the page counts it.
    static int GridRows(const TfrmMainForm& form) { return form.StringGrid1->rowCount() + 1; }

    // The window in the texts of `block`, shown on the SMART page of a drive with seventeen
    // attributes (more than the grid shows at once).
    std::unique_ptr<TfrmMainForm> SmartPageIn(std::uint16_t block) {
        if (UseMachineText(MachineJson({BrandDisk(0, kSeventeenAttributes)})) == nullptr)
            return nullptr;
        MainFormServices services = RecordingServices();
        services.languageBlock = block;
        auto form = std::make_unique<TfrmMainForm>(services);
        form->show();
        windowtest::ProcessEvents();
        form->btnTab[7]->click();
        windowtest::ProcessEvents();
        return form;
    }
};

TEST_F(SmartPageTest, BrandDriveWithSeventeenAttributesFillsTheHeaderAndSeventeenRows) {
    auto form = WindowOn(MachineJson({BrandDisk(0, kSeventeenAttributes)}));
    ASSERT_NE(form, nullptr);
    form->btnTab[7]->click();
    ASSERT_EQ(GridRows(*form), 18);
    const char* const headers[] = {"ID", "Description", "Raw", "Normalized", "Threshold"};
    for (int column = 0; column < 5; ++column)
        EXPECT_EQ(form->StringGrid1->horizontalHeaderItem(column)->text().toStdString(),
                  headers[column]);
    const std::vector<std::string> row3 = {"09", "Power-On Hours Count", "1234", "100", ""};
    for (int column = 0; column < 5; ++column) EXPECT_EQ(Cell(*form, 3, column), row3[column]);
    EXPECT_EQ(Cell(*form, 2, 4), "10");
    EXPECT_EQ(Cell(*form, 17, 0), "F2") << "the last attribute has its row";
    EXPECT_EQ(Cell(*form, 17, 1), "Total LBA read");
}

TEST_F(SmartPageTest, OnlyTheAttributeBelowItsThresholdIsMarkedRed) {
    auto form = WindowOn(MachineJson({BrandDisk(0, kSeventeenAttributes)}));
    ASSERT_NE(form, nullptr);
    form->btnTab[7]->click();
    ASSERT_EQ(GridRows(*form), 18);
    EXPECT_FALSE(form->redRows[0]);
    EXPECT_TRUE(form->redRows[1]);
    for (int row = 2; row < 31; ++row) EXPECT_FALSE(form->redRows[row]) << row;
    EXPECT_EQ(SmartGridCellColours(1, form->redRows).font, 255u);
    EXPECT_EQ(SmartGridCellColours(2, form->redRows).font, 0x666666u);
    EXPECT_NE(dynamic_cast<toolbox::SmartGridDelegate*>(form->StringGrid1->itemDelegate()),
              nullptr);
}

TEST_F(SmartPageTest, RowsAlternateLightGreyAndWhiteUnderADarkHeaderThatIsNeverRed) {
    struct Case {
        int row;
        unsigned brush, font;
    };
    std::array<bool, 31> redRows{};
    const Case plain[] = {
        {0, 0x111111, 0xAAAAAA}, {1, 0xF1F1F1, 0x666666},  {2, 0xFFFFFF, 0x666666},
        {3, 0xF1F1F1, 0x666666}, {30, 0xFFFFFF, 0x666666},
    };
    for (const Case& c : plain) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(SmartGridCellColours(c.row, redRows).brush, c.brush);
        EXPECT_EQ(SmartGridCellColours(c.row, redRows).font, c.font);
    }
    redRows.fill(true);
    EXPECT_EQ(SmartGridCellColours(0, redRows).font, 0xAAAAAAu);
    EXPECT_EQ(SmartGridCellColours(2, redRows).brush, 0xFFFFFFu);
    EXPECT_EQ(SmartGridCellColours(2, redRows).font, 255u);
}

TEST_F(SmartPageTest, DriveOfAnotherBrandOrFailedQueriesLeaveTheHeaderRowOnly) {
    auto form =
        WindowOn(MachineJson({BrandDisk(0), OtherDisk(1),
                              BrandDisk(2, "", R"({ "type": "vendorUnanswered", "query": 33 })"),
                              BrandDisk(3, "", R"({ "type": "ataError", "command": "0xB0" })")}));
    ASSERT_NE(form, nullptr);
    form->btnTab[7]->click();
    for (int disk : {1, 2, 3}) {
        SCOPED_TRACE(disk);
        SelectDisk(*form, 0);
        ASSERT_EQ(GridRows(*form), 12) << "the default eleven attributes";
        SelectDisk(*form, disk);
        EXPECT_EQ(GridRows(*form), 1);
    }
}

TEST_F(SmartPageTest, GridKeepsItsRowsWhileAnOperationRuns) {
    auto form = WindowOn(MachineJson({BrandDisk(0, kSeventeenAttributes), OtherDisk(1)}));
    ASSERT_NE(form, nullptr);
    form->btnTab[7]->click();
    ASSERT_EQ(GridRows(*form), 18);
    form->operationMode = 1;
    form->cboDrives->setCurrentIndex(form->cboDrives->currentIndex() == 0 ? 1 : 0);
    form->RefreshSmartDetails();
    EXPECT_EQ(GridRows(*form), 18);
    EXPECT_EQ(Cell(*form, 17, 0), "F2");
    form->operationMode = 0;
    form->RefreshSmartDetails();
    EXPECT_EQ(GridRows(*form), 1);
}

TEST_F(SmartPageTest, ColumnSizingIsSwitchedOffByTheFirstRefreshThatReadsSmart) {
    auto form = WindowOn(MachineJson({OtherDisk(0), BrandDisk(1)}));
    ASSERT_NE(form, nullptr);
    QHeaderView* header = form->StringGrid1->horizontalHeader();
    form->btnTab[7]->click();
    EXPECT_EQ(header->sectionResizeMode(2), QHeaderView::Interactive)
        << "a drive of another brand reads no SMART data";
    SelectDisk(*form, 1);
    for (int column = 0; column < 5; ++column)
        EXPECT_EQ(header->sectionResizeMode(column), QHeaderView::Fixed) << column;
    SelectDisk(*form, 0);
    EXPECT_EQ(header->sectionResizeMode(2), QHeaderView::Fixed) << "it stays off";
}

// The columns together are exactly as wide as the grid's viewport.
int ColumnsWidth(const TfrmMainForm& form) {
    int width = 0;
    for (int column = 0; column < 5; ++column) width += form.StringGrid1->columnWidth(column);
    return width;
}

TEST_F(SmartPageTest, GridFillsItsWidthAtItsFixedWidthsWithAndWithoutItsScrollBar) {
    auto form =
        WindowOn(MachineJson({BrandDisk(0, kSeventeenAttributes),
                              BrandDisk(1, "", R"({ "type": "ataError", "command": "0xB0" })")}));
    ASSERT_NE(form, nullptr);
    form->show();
    windowtest::ProcessEvents();
    form->btnTab[7]->click();
    windowtest::ProcessEvents();
    ASSERT_EQ(GridRows(*form), 18);
    ASSERT_TRUE(form->StringGrid1->verticalScrollBar()->isVisible());
    const int fixedWidths[4] = {42, 232, 78, 70};
    for (int column = 0; column < 4; ++column)
        EXPECT_EQ(form->StringGrid1->columnWidth(column), fixedWidths[column]) << column;
    EXPECT_GE(form->StringGrid1->columnWidth(4), 69);
    EXPECT_EQ(ColumnsWidth(*form), form->StringGrid1->viewport()->width());
    EXPECT_FALSE(form->StringGrid1->horizontalScrollBar()->isVisible());

    // Only the header row: no scroll bar, and the last column takes its place too.
    SelectDisk(*form, 1);
    windowtest::ProcessEvents();
    ASSERT_EQ(GridRows(*form), 1);
    ASSERT_FALSE(form->StringGrid1->verticalScrollBar()->isVisible());
    EXPECT_EQ(ColumnsWidth(*form), form->StringGrid1->viewport()->width());
    EXPECT_EQ(form->StringGrid1->viewport()->width(), form->StringGrid1->contentsRect().width());
}

TEST_F(SmartPageTest, TotalWritesAreScaledByTheDrivesCapacityClass) {
    auto form = WindowOn(MachineJson({BrandDisk(0)}));
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->drives[0].capacityClass, 256);
    form->btnTab[7]->click();
    int row = 0;
    for (int r = 1; r < GridRows(*form); ++r)
        if (Cell(*form, r, 0) == "F1") row = r;
    ASSERT_NE(row, 0);
    // Raw 2500 on the hardware model's platform 22: x 256 for a 256 GB drive, in MB.
    EXPECT_EQ(Cell(*form, row, 2), "625 MB");
}

// In every language all five columns show side by side inside the grid, no sideways scroll bar
// hiding one, each wide enough for its header text as the header draws it and for each of its
// values as the cells draw them.
TEST_F(SmartPageTest, AllFiveColumnsShowWholeInsideTheGridInEveryLanguage) {
    for (const std::uint16_t block : desktop::kLanguageBlocks) {
        SCOPED_TRACE(block);
        auto form = SmartPageIn(block);
        ASSERT_NE(form, nullptr);
        ASSERT_EQ(GridRows(*form), 18);
        QTableWidget& grid = *form->StringGrid1;
        ASSERT_TRUE(grid.verticalScrollBar()->isVisible());
        EXPECT_EQ(grid.horizontalScrollBar()->maximum(), 0) << "nothing to scroll sideways";
        EXPECT_EQ(ColumnsWidth(*form), grid.viewport()->width());
        const QFontMetrics cellFont(grid.font());
        for (int column = 0; column < 5; ++column) {
            SCOPED_TRACE(column);
            const int width = grid.columnWidth(column);
            EXPECT_GE(grid.columnViewportPosition(column), 0);
            EXPECT_LE(grid.columnViewportPosition(column) + width, grid.viewport()->width());
            EXPECT_GE(width, toolbox::HeaderTextWidth(*grid.horizontalHeader(), column));
            // Each value without the blanks it is padded with, which draw nothing.
            for (int row = 0; row < grid.rowCount(); ++row) {
                const QString value = grid.item(row, column)->text().trimmed();
                EXPECT_LE(6 + cellFont.horizontalAdvance(value), width) << value.toStdString();
            }
        }
    }
}

// Columns share a grid's width: as they want it where that fits, the last taking the rest;
// else each gives back in proportion to what it has beyond its least width.
TEST(ShareColumnWidthsTest, ColumnsTooWideGiveBackWhatTheyHaveBeyondTheirLeastWidths) {
    struct Case {
        const char* name;
        std::vector<int> wanted, least;
        int available;
        std::vector<int> shared;
    };
    const Case cases[] = {
        {"all fit", {42, 232, 78, 70, 69}, {20, 150, 30, 60, 50}, 504, {42, 232, 78, 70, 82}},
        {"in proportion", {40, 200, 150, 150}, {40, 100, 100, 100}, 440, {40, 150, 125, 125}},
        {"rounding from the first", {100, 100, 100}, {0, 0, 0}, 200, {66, 67, 67}},
        {"least widths do not fit", {100, 100}, {90, 90}, 150, {90, 90}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toolbox::ShareColumnWidths(c.wanted, c.least, c.available), c.shared) << c.name;
}

// The first column of `image` from `from` to `to` in which some pixel of rows `top` to `bottom`
// stands out from `ground`: where a text's ink begins. -1 when none does.
int FirstInk(const QImage& image, int from, int to, int top, int bottom, const QColor& ground) {
    for (int x = std::max(from, 0); x <= to && x < image.width(); ++x)
        for (int y = top; y <= bottom && y < image.height(); ++y) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - ground.red()) + std::abs(pixel.green() - ground.green()) +
                    std::abs(pixel.blue() - ground.blue()) >
                60)
                return x;
        }
    return -1;
}

// A column's header text begins where its values begin (give or take the bearings of their first
// letters), in every language (the Arabic headers
// stood at the right of their sections over values written from the left).
TEST_F(SmartPageTest, EachHeaderTextBeginsWhereItsColumnsValuesBeginInEveryLanguage) {
    for (const std::uint16_t block : desktop::kLanguageBlocks) {
        SCOPED_TRACE(block);
        auto form = SmartPageIn(block);
        ASSERT_NE(form, nullptr);
        QTableWidget& grid = *form->StringGrid1;
        const QHeaderView& header = *grid.horizontalHeader();
        const QImage headerImage = const_cast<QHeaderView&>(header).grab().toImage();
        const QImage cells = grid.viewport()->grab().toImage();
        const QRect firstRow = grid.visualRect(grid.model()->index(1, 0));
        for (int column = 0; column < 5; ++column) {
            SCOPED_TRACE(column);
            // Inside the column, clear of the lines between columns.
            const int left = header.sectionViewportPosition(column) + 2;
            const int right = left + header.sectionSize(column) - 4;
            const int headerInk = FirstInk(headerImage, left, right, 2, headerImage.height() - 3,
                                           QColor(0x11, 0x11, 0x11));
            // Grid row 2, on white.
            const int valueInk =
                FirstInk(cells, left, right, firstRow.top() + 2, firstRow.bottom() - 2, Qt::white);
            if (headerInk < 0 || valueInk < 0) {
                ADD_FAILURE() << "the column's header or values do not show";
                continue;
            }
            EXPECT_LE(std::abs(headerInk - valueInk), 4)
                << "header text from " << headerInk << ", values from " << valueInk;
        }
    }
}

}  // namespace
