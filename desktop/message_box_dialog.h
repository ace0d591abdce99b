// The dialog of one message box, in the window's look: the title in the title strip, the box's
// icon, the message as the large main line (web addresses as links), the language's generic
// sentence as a smaller line below it, and the buttons in their order at the trailing edge, the
// first the default one; below the message, when given, an address or folder to copy. Mirrored in
// a right-to-left language.
#pragma once

#include <QDialog>
#include <QFontMetricsF>
#include <QList>
#include <QPixmap>
#include <QTextEdit>

#include "desktop/message_boxes.h"

class QLabel;

namespace desktop {

class PictureButton;

// A text shown whole for the user to select with the mouse and copy exactly as it is (an address,
// a folder): `width` wide, as high as its lines, broken anywhere, never taking the focus.
class SelectableLine : public QTextEdit {
  public:
    SelectableLine(const QString& text, const QFont& font, int width, QWidget* parent);
};

class MessageBoxDialog : public QDialog {
  public:
    // Reads in the text direction of `owner`'s window.
    MessageBoxDialog(QWidget* owner, const MessageBoxRequest& request, const QPixmap& icon);

    // The index of the button chosen; for a box closed otherwise the index of the button that
    // closing stands for, -1 when none does.
    int Answer() const { return answer; }

    const QList<PictureButton*>& Buttons() const { return buttons; }
    QLabel* MainInstruction() const { return mainInstruction; }
    QLabel* Content() const { return content; }
    // The address or folder the box shows for copying; null when it shows none.
    SelectableLine* Selectable() const { return selectable; }

    // Before the box first shows, it is centred over its owner's window (see dialog_place.h).
    void setVisible(bool visible) override;

    // Escape and the window's close stand for the escape button.
    void reject() override;

  private:
    QList<PictureButton*> buttons;
    QLabel* mainInstruction = nullptr;
    QLabel* content = nullptr;
    SelectableLine* selectable = nullptr;
    bool placed = false;
    int escapeButton = -1;
    int answer = -1;
};

// `text` with a zero-width space wherever a line could not otherwise break within `width`
// (a long name without a blank, slash or hyphen), so that no line needs to be wider.
QString BreakableText(const QString& text, const QFontMetricsF& metrics, qreal width);

// The message as rich text for a label of `font` at least `width` wide: line breaks kept, web
// addresses (also "www." ones) made links, breakable within `width`, and every line as high as
// the highest.
QString MainInstructionHtml(const QString& text, const QFont& font, int width);

}  // namespace desktop
