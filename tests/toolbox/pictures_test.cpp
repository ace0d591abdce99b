// The window's pictures: every one loads and renders, the window outline masks the corners, the
// gauge needle lies where the status page puts it, the digit displays show and hide their numbers
// and the scan rings fill their segments.
#include "desktop/pictures.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QSet>
#include <QSvgRenderer>
#include <cstdlib>
#include <memory>

#include "desktop/picture_layout.h"
#include "toolbox/digit_display.h"
#include "toolbox/gauge_widget.h"
#include "toolbox/progress_ring.h"

namespace toolbox {
namespace {

// One application for the whole program, gone before the program's statics are: Qt's per-thread
// font caches are released with it.
class ApplicationEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // QApplication keeps references to argc and argv for its whole lifetime, so both must
        // outlive SetUp. As function statics they last until the program ends, while plain locals
        // would leave the application with dangling references.
        static int argc = 1;
        static char name[] = "pictures_test";
        // The array ends with a null pointer, as the one passed to main does. argc counts only the
        // name before it.
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
    }
    // The application is destroyed here, after the last test and before main returns, instead of
    // in a static destructor whose order is harder to control.
    void TearDown() override { app.reset(); }

  private:
    std::unique_ptr<QApplication> app;
};
// The initializer registers the environment during static initialisation, before the tests are
// run. GoogleTest takes ownership of the object and deletes it, so nothing here may delete it. The
// variable exists only to make the call happen.
[[maybe_unused]] ::testing::Environment* const kApplication =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

using PicturesTest = ::testing::Test;

// Counts every pixel with any alpha at all, so faint antialiased edge pixels are included. A
// result of 0 therefore means that the image is completely transparent.
int OpaquePixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) ++count;
    return count;
}

// Mean of one colour channel (0 red, 1 green, 2 blue) and of the lightness over opaque pixels.
struct Tint {
    // The fields first collect sums and become means on the 0 to 255 scale only after the division
    // in MeanTint.
    double red = 0, green = 0, blue = 0;
};
// Averages the pixels of one rectangle, which must lie inside the image. QRect's bottom() and
// right() name the last row and column that belong to it, hence the inclusive loops.
Tint MeanTint(const QImage& image, const QRect& area) {
    Tint tint;
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Pixels that are less than half opaque are left out of both the sums and the count,
            // so that soft edges and the empty area around a shape do not shift its mean colour.
            if (c.alpha() < 128) continue;
            tint.red += c.red();
            tint.green += c.green();
            tint.blue += c.blue();
            ++count;
        }
    // If no pixel counted, the tint stays at zero and reads as black. The test also avoids a
    // division by zero.
    if (count > 0) {
        tint.red /= count;
        tint.green /= count;
        tint.blue /= count;
    }
    return tint;
}

// A plain mean of the three channels, from 0 to 255. It is not the same measure as
// QColor::lightness(), which the gauge test uses and which takes the middle between the largest
// and smallest channel.
double Lightness(const Tint& t) {
    return (t.red + t.green + t.blue) / 3.0;
}

// A widget painted on transparency, without any window background.
QImage Painted(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so the fill is needed before anything is drawn over
    // it and before the transparent pixels can be counted.
    image.fill(Qt::transparent);
    // Passing DrawChildren alone leaves out DrawWindowBackground, which is part of render's
    // default flags. Without that the background would fill the image, and tests that expect empty
    // pixels could not work. The empty region means the whole widget, and the widget need not be
    // on screen.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// ----------------------------------------------------------------------------------------------
// Pictures

TEST_F(PicturesTest, EveryPictureLoadsFromItsResourceAndRendersAtItsDesignSize) {
    for (desktop::PictureId id : desktop::AllPictures()) {
        // PictureName, Picture and similar functions can be called without their namespace when
        // they take a PictureId, because argument-dependent lookup finds them. AllPictures() and
        // functions that take a plain int need the qualifier.
        SCOPED_TRACE(PictureName(id).toStdString());
        // The resource is loaded directly as well as through Picture, so that a broken SVG file
        // shows up separately from a failure in rendering it.
        QSvgRenderer renderer(PictureResource(id));
        EXPECT_TRUE(renderer.isValid());
        const QPixmap pixmap = Picture(id);
        // An assertion and not an expectation: the size and pixels of a null pixmap say nothing.
        // It ends the whole test, so the pictures after a null one are not checked in that run.
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_EQ(pixmap.size(), PictureSize(id));
        EXPECT_GT(OpaquePixels(pixmap.toImage()), 0);
    }
}

TEST_F(PicturesTest, ThePictureListHoldsEveryIdOnceWithItsOwnFile) {
    const auto& all = desktop::AllPictures();
    // This relies on the ids being numbered from 0 without gaps, with Count as the last
    // enumerator. A new id placed before Count must also be added to the list.
    ASSERT_EQ(all.size(), static_cast<size_t>(desktop::PictureId::Count));
    QSet<QString> files;
    for (size_t i = 0; i < all.size(); ++i) {
        // Each entry must sit at the index equal to its own value. Together with the size check
        // this rules out missing, repeated and misplaced ids.
        EXPECT_EQ(static_cast<size_t>(all[i]), i);
        files.insert(desktop::PictureResource(all[i]));
    }
    // A set drops repeated strings, so two ids sharing one resource path would make it smaller
    // than the list.
    EXPECT_EQ(static_cast<size_t>(files.size()), all.size());
}

TEST_F(PicturesTest, PicturesHaveTheSizesTheWindowPlacesThemAt) {
    struct Case {
        desktop::PictureId id;
        QSize size;
    };
    // Other tests depend on these numbers: page corners are sampled at x 522 and y 293, four small
    // digits of 16 by 24 make a display of 64 by 24, and the gauge widgets are 172 by 172 like the
    // dials.
    const Case cases[] = {
        {desktop::PictureId::WindowFrame, {540, 390}},
        {desktop::PictureId::PageStatus, {523, 294}},
        {desktop::PictureId::PageSmart, {523, 294}},
        {desktop::PictureId::TabSelected, {72, 46}},
        {desktop::PictureId::ButtonNormal, {126, 30}},
        {desktop::PictureId::ButtonHover, {126, 30}},
        {desktop::PictureId::CloseHover, {14, 14}},
        {desktop::PictureId::MinimiseHover, {14, 14}},
        {desktop::PictureId::ComboIcon, {27, 21}},
        {desktop::PictureId::ComboArrow, {20, 10}},
        {desktop::PictureId::LargeDigit0, {28, 39}},
        {desktop::PictureId::RedDigit9, {28, 39}},
        {desktop::PictureId::SmallDigit5, {16, 24}},
        {desktop::PictureId::SmallDot, {16, 24}},
        {desktop::PictureId::ThermometerNormal, {25, 82}},
        {desktop::PictureId::ThermometerHot, {25, 82}},
        {desktop::PictureId::DialFreeSpace, {172, 172}},
        {desktop::PictureId::DialHealth, {172, 172}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(desktop::PictureName(c.id).toStdString());
        EXPECT_EQ(desktop::PictureSize(c.id), c.size);
    }
}

TEST_F(PicturesTest, APictureRendersAtTheSizeAskedFor) {
    EXPECT_EQ(desktop::Picture(desktop::PictureId::AppIcon, QSize(16, 16)).size(), QSize(16, 16));
    // Roughly half of 523 by 294, so this asks for a picture smaller than the page.
    EXPECT_EQ(desktop::Picture(desktop::PictureId::PageScan, QSize(261, 147)).size(),
              QSize(261, 147));
    EXPECT_EQ(desktop::Picture(desktop::PictureId::ComboStrip, QSize(1560, 38)).size(),
              QSize(1560, 38));
}

TEST_F(PicturesTest, PageBackgroundsCoverTheWholePage) {
    for (int page = 1; page <= 7; ++page) {
        SCOPED_TRACE(page);
        const QImage image = desktop::Picture(desktop::PagePicture(page)).toImage();
        // Samples the four corners and the middle of a 523 by 294 page. An alpha of 255 at each of
        // them means that nothing beneath the page can show through there.
        for (QPoint p :
             {QPoint(0, 0), QPoint(522, 0), QPoint(0, 293), QPoint(522, 293), QPoint(261, 147)})
            EXPECT_EQ(qAlpha(image.pixel(p)), 255);
    }
}

TEST_F(PicturesTest, PagesAreNumberedInTabOrderOneToSeven) {
    EXPECT_EQ(desktop::PagePicture(1), desktop::PictureId::PageStatus);
    EXPECT_EQ(desktop::PagePicture(2), desktop::PictureId::PageSecureFormat);
    EXPECT_EQ(desktop::PagePicture(3), desktop::PictureId::PageUpdate);
    EXPECT_EQ(desktop::PagePicture(4), desktop::PictureId::PageInfo);
    EXPECT_EQ(desktop::PagePicture(5), desktop::PictureId::PageSignIn);
    EXPECT_EQ(desktop::PagePicture(6), desktop::PictureId::PageScan);
    EXPECT_EQ(desktop::PagePicture(7), desktop::PictureId::PageSmart);
    // Zero is outside the range of page numbers and falls back to the status page.
    EXPECT_EQ(desktop::PagePicture(0), desktop::PictureId::PageStatus);
}

TEST_F(PicturesTest, TheStatusPageCarriesBothDialsWhereTheNeedlesTurn) {
    // The baseline is the page's SVG file rendered on its own. Whatever differs from it in the
    // result of Picture was added on top of the file, and at the points checked below that has to
    // be the dial.
    QImage bare(523, 294, QImage::Format_ARGB32_Premultiplied);
    bare.fill(Qt::transparent);
    {
        // The inner block destroys the painter before the image's pixels are read.
        QPainter painter(&bare);
        QSvgRenderer(desktop::PictureResource(desktop::PictureId::PageStatus)).render(&painter);
    }
    const QImage page = desktop::Picture(desktop::PictureId::PageStatus).toImage();
    // Top of each dial's scale, 77 pixels above the needle's centre.
    for (const QRect& gauge : {desktop::layout::kFreeGauge, desktop::layout::kHealthGauge}) {
        // The gauge rectangles are in page coordinates and 172 pixels square, so the centre is 86
        // in from each side. The point checked is therefore 86 to the right of the gauge's top
        // left corner and 9 below it.
        const QPoint scaleTop = gauge.topLeft() + QPoint(86, 86 - 77);
        EXPECT_NE(page.pixel(scaleTop), bare.pixel(scaleTop));
    }
}

TEST_F(PicturesTest, TheComboStripHasALitMiddleSliceBetweenTwoDarkOnes) {
    const QImage strip = desktop::Picture(desktop::PictureId::ComboStrip).toImage();
    // The strip holds three slices of 64 by 38 side by side, starting at x 0, 64 and 128. The
    // window preview below takes the first one.
    const double normal = Lightness(MeanTint(strip, QRect(0, 0, 64, 38)));
    const double lit = Lightness(MeanTint(strip, QRect(64, 0, 64, 38)));
    const double pressed = Lightness(MeanTint(strip, QRect(128, 0, 64, 38)));
    // White text goes on slices 0 and 2, black text on slice 1.
    EXPECT_LT(normal, 80);
    EXPECT_LT(pressed, 80);
    // The limits leave a wide gap on the 0 to 255 scale, so the shades may be adjusted a little
    // without failing the test as long as the text colours still stand out.
    EXPECT_GT(lit, 170);
}

TEST_F(PicturesTest, RedDigitsAreRedAndNormalDigitsAreNot) {
    for (int d = 0; d <= 9; ++d) {
        SCOPED_TRACE(d);
        const Tint red =
            MeanTint(desktop::Picture(desktop::RedDigit(d)).toImage(), QRect(0, 0, 28, 39));
        const Tint normal =
            MeanTint(Picture(desktop::LargeDigit(d)).toImage(), QRect(0, 0, 28, 39));
        // Red digits need a clear lead of red over green. Normal digits may lean slightly towards
        // red, by less than 30 over blue, so white or grey passes.
        EXPECT_GT(red.red, red.green + 60);
        EXPECT_LT(normal.red, normal.blue + 30);
    }
}

TEST_F(PicturesTest, TheHotThermometerIsRedderThanTheNormalOne) {
    const Tint hot = MeanTint(desktop::Picture(desktop::PictureId::ThermometerHot).toImage(),
                              QRect(0, 0, 25, 82));
    const Tint normal =
        MeanTint(Picture(desktop::PictureId::ThermometerNormal).toImage(), QRect(0, 0, 25, 82));
    // Compares how far red exceeds blue in each picture, not red alone, since a merely brighter
    // picture would also have more red. If the normal one leads by 10, the hot one has to lead by
    // more than 50.
    EXPECT_GT(hot.red - hot.blue, normal.red - normal.blue + 40);
}

TEST_F(PicturesTest, DigitPicturesAreFoundByDigit) {
    EXPECT_EQ(desktop::LargeDigit(0), desktop::PictureId::LargeDigit0);
    EXPECT_EQ(desktop::LargeDigit(9), desktop::PictureId::LargeDigit9);
    EXPECT_EQ(desktop::RedDigit(4), desktop::PictureId::RedDigit4);
    EXPECT_EQ(desktop::SmallDigit(7), desktop::PictureId::SmallDigit7);
}

TEST_F(PicturesTest, LinkSpeedsPickTheirBadge) {
    struct Case {
        double gbps;
        desktop::PictureId badge;
    };
    // Zero and a speed between two known ones both give the picture for no speed; 2.0 is not
    // rounded to the nearest badge.
    const Case cases[] = {{1.5, desktop::PictureId::LinkSpeed15},
                          {3.0, desktop::PictureId::LinkSpeed30},
                          {6.0, desktop::PictureId::LinkSpeed60},
                          {0.0, desktop::PictureId::LinkSpeedNone},
                          {2.0, desktop::PictureId::LinkSpeedNone}};
    for (const Case& c : cases) EXPECT_EQ(desktop::LinkSpeedPicture(c.gbps), c.badge) << c.gbps;
}

TEST_F(PicturesTest, WindowsColourValuesKeepRedInTheLowByte) {
    // Reading from the low byte up, C8 is red, 90 is green and 3A is blue, the reverse of the
    // usual RRGGBB order. Swapping the ends would turn the pure red of the next line into blue.
    EXPECT_EQ(desktop::WindowsColour(0x3A90C8), QColor(0xC8, 0x90, 0x3A));
    EXPECT_EQ(desktop::WindowsColour(0x0000FF), QColor(255, 0, 0));
    EXPECT_EQ(desktop::WindowsColour(0xFFFF00), QColor(0, 255, 255));
}

TEST_F(PicturesTest, TheApplicationIconComesInTrayAndWindowSizes) {
    const QIcon icon = desktop::AppIconSet();
    const QList<QSize> sizes = icon.availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(22, 22)));
    EXPECT_TRUE(sizes.contains(QSize(256, 256)));
}

// ----------------------------------------------------------------------------------------------
// Window outline

TEST_F(PicturesTest, TheWindowMaskLeavesTheRoundedCornersOutAndCoversTheRest) {
    const QBitmap mask = desktop::WindowMask();
    // The points below are absolute pixel positions, so they mean something only if the size is
    // right.
    ASSERT_EQ(mask.size(), QSize(540, 390));
    // A region built from a bitmap contains exactly the pixels that are set in it, which allows
    // single points to be tested.
    const QRegion window(mask);
    // The points two pixels in from a corner show that the rounding is a real curve and not one
    // missing pixel.
    for (QPoint corner : {QPoint(0, 0), QPoint(539, 0), QPoint(0, 389), QPoint(539, 389),
                          QPoint(2, 2), QPoint(537, 387)})
        EXPECT_FALSE(window.contains(corner)) << corner.x() << "," << corner.y();
    // At 14 pixels in from the corners the window is already solid, and the middle of each edge
    // reaches the outermost row or column.
    for (QPoint inside : {QPoint(270, 195), QPoint(14, 14), QPoint(525, 375), QPoint(0, 195),
                          QPoint(539, 195), QPoint(270, 0), QPoint(270, 389)})
        EXPECT_TRUE(window.contains(inside)) << inside.x() << "," << inside.y();
}

TEST_F(PicturesTest, TheWindowMaskFollowsTheSizeItIsAskedFor) {
    // Half the default size in both directions. The last pixel is then (269, 194), and its corner
    // has to be cut off as well.
    const QBitmap mask = desktop::WindowMask(QSize(270, 195));
    ASSERT_EQ(mask.size(), QSize(270, 195));
    const QRegion window(mask);
    EXPECT_FALSE(window.contains(QPoint(0, 0)));
    EXPECT_FALSE(window.contains(QPoint(269, 194)));
    EXPECT_TRUE(window.contains(QPoint(135, 97)));
}

// ----------------------------------------------------------------------------------------------
// Gauge

TEST_F(PicturesTest, TheNeedleTurnsFromMinusFiftyDegreesOverNinetyToTwoHundredThirty) {
    // The needle sweeps 280 degrees over 100 steps, so the angle is -50 + 2.8 * value. For 50 that
    // gives -50 + 140 = 90, which points straight up; 0 degrees points left.
    EXPECT_DOUBLE_EQ(NeedleAngle(0), -50.0);
    EXPECT_DOUBLE_EQ(NeedleAngle(50), 90.0);
    EXPECT_DOUBLE_EQ(NeedleAngle(100), 230.0);
    EXPECT_NEAR(NeedleAngle(1) - NeedleAngle(0), 2.8, 1e-9);
}

TEST_F(PicturesTest, NeedleEndsLieAtLowerLeftTopAndLowerRightOfTheOverlay) {
    struct Case {
        int value;
        QPoint tip, base1, base2;
    };
    // The tip lies 74 pixels from the centre at (86 - 74 cos a, 86 - 74 sin a), with fractions cut
    // off. For value 0 the angle is -50 degrees: 86 - 47.6 = 38.4 and 86 + 56.7 = 142.7, which
    // gives (38, 142). The base points lie 2 pixels to either side of the centre, at right angles
    // to the needle. Rounding instead of truncating would change several of these numbers.
    const Case cases[] = {
        {0, {38, 142}, {87, 87}, {84, 84}},
        {50, {86, 12}, {88, 86}, {84, 86}},
        {100, {133, 142}, {87, 84}, {84, 87}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const NeedleGeometry needle = ComputeNeedle(QSize(172, 172), c.value);
        EXPECT_EQ(needle.centre, QPoint(86, 86));
        EXPECT_EQ(needle.tip, c.tip);
        EXPECT_EQ(needle.base1, c.base1);
        EXPECT_EQ(needle.base2, c.base2);
    }
}

TEST_F(PicturesTest, EveryNeedleValueKeepsItsBasePointsBesideTheCentre) {
    for (int value = 0; value <= 100; ++value) {
        SCOPED_TRACE(value);
        const NeedleGeometry needle = ComputeNeedle(QSize(172, 172), value);
        for (QPoint base : {needle.base1, needle.base2}) {
            // The base points are 2 pixels from the centre, and cutting off fractions can move a
            // coordinate by up to one more, hence the limit of 3.
            EXPECT_LE(std::abs(base.x() - 86), 3);
            EXPECT_LE(std::abs(base.y() - 86), 3);
        }
        const QPoint reach = needle.tip - needle.centre;
        // Each tip coordinate can lose almost one pixel when it is cut to a whole number. The
        // length can then be off by nearly the square root of 2, about 1.42, which the tolerance
        // of 1.5 just covers.
        EXPECT_NEAR(std::hypot(reach.x(), reach.y()), 74.0, 1.5);
    }
}

TEST_F(PicturesTest, TheGaugeDrawsItsNeedleAndHidesItForANegativeValue) {
    // The parent must be declared before its child. Locals are destroyed in reverse order, so the
    // gauge goes first and removes itself from the page; the other way round the page would try to
    // delete an object on the stack. The other widget tests follow the same order.
    QWidget page;
    GaugeWidget gauge(&page);
    ASSERT_EQ(gauge.size(), QSize(172, 172));
    gauge.setValue(50);
    EXPECT_TRUE(gauge.needleShown());
    // Halfway up the needle, above the centre disk.
    const QPoint onNeedle(86, 26);
    QImage image = Painted(gauge);
    EXPECT_GT(qAlpha(image.pixel(onNeedle)), 200);
    // A QColor built from a pixel value ignores its alpha, which is why opacity is checked
    // separately in the line before.
    EXPECT_GT(QColor(image.pixel(onNeedle)).lightness(), 200);

    gauge.setValue(-1);
    EXPECT_FALSE(gauge.needleShown());
    image = Painted(gauge);
    // Without a dial of its own the gauge draws nothing except the needle, so hiding the needle
    // leaves the image empty and the page's painted dial would show through unchanged.
    EXPECT_EQ(OpaquePixels(image), 0);
}

TEST_F(PicturesTest, AGaugeWithItsOwnDialShowsTheDialWithoutANeedle) {
    QWidget page;
    GaugeWidget gauge(&page);
    gauge.setDial(desktop::PictureId::DialHealth);
    gauge.setValue(-1);
    // Half of the 29584 pixels of the widget is 14792. A round dial covers about 78 percent of its
    // square and passes, while a needle by itself would fall far short.
    EXPECT_GT(OpaquePixels(Painted(gauge)), 172 * 172 / 2);
}

// ----------------------------------------------------------------------------------------------
// Digit displays

TEST_F(PicturesTest, CapacityDigitsShowFourPlacesAndHideFromTenThousand) {
    QWidget page;
    DigitDisplay capacity(4, DigitStyle::Small, &page);
    struct Case {
        long long value;
        bool shown;
        const char* text;
    };
    // Four places hold 0 to 9999, padded with zeros on the left. One widget goes through all the
    // cases, so the last one also shows that a display hidden by 10000 and -1 returns.
    const Case cases[] = {{0, true, "0000"},  {256, true, "0256"}, {9999, true, "9999"},
                          {10000, false, ""}, {-1, false, ""},     {120, true, "0120"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(capacity.showNumber(c.value), c.shown);
        // isHidden() reports whether the widget itself was hidden. isVisible() would not do here,
        // because the page is never shown and its children would count as invisible in every case.
        EXPECT_EQ(capacity.isHidden(), !c.shown);
        EXPECT_EQ(capacity.text(), QString::fromLatin1(c.text));
    }
}

TEST_F(PicturesTest, DigitDisplaysOfEachLengthHideWhatDoesNotFit) {
    struct Case {
        int digits;
        long long value;
        const char* text;
    };
    // Each length is tried with its largest number and the first one that no longer fits, and
    // three places also with shorter numbers that need padding.
    const Case cases[] = {{5, 99999, "99999"}, {5, 100000, ""}, {3, 999, "999"},
                          {3, 1000, ""},       {3, 19, "019"},  {3, 7, "007"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        QWidget page;
        DigitDisplay display(c.digits, DigitStyle::Large, &page);
        display.showNumber(c.value);
        EXPECT_EQ(display.text(), QString::fromLatin1(c.text));
    }
}

TEST_F(PicturesTest, TheDigitsPaintTheirDigitPicturesSideBySide) {
    QWidget page;
    DigitDisplay capacity(4, DigitStyle::Small, &page);
    capacity.showNumber(256);
    // Four places of 16 pixels each, 24 high.
    ASSERT_EQ(capacity.size(), QSize(64, 24));
    const QImage painted = Painted(capacity);
    // These are digit values and not characters: 256 in four places is 0, 2, 5, 6.
    const char digits[] = {0, 2, 5, 6};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(capacity.pictureAt(i), desktop::SmallDigit(digits[i]));
        // Each place is cut out at a multiple of 16 and must equal the digit's own picture pixel
        // for pixel. The picture is converted first so that both images have the same format when
        // compared.
        EXPECT_EQ(painted.copy(i * 16, 0, 16, 24), desktop::Picture(desktop::SmallDigit(digits[i]))
                                                       .toImage()
                                                       .convertToFormat(painted.format()));
    }
}

TEST_F(PicturesTest, RedHealthDigitsUseTheRedPictures) {
    QWidget page;
    DigitDisplay health(3, DigitStyle::LargeRed, &page);
    health.showNumber(19);
    // Places are counted from the left, and padding zeros use the style's pictures too, so 19
    // appears as 0, 1, 9.
    EXPECT_EQ(health.pictureAt(0), desktop::PictureId::RedDigit0);
    EXPECT_EQ(health.pictureAt(1), desktop::PictureId::RedDigit1);
    EXPECT_EQ(health.pictureAt(2), desktop::PictureId::RedDigit9);
    health.setStyle(DigitStyle::Large);
    // In three places 20 becomes 020, so the digit 2 stands at index 1.
    health.showNumber(20);
    EXPECT_EQ(health.pictureAt(1), desktop::PictureId::LargeDigit2);
}

TEST_F(PicturesTest, LinkSpeedDigitsShowTheWholeNumberThePointAndTheTenths) {
    QWidget page;
    // One whole digit and, through the last argument, one decimal. The point takes a place of its
    // own, so there are three pictures.
    DigitDisplay speed(1, DigitStyle::Small, &page, 1);
    speed.setPitch(14);
    // The pitch is the distance from one picture's left edge to the next. With 14 the 16 pixel
    // pictures overlap slightly: two steps of 14 plus one full width of 16 make 44.
    EXPECT_EQ(speed.size(), QSize(44, 24));
    struct Case {
        double gbps;
        const char* text;
    };
    // There is only one place before the point, so 10.0 does not fit and, like a negative speed,
    // leaves the text empty.
    const Case cases[] = {{1.5, "1.5"}, {3.0, "3.0"}, {6.0, "6.0"},
                          {0.0, "0.0"}, {10.0, ""},   {-1.0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gbps);
        speed.showDecimal(c.gbps);
        EXPECT_EQ(speed.text(), QString::fromLatin1(c.text));
    }
    speed.showDecimal(3.0);
    EXPECT_EQ(speed.pictureAt(0), desktop::PictureId::SmallDigit3);
    EXPECT_EQ(speed.pictureAt(1), desktop::PictureId::SmallDot);
    EXPECT_EQ(speed.pictureAt(2), desktop::PictureId::SmallDigit0);
}

TEST_F(PicturesTest, AHiddenDisplayComesBackWithTheNextNumberThatFits) {
    QWidget page;
    DigitDisplay capacity(4, DigitStyle::Small, &page);
    capacity.showNumber(10000);
    EXPECT_TRUE(capacity.isHidden());
    capacity.showNumber(256);
    EXPECT_FALSE(capacity.isHidden());
    EXPECT_EQ(capacity.text(), QStringLiteral("0256"));
}

// ----------------------------------------------------------------------------------------------
// Progress ring

TEST_F(PicturesTest, TheRingFillsOneSegmentPerTwelfthOfItsPosition) {
    QWidget page;
    ProgressRing ring(&page);
    // A disabled ring runs no marker, so the open segments keep the inactive colour and can be
    // compared directly.
    ring.setEnabled(false);
    struct Case {
        int position;
        int filled;
    };
    // The count is position * 12 / 100 with the fraction dropped: 8 gives 0.96 and so 0, 9 gives
    // 1.08 and so 1, 99 gives 11.88 and so 11. Positions beyond either end count as 100 or 0.
    const Case cases[] = {{0, 0}, {8, 0}, {9, 1}, {50, 6}, {99, 11}, {100, 12}, {150, 12}, {-5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        ring.setPosition(c.position);
        EXPECT_EQ(ring.filledSegments(), c.filled);
        // Filling starts at segment 0 and leaves no gaps, so the index alone decides which colour
        // is expected.
        for (int i = 0; i < ProgressRing::kSegments; ++i)
            EXPECT_EQ(ring.segmentColour(i),
                      i < c.filled ? ring.progressColour() : ring.inactiveColour());
    }
}

TEST_F(PicturesTest, AnEnabledRingRunsAMarkerOverTheOpenSegments) {
    QWidget page;
    ProgressRing ring(&page);
    // As the checks below show, the order is marker, inactive, filled, and last the segment just
    // behind the marker.
    ring.setSegmentColours(QColor(0, 255, 255), QColor(0x36, 0x36, 0x36), QColor(0, 255, 0),
                           QColor(0, 0, 0x80));
    ring.setPosition(50);
    ring.setEnabled(true);
    // At 50 the segments 0 to 5 are filled and 6 to 11 are open. The marker starts on the first
    // open one.
    EXPECT_EQ(ring.markerSegment(), 6);
    EXPECT_EQ(ring.segmentColour(5), QColor(0, 255, 0));
    EXPECT_EQ(ring.segmentColour(6), QColor(0, 255, 255));
    // The segment behind the marker wraps round within the open ones, so with the marker on 6 it
    // is 11.
    EXPECT_EQ(ring.segmentColour(11), QColor(0, 0, 0x80));
    // The marker is moved by hand and no events are processed in between, so the result does not
    // depend on timing.
    ring.advanceMarker();
    EXPECT_EQ(ring.markerSegment(), 7);
    EXPECT_EQ(ring.segmentColour(6), QColor(0, 0, 0x80));
    EXPECT_EQ(ring.segmentColour(7), QColor(0, 255, 255));
    // Segment 11 is neither the marker nor behind it any more and goes back to the inactive
    // colour.
    EXPECT_EQ(ring.segmentColour(11), QColor(0x36, 0x36, 0x36));
}

TEST_F(PicturesTest, APassedRingIsWhollyOneColourWithItsValueText) {
    QWidget page;
    ProgressRing ring(&page);
    ring.setPosition(100);
    const QColor green(0, 255, 0);
    ring.setSegmentColours(green, green, green, green);
    // At 100 there is no open segment left for the marker to run over, which is reported as -1.
    EXPECT_EQ(ring.markerSegment(), -1);
    for (int i = 0; i < ProgressRing::kSegments; ++i) EXPECT_EQ(ring.segmentColour(i), green);
    EXPECT_EQ(ring.valueText(), QStringLiteral("100%"));
    // The text follows the position, not the number of filled segments, which would be only 5 for
    // 42.
    ring.setPosition(42);
    EXPECT_EQ(ring.valueText(), QStringLiteral("42%"));
    EXPECT_GT(OpaquePixels(Painted(ring)), 0);
}

// ----------------------------------------------------------------------------------------------
// Contact sheet: every picture, and the window put together from them. Written to the file named
// by TARVOLIN_CONTACT_SHEET when it is set, to look at all the pictures together.

void DrawWindowPreview(QPainter& painter, QPoint origin, int page) {
    // Saving and restoring the state keeps the shift, clip, pen and font set here from reaching
    // whatever the caller draws next, including the next preview on the same sheet.
    painter.save();
    painter.translate(origin);
    // The clip is set after the translation, so the mask is taken in window coordinates and moves
    // with the origin. It has to come before the frame is drawn, or the corners would not be cut.
    painter.setClipRegion(QRegion(desktop::WindowMask()));
    painter.drawPixmap(0, 0, desktop::Picture(desktop::PictureId::WindowFrame));
    const QPoint pageOrigin = desktop::layout::kPageOrigin;
    painter.drawPixmap(pageOrigin, Picture(desktop::PagePicture(page)));
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    // Pages 4 and 5 are drawn without the drive list.
    if (page != 4 && page != 5) {
        const QRect combo = desktop::layout::kDriveCombo;
        const QPixmap strip = Picture(desktop::PictureId::ComboStrip);
        // Only the first slice of the strip is used, the dark one that white text goes on, and it
        // is stretched to the size of the combo box.
        painter.drawPixmap(combo, strip, QRect(0, 0, 64, 38));
        painter.drawPixmap(combo.left() + 10, combo.top() + 8,
                           Picture(desktop::PictureId::ComboIcon));
        // right() is the last column inside the rectangle, so an arrow 20 pixels wide that starts
        // 19 before it ends exactly at the edge.
        painter.drawPixmap(combo.right() - 19, combo.top() + 14,
                           Picture(desktop::PictureId::ComboArrow));
        painter.setPen(Qt::white);
        // The text starts 47 pixels in: 10 before the icon, 27 for the icon and 10 after it.
        painter.drawText(combo.adjusted(47, 0, 0, 0), Qt::AlignVCenter,
                         QStringLiteral("Korvane SSD 256GB [C:]"));
        painter.setPen(QPen(Qt::black, 2));
        painter.drawRect(combo);
    }
    // Layout positions on a page are relative to the page's own corner; this moves them to window
    // coordinates.
    const auto onPage = [&](QPoint p) { return pageOrigin + p; };
    if (page == 1) {
        // The host only serves as parent and is never shown. The widgets are painted into images,
        // which are then placed by hand.
        QWidget host;
        GaugeWidget free(&host), health(&host);
        // Neither gauge is given a dial, because the status page picture already contains both.
        // Only the needles are laid over it.
        free.setValue(62);
        health.setValue(12);
        painter.drawImage(onPage(desktop::layout::kFreeGauge.topLeft()), Painted(free));
        painter.drawImage(onPage(desktop::layout::kHealthGauge.topLeft()), Painted(health));
        DigitDisplay freeDigits(3, DigitStyle::Large, &host),
            lifeDigits(3, DigitStyle::Large, &host);
        freeDigits.showNumber(143);
        lifeDigits.showNumber(88);
        painter.drawImage(onPage(desktop::layout::kFreeDigits), Painted(freeDigits));
        painter.drawImage(onPage(desktop::layout::kHealthDigits), Painted(lifeDigits));
        DigitDisplay cap(4, DigitStyle::Small, &host), hours(5, DigitStyle::Small, &host);
        DigitDisplay sata(1, DigitStyle::Small, &host, 1);
        // The same pitch as in the test of the link speed digits, so the three pictures take 44
        // pixels.
        sata.setPitch(14);
        cap.showNumber(256);
        hours.showNumber(1234);
        sata.showDecimal(6.0);
        painter.drawImage(onPage(desktop::layout::kCapacityDigits), Painted(cap));
        painter.drawImage(onPage(desktop::layout::kSataDigits), Painted(sata));
        painter.drawImage(onPage(desktop::layout::kHoursDigits), Painted(hours));
        painter.drawPixmap(onPage(desktop::layout::kThermometer.topLeft()),
                           Picture(desktop::PictureId::ThermometerNormal));
        painter.setPen(QColor(0xAA, 0xB4, 0xC0));
        const char* captions[] = {"CAPACITY (GB)", "SATA SPEED", "POWER ON HR."};
        const QRect cards[] = {desktop::layout::kCapacityCard, desktop::layout::kSataCard,
                               desktop::layout::kHoursCard};
        for (int i = 0; i < 3; ++i)
            painter.drawText(
                QRect(onPage(QPoint(desktop::layout::kCardCaptionLeft, cards[i].top() + 6)),
                      QSize(86, 18)),
                Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(captions[i]));
        painter.drawText(QRect(onPage(QPoint(486, 168)), QSize(30, 24)), Qt::AlignVCenter,
                         QStringLiteral("Gb/s"));
        painter.drawText(desktop::layout::kFreeCaption.translated(pageOrigin), Qt::AlignCenter,
                         QStringLiteral("FREE SPACE"));
        painter.drawText(desktop::layout::kHealthCaption.translated(pageOrigin), Qt::AlignCenter,
                         QStringLiteral("SSD HEALTH"));
    }
    if (page == 2 || page == 3 || page == 6 || page == 5) {
        const QRect button =
            page == 5 ? desktop::layout::kSignInButton : desktop::layout::kActionButton;
        // Page 3 shows the button as it looks under the mouse, so that both states appear among
        // the previews.
        painter.drawPixmap(onPage(button.topLeft()),
                           Picture(page == 3 ? desktop::PictureId::ButtonHover
                                             : desktop::PictureId::ButtonNormal));
        painter.setPen(Qt::white);
        QFont bold = font;
        bold.setBold(true);
        painter.setFont(bold);
        painter.drawText(button.translated(pageOrigin), Qt::AlignCenter,
                         page == 6 ? QStringLiteral("Diagnostic scan") : QStringLiteral("Go"));
        // Goes back to the regular weight, since bold is meant for the button's caption only.
        painter.setFont(font);
        painter.setPen(QColor(0xC8, 0xD0, 0xDA));
        const QRect text = page == 5 ? desktop::layout::kSignInText : desktop::layout::kPageText;
        painter.drawText(text.translated(pageOrigin), Qt::TextWordWrap,
                         QStringLiteral("To ensure your SSD in high performance, please update "
                                        "your Firmware."));
    }
    if (page == 6) {
        QWidget host;
        ProgressRing read(&host), write(&host);
        read.setPosition(100);
        read.setSegmentColours(Qt::green, Qt::green, Qt::green, Qt::green);
        read.setEnabled(false);
        // At 41 the ring has 4 filled segments, since 41 * 12 / 100 is 4.92 and the fraction is
        // dropped.
        write.setPosition(41);
        write.setSegmentColours(QColor(0, 255, 255), QColor(0x36, 0x36, 0x36), QColor(0, 255, 0),
                                QColor(0, 0, 0x80));
        write.advanceMarker();
        painter.drawImage(onPage(desktop::layout::kReadRing.topLeft()), Painted(read));
        painter.drawImage(onPage(desktop::layout::kWriteRing.topLeft()), Painted(write));
        painter.setPen(Qt::green);
        painter.drawText(desktop::layout::kReadResult.translated(pageOrigin), Qt::AlignCenter,
                         QStringLiteral("PASS"));
        painter.setPen(Qt::white);
        painter.drawText(desktop::layout::kWriteResult.translated(pageOrigin), Qt::AlignCenter,
                         QStringLiteral("SCANNING"));
    }
    for (int i = 0; i < 7; ++i) {
        const QPoint at(desktop::layout::kTabLeft[static_cast<size_t>(i)],
                        desktop::layout::kTabTop);
        // Pages count from 1 and tabs from 0, hence i + 1. The selected state is tested first, so
        // on page 4 the fourth tab appears selected, while on every other page it shows the hover
        // picture.
        const desktop::PictureId tab = i + 1 == page ? desktop::PictureId::TabSelected
                                       : i == 3      ? desktop::PictureId::TabHover
                                                     : desktop::PictureId::TabNormal;
        painter.drawPixmap(at, Picture(tab));
        painter.setPen(Qt::white);
        painter.drawText(QRect(at, desktop::layout::kTabSize).adjusted(4, 0, -4, 0),
                         Qt::AlignCenter | Qt::TextWordWrap, QStringLiteral("TAB %1").arg(i + 1));
    }
    painter.drawPixmap(desktop::layout::kCloseMark.topLeft(),
                       Picture(desktop::PictureId::CloseHover));
    painter.setPen(QColor(0x7F, 0x8C, 0x9C));
    painter.drawText(desktop::layout::kVersionLabel, Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("v1.1.1"));
    painter.restore();
}

// The small pictures three times and the gauges twice their size, each on the page's dark and
// on a light ground, to judge edges and strokes.
void WriteMagnifiedSheet(const QString& file) {
    QImage sheet(1400, 1400, QImage::Format_RGB32);
    sheet.fill(QColor(0x12, 0x16, 0x1c));
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    int x = 10, y = 10, rowHeight = 0;
    // Places images from left to right in rows. x, y and rowHeight are captured by reference and
    // carry the position from one call to the next, so the order of the calls is the order on the
    // sheet.
    const auto put = [&](const QImage& image, int zoom, QColor ground = QColor()) {
        const QSize size = image.size() * zoom;
        // Starts a new row when the image would cross the right margin of 10 pixels. The row
        // height is that of the tallest image so far and begins again at zero.
        if (x + size.width() > 1390) {
            x = 10;
            y += rowHeight + 10;
            rowHeight = 0;
        }
        // A default QColor is invalid, which here means no ground of its own: the sheet's dark
        // colour stays.
        if (ground.isValid()) painter.fillRect(QRect(QPoint(x, y), size), ground);
        painter.drawImage(QRect(QPoint(x, y), size), image);
        x += size.width() + 10;
        rowHeight = std::max(rowHeight, size.height());
    };
    for (desktop::PictureId id : desktop::AllPictures()) {
        const QSize size = PictureSize(id);
        // Skips pages, frames and other large pictures. A button of 126 by 30 still fits and
        // becomes 378 wide; the dials of 172 do not and follow below at twice their size.
        if (size.width() > 130 || size.height() > 90) continue;
        put(Picture(id).toImage(), 3);
    }
    for (desktop::PictureId id :
         {desktop::PictureId::ComboIcon, desktop::PictureId::ComboArrow,
          desktop::PictureId::AutorunMark, desktop::PictureId::AppIconSmall})
        put(desktop::Picture(id).toImage(), 3, QColor(0xF0, 0xF0, 0xF0));
    for (int side : {16, 22, 24, 32, 48})
        put(desktop::AppIconSet().pixmap(side, side).toImage(), 3, QColor(0xE0, 0xE0, 0xE0));
    QWidget host;
    for (desktop::PictureId dial :
         {desktop::PictureId::DialFreeSpace, desktop::PictureId::DialHealth}) {
        GaugeWidget gauge(&host);
        gauge.setDial(dial);
        // Puts the needles at opposite ends of the scale, 100 on one dial and 0 on the other, so
        // both outer positions can be looked at.
        gauge.setValue(dial == desktop::PictureId::DialFreeSpace ? 100 : 0);
        put(Painted(gauge), 2);
    }
    painter.end();
    sheet.save(file);
}

TEST_F(PicturesTest, TheContactSheetShowsEveryPictureAndTheWindowBuiltFromThem) {
    const int columns = 8;
    const QSize cell(140, 120);
    const auto& all = desktop::AllPictures();
    // Division rounded up, so that a last row that is only partly filled still gets its space: 17
    // pictures need (17 + 7) / 8 = 3 rows.
    const int rows = int((all.size() + columns - 1) / columns);
    const int previewsTop = rows * cell.height() + 20;
    // Eight cells of 140 make a width of 1120, enough for two previews that start at 10 and 570
    // and are 540 wide. Below the cells there is room for three rows of previews, 410 apart.
    QImage sheet(columns * cell.width(), previewsTop + 3 * 410 + 20, QImage::Format_RGB32);
    sheet.fill(QColor(0x30, 0x33, 0x38));
    QPainter painter(&sheet);
    QFont font = painter.font();
    font.setPixelSize(10);
    for (size_t i = 0; i < all.size(); ++i) {
        const QPoint at(int(i % columns) * cell.width(), int(i / columns) * cell.height());
        const QSize design = desktop::PictureSize(all[i]);
        // Only pictures larger than 130 by 96 are reduced, keeping their proportions; smaller ones
        // keep their design size. The window frame of 540 by 390 becomes 130 wide and about 94
        // high.
        QSize shown = design;
        if (shown.width() > cell.width() - 10 || shown.height() > cell.height() - 24)
            shown.scale(cell.width() - 10, cell.height() - 24, Qt::KeepAspectRatio);
        // The picture is requested at the reduced size instead of scaling a finished pixmap.
        const QPixmap pixmap = desktop::Picture(all[i], shown);
        painter.drawPixmap(at + QPoint((cell.width() - shown.width()) / 2, 4), pixmap);
        painter.setFont(font);
        painter.setPen(QColor(0xD0, 0xD4, 0xD8));
        // The name starts 102 pixels down the cell. A picture begins at 4 and is at most 96 high,
        // so it ends at 100 and never touches the text.
        painter.drawText(QRect(at + QPoint(0, cell.height() - 18), QSize(cell.width(), 16)),
                         Qt::AlignCenter, desktop::PictureName(all[i]));
    }
    const int pages[] = {1, 2, 6, 4, 5, 7};
    for (int i = 0; i < 6; ++i) {
        // Fills two columns row by row: i % 2 picks the column and i / 2 the row.
        const QPoint origin(10 + (i % 2) * 560, previewsTop + (i / 2) * 410);
        // Stops before a preview that would run over the bottom. With six pages in three rows this
        // does not happen; it matters if pages are added without making the sheet taller.
        if (origin.y() + 400 > sheet.height()) break;
        DrawWindowPreview(painter, origin, pages[i]);
    }
    // The painter has to finish before the image is saved.
    painter.end();
    EXPECT_FALSE(sheet.isNull());
    // Without the variable no file is written, yet everything above has still been drawn, so the
    // drawing code runs in each test run.
    if (const char* path = std::getenv("TARVOLIN_CONTACT_SHEET")) {
        // A separate image of each window preview, at full size, for a closer look.
        EXPECT_TRUE(sheet.save(QString::fromLocal8Bit(path)));
        for (int page = 1; page <= 7; ++page) {
            // The window of 540 by 390 with a margin of 10 on each side.
            QImage window(560, 410, QImage::Format_RGB32);
            window.fill(QColor(0x30, 0x33, 0x38));
            QPainter p(&window);
            DrawWindowPreview(p, QPoint(10, 10), page);
            p.end();
            // The suffix is added to the complete path, extension included: sheet.png gives
            // sheet.png.page1.png.
            window.save(QString::fromLocal8Bit(path) + QStringLiteral(".page%1.png").arg(page));
        }
        WriteMagnifiedSheet(QString::fromLocal8Bit(path) + QStringLiteral(".zoom.png"));
    }
}

}  // namespace
}  // namespace toolbox
