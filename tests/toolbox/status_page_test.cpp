// The drive status page on simulated machines: capacity, free space and its needle, and for the
// brand's drives link speed, power-on hours, health with its needle and box, and temperature.
#include <string>
#include <vector>

#include "desktop/pictures.h"
#include "tests/toolbox/window_test_support.h"
#include "toolbox/digit_display.h"
#include "toolbox/gauge_widget.h"

namespace {

using desktop::PictureId;
using toolbox::DigitStyle;
using windowtest::BoxRecorder;

// 500,118,192 sectors: 256 GB as the drive identifies itself.
constexpr long long kBrandSectors = 500118192;
// 500,118,192 x 512 = 256,060,514,304 bytes. That is 256 GB in decimal units, which the capacity
// digits show, but about 238.47 GiB, which the free-space digits count in; hence "0256" and "238"
// for the same drive.
constexpr long long kBrandBytes = kBrandSectors * 512;
constexpr unsigned long long kGiB = 1ull << 30;

// A Korvane SSD of 256 GB; `extra` adds keys to its drive object (vendor answers, SMART list).
std::string BrandDisk(int number, const std::string& extra = "", const std::string& faults = "") {
    // The object is left open here so that `extra` can still be appended; the closing brace comes
    // with the call to SataDisk. The disk number ends the serial, which keeps the serials of
    // several brand disks on one machine distinct.
    std::string drive =
        R"({ "kind": "korvane-ssd", "model": "KORVANE SSD 256GB", "serial": "KVST)" +
        std::to_string(number) + R"(", "firmware": "W1X00100", "sectors": )" +
        std::to_string(kBrandSectors);
    // `extra` holds bare `"key": value` pairs without a leading comma or enclosing braces; the
    // separator is added here, and an empty `extra` leaves no stray comma in the JSON.
    if (!extra.empty()) drive += ", " + extra;
    return windowtest::SataDisk(number, drive + " }", faults);
}

// The default of 976,773,168 sectors makes a drive of about 500 GB; tests of the capacity limits
// pass their own count.
std::string OtherDisk(int number, long long sectors = 976773168) {
    return windowtest::SataDisk(
        number, R"({ "kind": "other", "model": "NORWELL ND500A1", "serial": "NWST)" +
                    std::to_string(number) + R"(", "firmware": "CC41", "sectors": )" +
                    std::to_string(sectors) + " }");
}

// By default the volume spans the whole brand drive, so `freeBytes` over kBrandBytes is also the
// drive's free share. A volume on a drive of another size needs its own `totalBytes`.
std::string Volume(char letter, int disk, unsigned long long freeBytes,
                   unsigned long long totalBytes = kBrandBytes) {
    return R"({ "letter": ")" + std::string(1, letter) + R"(", "disk": )" + std::to_string(disk) +
           R"(, "type": "fixed", "totalBytes": )" + std::to_string(totalBytes) +
           R"(, "freeBytes": )" + std::to_string(freeBytes) + " }";
}

// The separator depends on the text so far being empty, so the first item gets none, and an empty
// list gives an empty string, which leaves a valid empty JSON array.
std::string Join(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// Disks refer to their place by number and volumes refer to disks by number, so the numbers given
// to the disk builders must match those given to Volume.
std::string MachineJson(const std::vector<std::string>& disks,
                        const std::vector<std::string>& volumes) {
    return R"({ "os": { "windowsRelease": 11 }, "controllers": [ { "kind": "ahci", "id": "sata" } ],)"
           R"( "disks": [ )" +
           Join(disks) + R"( ], "volumes": [ )" + Join(volumes) + " ] }";
}

// One Korvane SSD holding C: with 132 GiB free.
std::string OneBrandDrive(const std::string& extra = "", const std::string& faults = "") {
    return MachineJson({BrandDisk(0, extra, faults)}, {Volume('C', 0, 141733920768)});
}

std::string Vendor(const std::string& keys) {
    return R"("vendor": { )" + keys + " }";
}

// `list` is the inside of the array: one or more attribute objects, already separated by commas.
std::string SmartAttributes(const std::string& list) {
    return R"("smart": { "attributes": [ )" + list + " ] }";
}

// A vendor query whose answer the drive withholds.
std::string Unanswered(int query, int selector = -1) {
    // Numbers are written in decimal, so a call with 0x0D and 0x53 yields query 13 and selector
    // 83. A negative selector leaves the key out, while selector 0 is still written.
    std::string text = R"({ "type": "vendorUnanswered", "query": )" + std::to_string(query);
    if (selector >= 0) text += R"(, "selector": )" + std::to_string(selector);
    return text + " }";
}

class StatusPageTest : public windowtest::WindowTest {
  protected:
    // What a display shows; "hidden" while it is hidden.
    static std::string Shown(const toolbox::DigitDisplay* display) {
        // isHidden() looks at the widget's own hidden state, so the answer does not depend on the
        // window being on screen; isVisible() would be false for each display of a window that was
        // not shown.
        return display->isHidden() ? "hidden" : display->text().toStdString();
    }
};

// ---- Capacity and free space

TEST_F(StatusPageTest, CapacityShowsFourDigitsAndHidesFromTenThousandGigabytes) {
    // 9,999 GB and 10,000 GB in sectors of 512 bytes.
    auto form =
        WindowOn(MachineJson({BrandDisk(0), OtherDisk(1, 19529296875), OtherDisk(2, 19531250000)},
                             {Volume('C', 0, 141733920768)}));
    ASSERT_NE(form, nullptr);
    // The capacity is padded to four digits, unlike the free space, which has three. 256 therefore
    // starts with a zero, and the next check makes sure that zero is drawn from the small digit
    // set.
    EXPECT_EQ(Shown(form->imgCap), "0256");
    EXPECT_EQ(form->imgCap->pictureAt(0), PictureId::SmallDigit0);
    SelectDisk(*form, 1);
    EXPECT_EQ(Shown(form->imgCap), "9999");
    SelectDisk(*form, 2);
    EXPECT_EQ(Shown(form->imgCap), "hidden");
}

TEST_F(StatusPageTest, FreeSpaceShowsWholeGibibytesAndItsShareOfTheDriveInBytes) {
    struct Case {
        unsigned long long freeBytes;
        const char* digits;
        double percent;
    };
    // Digits and percentage have different bases: 256,060,514,304 bytes are 238.47 GiB and show as
    // 238, half of that is 119.24 GiB and shows as 119, while the percentage is free bytes over
    // the drive's bytes. With nothing free the digits stay visible as "000" and are not hidden.
    const Case cases[] = {
        {kBrandBytes, "238", 100.0},     // an empty drive: all of it free
        {kBrandBytes / 2, "119", 50.0},  // half full
        {0, "000", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digits);
        auto form = WindowOn(MachineJson({BrandDisk(0)}, {Volume('C', 0, c.freeBytes)}));
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(Shown(form->imgFreeDigits), c.digits);
        // The target is compared, not the needle: the refresh sets the target at once, while the
        // needle gets there over later timer ticks.
        EXPECT_DOUBLE_EQ(form->freeGaugeTarget, c.percent);
    }
}

TEST_F(StatusPageTest, FailedIdentificationHidesTheCapacityAndTheFreeNeedleButKeepsTheDigits) {
    // The second disk shows its needle first: the failed one must hide it, not leave it standing.
    auto form = WindowOn(MachineJson(
        {BrandDisk(0), BrandDisk(1, "", R"({ "type": "ataError", "command": "0xEC" })")},
        {Volume('C', 0, kBrandBytes / 2), Volume('D', 1, 141733920768)}));
    ASSERT_NE(form, nullptr);
    // A precondition for the checks below: the first drive's animation is under way, so the timer
    // found stopped after the selection was stopped by it.
    EXPECT_TRUE(form->tmrFree->isActive());
    SelectDisk(*form, 1);
    EXPECT_EQ(Shown(form->imgCap), "hidden");
    EXPECT_EQ(Shown(form->imgFreeDigits), "132") << "the volume still tells its free space";
    EXPECT_TRUE(form->imgFree->isHidden());
    EXPECT_FALSE(form->imgFree->needleShown());
    EXPECT_FALSE(form->tmrFree->isActive()) << "no animation shows the needle again";
}

TEST_F(StatusPageTest, DriveWithoutVolumeOrWithAThousandGibibytesFreeHidesDigitsAndNeedle) {
    // 1000 GiB is the smallest whole amount that no longer fits three digits. Disk 1 has
    // 4,000,000,000 sectors, or 2,048,000,000,000 bytes, so such a volume fits on it; disk 2 has
    // no volume at all.
    const unsigned long long thousandGiB = 1000 * kGiB;
    auto form = WindowOn(MachineJson(
        {BrandDisk(0), OtherDisk(1, 4000000000), OtherDisk(2)},
        {Volume('C', 0, kBrandBytes / 2), Volume('D', 1, thousandGiB, 2048000000000ull)}));
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->tmrFree->isActive());
    for (int disk : {1, 2}) {
        SCOPED_TRACE(disk);
        SelectDisk(*form, disk);
        EXPECT_EQ(Shown(form->imgFreeDigits), "hidden");
        EXPECT_TRUE(form->imgFree->isHidden());
        EXPECT_FALSE(form->tmrFree->isActive()) << "no animation shows the needle again";
    }
}

// ---- Needles

TEST_F(StatusPageTest, NeedleEndsLieAtLowerLeftAndLowerRightAndANegativeValueHidesTheOverlay) {
    auto form = WindowOn(OneBrandDrive());
    ASSERT_NE(form, nullptr);
    // The tips below are pixel positions worked out for this size. They mirror each other about
    // the middle of the 172 pixels: 38 + 133 = 171, the last pixel's index.
    ASSERT_EQ(form->imgFree->size(), QSize(172, 172));
    form->DrawGaugeNeedle(form->imgFree, 0);
    EXPECT_FALSE(form->imgFree->isHidden());
    EXPECT_EQ(toolbox::ComputeNeedle(form->imgFree->size(), form->imgFree->value()).tip,
              QPoint(38, 142));
    form->DrawGaugeNeedle(form->imgFree, 100);
    EXPECT_EQ(toolbox::ComputeNeedle(form->imgFree->size(), form->imgFree->value()).tip,
              QPoint(133, 142));
    form->DrawGaugeNeedle(form->imgFree, -1);
    EXPECT_TRUE(form->imgFree->isHidden());
    EXPECT_FALSE(form->imgFree->needleShown());
}

TEST_F(StatusPageTest, NeedleMovesOneUnitPerTickAndStopsAtItsTarget) {
    auto form = WindowOn(OneBrandDrive());
    ASSERT_NE(form, nullptr);
    // Ticks are delivered by hand from here on, so the timer is stopped first. Since it must be
    // active again after the first tick, tmrFreeTimer has to start it itself for as long as the
    // target is not reached.
    form->tmrFree->stop();
    form->freeGaugeValue = 70;
    form->freeGaugeTarget = 30;
    form->freeGaugeStep = -1;
    // From 70 to 30 at one unit per tick takes 40 ticks: tick 1 gives 69, tick 39 gives 31 with
    // the timer still running, and tick 40 gives 30 and stops it.
    for (int tick = 1; tick <= 40; ++tick) {
        form->tmrFreeTimer();
        ASSERT_EQ(form->imgFree->value(), 70 - tick);
        ASSERT_EQ(form->tmrFree->isActive(), tick < 40) << "tick " << tick;
    }
    EXPECT_DOUBLE_EQ(form->freeGaugeValue, 30.0);

    // Upwards to a target between two units: the last tick lands on the target itself.
    form->freeGaugeTarget = 32.5;
    // Three ticks go 30, 31, 32, 32.5: the last step is cut short so that the needle does not
    // overshoot to 33. The gauge itself holds whole units and shows 32.
    form->freeGaugeStep = 1;
    for (int tick = 0; tick < 3; ++tick) form->tmrFreeTimer();
    EXPECT_DOUBLE_EQ(form->freeGaugeValue, 32.5);
    EXPECT_EQ(form->imgFree->value(), 32);
    EXPECT_FALSE(form->tmrFree->isActive());
    form->tmrFree->stop();
}

TEST_F(StatusPageTest, RefreshAnimatesBothNeedlesToTheDrivesValues) {
    // Half of the drive free, 85 percent of the reserved space left: health needle at 15.
    auto form = WindowOn(MachineJson({BrandDisk(0, Vendor(R"("reservedSpace": 85)"))},
                                     {Volume('C', 0, kBrandBytes / 2)}));
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->tmrFree->isActive());
    EXPECT_TRUE(form->tmrARS->isActive());
    // Each loop ends when the needle's timer stops. The bound of 200 ticks, twice the dial's 100
    // units, turns a needle that never lands into a failed check below and not an endless test.
    for (int tick = 0; tick < 200 && form->tmrFree->isActive(); ++tick) form->tmrFreeTimer();
    for (int tick = 0; tick < 200 && form->tmrARS->isActive(); ++tick) form->tmrARSTimer();
    EXPECT_EQ(form->imgFree->value(), 50);
    EXPECT_EQ(form->imgARS->value(), 15);
    EXPECT_FALSE(form->imgARS->isHidden());
}

// ---- Health

TEST_F(StatusPageTest, HealthBelowTwentyWarnsAtEveryRefreshInRedDigitsAndTwentyDoesNot) {
    {
        // The recorder must exist before the window: the warning already comes up during the
        // window's first refresh, inside WindowOn. Declared first, it also outlives the window.
        BoxRecorder boxes;
        auto form = WindowOn(OneBrandDrive(Vendor(R"("reservedSpace": 19)")));
        ASSERT_NE(form, nullptr);
        // An assertion, not an expectation, because the lines below index the first box and would
        // read past the end of an empty list.
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].number, 12);
        EXPECT_EQ(boxes.boxes[0].kind, kMessageInformation);
        EXPECT_EQ(boxes.boxes[0].mainInstruction, form->Text(12));
        EXPECT_EQ(boxes.boxes[0].buttons, QStringList{QStringLiteral("OK")});
        EXPECT_EQ(Shown(form->imgLife), "019");
        EXPECT_EQ(form->imgLife->style(), DigitStyle::LargeRed);
        const PictureId red[] = {PictureId::RedDigit0, PictureId::RedDigit1, PictureId::RedDigit9};
        for (int i = 0; i < 3; ++i) EXPECT_EQ(form->imgLife->pictureAt(i), red[i]);
        // The health needle shows what is used up, not what is left: 100 - 19 = 81.
        EXPECT_DOUBLE_EQ(form->healthGaugeTarget, 81.0);
        // The refresh went on after the box.
        EXPECT_EQ(Shown(form->imgSata), "6.0");
        EXPECT_FALSE(form->imgTemp1->isHidden());

        form->tmrLifeTimer();
        EXPECT_EQ(boxes.boxes.size(), 2u) << "the ten-minute refresh warns again";
    }
    {
        // The scope gives this case its own recorder and window, so the two boxes counted above
        // cannot leak into the check for none. 20 is the first value without a warning, drawn in
        // the normal large digits.
        BoxRecorder boxes;
        auto form = WindowOn(OneBrandDrive(Vendor(R"("reservedSpace": 20)")));
        ASSERT_NE(form, nullptr);
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_EQ(Shown(form->imgLife), "020");
        EXPECT_EQ(form->imgLife->style(), DigitStyle::Large);
        EXPECT_EQ(form->imgLife->pictureAt(1), PictureId::LargeDigit2);
    }
}

TEST_F(StatusPageTest, ReservedSpaceAboveHundredKeepsTheHealthNeedleOnTheDial) {
    // The digits show the reported 150 unchanged, but the needle's 100 - 150 = -50 has to be held
    // at 0. A negative value passed on to DrawGaugeNeedle would hide the needle.
    auto form = WindowOn(OneBrandDrive(Vendor(R"("reservedSpace": 150)")));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Shown(form->imgLife), "150");
    EXPECT_DOUBLE_EQ(form->healthGaugeTarget, 0.0);
    for (int tick = 0; tick < 200 && form->tmrARS->isActive(); ++tick) form->tmrARSTimer();
    EXPECT_DOUBLE_EQ(form->healthGaugeValue, 0.0);
    EXPECT_EQ(form->imgARS->value(), 0);
    EXPECT_FALSE(form->imgARS->isHidden());
}

TEST_F(StatusPageTest, FailedHealthQueryClearsOnlyTheHealthDisplay) {
    // Query 0x0D serves several readings told apart by selector: 0x53 is health, 0x50 temperature
    // and 0x51 link speed in these tests. Withholding one selector leaves the others answered, so
    // link speed and hours must still show.
    auto form = WindowOn(OneBrandDrive("", Unanswered(0x0D, 0x53)));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Shown(form->imgLife), "hidden");
    EXPECT_TRUE(form->imgARS->isHidden());
    EXPECT_FALSE(form->tmrARS->isActive());
    EXPECT_EQ(Shown(form->imgSata), "6.0");
    EXPECT_EQ(Shown(form->imgHours), "01234");
}

// ---- Temperature and link speed

TEST_F(StatusPageTest, ThermometerShowsThePictureOfTheTemperatureState) {
    struct Case {
        std::string vendor;
        std::string faults;
        bool normal, high;
    };
    // The two pictures are separate widgets, so both are checked in each case. 0 shows the first
    // and 255 the second; another state such as 7, or no answer, must leave both hidden.
    const Case cases[] = {
        {R"("temperatureState": 0)", "", true, false},
        {R"("temperatureState": 255)", "", false, true},
        {R"("temperatureState": 7)", "", false, false},
        {"", Unanswered(0x0D, 0x50), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vendor + c.faults);
        auto form = WindowOn(OneBrandDrive(c.vendor.empty() ? "" : Vendor(c.vendor), c.faults));
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(!form->imgTemp1->isHidden(), c.normal);
        EXPECT_EQ(!form->imgTemp2->isHidden(), c.high);
    }
}

TEST_F(StatusPageTest, LinkSpeedCodesShowTheirSpeedAndAnythingElseZero) {
    struct Case {
        std::string vendor;
        std::string faults;
        const char* shown;
    };
    // Codes 1 to 3 are the known speeds, and 0 and 4 test just outside them on either side. An
    // unanswered query also shows "0.0"; unlike the health display, this one is not hidden when
    // its query fails.
    const Case cases[] = {
        {R"("linkSpeed": 1)", "", "1.5"}, {R"("linkSpeed": 2)", "", "3.0"},
        {R"("linkSpeed": 3)", "", "6.0"}, {R"("linkSpeed": 0)", "", "0.0"},
        {R"("linkSpeed": 4)", "", "0.0"}, {"", Unanswered(0x0D, 0x51), "0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vendor + c.faults);
        auto form = WindowOn(OneBrandDrive(c.vendor.empty() ? "" : Vendor(c.vendor), c.faults));
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(Shown(form->imgSata), c.shown);
    }
}

// ---- Power-on hours

TEST_F(StatusPageTest, PowerOnHoursComeFromAttributeNineAndFiveDigitsAtMost) {
    struct Case {
        long long raw;
        const char* shown;
    };
    const Case cases[] = {{1234, "01234"}, {99999, "99999"}, {100000, "hidden"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        // Attribute 5 stands before attribute 9 in the list, so the hours have to be found by id;
        // taking the first entry would fail.
        auto form = WindowOn(OneBrandDrive(
            SmartAttributes(R"({ "id": 5, "current": 100, "threshold": 10 }, { "id": 9, "raw": )" +
                            std::to_string(c.raw) + " }")));
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(Shown(form->imgHours), c.shown);
    }
}

TEST_F(StatusPageTest, HoursOfTheFormerDriveAreClearedWhenTheNextHasNoneOrItsSmartReadFails) {
    auto form = WindowOn(MachineJson(
        {BrandDisk(0), BrandDisk(1, SmartAttributes(R"({ "id": 5 }, { "id": 12, "raw": 7 })")),
         BrandDisk(2, "", R"({ "type": "ataError", "command": "0xB0" })")},
        {Volume('C', 0, kBrandBytes / 2)}));
    ASSERT_NE(form, nullptr);
    // Disk 1 answers but has no attribute 9, while on disk 2 the SMART command 0xB0 fails. Disk 0
    // is selected again before each, so there are hours on display to be cleared.
    for (int disk : {1, 2}) {
        SCOPED_TRACE(disk);
        SelectDisk(*form, 0);
        ASSERT_EQ(Shown(form->imgHours), "01234");
        SelectDisk(*form, disk);
        EXPECT_EQ(Shown(form->imgHours), "hidden");
        EXPECT_EQ(Shown(form->imgSata), "6.0") << "the rest of the page is still read";
    }
}

// ---- Brand gate

TEST_F(StatusPageTest, DriveOfAnotherBrandOrWithoutHardwareModelShowsOnlyCapacityAndFreeSpace) {
    // Disk 2 is a brand drive by its model, yet with query 0x21 unanswered it must be treated like
    // the other brand's disk 1. Both have a volume, so their free space is expected to show.
    auto form = WindowOn(MachineJson(
        {BrandDisk(0), OtherDisk(1), BrandDisk(2, "", Unanswered(0x21))},
        {Volume('C', 0, kBrandBytes / 2), Volume('D', 1, 100 * kGiB), Volume('E', 2, 10 * kGiB)}));
    ASSERT_NE(form, nullptr);
    for (int disk : {1, 2}) {
        SCOPED_TRACE(disk);
        SelectDisk(*form, 0);
        ASSERT_EQ(Shown(form->imgHours), "01234");
        ASSERT_EQ(Shown(form->imgLife), "100");
        ASSERT_TRUE(form->tmrARS->isActive());

        SelectDisk(*form, disk);
        EXPECT_NE(Shown(form->imgCap), "hidden");
        EXPECT_NE(Shown(form->imgFreeDigits), "hidden");
        EXPECT_FALSE(form->imgFree->isHidden());
        EXPECT_EQ(Shown(form->imgHours), "hidden");
        EXPECT_EQ(Shown(form->imgSata), "hidden");
        EXPECT_EQ(Shown(form->imgLife), "hidden");
        EXPECT_TRUE(form->imgARS->isHidden());
        EXPECT_FALSE(form->tmrARS->isActive()) << "no animation shows the health needle again";
        EXPECT_DOUBLE_EQ(form->healthGaugeValue, 0.0);
        EXPECT_TRUE(form->imgTemp1->isHidden());
        EXPECT_TRUE(form->imgTemp2->isHidden());
    }
}

TEST_F(StatusPageTest, TenMinuteRefreshWaitsWhileAWorkerHoldsTheDrive) {
    auto form = WindowOn(OneBrandDrive());
    ASSERT_NE(form, nullptr);
    // The emptied display serves as a marker: a refresh would fill it with "0256" again. It must
    // stay empty while operationMode is 2 and fill once the mode is back to 0, which shows that
    // the skipped refresh did not disable later ones.
    form->imgCap->clear();
    form->operationMode = 2;
    form->tmrLifeTimer();
    EXPECT_EQ(Shown(form->imgCap), "hidden");
    form->operationMode = 0;
    form->tmrLifeTimer();
    EXPECT_EQ(Shown(form->imgCap), "0256");
}

}  // namespace
