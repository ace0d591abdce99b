// The look of the window's dialogs (message boxes, the download window): the main window's dark
// body, title strip and rim, its fonts and colours, and the page buttons' pictures. A dialog
// reads in the text direction of the window that owns it.
#pragma once

#include <QColor>
#include <QLocale>
#include <QPushButton>
#include <QString>

class QDialog;

namespace desktop {

// The title strip along a dialog's top edge, as high as the main window's title area.
inline constexpr int kDialogTitleHeight = 33;

// Makes `dialog` frameless and paints it in the window's look: its title in the title strip
// (elided, with the whole title as tool tip, when the strip is too narrow), the strip to drag it
// by, light text on the dark body, laid out in `direction`. The dialog's layout starts below the
// strip. Call before the dialog is shown.
void ApplyDialogLook(QDialog& dialog, Qt::LayoutDirection direction);

// The colour of links in a dialog: the window's amber accent.
QColor LinkColour();

// Style sheet rules for the scroll bars of the window's pages: a graphite groove and a light
// handle that reads as the handle at a glance (about 5:1 against the groove), brighter under the
// mouse and amber while it is dragged, 10 pixels thick, without arrow buttons.
QString ScrollBarStyleSheet();

// The language of `owner`'s window: its locale, which the window takes from its language block.
// English without an owner.
QLocale OwnerLanguage(const QWidget* owner);
// The text direction of `owner`'s window: that of its language. Left to right without an owner.
Qt::LayoutDirection OwnerDirection(const QWidget* owner);

// A push button in the look of the pages' buttons: their picture (lit under the mouse, when
// pressed and, faintly, when it has the focus) and a white bold caption centred in the space the
// style gives a push button's contents, away from the picture's round ends.
class PictureButton : public QPushButton {
  public:
    explicit PictureButton(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Where the caption is drawn.
    QRect CaptionRect() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace desktop
