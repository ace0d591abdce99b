// An idle window does no work: after a drive change and its rescan nothing repaints until
// something changes again.
#include <QWidget>

#include "tests/toolbox/window_test_support.h"

namespace {

using windowtest::ProcessEventsUntil;

// Counts the paint events that reach a window or any of its children, and names the first few.
class PaintCounter : public QObject {
  public:
    explicit PaintCounter(QWidget* window) : window(window) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~PaintCounter() override { QCoreApplication::instance()->removeEventFilter(this); }

    int count = 0;
    QStringList painted;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Paint && widget != nullptr &&
            (widget == window || window->isAncestorOf(widget))) {
            ++count;
            if (painted.size() < 12) painted << widget->objectName();
        }
        return false;
    }

  private:
    QWidget* window;
};

class IdleWindowTest : public windowtest::WindowTest {};

TEST_F(IdleWindowTest, AfterAMachineFileChangeAndItsRescanTheIdleWindowIsNotRepainted) {
    ASSERT_NE(UseDemoMachine(), nullptr);
    const std::string machineFile = Temp().Write("watched.json", DemoMachineText());
    TfrmMainForm form(WatchingServices(machineFile));
    form.show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !form.deviceChangesIgnored; }));

    // The USB drive's volume E: goes: three disks, two volumes.
    std::string changed = DemoMachineText();
    const std::string volumeE = R"(,
    { "letter": "E", "disk": 1, "type": "fixed", "totalBytes": 128033222656, "freeBytes": 98036195328 })";
    const std::size_t at = changed.find(volumeE);
    ASSERT_NE(at, std::string::npos);
    changed.erase(at, volumeE.size());
    Temp().Write("watched.json", changed);
    ASSERT_TRUE(ProcessEventsUntil([&] {
        return form.cboDrives->itemText(2) == "USB  [----/--] KORVANE SSD 128GB W1P00100";
    }));
    // The needles move to the new drive's values, then stop.
    ASSERT_TRUE(
        ProcessEventsUntil([&] { return !form.tmrFree->isActive() && !form.tmrARS->isActive(); }));
    windowtest::ProcessEvents();

    PaintCounter paints(&form);
    ProcessEventsUntil([] { return false; }, 2000);
    EXPECT_EQ(paints.count, 0) << paints.painted.join(' ').toStdString();
}

}  // namespace
