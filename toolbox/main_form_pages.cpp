// The window's components: frame, drive combo box, tab buttons and the seven pages with their
// controls; the tab clicks, ShowPage, the mouse-over feedback and the language's texts and
// layout.
#include <QButtonGroup>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QtMath>

#include "desktop/dialog_look.h"
#include "desktop/language_choice.h"
#include "desktop/picture_layout.h"
#include "desktop/pictures.h"
#include "desktop/text_fit.h"
#include "desktop/window_background.h"
#include "toolbox/combo_painter.h"
#include "toolbox/digit_display.h"
#include "toolbox/gauge_widget.h"
#include "toolbox/grid_columns.h"
#include "toolbox/main_form.h"
#include "toolbox/progress_ring.h"
#include "toolbox/result_caption.h"
#include "toolbox/smart_grid_delegate.h"
#include "toolbox/tray_menu.h"

namespace layout = desktop::layout;
using desktop::Picture;
using desktop::PictureId;
using desktop::WindowsColour;
using toolbox::SmartGridDelegate;

namespace {

const QString kCaptionFont = QStringLiteral("Segoe UI");

// Sizes are in pixels, not points, so the text keeps its proportion to the fixed pixel rectangles
// of the layout whatever the screen's logical resolution.
QFont CaptionFont(int pixelSize, bool bold = false) {
    QFont font(kCaptionFont);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// The colour has blue in its high byte: 0x3E9AD8 is red D8, green 9A and blue 3E, an orange. Only
// the WindowText role is replaced in a copy of the widget's palette; its other colours stay.
void SetTextColour(QWidget* widget, unsigned bgr) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, WindowsColour(bgr));
    widget->setPalette(palette);
}

// The picture is requested at the size of its place, so the label has nothing to scale or crop.
// The parent owns the label, as it does with the other helpers here.
QLabel* PictureLabel(QWidget* parent, const QString& name, PictureId id, const QRect& place) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setGeometry(place);
    label->setPixmap(Picture(id, place.size()));
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}

// The rectangle is a starting place: for many labels the language's layout later changes the size,
// the position or the font. Without a colour argument the text is white.
QLabel* TextLabel(QWidget* parent, const QString& name, const QString& text, const QRect& place,
                  int pixelSize, bool bold = false, unsigned colour = 0xFFFFFF) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setGeometry(place);
    label->setFont(CaptionFont(pixelSize, bold));
    label->setAttribute(Qt::WA_TranslucentBackground);
    SetTextColour(label, colour);
    return label;
}

// A page's background, drawn when the page is first painted: a hidden page costs nothing at
// start-up, and the picture is rendered once and kept.
class PageBackground : public QLabel {
  public:
    PageBackground(PictureId id, QWidget* parent) : QLabel(parent), id(id) {}

  protected:
    // The base class's painting is not called, so the label shows nothing but the picture, taken
    // at the label's current size.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawPixmap(0, 0, Picture(id, size()));
    }

  private:
    PictureId id;
};

// A style sheet costs its parse and a polish of the widget and everything in it: one on a page
// that the window does not open with is set when the widget is first shown.
class StyleSheetWhenShown : public QObject {
  public:
    // The widget is the parent, so a widget that is never shown still takes this object with it
    // when it is destroyed. That is why callers can create one with new and keep no pointer.
    StyleSheetWhenShown(QWidget* widget, QString sheet) : QObject(widget), sheet(std::move(sheet)) {
        widget->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            // The filter goes first, so a later Show event cannot set the sheet a second time. The
            // object is then released with deleteLater, since it is still running its own method,
            // and the false returned below lets the widget handle its Show event as usual.
            watched->removeEventFilter(this);
            static_cast<QWidget*>(watched)->setStyleSheet(sheet);
            deleteLater();
        }
        return false;
    }

  private:
    QString sheet;
};

// An area without text or picture that takes the mouse for what lies under it. Qt stacks a new
// child above its older siblings, so the area has to be created after the pictures and captions it
// covers.
ClickLabel* ClickArea(QWidget* parent, const QString& name, const QRect& place) {
    auto* label = new ClickLabel(parent);
    label->setObjectName(name);
    label->setGeometry(place);
    return label;
}

// A tab button of the glow-button look: its picture by state and its caption, white, on two
// lines, centred on it.
class TabButton : public QPushButton {
  public:
    TabButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
        setCheckable(true);
        // Makes Qt repaint the button when the mouse enters or leaves it; paintEvent chooses the
        // hover picture from underMouse and would otherwise not be run at that moment.
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setFont(CaptionFont(9, true));
        // A click on a tab leaves the keyboard's focus where it was; ShowPage moves it only if it
        // lies on a page being hidden.
        setFocusPolicy(Qt::NoFocus);
        setProperty("captionText", CaptionLines());
    }

    // Where the caption is drawn; also told as the property "captionRect", for whoever checks
    // that it fits.
    QRect CaptionRect() const { return rect().adjusted(4, 2, -4, -2); }

    // The caption as drawn (also the property "captionText"): broken where its run of blanks is,
    // "SIGN           IN" as "SIGN" over "IN". Word wrap at the place's width would keep it on
    // one line in a narrower font, such as the one a Chinese, Japanese or Korean locale gives.
    QString CaptionLines() const {
        // Only the first run of blanks becomes a line break. In "FW     UPDATE" it starts at index
        // 2 and next stops at 7, which gives "FW" over "UPDATE". A caption without a blank is
        // returned as it is.
        const QString caption = text();
        const qsizetype blanks = caption.indexOf(u' ');
        if (blanks < 0) return caption;
        qsizetype next = blanks;
        while (next < caption.size() && caption[next] == u' ') ++next;
        return caption.left(blanks) + u'\n' + caption.mid(next);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        PictureId picture = PictureId::TabNormal;
        // Selected comes before hover, so the tab of the page shown keeps its look under the
        // mouse. isDown gives a tab the selected look while it is still being pressed, before the
        // click has changed the page.
        if (isChecked() || isDown())
            picture = PictureId::TabSelected;
        else if (underMouse())
            picture = PictureId::TabHover;
        painter.drawPixmap(rect(), Picture(picture, size()));
        painter.setFont(font());
        painter.setPen(WindowsColour(0xFFFFFF));
        painter.drawText(CaptionRect(), Qt::AlignCenter, CaptionLines());
    }

    void resizeEvent(QResizeEvent* event) override {
        QPushButton::resizeEvent(event);
        // The rectangle depends on the button's size, so the property is renewed on each resize.
        setProperty("captionRect", CaptionRect());
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Building

void TfrmMainForm::BuildComponents() {
    setObjectName(QStringLiteral("frmMainForm"));
    setWindowTitle(QStringLiteral("TarVolin"));
    setWindowIcon(desktop::AppIconSet());
    resize(layout::kWindowSize);
    setAutoFillBackground(false);
    desktop::SetWindowBackground(*this, Qt::black);
    // The frame comes first so that its picture lies under everything built later. It also creates
    // the combo box, which the pages then cover until it is raised below.
    BuildFrame();
    // All seven panels must exist before the builders below, which put their controls on plTab[n]
    // and take pagePicture[7] for the SMART page.
    for (int page = 1; page <= 7; ++page) BuildPage(page);
    BuildStatusPage();
    BuildFormatPage();
    BuildUpdatePage();
    BuildInfoPage();
    BuildSignInPage();
    BuildScanPage();
    BuildSmartPage();
    BuildWebComponents();
    BuildTabButtons();
    // The combo box lies over the top of the pages.
    cboDrives->raise();
    // Needs every label, timer, grid and menu it connects, so it follows all the builders.
    ConnectHandlers();
    // Hides the other six panels, which were created visible on top of one another, and marks the
    // first tab.
    ShowPage(1);
    // The window holds the keyboard's focus until the user gives it to a control: Qt would hand
    // the first activation's focus to the drive box, unlit, where one Down key changes the drive.
    setFocus(Qt::OtherFocusReason);
}

void TfrmMainForm::BuildFrame() {
    imgWindow = PictureLabel(this, QStringLiteral("imgWindow"), PictureId::WindowFrame,
                             QRect(QPoint(0, 0), layout::kWindowSize));

    lbVersion = TextLabel(this, QStringLiteral("lbVersion"), QStringLiteral("v 0.0.a"),
                          layout::kVersionLabel, 11, false, 0x9C8C7F);
    lbVersion->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // The two hover pictures stay hidden until the mouse enters the click areas created after
    // them, which therefore lie on top.
    imgMini = PictureLabel(this, QStringLiteral("imgMini"), PictureId::MinimiseHover,
                           layout::kMinimiseMark);
    imgMini->hide();
    imgClose =
        PictureLabel(this, QStringLiteral("imgClose"), PictureId::CloseHover, layout::kCloseMark);
    imgClose->hide();
    lbMini = ClickArea(this, QStringLiteral("lbMini"), layout::kMinimiseLabel);
    lbClose = ClickArea(this, QStringLiteral("lbClose"), layout::kCloseLabel);

    // Outside the visible shape: only a second start presses it.
    Button1 = new QPushButton(QStringLiteral("Restore"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(656, 8, 75, 25);
    // The keyboard does not go where nothing shows.
    Button1->setFocusPolicy(Qt::NoFocus);

    cboDrives = new QComboBox(this);
    cboDrives->setObjectName(QStringLiteral("cboDrives"));
    cboDrives->setGeometry(layout::kDriveCombo);
    cboDrives->setFont(CaptionFont(12, true));
    // A placeholder row, with blanks to push its words to the right. It makes the current index 0
    // before any drive is known, so code that takes the index for a drive must also compare it
    // with the size of drives.
    cboDrives->addItem(QString(50, QLatin1Char(' ')) + QStringLiteral("SCAN DEVICES ..."));
    cboDrives->setCurrentIndex(0);
    // The keyboard gives it the focus, which then shows; a click opens the list and leaves the
    // focus where it was, so no unseen focus changes the drive on the next key.
    cboDrives->setFocusPolicy(Qt::TabFocus);

    // The combo box's pictures, kept on hidden images as the painter's sources.
    Image5 = PictureLabel(this, QStringLiteral("Image5"), PictureId::ComboIcon,
                          QRect(QPoint(0, 0), desktop::PictureSize(PictureId::ComboIcon)));
    Image6 = PictureLabel(this, QStringLiteral("Image6"), PictureId::ComboStrip,
                          QRect(QPoint(0, 0), desktop::PictureSize(PictureId::ComboStrip)));
    Image7 = PictureLabel(this, QStringLiteral("Image7"), PictureId::ComboArrow,
                          QRect(QPoint(0, 0), desktop::PictureSize(PictureId::ComboArrow)));
    // They only hold pictures, and all three stand at the window's top left corner, where they
    // would cover the frame if shown.
    for (QLabel* image : {Image5, Image6, Image7}) image->hide();

    RzTrayIcon1 = new TrayMenu(this, desktop::AppIconSet(), QIcon(Picture(PictureId::AutorunMark)),
                               services.trayAvailable, this);
}

QWidget* TfrmMainForm::BuildPage(int page) {
    auto* panel = new QWidget(this);
    // ShowPage looks the panels up by this name, so a changed name would leave the panel out of
    // page switching.
    panel->setObjectName(QStringLiteral("plTab%1").arg(page));
    // Page 5 stands one pixel higher than the others.
    const int top = page == 5 ? layout::kPageOrigin.y() - 1 : layout::kPageOrigin.y();
    panel->setGeometry(QRect(QPoint(0, top), layout::kPageSize));
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, Qt::black);
    panel->setPalette(palette);
    const QString pictureName =
        page == 7 ? QStringLiteral("Image12") : QStringLiteral("imgPage%1").arg(page);
    auto* background = new PageBackground(desktop::PagePicture(page), panel);
    background->setObjectName(pictureName);
    background->setGeometry(QRect(QPoint(0, 0), layout::kPageSize));
    background->setAttribute(Qt::WA_TranslucentBackground);
    // Kept by page number: BuildSmartPage takes entry 7 as Image12, the name given above, and the
    // SMART heading is centred on its width.
    pagePicture[page] = background;
    plTab[page] = panel;
    return panel;
}

void TfrmMainForm::BuildTabButtons() {
    // The first entry is a filler, so that the index is the page number, 1 to 7.
    static const char* const kCaptions[] = {"",
                                            "DRIVE STATUS",
                                            "SECURE FORMAT",
                                            "FW     UPDATE",
                                            "Tarvolin  INFO",
                                            "SIGN           IN",
                                            "DIAGNOSTIC SCAN",
                                            "SMART DETAILS"};
    tabGroup = new QButtonGroup(this);
    // At most one tab is checked at a time: checking one in ShowPage unchecks the tab of the page
    // left.
    tabGroup->setExclusive(true);
    for (int i = 1; i <= 7; ++i) {
        auto* button = new TabButton(QString::fromLatin1(kCaptions[i]), this);
        button->setObjectName(QStringLiteral("btnTab%1").arg(i));
        // The table of left edges counts from 0 while pages count from 1, hence i - 1.
        button->setGeometry(
            QRect(QPoint(layout::kTabLeft[static_cast<std::size_t>(i - 1)], layout::kTabTop),
                  layout::kTabSize));
        // The tag is the page number less one, so DIAGNOSTIC SCAN, page 6, carries 5. btnTab1Click
        // adds the one back.
        button->setProperty("Tag", i - 1);
        tabGroup->addButton(button);
        btnTab[static_cast<std::size_t>(i)] = button;
        // All seven tabs share one handler, so the button is passed along for its tag to be read.
        connect(button, &QPushButton::clicked, this, [this, button] { btnTab1Click(button); });
    }
    btnTab[1]->setChecked(true);
}

void TfrmMainForm::BuildStatusPage() {
    QWidget* page = plTab[1];
    imgFree = new toolbox::GaugeWidget(page);
    imgFree->setObjectName(QStringLiteral("imgFree"));
    imgFree->setGeometry(layout::kFreeGauge);
    imgFree->setValue(-1);
    imgARS = new toolbox::GaugeWidget(page);
    imgARS->setObjectName(QStringLiteral("imgARS"));
    imgARS->setGeometry(layout::kHealthGauge);
    imgARS->setValue(-1);

    // Makes one digit display; whole and fraction are its numbers of places before and after the
    // point. The size comes from the display's own hint, which is why the layout gives only a
    // position.
    auto display = [page](const QString& name, int whole, toolbox::DigitStyle style, QPoint place,
                          int fraction = 0) {
        auto* digits = new toolbox::DigitDisplay(whole, style, page, fraction);
        digits->setObjectName(name);
        digits->move(place);
        digits->resize(digits->sizeHint());
        // Nothing is known of a drive before its first refresh.
        digits->clear();
        return digits;
    };
    imgFreeDigits = display(QStringLiteral("imgFreeDigits"), 3, toolbox::DigitStyle::Large,
                            layout::kFreeDigits);
    imgLife =
        display(QStringLiteral("imgLife"), 3, toolbox::DigitStyle::Large, layout::kHealthDigits);
    imgCap =
        display(QStringLiteral("imgCap"), 4, toolbox::DigitStyle::Small, layout::kCapacityDigits);
    imgSata =
        display(QStringLiteral("imgSata"), 1, toolbox::DigitStyle::Small, layout::kSataDigits, 1);
    // The pitch is changed after the helper has sized the display, so the size has to be taken
    // from the hint again.
    imgSata->setPitch(layout::kSataDigitPitch);
    imgSata->resize(imgSata->sizeHint());
    imgHours =
        display(QStringLiteral("imgHours"), 5, toolbox::DigitStyle::Small, layout::kHoursDigits);
    imgTemp1 = PictureLabel(page, QStringLiteral("imgTemp1"), PictureId::ThermometerNormal,
                            layout::kThermometer);
    // Both thermometers have the same place. The hot one is created later, so it covers the normal
    // one whenever it is shown.
    imgTemp2 = PictureLabel(page, QStringLiteral("imgTemp2"), PictureId::ThermometerHot,
                            layout::kThermometer);
    imgTemp2->hide();

    const int captionHeight = 18;
    // Each caption is tied to its card by the card's top edge, 6 pixels below it, while the left
    // edge is common to all three and keeps them in one column.
    auto cardCaption = [&](const QString& name, const QString& text, const QRect& card) {
        return TextLabel(page, name, text,
                         QRect(layout::kCardCaptionLeft, card.top() + 6, 86, captionHeight), 10,
                         true, 0xC4B3A5);
    };
    Label3 = cardCaption(QStringLiteral("Label3"), QStringLiteral("CAPACITY (GB)"),
                         layout::kCapacityCard);
    Label4 = cardCaption(QStringLiteral("Label4"), QStringLiteral("SATA SPEED"), layout::kSataCard);
    Label6 =
        cardCaption(QStringLiteral("Label6"), QStringLiteral("POWER ON HR."), layout::kHoursCard);
    // Begins three digit pitches and 4 pixels to the right of the speed's left edge, so the unit
    // follows the digits if their place or pitch is changed.
    Label5 = TextLabel(page, QStringLiteral("Label5"), QStringLiteral("Gb/s"),
                       QRect(layout::kSataDigits.x() + 3 * layout::kSataDigitPitch + 4,
                             layout::kSataDigits.y() + 6, 30, 16),
                       11, true, 0xC4B3A5);
    Label7 = TextLabel(page, QStringLiteral("Label7"), QStringLiteral("FREE SPACE"),
                       layout::kFreeCaption, 11, true, 0xE0E0E0);
    Label2 = TextLabel(page, QStringLiteral("Label2"), QStringLiteral("SSD HEALTH"),
                       layout::kHealthCaption, 11, true, 0xE0E0E0);
    for (QLabel* caption : {Label7, Label2}) caption->setAlignment(Qt::AlignCenter);
    // The thermometer's caption lies over it: its hint names it in the user's language.
    Label11 = TextLabel(page, QStringLiteral("Label11"), QString(), layout::kThermometer, 11);
    // The label never gets a text of its own, only a tooltip, so without this name a screen reader
    // would have nothing to call it.
    Label11->setAccessibleName(QStringLiteral("DRIVE TEMPERATURE"));

    // This timer and tmrARS are only prepared here, with a 10 ms tick, and not started.
    tmrFree = new QTimer(this);
    tmrFree->setObjectName(QStringLiteral("tmrFree"));
    tmrFree->setInterval(10);
    tmrARS = new QTimer(this);
    tmrARS->setObjectName(QStringLiteral("tmrARS"));
    tmrARS->setInterval(10);
    tmrLife = new QTimer(this);
    tmrLife->setObjectName(QStringLiteral("tmrLife"));
    // Ten minutes in milliseconds. This timer runs from the start; its handler is connected later,
    // in ConnectHandlers, long before the first tick.
    tmrLife->setInterval(600000);
    tmrLife->start();
}

namespace {

// Carries the four parts from BuildActionButton to the page builders, which copy the pointers into
// the window's members. The page owns the labels, so the struct can go out of scope.
struct ActionButton {
    QLabel* picture;
    QLabel* highlight;
    QLabel* caption;
    ClickLabel* area;
};

// The order of creation is the order of stacking: normal picture, highlight, caption, click area.
// The caption thus stays readable over the highlight, and the area on top gets the mouse. The
// number sets the pictures' names: 2 gives imgT2 and imgT2h.
ActionButton BuildActionButton(QWidget* page, int number, const QString& captionName,
                               const QString& areaName, const QRect& place) {
    ActionButton button{};
    button.picture =
        PictureLabel(page, QStringLiteral("imgT%1").arg(number), PictureId::ButtonNormal, place);
    button.highlight =
        PictureLabel(page, QStringLiteral("imgT%1h").arg(number), PictureId::ButtonHover, place);
    button.highlight->hide();
    button.caption = TextLabel(page, captionName, QString(), place, 13, true);
    button.caption->setAlignment(Qt::AlignCenter);
    button.area = ClickArea(page, areaName, place);
    return button;
}

// A word-wrapped right-to-left text draws each line right-aligned together with the blank it
// broke at, which lies at the line's left end: a line that filled the label pushed its first
// letters past the left edge ("Korvane" lost its "K"). Such a text keeps that blank's room, at
// the largest font it may take, free on its left.
void KeepBrokenLineBlankInside(QLabel& text, int largestPixelSize) {
    QFont largest = text.font();
    // The blank is measured at the largest size because FitTextToBox may shrink the font
    // afterwards, and a smaller font's blank still fits the room kept.
    largest.setPixelSize(largestPixelSize);
    // Rounded up, since margins are whole pixels: a blank 3.3 pixels wide gets 4, while 3 would
    // still cut into the letter.
    const int blank = qCeil(QFontMetricsF(largest).horizontalAdvance(QLatin1Char(' ')));
    // The zero margin is set as well, so changing from a right-to-left language to another one
    // takes the room away again.
    text.setContentsMargins(text.text().isRightToLeft() ? blank : 0, 0, 0, 0);
}

// The box keeps the place given here, and the text is left empty until ApplyLanguageTexts fills
// it; a text too long for the box is met with a smaller font, not a larger box.
QLabel* PageText(QWidget* page, const QString& name, const QRect& place) {
    QLabel* label = TextLabel(page, name, QString(), place, 12, false, 0xEDE6E0);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

}  // namespace

void TfrmMainForm::BuildFormatPage() {
    // The parts are copied into members because the mouse-over handlers, ConnectHandlers and the
    // language code reach them there.
    const ActionButton button =
        BuildActionButton(plTab[2], 2, QStringLiteral("lbFormatW"), QStringLiteral("lbFormat"),
                          layout::kActionButton);
    imgT2 = button.picture;
    imgT2h = button.highlight;
    lbFormatW = button.caption;
    lbFormat = button.area;
    lbFormatInfo = PageText(plTab[2], QStringLiteral("lbFormatInfo"), layout::kPageText);
}

void TfrmMainForm::BuildUpdatePage() {
    const ActionButton button =
        BuildActionButton(plTab[3], 3, QStringLiteral("lbUpdateW"), QStringLiteral("lbUpdate"),
                          layout::kActionButton);
    imgT3 = button.picture;
    imgT3h = button.highlight;
    lbUpdateW = button.caption;
    lbUpdate = button.area;
    lbUpdateInfo = PageText(plTab[3], QStringLiteral("lbUpdateInfo"), layout::kPageText);
}

void TfrmMainForm::BuildInfoPage() {
    AdvScrollBox1 = new QScrollArea(plTab[4]);
    AdvScrollBox1->setObjectName(QStringLiteral("AdvScrollBox1"));
    AdvScrollBox1->setGeometry(layout::kInfoScrollBox);
    AdvScrollBox1->setFrameShape(QFrame::NoFrame);
    AdvScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    AdvScrollBox1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The content keeps the height it is given instead of being fitted to the box.
    // ApplyLanguageLayout sets that height from the texts, and it decides how far the box scrolls.
    AdvScrollBox1->setWidgetResizable(false);
    // The border is one pixel wide with and without focus and only changes its colour, so gaining
    // the focus does not shift the text.
    new StyleSheetWhenShown(AdvScrollBox1,
                            QStringLiteral("QScrollArea { background: transparent;"
                                           " border: 1px solid #000000; }"
                                           "QScrollArea:focus { border-color: #c8903a; }") +
                                desktop::ScrollBarStyleSheet());
    AdvScrollBox1->viewport()->setAutoFillBackground(false);
    // Created without a parent, because setWidget below makes it a child of the scroll box, which
    // then owns it.
    lbBackground = new QLabel;
    lbBackground->setObjectName(QStringLiteral("lbBackground"));
    lbBackground->setAttribute(Qt::WA_TranslucentBackground);
    // The 12 pixels less than the box leave room for the vertical scroll bar at the right. The
    // height of 100 holds only until ApplyLanguageLayout knows the texts.
    lbBackground->setGeometry(0, 0, layout::kInfoScrollBox.width() - 12, 100);
    // All six texts start at the same place and lie on one another until ApplyLanguageLayout
    // stacks them. Their width is 12 pixels less than the background's, 6 on each side.
    for (int i = 1; i <= 6; ++i) {
        QLabel* text =
            TextLabel(lbBackground, QStringLiteral("lbInfo%1").arg(i), QString(),
                      QRect(6, 4, layout::kInfoScrollBox.width() - 24, 16), 12, false, 0xEDE6E0);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        lbInfo[static_cast<std::size_t>(i)] = text;
    }
    AdvScrollBox1->setWidget(lbBackground);
    // setWidget turns the text's fill on, and a filled widget counts as opaque: the page under it
    // was then never drawn again, and each scroll left the old lines (or, in a translucent window,
    // nothing) under the new ones. The page and its picture show through the texts instead.
    lbBackground->setAutoFillBackground(false);
}

void TfrmMainForm::BuildSignInPage() {
    QWidget* page = plTab[5];
    const QRect text = layout::kSignInText;
    lbRegister1 = TextLabel(page, QStringLiteral("lbRegister1"), QString(),
                            QRect(text.left(), text.top(), text.width(), 20), 14, true, 0x3E9AD8);
    lbRegister2 = TextLabel(page, QStringLiteral("lbRegister2"), QString(),
                            QRect(text.left(), text.top() + 22, text.width(), 20), 13, true);
    // The headings take the first 48 pixels of the place. The same 48 come off the height, so the
    // text still ends at the bottom edge of kSignInText.
    lbRegisterInfo =
        PageText(page, QStringLiteral("lbRegisterInfo"),
                 QRect(text.left(), text.top() + 48, text.width(), text.height() - 48));
    const ActionButton button =
        BuildActionButton(page, 5, QStringLiteral("lbRegisterW"), QStringLiteral("lbRegister"),
                          layout::kSignInButton);
    imgT5 = button.picture;
    imgT5h = button.highlight;
    lbRegisterW = button.caption;
    lbRegister = button.area;
    // QRect::bottom is the last row inside the rectangle, so adding 8 leaves 7 rows free: a button
    // covering rows 100 to 139 has its note at 147.
    lbRegister3 =
        TextLabel(page, QStringLiteral("lbRegister3"), QString(),
                  QRect(layout::kSignInButton.left(), layout::kSignInButton.bottom() + 8, 200, 32),
                  11, false, 0xB0A89F);
    lbRegister3->setWordWrap(true);
    lbRegister3->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
}

void TfrmMainForm::BuildScanPage() {
    QWidget* page = plTab[6];
    const ActionButton button = BuildActionButton(page, 6, QStringLiteral("lbScanW"),
                                                  QStringLiteral("lbScan"), layout::kActionButton);
    imgT6 = button.picture;
    imgT6h = button.highlight;
    lbScanW = button.caption;
    lbScan = button.area;
    // Replaces the centring from BuildActionButton. LayoutScanCaption sets the alignment again for
    // each language, according to whether the caption wraps.
    lbScanW->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lbDiagnosticInfo = PageText(page, QStringLiteral("lbDiagnosticInfo"), layout::kPageText);

    // The rings are built before the result labels below, which need them: ShowResultCaption takes
    // the ring its caption belongs to.
    auto ring = [&](const QString& name, const QRect& place) {
        auto* widget = new toolbox::ProgressRing(page);
        widget->setObjectName(name);
        widget->setGeometry(place);
        widget->setEnabled(false);
        return widget;
    };
    pgRead = ring(QStringLiteral("pgRead"), layout::kReadRing);
    pgWrite = ring(QStringLiteral("pgWrite"), layout::kWriteRing);
    // The left edge of 0 and the width of 10 are provisional. FitRingCaption finds the size once
    // the language's text is set, and CentreOn then places the caption over its ring.
    auto ringCaption = [&](const QString& name) {
        QLabel* label =
            TextLabel(page, name, QString(), QRect(0, layout::kRingCaptionTop, 10, 18), 12, true);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        return label;
    };
    lbRScanW = ringCaption(QStringLiteral("lbRScanW"));
    lbWScanW = ringCaption(QStringLiteral("lbWScanW"));
    auto result = [&](const QString& name, const QRect& place, const QWidget* ring) {
        QLabel* label = TextLabel(page, name, QString(), place, 12, true);
        toolbox::ShowResultCaption(*label, QStringLiteral("STOP"), *ring);
        return label;
    };
    lbRRet = result(QStringLiteral("lbRRet"), layout::kReadResult, pgRead);
    lbWRet = result(QStringLiteral("lbWRet"), layout::kWriteResult, pgWrite);

    // Both scan timers are only prepared here and not started, so neither ticks until other code
    // starts it.
    tmrScan = new QTimer(this);
    tmrScan->setObjectName(QStringLiteral("tmrScan"));
    tmrScan->setInterval(450);
    tmrScanStop = new QTimer(this);
    tmrScanStop->setInterval(100);
}

void TfrmMainForm::BuildSmartPage() {
    QWidget* page = plTab[7];
    Image12 = pagePicture[7];
    lbSmartInfo =
        TextLabel(page, QStringLiteral("lbSmartInfo"), QString(), QRect(0, 45, 200, 18), 13, true);
    // The grid starts with five columns and no rows.
    StringGrid1 = new QTableWidget(0, 5, page);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid1->setGeometry(layout::kSmartGrid);
    QFont gridFont(kCaptionFont);
    gridFont.setPixelSize(11);
    StringGrid1->setFont(gridFont);
    StringGrid1->horizontalHeader()->setFont(gridFont);
    StringGrid1->verticalHeader()->hide();
    StringGrid1->setShowGrid(true);
    StringGrid1->setSelectionMode(QAbstractItemView::ContiguousSelection);
    // The cells only show values; without this a double click would open one for typing.
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    StringGrid1->horizontalHeader()->setHighlightSections(false);
    // Headers begin where their values do, whatever the direction of a language's text.
    StringGrid1->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignAbsolute |
                                                         Qt::AlignVCenter);
    StringGrid1->verticalHeader()->setDefaultSectionSize(20);
    // QTableWidget does not take ownership of a delegate, so the grid is passed as its parent and
    // destroys it.
    StringGrid1->setItemDelegate(new SmartGridDelegate(redRows, StringGrid1));
    // As on the info page, the border has the same width with and without focus, here too so that
    // the cells do not move when the grid is clicked.
    StringGrid1->setStyleSheet(
        QStringLiteral("QTableWidget { background: #000000; gridline-color: #c0c0c0;"
                       " border: 1px solid #000000; }"
                       "QTableWidget:focus { border-color: #c8903a; }"
                       "QHeaderView { background: #111111; }"
                       "QHeaderView::section { background: #111111; color: #aaaaaa; border: none;"
                       " border-left: 1px solid #c0c0c0; padding-left: 5px; height: 20px; }") +
        desktop::ScrollBarStyleSheet());
    // Starting widths for the five columns, 491 pixels in all; the column fit created below then
    // works on them.
    static const int kDesignWidths[5] = {42, 232, 78, 70, 69};
    for (int column = 0; column < 5; ++column)
        StringGrid1->setColumnWidth(column, kDesignWidths[column]);
    // Every column shows inside the grid, the last one taking what the others leave.
    gridColumns = new toolbox::GridColumnFit(*StringGrid1, 2 * toolbox::kSmartCellTextInset);
    // Without header items Qt would number the columns 1 to 5. The empty labels prevent that until
    // ApplyLanguageTexts gives the real ones.
    StringGrid1->setHorizontalHeaderLabels({QString(), QString(), QString(), QString(), QString()});
}

// The mouse signals come from the click areas, not from the pictures or captions, since the areas
// lie on top. The timers' handlers are bound here too, although most of those timers are not
// running yet.
void TfrmMainForm::ConnectHandlers() {
    connect(lbClose, &ClickLabel::clicked, this, &TfrmMainForm::lbCloseClick);
    connect(lbMini, &ClickLabel::clicked, this, &TfrmMainForm::lbMiniClick);
    connect(Button1, &QPushButton::clicked, this, &TfrmMainForm::Button1Click);
    connect(lbClose, &ClickLabel::mouseEntered, this, &TfrmMainForm::lbCloseMouseEnter);
    connect(lbClose, &ClickLabel::mouseLeft, this, &TfrmMainForm::lbCloseMouseLeave);
    connect(lbMini, &ClickLabel::mouseEntered, this, &TfrmMainForm::lbMiniMouseEnter);
    connect(lbMini, &ClickLabel::mouseLeft, this, &TfrmMainForm::lbMiniMouseLeave);
    connect(lbFormat, &ClickLabel::mouseEntered, this, &TfrmMainForm::lbFormatMouseEnter);
    connect(lbFormat, &ClickLabel::mouseLeft, this, &TfrmMainForm::lbFormatMouseLeave);
    connect(lbUpdate, &ClickLabel::mouseEntered, this, &TfrmMainForm::lbUpdateMouseEnter);
    connect(lbUpdate, &ClickLabel::mouseLeft, this, &TfrmMainForm::lbUpdateMouseLeave);
    connect(lbRegister, &ClickLabel::mouseEntered, this, &TfrmMainForm::lbRegisterMouseEnter);
    connect(lbRegister, &ClickLabel::mouseLeft, this, &TfrmMainForm::lbRegisterMouseLeave);
    connect(lbScan, &ClickLabel::mouseEntered, this, &TfrmMainForm::lbScanMouseEnter);
    connect(lbScan, &ClickLabel::mouseLeft, this, &TfrmMainForm::lbScanMouseLeave);
    connect(lbFormat, &ClickLabel::clicked, this, &TfrmMainForm::lbFormatClick);
    connect(lbUpdate, &ClickLabel::clicked, this, &TfrmMainForm::lbUpdateClick);
    connect(lbRegister, &ClickLabel::clicked, this, &TfrmMainForm::lbRegisterClick);
    connect(lbScan, &ClickLabel::clicked, this, &TfrmMainForm::lbScanClick);
    connect(tmrScan, &QTimer::timeout, this, &TfrmMainForm::tmrScanTimer);
    connect(tmrScanStop, &QTimer::timeout, this, &TfrmMainForm::RepeatScanStop);
    connect(tmrLife, &QTimer::timeout, this, &TfrmMainForm::tmrLifeTimer);
    connect(tmrFree, &QTimer::timeout, this, &TfrmMainForm::tmrFreeTimer);
    connect(tmrARS, &QTimer::timeout, this, &TfrmMainForm::tmrARSTimer);
    connect(StringGrid1, &QTableWidget::cellClicked, this, &TfrmMainForm::StringGrid1Click);
    connect(RzTrayIcon1->pmCancel, &QAction::triggered, this, &TfrmMainForm::pmCancelClick);
    connect(RzTrayIcon1->FWUpdate1, &QAction::triggered, this, &TfrmMainForm::FWUpdate1Click);
    connect(RzTrayIcon1->CloseTarvolin1, &QAction::triggered, this,
            &TfrmMainForm::CloseTarvolin1Click);
    // The tray icon's restore request and a press of Button1 run the same handler, so both ways
    // bring the window back alike.
    connect(RzTrayIcon1, &TrayMenu::restoreRequested, this, &TfrmMainForm::Button1Click);
}

// ---------------------------------------------------------------------------------------------
// Tabs and pages

void TfrmMainForm::btnTab1Click(QObject* sender) {
    // A sender without the property would give 0 and so open the first page.
    const int tag = sender->property("Tag").toInt();
    // Tags 3 and 4 are pages 4 and 5, the info and sign-in pages, which are shown without the
    // drive box.
    const bool comboShown = tag != 3 && tag != 4;
    // Done before the box is hidden: Qt hands the focus of a widget being hidden to the next one
    // in the tab order, which would light up a control nobody chose.
    if (!comboShown) TakeFocusFrom(cboDrives);
    cboDrives->setVisible(comboShown);
    // Tag 6 is the SMART page. Its details are refreshed before ShowPage, so the page does not
    // first appear with the previous contents, and the scope ends before the page is switched.
    if (tag == 6) {
        DriveOperationScope scope(*this);
        RefreshSmartDetails();
    }
    ShowPage(tag + 1);
}

// Can be called from code as well as from a tab. Checking the tab at the end does not emit
// clicked, so btnTab1Click does not run again; a caller that needs the drive box shown or hidden
// has to see to it itself.
void TfrmMainForm::ShowPage(int page) {
    currentPage = page;
    for (int i = 1; i <= 7; ++i) {
        if (auto* panel = findChild<QWidget*>(QStringLiteral("plTab%1").arg(i))) {
            // The focus is taken while the panel is still visible, for the same reason as with the
            // drive box.
            if (i != page) TakeFocusFrom(panel);
            panel->setVisible(i == page);
        }
    }
    // The pressed tab follows the page shown, also when code shows it.
    if (page >= 1 && page <= 7 && btnTab[static_cast<std::size_t>(page)] != nullptr)
        btnTab[static_cast<std::size_t>(page)]->setChecked(true);
}

// Moves the focus to the window itself if it lies on the control or on something inside it.
// isAncestorOf is false for the widget itself, hence the separate comparison. A focus elsewhere is
// left alone.
void TfrmMainForm::TakeFocusFrom(QWidget* control) {
    QWidget* focused = focusWidget();
    if (focused != nullptr && (focused == control || control->isAncestorOf(focused)))
        setFocus(Qt::OtherFocusReason);
}

// The click area lies above the picture it reveals, so showing the picture does not take the mouse
// away from the area, which would make the highlight flicker. The other pairs of handlers below
// rest on the same stacking.
void TfrmMainForm::lbCloseMouseEnter() {
    imgClose->show();
}
void TfrmMainForm::lbCloseMouseLeave() {
    imgClose->hide();
}
void TfrmMainForm::lbMiniMouseEnter() {
    imgMini->show();
}
void TfrmMainForm::lbMiniMouseLeave() {
    imgMini->hide();
}
void TfrmMainForm::lbFormatMouseEnter() {
    imgT2h->show();
}
void TfrmMainForm::lbFormatMouseLeave() {
    imgT2h->hide();
}
void TfrmMainForm::lbUpdateMouseEnter() {
    imgT3h->show();
}
void TfrmMainForm::lbUpdateMouseLeave() {
    imgT3h->hide();
}
void TfrmMainForm::lbRegisterMouseEnter() {
    imgT5h->show();
}
void TfrmMainForm::lbRegisterMouseLeave() {
    imgT5h->hide();
}
void TfrmMainForm::lbScanMouseEnter() {
    imgT6h->show();
}
void TfrmMainForm::lbScanMouseLeave() {
    imgT6h->hide();
}

// Both widgets need the same parent, because x() counts from the parent's edge. Only the
// horizontal place changes: over a picture at 40 that is 200 wide, an 80 wide caption goes to 100.
// A wider control sticks out equally on both sides.
void TfrmMainForm::CentreOn(QWidget* control, const QWidget* other) {
    control->move(other->x() + (other->width() - control->width()) / 2, control->y());
}

// ---------------------------------------------------------------------------------------------
// Texts of the chosen language

void TfrmMainForm::ApplyLanguageTexts() {
    // The window's dialogs read in its language's direction.
    setLocale(desktop::BlockLocale(LanguageBase));
    // The texts are all set before WidenGridColumns and ApplyLanguageLayout at the end, since both
    // measure what the labels and headers hold at that moment.
    lbFormatW->setText(Text(14));
    lbUpdateW->setText(Text(19));
    lbRegisterW->setText(Text(29));
    lbScanW->setText(Text(49));
    lbRScanW->setText(Text(52));
    lbWScanW->setText(Text(53));
    lbFormatInfo->setText(Text(13));
    lbUpdateInfo->setText(Text(18));
    // The six info paragraphs are texts 20 to 25.
    for (int i = 1; i <= 6; ++i) lbInfo[static_cast<std::size_t>(i)]->setText(Text(19 + i));
    lbRegisterInfo->setText(Text(28));
    lbDiagnosticInfo->setText(Text(50));
    lbSmartInfo->setText(Text(55));
    lbRegister1->setText(Text(26));
    lbRegister2->setText(Text(27));
    lbRegister3->setText(Text(30));

    // The first five tabs have hints of their own, numbered like the tabs. The last two reuse the
    // scan button's caption and the SMART page's heading.
    for (int i = 1; i <= 5; ++i) btnTab[static_cast<std::size_t>(i)]->setToolTip(Text(i));
    btnTab[6]->setToolTip(Text(49));
    btnTab[7]->setToolTip(Text(55));
    Label3->setToolTip(Text(6));
    Label4->setToolTip(Text(7));
    Label6->setToolTip(Text(8));
    Label7->setToolTip(Text(9));
    Label2->setToolTip(Text(10));
    Label11->setToolTip(Text(11));

    RzTrayIcon1->pmCancel->setText(Text(46));
    RzTrayIcon1->FWUpdate1->setText(Text(47));
    RzTrayIcon1->CloseTarvolin1->setText(Text(48));

    // Set before the call below, which measures these headers to find the widths.
    StringGrid1->setHorizontalHeaderLabels({Text(56), Text(57), Text(58), Text(59), Text(60)});
    WidenGridColumns();
    ApplyLanguageLayout();
}

void TfrmMainForm::WidenGridColumns() {
    const QHeaderView* header = StringGrid1->horizontalHeader();
    // Only columns 2 to 4 get a width by language here; the first two keep theirs.
    for (int column = 2; column <= 4; ++column)
        gridColumns->SetRuleWidth(
            column, desktop::SmartGridColumnWidth(LanguageBase, gridColumns->RuleWidth(column),
                                                  toolbox::HeaderTextWidth(*header, column)));
    // Called once after the loop, so that the columns are laid out with all three new widths
    // together.
    gridColumns->Apply();
}

void TfrmMainForm::FitTextToBox(QLabel* text) {
    // Long translations take a smaller font rather than being cut off.
    QFont font = text->font();
    // Starts at 12 each time, so a short text after a long one gets its size back. If a text needs
    // 118 pixels at 12, 104 at 11 and 96 at 10, a box 100 high ends with 10. A text that does not
    // fit even at 9 keeps 9.
    for (int pixels = 12; pixels >= 9; --pixels) {
        font.setPixelSize(pixels);
        text->setFont(font);
        if (text->heightForWidth(text->width()) <= text->height()) return;
    }
}

void TfrmMainForm::FitRingCaption(QLabel* caption) {
    // One line where it fits between the rings, else two lines ending where one line would.
    const int widest = 124;
    caption->setWordWrap(false);
    caption->adjustSize();
    if (caption->width() > widest) {
        caption->setWordWrap(true);
        caption->setFixedWidth(widest);
        caption->setFixedHeight(caption->heightForWidth(widest));
    }
    // The bottom edge stays 18 pixels below kRingCaptionTop whatever the height: a caption 32 high
    // starts 14 pixels above that line and grows upwards, away from its ring. The horizontal place
    // is left to CentreOn.
    caption->move(caption->x(), layout::kRingCaptionTop + 18 - caption->height());
}

void TfrmMainForm::LayoutScanCaption() {
    // A caption too long for the inside of the button's rim takes a smaller font.
    const bool wraps = desktop::ScanCaptionWraps(LanguageBase);
    // The measure is the button's picture less its rim, not the label's own rectangle, which still
    // has the size of the previous text.
    const QRect inside = imgT6h->geometry().marginsRemoved(layout::kButtonRim);
    QFont font = lbScanW->font();
    // Tries 13 down to 9 and stops at the first size that fits both ways: with 140 pixels inside,
    // a caption needing 150 at 13 and 139 at 12 gets 12. If none fits, 9 remains.
    for (int pixels = 13; pixels >= 9; --pixels) {
        font.setPixelSize(pixels);
        // Measured with the same wrapping the label will use; a wrapped caption measured as one
        // line would be shrunk for no reason.
        const QRect needed = QFontMetrics(font).boundingRect(
            QRect(QPoint(0, 0), inside.size()), Qt::AlignCenter | (wraps ? Qt::TextWordWrap : 0),
            lbScanW->text());
        if (needed.width() <= inside.width() && needed.height() <= inside.height()) break;
    }
    lbScanW->setFont(font);
    lbScanW->setWordWrap(wraps);
    if (wraps) {
        lbScanW->setAlignment(Qt::AlignCenter);
        // A wrapped caption gets a fixed rectangle and is centred inside it, so it needs neither
        // adjustSize nor CentreOn.
        lbScanW->setGeometry(desktop::kWrappedScanCaption);
    } else {
        lbScanW->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // Font and wrapping are already set, so the label shrinks to the one line it will draw,
        // and CentreOn can then work with its true width.
        lbScanW->adjustSize();
        lbScanW->move(lbScanW->x(), desktop::kSingleLineScanCaptionTop);
        CentreOn(lbScanW, imgT6h);
    }
}

// Runs after the texts are set, and in each group fixes sizes before positions, because centring
// and stacking use the new widths and heights.
void TfrmMainForm::ApplyLanguageLayout() {
    for (auto [caption, picture] : {std::pair{lbFormatW, imgT2h}, std::pair{lbUpdateW, imgT3h},
                                    std::pair{lbRegisterW, imgT5h}}) {
        // The label takes its text's size first and is then centred on the picture both ways: on a
        // picture at y 200 that is 48 high, a caption 20 high goes to 214. The scan caption is
        // left to LayoutScanCaption.
        caption->adjustSize();
        caption->move(caption->x(), picture->y() + (picture->height() - caption->height()) / 2);
        CentreOn(caption, picture);
    }
    // Comes before FitTextToBox, since the margin narrows the lines and can add one. The 12 is the
    // largest size that function tries.
    KeepBrokenLineBlankInside(*lbRegisterInfo, 12);
    for (QLabel* text : {lbFormatInfo, lbUpdateInfo, lbDiagnosticInfo, lbRegisterInfo})
        FitTextToBox(text);
    LayoutScanCaption();
    FitRingCaption(lbRScanW);
    FitRingCaption(lbWScanW);
    // Centred only now, because FitRingCaption may have changed the captions' widths.
    CentreOn(lbRScanW, pgRead);
    CentreOn(lbWScanW, pgWrite);

    // All heights are settled before the stacking below, which reads them. The width stays fixed,
    // and a wrapped text's height follows from it.
    for (int i = 1; i <= 6; ++i) {
        QLabel* text = lbInfo[static_cast<std::size_t>(i)];
        text->setFixedHeight(text->heightForWidth(text->width()));
    }
    // Each text goes 10 pixels under the one before it: if the first is at 4 and 32 high, the
    // second goes to 46. The order must run downwards, since each step uses the place just given
    // to the text above.
    for (int i = 1; i <= 5; ++i) {
        QLabel* above = lbInfo[static_cast<std::size_t>(i)];
        QLabel* below = lbInfo[static_cast<std::size_t>(i + 1)];
        below->move(below->x(), above->y() + above->height() + 10);
    }
    // Ends 10 pixels below the sixth text, so the last lines can be scrolled fully into view and a
    // shorter language leaves no empty stretch.
    lbBackground->setFixedHeight(lbInfo[6]->y() + lbInfo[6]->height() + 10);

    // The sign-in page's two headings keep their one line each.
    desktop::FitLineText(*lbRegister1, Text(26), 14, 10);
    desktop::FitLineText(*lbRegister2, Text(27), 13, 10);

    // The height is taken from the wrapped text at its fixed width, so a longer translation gets
    // more lines.
    lbRegister3->setFixedHeight(lbRegister3->heightForWidth(lbRegister3->width()));
    CentreOn(lbRegister3, lbRegister);

    // The text's width as the label lays it out, its last partial pixel included.
    lbSmartInfo->setFixedWidth(lbSmartInfo->fontMetrics().size(0, Text(55)).width());
    // The picture begins at the page's left edge, so half the difference of the widths is already
    // the label's place on the page.
    lbSmartInfo->move((Image12->width() - lbSmartInfo->width()) / 2, lbSmartInfo->y());
}
