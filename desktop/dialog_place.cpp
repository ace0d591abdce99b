/*
 * Picks the screen and centre point from the owner's window, centres the dialog there and then
 * pushes it back inside the available area.
 */
#include "desktop/dialog_place.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace desktop {

QPoint CentredPlace(const QWidget* owner, const QSize& size) {
    const QWidget* window = owner != nullptr ? owner->window() : nullptr;
    QScreen* screen = window != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return {};
    const QRect area = screen->availableGeometry();
    const QPoint centre =
        window != nullptr && window->isVisible() ? window->frameGeometry().center() : area.center();
    QRect place(QPoint(), size);
    place.moveCenter(centre);
    // A dialog larger than the screen keeps its top left corner on it.
    place.moveLeft(std::max(area.left(), std::min(place.left(), area.right() + 1 - size.width())));
    // QRect's bottom() is the last row inside, hence the + 1: with rows 0 to 1079 and a height of
    // 300, top is at most 780.
    place.moveTop(std::max(area.top(), std::min(place.top(), area.bottom() + 1 - size.height())));
    return place.topLeft();
}

}  // namespace desktop
