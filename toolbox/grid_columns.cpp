#include "toolbox/grid_columns.h"

#include <QEvent>
#include <QHeaderView>
#include <QTableView>
#include <algorithm>

namespace toolbox {

QStyleOptionHeader HeaderSectionOption(const QHeaderView& header, int section, int width) {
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
    const QRect label = header.style()->subElementRect(QStyle::SE_HeaderLabel, &option, &header);
    return header.fontMetrics().horizontalAdvance(option.text) + option.rect.width() -
           label.width();
}

LastColumnFill::LastColumnFill(QTableView& table)
    : QObject(&table), table(table), viewport(table.viewport()) {
    const int last = table.horizontalHeader()->count() - 1;
    ruleWidth = last >= 0 ? table.columnWidth(last) : 0;
    // The viewport narrows when the vertical scroll bar appears, and widens when it goes.
    viewport->installEventFilter(this);
}

void LastColumnFill::SetRuleWidth(int width) {
    ruleWidth = width;
    Apply();
}

void LastColumnFill::Apply() {
    const int last = table.horizontalHeader()->count() - 1;
    if (last < 0) return;
    int others = 0;
    for (int column = 0; column < last; ++column) others += table.columnWidth(column);
    table.setColumnWidth(last, std::max(ruleWidth, table.viewport()->width() - others));
}

bool LastColumnFill::eventFilter(QObject* watched, QEvent* event) {
    // Compared with the viewport kept: the table may be going away while its viewport still
    // reports events.
    if (watched == viewport && event->type() == QEvent::Resize) Apply();
    return false;
}

}  // namespace toolbox
