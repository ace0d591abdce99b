/*
 * Measures what the columns of a grid need and divides the grid's width among them. GridColumnFit
 * keeps a rule width for each column; Apply measures the least widths, passes both lists to
 * ShareColumnWidths and sets the result on the table. A resize of the viewport runs Apply again,
 * while a drag by the user changes the rule width. The applying flag tells these two sources of
 * column changes apart.
 */
#include "toolbox/grid_columns.h"

#include <QEvent>
#include <QHeaderView>
#include <QTableView>
#include <algorithm>
#include <numeric>

namespace toolbox {

QStyleOptionHeader HeaderSectionOption(const QHeaderView& header, int section, int width) {
    // Polishing first gives the header its final font and style, which the measurements below
    // depend on.
    header.ensurePolished();
    QStyleOptionHeader option;
    option.initFrom(&header);
    option.rect = QRect(0, 0, width, header.height());
    option.section = section;
    option.text = header.model()->headerData(section, header.orientation()).toString();
    option.orientation = header.orientation();
    option.textAlignment = header.defaultAlignment();
    option.fontMetrics = header.fontMetrics();
    if (header.isSortIndicatorShown()) option.sortIndicator = QStyleOptionHeader::SortDown;
    return option;
}

int HeaderTextWidth(const QHeaderView& header, int section) {
    // The section at its present width: the style's label rectangle tells what it keeps around
    // the text at any width.
    const QStyleOptionHeader option =
        HeaderSectionOption(header, section, header.sectionSize(section));
    // A section 100 pixels wide with a label rectangle of 88 keeps 12 around the text; a text of
    // 60 pixels then needs 72.
    const QRect label = header.style()->subElementRect(QStyle::SE_HeaderLabel, &option, &header);
    return header.fontMetrics().horizontalAdvance(option.text) + option.rect.width() -
           label.width();
}

// The two lists must be equally long. Wanted {100, 80, 60} with least {40, 50, 60} in 200 pixels
// is 40 too wide; the spare widths are {60, 30, 0}, the shares 26 and 13, and the one pixel left
// comes from the first column: {73, 67, 60}.
std::vector<int> ShareColumnWidths(const std::vector<int>& wanted, const std::vector<int>& least,
                                   int available) {
    std::vector<int> widths = wanted;
    const int count = static_cast<int>(widths.size());
    if (count == 0) return widths;
    const int excess = std::accumulate(widths.begin(), widths.end(), 0) - available;
    if (excess > 0) {
        std::vector<int> spare(widths.size());
        for (std::size_t i = 0; i < widths.size(); ++i)
            spare[i] = std::max(0, wanted[i] - std::max(least[i], 0));
        const long totalSpare = std::accumulate(spare.begin(), spare.end(), 0L);
        // Even giving up all spare width does not get below the available width, so no proportion
        // has to be worked out.
        if (totalSpare <= excess) {
            for (std::size_t i = 0; i < widths.size(); ++i) widths[i] -= spare[i];
        } else {
            int given = 0;
            for (std::size_t i = 0; i < widths.size(); ++i) {
                const int share = static_cast<int>(excess * spare[i] / totalSpare);
                widths[i] -= share;
                spare[i] -= share;
                given += share;
            }
            // What the rounding left, a pixel each from the columns that still have some.
            for (std::size_t i = 0; given < excess; i = (i + 1) % widths.size()) {
                if (spare[i] == 0) continue;
                --widths[i];
                --spare[i];
                ++given;
            }
        }
    }
    const int used = std::accumulate(widths.begin(), widths.end(), 0);
    // Wanted {50, 50} in 150 pixels becomes {50, 100}. Columns that are still too wide together
    // are left as they are.
    if (used < available) widths.back() += available - used;
    return widths;
}

GridColumnFit::GridColumnFit(QTableView& table, int cellMargin)
    : QObject(&table), table(table), viewport(table.viewport()), cellMargin(cellMargin) {
    // The widths and the number of columns are taken once, here, so the columns must already exist
    // and have their intended widths.
    const QHeaderView* header = table.horizontalHeader();
    for (int column = 0; column < header->count(); ++column)
        ruleWidths.push_back(table.columnWidth(column));
    // The viewport narrows when the vertical scroll bar appears, and widens when it goes.
    viewport->installEventFilter(this);
    // A column the user drags to a width keeps that width as its rule.
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        if (!applying && column >= 0 && column < static_cast<int>(ruleWidths.size()))
            ruleWidths[static_cast<std::size_t>(column)] = width;
    });
}

int GridColumnFit::RuleWidth(int column) const {
    return column >= 0 && column < static_cast<int>(ruleWidths.size())
               ? ruleWidths[static_cast<std::size_t>(column)]
               : 0;
}

// Changes the rule alone; the column on screen follows at the next Apply.
void GridColumnFit::SetRuleWidth(int column, int width) {
    if (column >= 0 && column < static_cast<int>(ruleWidths.size()))
        ruleWidths[static_cast<std::size_t>(column)] = width;
}

// Reads the cells of every row, so the cost of each Apply, and with it of each viewport resize,
// grows with the table.
int GridColumnFit::LeastWidth(int column) const {
    int least = HeaderTextWidth(*table.horizontalHeader(), column);
    const QFontMetrics metrics(table.font());
    const QAbstractItemModel* model = table.model();
    for (int row = 0; row < model->rowCount(); ++row) {
        QString text = model->index(row, column).data().toString();
        // The blanks a value is padded with draw nothing.
        while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
        if (!text.isEmpty()) least = std::max(least, metrics.horizontalAdvance(text) + cellMargin);
    }
    return least;
}

void GridColumnFit::Apply() {
    const int count = table.horizontalHeader()->count();
    // Columns added or removed since construction have no matching rule widths, so the table is
    // then left alone.
    if (count <= 0 || count != static_cast<int>(ruleWidths.size())) return;
    std::vector<int> least;
    for (int column = 0; column < count; ++column) least.push_back(LeastWidth(column));
    const std::vector<int> widths = ShareColumnWidths(ruleWidths, least, table.viewport()->width());
    // setColumnWidth makes the header report sectionResized. Without the flag the narrowed widths
    // would be stored as rules, and the columns would not grow back when the grid widens.
    applying = true;
    for (int column = 0; column < count; ++column)
        table.setColumnWidth(column, widths[static_cast<std::size_t>(column)]);
    applying = false;
}

bool GridColumnFit::eventFilter(QObject* watched, QEvent* event) {
    // Compared with the viewport kept: the table may be going away while its viewport still
    // reports events.
    if (watched == viewport && event->type() == QEvent::Resize) Apply();
    // The event is only observed; the viewport still has to handle it itself.
    return false;
}

}  // namespace toolbox
