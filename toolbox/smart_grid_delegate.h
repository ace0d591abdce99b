// The SMART grid's cells in the page's colours: a dark header, alternating light rows, and red
// text for an attribute below its threshold.
#pragma once

#include <QStyledItemDelegate>
#include <array>

namespace toolbox {

// Where a cell's text starts, from the cell's left edge.
inline constexpr int kSmartCellTextInset = 6;

// Colours as blue-green-red values with red in the low byte, as the page's colours are given.
struct SmartCellColours {
    unsigned brush;
    unsigned font;
};

// The colours of grid row `gridRow`, row 0 being the header; `redRows` marks the rows of
// attributes below their threshold (the header is never red).
SmartCellColours SmartGridCellColours(int gridRow, const std::array<bool, 31>& redRows);

// Paints the attribute rows of a table whose horizontal header is the grid's row 0: table row r
// is grid row r + 1.
class SmartGridDelegate : public QStyledItemDelegate {
  public:
    SmartGridDelegate(const std::array<bool, 31>& redRows, QObject* parent)
        : QStyledItemDelegate(parent), redRows(redRows) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

  private:
    const std::array<bool, 31>& redRows;
};

}  // namespace toolbox
