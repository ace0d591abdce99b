// The widths of a grid's columns: the room a header text takes as the header view draws it, and
// the last column taking what the others leave of the grid's width.
#pragma once

#include <QObject>
#include <QStyleOptionHeader>

class QHeaderView;
class QTableView;

namespace toolbox {

// The style option `header` paints section `section` with, at `width` pixels.
QStyleOptionHeader HeaderSectionOption(const QHeaderView& header, int section, int width);

// The width section `section` of `header` needs to show its text whole: the text's width in the
// header's font and what the header's style keeps around it (padding, margins and, when the
// header shows one, the sort indicator).
int HeaderTextWidth(const QHeaderView& header, int section);

// Keeps a table's last column taking what its other columns leave of the table's width, so that
// no empty strip shows beside them, and never narrower than the width its own rule gives it.
class LastColumnFill : public QObject {
  public:
    // Follows the table's width from now on; the rule's width starts as the column's width.
    explicit LastColumnFill(QTableView& table);

    // The width the column's own rule gives it; the column is shown at least this wide.
    int RuleWidth() const { return ruleWidth; }
    void SetRuleWidth(int width);

    // Sizes the last column now (after the other columns changed).
    void Apply();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QTableView& table;
    QObject* viewport;
    int ruleWidth = 0;
};

}  // namespace toolbox
