// A read-only text of a dialog that the user selects with the mouse and copies exactly as it was
// given: its lines are broken by the layout alone, never by characters put into the text, so that
// its selection, what Copy puts on the clipboard and the name it gives assistive technology are
// the text itself. It never takes the keyboard's focus (the dialog's buttons keep it, and the
// dialog hands this text the keys that select and copy); its context menu speaks the dialog's
// language and reads in its direction.
#pragma once

#include <QLocale>
#include <QString>
#include <QTextBrowser>
#include <memory>

class QMenu;
class QMimeData;

namespace desktop {

class CopyableText : public QTextBrowser {
  public:
    // `language` chooses the words of the context menu.
    CopyableText(const QLocale& language, QWidget* parent);

    // The text as it was given.
    const QString& TrueText() const { return trueText; }
    // The selected part of it, character for character; empty without a selection.
    QString SelectedText() const;
    bool HasSelection() const { return textCursor().hasSelection(); }
    void ClearSelection();
    // What Copy puts on the clipboard: the selection; without one the whole text of a text that
    // copies whole (see SetCopiesWhole), else nothing.
    QString TextToCopy() const;
    // Puts TextToCopy on the clipboard; nothing when it is empty.
    void Copy() const;
    // Selects the whole text and, where the window system keeps a selection of its own (X11's
    // and Wayland's PRIMARY, which a middle click pastes), puts it there as a selection made with
    // the mouse does; the clipboard keeps what it holds.
    void SelectAll();

    // The context menu: "Copy" (while there is a text to copy) and "Select All" (SelectAll), in
    // the language, laid out in its direction.
    std::unique_ptr<QMenu> ContextMenu();
    // Opens the context menu from `globalPos` towards the language's trailing side: to the right
    // of it in a left-to-right language, to the left in a right-to-left one.
    void OpenContextMenu(const QPoint& globalPos);
    // Opens it from the keyboard, hanging below the text from its edge on the language's leading
    // side.
    void OpenContextMenuBelow();

  protected:
    // Keeps `text` as the true text and as the accessible name; the subclass lays out the
    // document.
    void SetTrueText(const QString& text);
    // A text the user came to copy (a folder, an address) is copied whole while none of it is
    // selected.
    void SetCopiesWhole(bool whole) { copiesWhole = whole; }

    QMimeData* createMimeDataFromSelection() const override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    QString trueText;
    QLocale language;
    bool copiesWhole = false;
};

// The words of an edit menu's "Copy" and "Select All" in the language of `locale` (its block's
// language; English for a language without a block).
struct EditMenuWords {
    QString copy;
    QString selectAll;
};
EditMenuWords EditMenuWordsFor(const QLocale& locale);

}  // namespace desktop
