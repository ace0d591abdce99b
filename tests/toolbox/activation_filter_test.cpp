// Which focus changes count as the main window's activation.
#include "toolbox/activation_filter.h"

#include <QDialog>
#include <QMenu>
#include <QWidget>

#include "tests/toolbox/window_test_support.h"

namespace {

// Feeds the filter pairs of focused and previous window and checks which pairs it takes as an
// activation, then checks the signal with real windows. Decide keeps state: the first focus on the
// main window counts wherever it came from, later ones depend on the previous window, so each test
// starts with a new filter.
class ActivationFilterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        windowtest::Application();
        main = std::make_unique<QWidget>();
        // A native window exists only once winId() has asked for it; without one, windowHandle()
        // would be null and look like focus from another application.
        main->winId();
        other = std::make_unique<QWidget>();
        other->winId();
        menu = std::make_unique<QMenu>();
        menu->winId();
        box = std::make_unique<QDialog>(main.get());
        box->setModal(true);
        box->show();
        filter = new ActivationFilter(main.get());
    }
    void TearDown() override { box->hide(); }

    QWindow* Main() const { return main->windowHandle(); }

    std::unique_ptr<QWidget> main;
    std::unique_ptr<QWidget> other;
    std::unique_ptr<QMenu> menu;
    // Declared after main so that it is destroyed first; otherwise main would delete this child
    // and the pointer would delete it again.
    std::unique_ptr<QDialog> box;
    ActivationFilter* filter = nullptr;  // owned by main
};

TEST_F(ActivationFilterTest, FirstActivationCountsWherEverTheFocusCameFrom) {
    EXPECT_TRUE(filter->Decide(Main(), nullptr));
}

TEST_F(ActivationFilterTest, LaterFocusCountsOnlyWhenComingFromAnotherWindowOfTheProgram) {
    // Uses up the first activation, or the first case below would count too.
    ASSERT_TRUE(filter->Decide(Main(), nullptr));
    ASSERT_EQ(box->windowHandle()->transientParent(), Main());
    struct Case {
        const char* from;
        QWindow* previous;
        bool activates;
    };
    const Case cases[] = {
        {"another application", nullptr, false},
        {"the window itself", Main(), false},
        {"a menu", menu->windowHandle(), false},
        {"one of the window's boxes", box->windowHandle(), false},
        {"another window of the program", other->windowHandle(), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(filter->Decide(Main(), c.previous), c.activates) << c.from;
}

TEST_F(ActivationFilterTest, FocusOnAnotherWindowIsNoActivation) {
    EXPECT_FALSE(filter->Decide(other->windowHandle(), Main()));
    EXPECT_FALSE(filter->Decide(nullptr, Main()));
    EXPECT_TRUE(filter->Decide(Main(), other->windowHandle())) << "still the first activation";
}

TEST_F(ActivationFilterTest, ShowingTheWindowReportsItsActivation) {
    int activations = 0;
    QObject::connect(filter, &ActivationFilter::activated, [&] { ++activations; });
    // The modal box would block main from being activated.
    box->hide();
    main->show();
    main->activateWindow();
    ASSERT_TRUE(windowtest::ProcessEventsUntil([&] { return activations > 0; }));
    EXPECT_EQ(activations, 1);
}

}  // namespace
