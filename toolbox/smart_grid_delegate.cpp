/*
 * Chooses the colours of a SMART grid cell and paints it entirely by itself, without the base
 * class's drawing. SmartGridCellColours holds the rules and needs no widget; paint turns the table
 * row into a grid row, asks it for the colours and draws the fill, line, text and focus frame in
 * that order. The row marks are read through a reference at each paint, so a change in the
 * caller's array shows at the next repaint.
 */
#include "toolbox/smart_grid_delegate.h"

#include <QPainter>

#include "desktop/pictures.h"

namespace toolbox {

namespace {

constexpr unsigned kHeaderBrush = 0x111111;
constexpr unsigned kHeaderFont = 0xAAAAAA;
constexpr unsigned kOddRowBrush = 0xF1F1F1;
constexpr unsigned kEvenRowBrush = 0xFFFFFF;
constexpr unsigned kRowFont = 0x666666;
// Pure red, because red is the low byte here.
constexpr unsigned kBelowThresholdFont = 0x0000FF;
constexpr unsigned kColumnLine = 0xC0C0C0;
// The window's amber accent.
constexpr unsigned kFocusFrame = 0x3A90C8;

}  // namespace

SmartCellColours SmartGridCellColours(int gridRow, const std::array<bool, 31>& redRows) {
    if (gridRow <= 0) return {kHeaderBrush, kHeaderFont};
    SmartCellColours colours{gridRow % 2 == 1 ? kOddRowBrush : kEvenRowBrush, kRowFont};
    // Marks exist for grid rows 1 to 30; later rows keep the normal font instead of reading past
    // the array.
    if (gridRow < static_cast<int>(redRows.size()) && redRows[static_cast<std::size_t>(gridRow)])
        colours.font = kBelowThresholdFont;
    return colours;
}

void SmartGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const SmartCellColours colours = SmartGridCellColours(index.row() + 1, redRows);
    painter->save();
    painter->fillRect(option.rect, desktop::WindowsColour(colours.brush));
    painter->setPen(desktop::WindowsColour(kColumnLine));
    painter->drawLine(option.rect.left() - 1, option.rect.top(), option.rect.left() - 1,
                      option.rect.bottom());
    painter->setPen(desktop::WindowsColour(colours.font));
    painter->setFont(option.font);
    const QFontMetrics metrics(option.font);
    // drawText takes the baseline, so the ascent is added to put the top of the text 3 pixels
    // below the cell's top.
    painter->drawText(option.rect.left() + kSmartCellTextInset,
                      option.rect.top() + 3 + metrics.ascent(), index.data().toString());
    // Where the keyboard is in the grid.
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(desktop::WindowsColour(kFocusFrame));
        painter->setBrush(Qt::NoBrush);
        // A one-pixel outline reaches one pixel past its rectangle to the right and below, so the
        // rectangle is shrunk to keep the frame inside the cell.
        painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
    }
    painter->restore();
}

}  // namespace toolbox
