// The dialog of one message box, in the window's look: the title in the title strip, the box's
// icon, the message as the large main line (web addresses as links), the language's generic
// sentence as a smaller line below it, and the buttons in their order at the trailing edge, the
// first the default one; below the message, when given, an address or folder to copy. Mirrored in
// a right-to-left language. The message and the address are selected with the mouse and copied
// with Ctrl+C or their context menu, as the texts they are. The keyboard's focus stays on the
// buttons; the keys that select, copy and open the context menu act on the address or folder (on
// the message in a box without one), and Ctrl+C copies the whole address or folder while nothing is
// selected. What Ctrl+A selects also goes to the window system's selection (X11's PRIMARY), as a
// selection made with the mouse does.
#pragma once

#include <QDialog>
#include <QList>
#include <QPixmap>

#include "desktop/copyable_text.h"
#include "desktop/message_boxes.h"

class QLabel;

namespace desktop {

class PictureButton;

// A text shown whole for the user to select and copy exactly as it is (an address, a folder):
// `width` wide, as high as its lines, broken anywhere, left to right in every language; copied
// whole while nothing of it is selected.
class SelectableLine : public CopyableText {
  public:
    SelectableLine(const QString& text, const QFont& font, int width, const QLocale& language,
                   QWidget* parent);
};

// A box's message, `width` wide and as high as its lines, read in `language`'s direction. Its
// lines break at word boundaries, and within a word only where the word is wider than a line;
// every line is as high as the highest; the last line of a paragraph never holds one letter
// alone, and a drive letter's path ("C:\Test.tmp") is never broken where a line could hold it
// whole; web addresses (also "www." ones) are links that open with the mouse.
class MessageText : public CopyableText {
  public:
    MessageText(const QString& text, const QFont& font, int width, const QLocale& language,
                QWidget* parent);
};

class MessageBoxDialog : public QDialog {
  public:
    // Reads in the text direction of `owner`'s window.
    MessageBoxDialog(QWidget* owner, const MessageBoxRequest& request, const QPixmap& icon);

    // The index of the button chosen; for a box closed otherwise the index of the button that
    // closing stands for, -1 when none does.
    int Answer() const { return answer; }

    const QList<PictureButton*>& Buttons() const { return buttons; }
    MessageText* MainInstruction() const { return mainInstruction; }
    QLabel* Content() const { return content; }
    // The address or folder the box shows for copying; null when it shows none.
    SelectableLine* Selectable() const { return selectable; }

    // Before the box first shows, it is centred over its owner's window (see dialog_place.h).
    void setVisible(bool visible) override;

    // Escape and the window's close stand for the escape button.
    void reject() override;

  protected:
    // Shift+F10, and the Menu key (which the window system sends as a context menu event to the
    // button with the focus), open the context menu of the text the keyboard acts on.
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    // The address or folder to copy; the message in a box without one.
    CopyableText* KeyboardText() const;
    // The selection, wherever it is; without one the whole address or folder.
    void CopyText() const;

    QList<CopyableText*> texts;
    QList<PictureButton*> buttons;
    MessageText* mainInstruction = nullptr;
    QLabel* content = nullptr;
    SelectableLine* selectable = nullptr;
    bool placed = false;
    int escapeButton = -1;
    int answer = -1;
};

}  // namespace desktop
