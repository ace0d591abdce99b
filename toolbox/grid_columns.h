// The widths of a grid's columns: the room a header text takes as the header view draws it, and
// the columns kept inside the grid's width, the last one taking what the others leave.
#pragma once

#include <QObject>
#include <QStyleOptionHeader>
#include <vector>

class QHeaderView;
class QTableView;

namespace toolbox {

// The style option `header` paints section `section` with, at `width` pixels.
QStyleOptionHeader HeaderSectionOption(const QHeaderView& header, int section, int width);

// The width section `section` of `header` needs to show its text whole: the text's width in the
// header's font and what the header's style keeps around it (padding, margins and, when the
// header shows one, the sort indicator).
int HeaderTextWidth(const QHeaderView& header, int section);

// The widths at which columns that want `wanted` and need at least `least` share `available`
// pixels: what they want where that fits; else each gives back part of what it has beyond its
// least width, in proportion to that, until they fit (at their least widths when even those do
// not fit). The last column then also takes whatever the others leave.
std::vector<int> ShareColumnWidths(const std::vector<int>& wanted, const std::vector<int>& least,
                                   int available);

// Keeps every column of a table inside the table's width, so that none hides beyond a sideways
// scroll bar and no empty strip shows beside them: each column has the width its rule gives it
// and needs at least the width that shows its header and its cells' texts whole.
class GridColumnFit : public QObject {
  public:
    // Follows the table's width and the user's resizing of a column from now on; the rule's
    // widths start as the columns' widths. A cell keeps `cellMargin` pixels beside its text.
    GridColumnFit(QTableView& table, int cellMargin);

    // The width the column's own rule gives it; the column is shown this wide where all fit.
    int RuleWidth(int column) const;
    void SetRuleWidth(int column, int width);

    // The least width that shows column `column` whole: its header text as the header draws it
    // and its widest cell text with the cell's margin.
    int LeastWidth(int column) const;

    // Sizes the columns now (after rule widths or cells changed).
    void Apply();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QTableView& table;
    QObject* viewport;
    int cellMargin;
    std::vector<int> ruleWidths;
    bool applying = false;
};

}  // namespace toolbox
