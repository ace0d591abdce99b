// A read-only text of a dialog that the user selects with the mouse and copies exactly as it was
// given: its lines are broken by the layout alone, never by characters put into the text, so that
// its selection, what Copy puts on the clipboard and the name it gives assistive technology are
// the text itself. It never takes the keyboard's focus (the dialog's buttons keep it); its context
// menu speaks the dialog's language.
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
    // Puts the selection on the clipboard; nothing without a selection.
    void CopySelection() const;

    // The context menu: "Copy" (while something is selected) and "Select All", in the language.
    std::unique_ptr<QMenu> ContextMenu();

  protected:
    // Keeps `text` as the true text and as the accessible name; the subclass lays out the
    // document.
    void SetTrueText(const QString& text);

    QMimeData* createMimeDataFromSelection() const override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    QString trueText;
    QLocale language;
};

// The words of an edit menu's "Copy" and "Select All" in the language of `locale` (its block's
// language; English for a language without a block).
struct EditMenuWords {
    QString copy;
    QString selectAll;
};
EditMenuWords EditMenuWordsFor(const QLocale& locale);

}  // namespace desktop
