// The main window's texts in the chosen language, the placement that follows them, the tab
// buttons and pages, the mouse-over feedback, the busy state and the tray menu's items.
#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include "desktop/dialog_look.h"
#include "desktop/message_box_dialog.h"
#include "desktop/string_table.h"
#include "tests/support/contrast.h"
#include "tests/toolbox/window_test_support.h"
#include "toolbox/combo_painter.h"
#include "toolbox/grid_columns.h"
#include "toolbox/progress_ring.h"
#include "toolbox/tray_menu.h"

namespace {

using windowtest::ProcessEvents;

// Most tests here never show the window: they build it over a simulated machine, set its public
// fields or trigger its controls, and read the result back from the widgets. A test that must
// steer a service replaces that function in the MainFormServices before it constructs the window.
class MainFormPagesTest : public windowtest::WindowTest {
  protected:
    // Builds a window whose user language is the given Windows language id, such as 0x0409 for US
    // English. The machine has to be in place before the constructor runs. The result is null when
    // the machine could not be set up, so each caller asserts on it before using it.
    std::unique_ptr<TfrmMainForm> MakeWindow(std::uint16_t languageId) {
        if (UseDemoMachine() == nullptr) return nullptr;
        MainFormServices services = RecordingServices();
        services.userLanguage = [languageId] { return languageId; };
        return std::make_unique<TfrmMainForm>(services);
    }
};

// Where each text of the language block goes.
struct Placement {
    // Serves only to name the entry in a failure message. Entries made in a loop share one name,
    // and the text number tells them apart.
    const char* control;
    // Number within a language block, not an absolute id: LanguageText takes it together with the
    // block's base, so one table serves every language.
    int text;
    // Reads the text from the form passed in. No entry is bound to a particular window, so the
    // table can be applied to a new form for each language.
    std::function<QString(TfrmMainForm&)> shown;
};

// Returns 41 placements: 25 written out, then 5 tab hints, 6 help texts and 5 grid headers from
// the loops. Text 49 occurs twice, as the scan button's caption and as the hint of tab 6.
std::vector<Placement> Placements() {
    // Takes a pointer to member, so the label is looked up only when the entry is called with a
    // form.
    auto caption = [](QLabel* TfrmMainForm::*label) {
        return [label](TfrmMainForm& form) { return (form.*label)->text(); };
    };
    // The entries below copy this helper with [=] because they outlive this function; a capture by
    // reference would dangle once the table is returned.
    auto hint = [](QWidget* widget) { return widget->toolTip(); };
    std::vector<Placement> placements = {
        {"lbFormatW", 14, caption(&TfrmMainForm::lbFormatW)},
        {"lbUpdateW", 19, caption(&TfrmMainForm::lbUpdateW)},
        {"lbRegisterW", 29, caption(&TfrmMainForm::lbRegisterW)},
        {"lbScanW", 49, caption(&TfrmMainForm::lbScanW)},
        {"lbRScanW", 52, caption(&TfrmMainForm::lbRScanW)},
        {"lbWScanW", 53, caption(&TfrmMainForm::lbWScanW)},
        {"lbFormatInfo", 13, caption(&TfrmMainForm::lbFormatInfo)},
        {"lbUpdateInfo", 18, caption(&TfrmMainForm::lbUpdateInfo)},
        {"lbRegisterInfo", 28, caption(&TfrmMainForm::lbRegisterInfo)},
        {"lbDiagnosticInfo", 50, caption(&TfrmMainForm::lbDiagnosticInfo)},
        {"lbSmartInfo", 55, caption(&TfrmMainForm::lbSmartInfo)},
        {"lbRegister1", 26, caption(&TfrmMainForm::lbRegister1)},
        {"lbRegister2", 27, caption(&TfrmMainForm::lbRegister2)},
        {"lbRegister3", 30, caption(&TfrmMainForm::lbRegister3)},
        {"btnTab6 hint", 49, [=](TfrmMainForm& f) { return hint(f.btnTab[6]); }},
        {"btnTab7 hint", 55, [=](TfrmMainForm& f) { return hint(f.btnTab[7]); }},
        {"Label3 hint", 6, [=](TfrmMainForm& f) { return hint(f.Label3); }},
        {"Label4 hint", 7, [=](TfrmMainForm& f) { return hint(f.Label4); }},
        {"Label6 hint", 8, [=](TfrmMainForm& f) { return hint(f.Label6); }},
        {"Label7 hint", 9, [=](TfrmMainForm& f) { return hint(f.Label7); }},
        {"Label2 hint", 10, [=](TfrmMainForm& f) { return hint(f.Label2); }},
        {"Label11 hint", 11, [=](TfrmMainForm& f) { return hint(f.Label11); }},
        {"pmCancel", 46, [](TfrmMainForm& f) { return f.Tray()->pmCancel->text(); }},
        {"FWUpdate1", 47, [](TfrmMainForm& f) { return f.Tray()->FWUpdate1->text(); }},
        {"CloseTarvolin1", 48, [](TfrmMainForm& f) { return f.Tray()->CloseTarvolin1->text(); }},
    };
    // For tabs 1 to 5 the text number equals the tab number. Tabs 6 and 7 break that run with
    // texts 49 and 55, so they stand in the list above.
    for (int i = 1; i <= 5; ++i)
        placements.push_back(
            {"btnTab hint", i, [=](TfrmMainForm& f) { return hint(f.btnTab[i]); }});
    // Help texts 1 to 6 are texts 20 to 25.
    for (int i = 1; i <= 6; ++i)
        placements.push_back(
            {"lbInfo", 19 + i, [i](TfrmMainForm& f) { return f.lbInfo[i]->text(); }});
    // Columns 0 to 4 take texts 56 to 60. Column 3 is therefore text 59, which the German grid
    // test below reads through Text(59).
    for (int column = 0; column < 5; ++column)
        placements.push_back({"StringGrid1 header", 56 + column, [column](TfrmMainForm& f) {
                                  return f.StringGrid1->horizontalHeaderItem(column)->text();
                              }});
    return placements;
}

// Checks every placement against the string table in six languages. It proves that each control
// shows the right entry of the right block, but not what the entry says, since the expected text
// comes from the same table.
TEST_F(MainFormPagesTest, EveryCaptionHintMenuTextAndGridHeaderComesFromTheChosenBlock) {
    struct Language {
        std::uint16_t id;
        std::uint16_t base;
    };
    // English, German, Danish, French, Japanese and Russian, each with the base of its block. The
    // bases do not follow the order of the ids, so each pair is spelled out.
    for (const Language language :
         {Language{0x0409, 30000}, Language{0x0407, 38000}, Language{0x0406, 34000},
          Language{0x040C, 37000}, Language{0x0411, 33000}, Language{0x0419, 43000}}) {
        auto form = MakeWindow(language.id);
        ASSERT_NE(form, nullptr);
        // Checked first because the expected texts below are read from this base: a window on
        // another block would otherwise fail at one placement after another.
        ASSERT_EQ(form->LanguageBase, language.base);
        for (const Placement& placement : Placements()) {
            const QString expected = desktop::LanguageText(language.base, placement.text);
            // An empty expected text would match a control that was never filled, so it ends the
            // test instead of passing.
            ASSERT_FALSE(expected.isEmpty()) << language.base << " text " << placement.text;
            EXPECT_EQ(placement.shown(*form).toStdString(), expected.toStdString())
                << language.base << " " << placement.control << " text " << placement.text;
        }
    }
}

// Literal texts catch what the table comparison above cannot: a wrong entry in the English block,
// which would appear on both sides of that comparison.
TEST_F(MainFormPagesTest, EnglishWindowReadsItsOwnTexts) {
    auto form = MakeWindow(0x0409);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->lbFormatW->text().toStdString(), "Continue");
    EXPECT_EQ(form->lbUpdateW->text().toStdString(), "Go");
    EXPECT_EQ(form->lbRegisterW->text().toStdString(), "Register");
    EXPECT_EQ(form->lbScanW->text().toStdString(), "Diagnostic scan");
    EXPECT_EQ(form->lbRScanW->text().toStdString(), "Read Scan");
    EXPECT_EQ(form->lbWScanW->text().toStdString(), "Write Scan");
    EXPECT_EQ(form->btnTab[1]->toolTip().toStdString(), "DRIVE STATUS");
    EXPECT_EQ(form->btnTab[7]->toolTip().toStdString(), "SMART details");
    EXPECT_EQ(form->Label11->toolTip().toStdString(), "DRIVE TEMPERATURE");
    EXPECT_EQ(form->Tray()->pmCancel->text().toStdString(), "Stay on Corner");
    EXPECT_EQ(form->Tray()->FWUpdate1->text().toStdString(), "Firmware Update");
    EXPECT_EQ(form->Tray()->CloseTarvolin1->text().toStdString(), "Close Tarvolin");
    EXPECT_EQ(form->Tray()->Hint().toStdString(), "Tarvolin");
    const char* const headers[] = {"ID", "Description", "Raw", "Normalized", "Threshold"};
    for (int column = 0; column < 5; ++column)
        EXPECT_EQ(form->StringGrid1->horizontalHeaderItem(column)->text().toStdString(),
                  headers[column]);
    EXPECT_EQ(form->windowTitle().toStdString(), "TarVolin");
}

// These texts are part of the layout and are not translated; the translated wording is in the
// hints. The runs of blanks belong to the captions and are compared exactly, because the captions
// break into two lines there. The temperature label is checked by its accessible name instead of
// its text.
TEST_F(MainFormPagesTest, TabCaptionsAndStatusLabelsKeepTheirPlacesInEveryLanguage) {
    for (std::uint16_t language : {0x0409, 0x0407, 0x0411}) {
        auto form = MakeWindow(language);
        ASSERT_NE(form, nullptr);
        // The empty first entry lets the button number index the array directly.
        const char* const tabs[] = {"",
                                    "DRIVE STATUS",
                                    "SECURE FORMAT",
                                    "FW     UPDATE",
                                    "Tarvolin  INFO",
                                    "SIGN           IN",
                                    "DIAGNOSTIC SCAN",
                                    "SMART DETAILS"};
        for (int i = 1; i <= 7; ++i) EXPECT_EQ(form->btnTab[i]->text().toStdString(), tabs[i]);
        EXPECT_EQ(form->Label3->text().toStdString(), "CAPACITY (GB)");
        EXPECT_EQ(form->Label4->text().toStdString(), "SATA SPEED");
        EXPECT_EQ(form->Label6->text().toStdString(), "POWER ON HR.");
        EXPECT_EQ(form->Label7->text().toStdString(), "FREE SPACE");
        EXPECT_EQ(form->Label2->text().toStdString(), "SSD HEALTH");
        EXPECT_EQ(form->Label11->accessibleName().toStdString(), "DRIVE TEMPERATURE");
    }
}

// The narrowest section in which `header` draws the text of `section` whole: its text within
// the label rectangle the header's style gives a section of that width.
int NarrowestWholeSection(const QHeaderView& header, int section) {
    // Tries widths upwards from 1, so the first that fits is the narrowest. The result is -1 when
    // no width below 1000 is enough.
    for (int width = 1; width < 1000; ++width) {
        // The option describes a section of the tried width, so the real column is not resized
        // while measuring.
        const QStyleOptionHeader option = toolbox::HeaderSectionOption(header, section, width);
        if (header.style()->subElementRect(QStyle::SE_HeaderLabel, &option, &header).width() >=
            header.fontMetrics().horizontalAdvance(option.text))
            return width;
    }
    return -1;
}

// Grid columns 2 to 4: Danish always takes the width its header text needs + 70; German only
// grows a column too narrow for its header text. The text's need is measured as the header draws
// it, with the section's padding and margins. Where the rule's widths do not all fit the grid the
// columns are shown narrower (see smart_page_test); the rule's widths are kept for the next
// refresh.
TEST_F(MainFormPagesTest, GridColumnsFollowTheHeaderTextsForDanishAndOnlyGrowForGerman) {
    // Columns 0 and 1 are checked outright above the loop; only the entries for columns 2 to 4 are
    // read from here.
    const int fixedWidths[5] = {42, 232, 78, 70, 69};
    for (std::uint16_t language : {0x0406, 0x0407}) {
        auto form = MakeWindow(language);
        ASSERT_NE(form, nullptr);
        const QHeaderView& header = *form->StringGrid1->horizontalHeader();
        EXPECT_EQ(form->gridColumns->RuleWidth(0), 42);
        EXPECT_EQ(form->gridColumns->RuleWidth(1), 232);
        for (int column = 2; column <= 4; ++column) {
            const int needed = NarrowestWholeSection(header, column);
            int expected = fixedWidths[column];
            // For a header that needs 60 in column 2, Danish expects 60 + 70 = 130 while German
            // keeps 78. If it needs 85, both expect 155. A need equal to the fixed width counts as
            // fitting, so German does not grow the column then.
            if (language == 0x0406 || expected < needed) expected = needed + 70;
            EXPECT_EQ(form->gridColumns->RuleWidth(column), expected)
                << std::hex << language << " column " << column;
        }
    }
}

TEST_F(MainFormPagesTest, GermanGridGrowsTheColumnWhoseHeaderTheFixedWidthWouldCut) {
    auto form = MakeWindow(0x0407);
    ASSERT_NE(form, nullptr);
    const QHeaderView& header = *form->StringGrid1->horizontalHeader();
    // "Normalisiert" fits 70 pixels as plain text, not with the section's padding.
    ASSERT_LE(header.fontMetrics().horizontalAdvance(form->Text(59)), 70);
    // Makes sure the growing case is really met: with a font in which the header fits 70 pixels
    // the column would rightly stay at 70, and the check below would fail for the wrong reason. A
    // need of 81, for example, gives a column of 151.
    ASSERT_GT(NarrowestWholeSection(header, 3), 70);
    EXPECT_EQ(form->gridColumns->RuleWidth(3), NarrowestWholeSection(header, 3) + 70);
}

TEST_F(MainFormPagesTest, GermanGridKeepsTheFixedWidthOfAColumnWhoseHeaderFits) {
    auto form = MakeWindow(0x0407);
    ASSERT_NE(form, nullptr);
    // "Rohwert" is drawn whole in the 78 pixels of column 2.
    ASSERT_LE(NarrowestWholeSection(*form->StringGrid1->horizontalHeader(), 2), 78);
    EXPECT_EQ(form->gridColumns->RuleWidth(2), 78);
}

// ---- Placement that follows the texts

TEST_F(MainFormPagesTest,
       ScanButtonCaptionWrapsInsideTheRimInItalianAndTakesOneCentredLineInEnglish) {
    // English stands for a caption short enough for one line: the label does not wrap, and its x
    // follows from its own width. With the picture at 318 and 126 wide, a caption 80 wide starts
    // at 318 + 46 / 2 = 341.
    auto english = MakeWindow(0x0409);
    ASSERT_NE(english, nullptr);
    EXPECT_FALSE(english->lbScanW->wordWrap());
    EXPECT_EQ(english->lbScanW->y(), 165);
    EXPECT_EQ(english->lbScanW->x(),
              english->imgT6h->x() + (english->imgT6h->width() - english->lbScanW->width()) / 2);
    EXPECT_EQ(english->imgT6h->geometry(), QRect(318, 161, 126, 30));

    auto italian = MakeWindow(0x0410);
    ASSERT_NE(italian, nullptr);
    EXPECT_TRUE(italian->lbScanW->wordWrap());
    // The wrapped label has a fixed place instead of a centred one. Inside the picture at (318,
    // 161), 126 by 30, it leaves 9 pixels on the left, 7 on the right and 2 above and below, which
    // keeps both lines off the rim.
    EXPECT_EQ(italian->lbScanW->geometry(), QRect(327, 163, 110, 26));
}

TEST_F(MainFormPagesTest, ButtonCaptionsAreCentredOnTheirPictures) {
    auto form = MakeWindow(0x0407);
    ASSERT_NE(form, nullptr);
    const std::pair<QLabel*, QLabel*> pairs[] = {
        {form->lbFormatW, form->imgT2h},
        {form->lbUpdateW, form->imgT3h},
        {form->lbRegisterW, form->imgT5h},
    };
    // The division is an integer one, so an odd difference in width leaves the spare pixel on the
    // right. The window must halve the same way for the values to match exactly.
    for (auto [caption, picture] : pairs)
        EXPECT_EQ(caption->x(), picture->x() + (picture->width() - caption->width()) / 2)
            << caption->objectName().toStdString();
    EXPECT_EQ(form->lbRScanW->x(),
              form->pgRead->x() + (form->pgRead->width() - form->lbRScanW->width()) / 2);
    EXPECT_EQ(form->lbWScanW->x(),
              form->pgWrite->x() + (form->pgWrite->width() - form->lbWScanW->width()) / 2);
    // No picture x is added here: the text is centred across the width of Image12 counted from the
    // left edge of its own parent.
    EXPECT_EQ(form->lbSmartInfo->x(), (form->Image12->width() - form->lbSmartInfo->width()) / 2);
}

TEST_F(MainFormPagesTest, HelpTextsAreStackedTenPixelsApartOverTheirBackground) {
    auto form = MakeWindow(0x0409);
    ASSERT_NE(form, nullptr);
    // Stops at 5 because each step also reads the text below it. With one text at y 10 and 40
    // high, the next must start at 60. The heights are required to be above zero, since a text
    // without height would still satisfy the spacing.
    for (int i = 1; i <= 5; ++i) {
        EXPECT_GT(form->lbInfo[i]->height(), 0);
        EXPECT_EQ(form->lbInfo[i + 1]->y(), form->lbInfo[i]->y() + form->lbInfo[i]->height() + 10);
    }
    // The background ends 10 pixels below the last text, the same gap as between the texts, so a
    // longer translation has to make it taller.
    EXPECT_EQ(form->lbBackground->height(), form->lbInfo[6]->y() + form->lbInfo[6]->height() + 10);
    // The scroll bar test below needs this too: its INFO page must have something to scroll for
    // the bar to be visible.
    EXPECT_GT(form->lbBackground->height(), form->AdvScrollBox1->height())
        << "the help texts scroll";
}

// ---- Tabs and pages

TEST_F(MainFormPagesTest, EachTabShowsItsPageAndTheDriveBoxHidesOnInfoAndSignIn) {
    auto form = MakeWindow(0x0409);
    ASSERT_NE(form, nullptr);
    struct Tab {
        int button;
        int page;
        bool comboShown;
    };
    // The order alternates between pages that hide the drive box and pages that show it: 5 hides
    // it, 1 brings it back, 4 hides it again and 2 brings it back. A box that was only ever
    // hidden, or only ever shown, would be caught.
    const Tab tabs[] = {{5, 5, false}, {1, 1, true}, {4, 4, false}, {2, 2, true},
                        {3, 3, true},  {6, 6, true}, {7, 7, true}};
    for (const Tab tab : tabs) {
        form->btnTab[tab.button]->click();
        EXPECT_EQ(form->currentPage, tab.page);
        // Asks isHidden and not isVisible because the window itself is not shown: isVisible would
        // be false for every page, while isHidden tells what was set on the page itself.
        for (int page = 1; page <= 7; ++page)
            EXPECT_EQ(!form->plTab[page]->isHidden(), page == tab.page)
                << "button " << tab.button << " page " << page;
        EXPECT_EQ(!form->cboDrives->isHidden(), tab.comboShown) << "button " << tab.button;
        EXPECT_TRUE(form->btnTab[tab.button]->isChecked());
    }
}

TEST_F(MainFormPagesTest, TabButtonsCarryTheirTagsAndPlaces) {
    auto form = MakeWindow(0x0409);
    ASSERT_NE(form, nullptr);
    // Indexed by button number, with an unused first entry. The numbers do not run from left to
    // right: on the screen the order is 1, 4, 2, 3, 6, 7, 5. The Tag is one less than the button
    // number, while the page number equals it.
    const int lefts[] = {0, 15, 160, 233, 88, 452, 306, 379};
    for (int i = 1; i <= 7; ++i) {
        EXPECT_EQ(form->btnTab[i]->property("Tag").toInt(), i - 1);
        EXPECT_EQ(form->btnTab[i]->geometry(), QRect(lefts[i], 335, 72, 46));
        EXPECT_EQ(form->plTab[i]->x(), 8);
        EXPECT_EQ(form->plTab[i]->size(), QSize(523, 294));
    }
}

// The runs of pixel rows in which `button` draws its caption: the rows where its picture with
// the caption differs from its picture without one.
int CaptionLineCount(QPushButton& button) {
    // Grabs the same button twice, so the frame and background cancel out and only the caption
    // remains as a difference. The text is put back before counting, because the caller prints it
    // in its failure message.
    const QImage withCaption = button.grab().toImage();
    const QString caption = button.text();
    button.setText(QString());
    const QImage without = button.grab().toImage();
    button.setText(caption);
    int lines = 0;
    bool inLine = false;
    for (int y = 0; y < withCaption.height(); ++y) {
        bool drawn = false;
        for (int x = 0; x < withCaption.width() && !drawn; ++x) {
            const QColor a = withCaption.pixelColor(x, y);
            const QColor b = without.pixelColor(x, y);
            // The three channel differences are summed and must exceed 120, so faint edges of the
            // letters do not count. A pixel that differs by 40 in each channel sums to exactly 120
            // and is ignored; one such step more and its row counts as drawn.
            drawn = std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                        std::abs(a.blue() - b.blue()) >
                    120;
        }
        // Only the first drawn row after an empty one starts a new line, so two lines of text
        // count as two only if at least one empty row lies between them.
        if (drawn && !inLine) ++lines;
        inLine = drawn;
    }
    return lines;
}

// Each caption stands on two lines, broken where its blanks are, whatever the width of the font:
// the face that the locales of Chinese, Japanese and Korean give the window (WenQuanYi Micro Hei)
// is narrower, and in it "FW     UPDATE" and "SIGN           IN" fitted on one line.
TEST_F(MainFormPagesTest, TabCaptionsStandOnTwoLinesInAnyFont) {
    auto form = MakeWindow(0x0411);
    ASSERT_NE(form, nullptr);
    // Qt substitutes another face when this one is not installed. The failure message therefore
    // prints the family from QFontInfo, which is the one really used, and not the name asked for
    // here.
    QFont narrowFace(QStringLiteral("WenQuanYi Micro Hei"));
    narrowFace.setPixelSize(9);
    narrowFace.setBold(true);
    QFont small = form->btnTab[1]->font();
    small.setPixelSize(6);
    // The window's own font, the narrow face, and the own font shrunk to 6 pixels. In the narrower
    // ones a caption broken only by lack of width would fall back to a single line.
    for (const QFont& font : {form->btnTab[1]->font(), narrowFace, small}) {
        for (int i = 1; i <= 7; ++i) {
            QPushButton& button = *form->btnTab[i];
            button.setFont(font);
            EXPECT_EQ(CaptionLineCount(button), 2)
                << "\"" << button.text().toStdString() << "\" in "
                << QFontInfo(font).family().toStdString() << " " << font.pixelSize() << " px";
        }
    }
}

TEST_F(MainFormPagesTest, SmartTabRefreshesTheGridBeforeItsPageIsShown) {
    auto form = MakeWindow(0x0409);
    ASSERT_NE(form, nullptr);
    // Clearing the selection makes the refresh visible: after the click the field can point at the
    // first drive again only if something selected it anew.
    form->selectedDrive = nullptr;
    form->btnTab[7]->click();
    EXPECT_EQ(form->selectedDrive, &form->drives[0]);
    EXPECT_EQ(form->currentPage, 7);
}

TEST_F(MainFormPagesTest, MouseOverEachPictureButtonLightsItsHighlight) {
    auto form = MakeWindow(0x0409);
    ASSERT_NE(form, nullptr);
    const std::pair<ClickLabel*, QLabel*> pairs[] = {
        {form->lbClose, form->imgClose},  {form->lbMini, form->imgMini},
        {form->lbFormat, form->imgT2h},   {form->lbUpdate, form->imgT3h},
        {form->lbRegister, form->imgT5h}, {form->lbScan, form->imgT6h},
    };
    for (auto [area, highlight] : pairs) {
        EXPECT_TRUE(highlight->isHidden());
        // Emits the label's signal directly, so neither a shown window nor a real pointer is
        // needed. Each highlight is checked before, during and after, because one that was lit
        // from the start would pass the middle check.
        emit area->mouseEntered();
        EXPECT_FALSE(highlight->isHidden()) << area->objectName().toStdString();
        emit area->mouseLeft();
        EXPECT_TRUE(highlight->isHidden()) << area->objectName().toStdString();
    }
}

// ---- Busy state

TEST_F(MainFormPagesTest, BusyStateHidesThePageActionsByTheRunningOperation) {
    auto form = MakeWindow(0x0409);
    ASSERT_NE(form, nullptr);
    const QColor white(0xFF, 0xFF, 0xFF);
    const QColor grey(0x80, 0x80, 0x80);
    auto colour = [](QLabel* label) { return label->palette().color(QPalette::WindowText); };
    struct Case {
        int mode;
        bool closeShown;
        bool comboEnabled;
        bool scanShown;
    };
    // Modes 1 and 2 keep the scan button in use, while 3 and 4 hide it as well. Mode 0 with the
    // busy state set still hides the page actions but leaves the close button and the drive box
    // usable.
    for (const Case c :
         {Case{1, false, false, true}, Case{2, false, false, true}, Case{3, false, false, false},
          Case{4, false, false, false}, Case{0, true, true, false}}) {
        // Clears what the previous case hid, so each case starts from the idle look. The mode must
        // be set before SetBusy(true), which chooses by it what to hide.
        form->SetBusy(false);
        form->operationMode = c.mode;
        form->SetBusy(true);
        EXPECT_EQ(!form->lbClose->isHidden(), c.closeShown) << c.mode;
        EXPECT_EQ(form->cboDrives->isEnabled(), c.comboEnabled) << c.mode;
        EXPECT_TRUE(form->lbUpdate->isHidden()) << c.mode;
        EXPECT_TRUE(form->lbFormat->isHidden()) << c.mode;
        EXPECT_EQ(!form->lbScan->isHidden(), c.scanShown) << c.mode;
        EXPECT_EQ(colour(form->lbUpdateW), grey);
        EXPECT_EQ(colour(form->lbFormatW), grey);
        // The caption's colour follows its click area: white while the button can be used, grey
        // once the area is hidden.
        EXPECT_EQ(colour(form->lbScanW), c.scanShown ? white : grey) << c.mode;
    }
    form->operationMode = 0;
    form->SetBusy(false);
    for (ClickLabel* action : {form->lbUpdate, form->lbFormat, form->lbScan, form->lbClose})
        EXPECT_FALSE(action->isHidden());
    EXPECT_TRUE(form->cboDrives->isEnabled());
    for (QLabel* caption : {form->lbUpdateW, form->lbFormatW, form->lbScanW})
        EXPECT_EQ(colour(caption), white);
}

TEST_F(MainFormPagesTest, StatusRefreshOfTheTenMinuteTimerSkipsWhileAWorkerHoldsTheDrive) {
    auto form = MakeWindow(0x0409);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->tmrLife->isActive());
    EXPECT_EQ(form->tmrLife->interval(), 600000);
    // The handler is called directly instead of waiting ten minutes. The null selection is the
    // marker: a refresh would set it to the first drive, as the last step with mode 0 shows, so a
    // selection still null means the refresh was skipped.
    for (int mode : {1, 2, 3}) {
        form->operationMode = mode;
        form->selectedDrive = nullptr;
        form->tmrLifeTimer();
        EXPECT_EQ(form->selectedDrive, nullptr) << mode;
    }
    form->operationMode = 0;
    form->tmrLifeTimer();
    EXPECT_EQ(form->selectedDrive, &form->drives[0]);
}

// ---- Tray menu

TEST_F(MainFormPagesTest, StayOnCornerSwitchesTheAutorunEntryAndItsMark) {
    ASSERT_NE(UseDemoMachine(), nullptr);
    QStringList written;
    int deletes = 0;
    // The services capture these flags by reference, so a test step can change the outcome between
    // two clicks. They are declared before the form and therefore outlive it.
    bool writeWorks = true;
    bool deleteWorks = true;
    MainFormServices services = RecordingServices();
    services.programPath = [] { return QStringLiteral("/opt/tarvolin/Tarvolin"); };
    services.writeAutorun = [&](const QString& path) {
        written.push_back(path);
        return writeWorks;
    };
    services.deleteAutorun = [&] {
        ++deletes;
        return deleteWorks;
    };
    TfrmMainForm form(services);
    TrayMenu& tray = *form.Tray();
    // The mark is -1 when off and 1 when on. It decides what the item does: off writes the entry,
    // on deletes it, and the mark changes only when that call reports success.
    ASSERT_EQ(tray.AutorunMark(), -1);

    writeWorks = false;
    tray.pmCancel->trigger();
    EXPECT_EQ(tray.AutorunMark(), -1) << "a failed write leaves the mark off";
    writeWorks = true;
    tray.pmCancel->trigger();
    EXPECT_EQ(tray.AutorunMark(), 1);
    EXPECT_FALSE(tray.pmCancel->icon().isNull());
    // Two entries for one switch-on: the failed attempt was recorded before it returned false. The
    // two deletions counted at the end arise in the same way.
    EXPECT_EQ(written, (QStringList{QStringLiteral("/opt/tarvolin/Tarvolin"),
                                    QStringLiteral("/opt/tarvolin/Tarvolin")}));
    deleteWorks = false;
    tray.pmCancel->trigger();
    EXPECT_EQ(tray.AutorunMark(), 1) << "a failed deletion leaves the mark on";
    deleteWorks = true;
    tray.pmCancel->trigger();
    EXPECT_EQ(tray.AutorunMark(), -1);
    EXPECT_TRUE(tray.pmCancel->icon().isNull());
    EXPECT_EQ(deletes, 2);
}

TEST_F(MainFormPagesTest, FirmwareUpdateItemWithoutBrandDriveStartsTheCheckProgram) {
    ASSERT_NE(UseMachineText(windowtest::kOtherBrandsMachine), nullptr);
    TfrmMainForm form(RecordingServices());
    // Building the window on a machine without a brand drive has already started the program once,
    // so the menu item has to take the count from 1 to 2.
    ASSERT_EQ(checkProgramStarts, 1);
    form.Tray()->FWUpdate1->trigger();
    EXPECT_EQ(checkProgramStarts, 2);
}

TEST_F(MainFormPagesTest, TrayMenuHoldsItsThreeItemsInOrder) {
    auto form = MakeWindow(0x0409);
    ASSERT_NE(form, nullptr);
    // The items are told apart by object name because their texts change with the language.
    const QList<QAction*> actions = form->Tray()->PopupMenu1->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->objectName().toStdString(), "pmCancel");
    EXPECT_EQ(actions[1]->objectName().toStdString(), "FWUpdate1");
    EXPECT_EQ(actions[2]->objectName().toStdString(), "CloseTarvolin1");
}

// The scroll bars of the INFO page and of the SMART table, at the top of what they scroll: the
// handle's face stands out from every pixel of the groove beside it (3:1 at least, as a control
// must against what surrounds it), so the handle, not the groove's rest, reads as the handle.
TEST_F(MainFormPagesTest, ScrollBarHandlesStandOutFromTheirGrooves) {
    auto form = MakeWindow(0x0409);
    ASSERT_NE(form, nullptr);
    form->show();
    ProcessEvents();
    struct Page {
        int tab;
        QAbstractScrollArea* area;
    };
    for (const Page& page : {Page{4, form->AdvScrollBox1}, Page{7, form->StringGrid1}}) {
        SCOPED_TRACE(page.tab);
        form->btnTab[static_cast<std::size_t>(page.tab)]->click();
        ProcessEvents();
        QScrollBar& bar = *page.area->verticalScrollBar();
        ASSERT_TRUE(bar.isVisible());
        // The search below looks only at the groove under the handle, so the bar has to stand at
        // its top.
        ASSERT_EQ(bar.value(), 0);
        const QImage drawn = bar.grab().toImage();
        const QRect handle = windowtest::ScrollBarHandle(bar);
        // Without rows below the handle the loop would compare nothing, and the lowest ratio would
        // keep its start value and pass.
        ASSERT_LT(handle.bottom(), bar.height() - 4) << "some groove shows below the handle";
        EXPECT_LE(handle.top(), 2) << "at the top of what it scrolls";
        const QColor face = drawn.pixelColor(handle.center());
        // 21 is the highest contrast ratio there can be, black against white, so every measured
        // pixel can only lower it. The result is the worst ratio found, not an average.
        double lowest = 21;
        for (int y = handle.bottom() + 1; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                lowest = std::min(lowest, testsupport::ContrastRatio(face, drawn.pixelColor(x, y)));
        EXPECT_GE(lowest, 3.0) << "handle " << face.name().toStdString();
    }
}

// Wherever the keyboard can go in the window, the focus shows: on every page each control that
// takes the focus by Tab lies inside the window's shape and looks different while it holds it.
TEST_F(MainFormPagesTest, KeyboardFocusShowsOnEveryControlTabReaches) {
    auto form = MakeWindow(0x0409);
    ASSERT_NE(form, nullptr);
    form->show();
    form->activateWindow();
    // Focus belongs to the active window: without activation no control would report hasFocus
    // after setFocus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get(), windowtest::kWaitMilliseconds));
    // A window without a mask returns an empty region, in which nothing would lie; its whole
    // rectangle is taken instead.
    const QRegion shape = form->mask().isEmpty() ? QRegion(form->rect()) : form->mask();
    QStringList reached;
    for (int page = 1; page <= 7; ++page) {
        SCOPED_TRACE(page);
        form->btnTab[static_cast<std::size_t>(page)]->click();
        ProcessEvents();
        for (QWidget* control : form->findChildren<QWidget*>()) {
            // TabFocus is one bit of the policy, so controls that also accept clicks or the wheel
            // count as well. Controls on the other pages are not visible and are skipped here, to
            // be met when their own tab is open.
            if ((control->focusPolicy() & Qt::TabFocus) == 0 || !control->isVisible() ||
                !control->isEnabled())
                continue;
            SCOPED_TRACE(control->objectName().toStdString());
            if (!reached.contains(control->objectName())) reached << control->objectName();
            const QRect place(control->mapTo(form.get(), QPoint(0, 0)), control->size());
            EXPECT_TRUE(shape.contains(place)) << "inside the window's shape";
            // The first picture must be taken without focus, and the focus may still be on this
            // very control from the previous page.
            if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
            ProcessEvents();
            // Both pictures are cut from the window over the same rectangle, so they can be
            // compared pixel by pixel.
            const QImage without = form->grab(place).toImage();
            control->setFocus(Qt::TabFocusReason);
            ProcessEvents();
            ASSERT_TRUE(control->hasFocus());
            const QImage with = form->grab(place).toImage();
            int changed = 0;
            for (int y = 0; y < with.height(); ++y)
                for (int x = 0; x < with.width(); ++x)
                    if (with.pixel(x, y) != without.pixel(x, y)) ++changed;
            EXPECT_GE(changed, 40) << "pixels that show the focus";
        }
    }
    reached.sort();
    // Sorted, so the order in which the children are found does not matter; capitals sort before
    // small letters. A new control that Tab can reach has to be added to this list.
    EXPECT_EQ(reached.join(QLatin1Char(' ')).toStdString(), "AdvScrollBox1 StringGrid1 cboDrives")
        << "the drive box, the INFO text and the SMART table";
}

// Clicks, with the mouse, the first button of the message box that is up, once it is.
void ClickTheBoxsButtonWhenShown() {
    // Call this before opening the box: the timer fires inside the box's own event loop while the
    // opening call is still waiting. It rearms itself every 20 milliseconds until a visible box is
    // found, so it belongs only where a box is sure to follow.
    QTimer::singleShot(20, [] {
        auto* box = dynamic_cast<desktop::MessageBoxDialog*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            ClickTheBoxsButtonWhenShown();
            return;
        }
        QWidget* button = box->Buttons().first();
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    });
}

// The drive box holds the keyboard's focus only where the user gave it: not right after the
// start, not once a box is answered with the mouse, not after a click in the INFO text or the
// SMART table and then on another tab. A Down key there changes no drive. Tab gives the box the
// focus, which shows (the box is lit), and a Down key then moves to the next drive.
TEST_F(MainFormPagesTest, TheDriveBoxTakesNoFocusTheUserDidNotGiveIt) {
    const auto click = [](QWidget* widget) {
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
        ProcessEvents();
    };
    struct Case {
        const char* name;
        std::function<void(TfrmMainForm&)> act;
    };
    const Case cases[] = {
        {"just started", [](TfrmMainForm&) {}},
        {"a box answered with the mouse",
         [](TfrmMainForm& form) {
             ClickTheBoxsButtonWhenShown();
             form.ShowMessageBox(form.Text(44), 44, QString(), QString(), kMessageInformation);
         }},
        {"a click in the INFO text, then on the SMART tab",
         [&](TfrmMainForm& form) {
             click(form.btnTab[4]);
             click(form.AdvScrollBox1->viewport());
             // A failed ASSERT inside this lambda leaves only the lambda; the checks after act
             // still run for the case.
             ASSERT_TRUE(form.AdvScrollBox1->hasFocus())
                 << "the click gave the INFO text the focus";
             click(form.btnTab[7]);
         }},
        {"a click in the SMART table, then on the status tab",
         [&](TfrmMainForm& form) {
             click(form.btnTab[7]);
             click(form.StringGrid1->viewport());
             ASSERT_TRUE(form.StringGrid1->hasFocus()) << "the click gave the table the focus";
             click(form.btnTab[1]);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto form = MakeWindow(0x0409);
        ASSERT_NE(form, nullptr);
        // The last step moves down by one drive, which needs a second entry in the box.
        ASSERT_GE(form->cboDrives->count(), 2);
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        c.act(*form);
        // An answered message box may leave the window inactive, and without an active window
        // there is no focus widget to examine. The wait is harmless for the other cases.
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        ProcessEvents();
        ASSERT_TRUE(form->cboDrives->isVisible());
        const int shown = form->cboDrives->currentIndex();
        // Looked up anew at each call, since the focus moves between the key presses. With no
        // focus widget the key goes to the window itself.
        const auto focused = [&form] {
            QWidget* focus = QApplication::focusWidget();
            return focus != nullptr ? focus : form.get();
        };
        EXPECT_NE(focused(), form->cboDrives) << "the drive box holds a focus no one gave it";
        // Checks the effect as well as the focus: even if the focus were elsewhere, a Down key
        // passed on to the drive box would change the index.
        QTest::keyClick(focused(), Qt::Key_Down);
        ProcessEvents();
        EXPECT_EQ(form->cboDrives->currentIndex(), shown) << "a Down key changed the drive";

        QTest::keyClick(focused(), Qt::Key_Tab);
        ProcessEvents();
        ASSERT_TRUE(form->cboDrives->hasFocus()) << "Tab gives the drive box the focus";
        EXPECT_EQ(form->comboPainter->FaceState(), 1) << "lit with the keyboard's focus";
        // Sent straight to the drive box, which has just been shown to hold the focus. The same
        // key that changed nothing before must now move exactly one drive on.
        QTest::keyClick(form->cboDrives, Qt::Key_Down);
        ProcessEvents();
        EXPECT_EQ(form->cboDrives->currentIndex(), shown + 1);
    }
}

}  // namespace
