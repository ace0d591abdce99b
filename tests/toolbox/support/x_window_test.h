// The fixture of the window tests that need a real X display under a window manager: the program
// is pointed at its own virtual display with openbox before its application object is made, and
// each test skips, saying why, where Xvfb or openbox is missing.
#pragma once

#include <QApplication>
#include <QGuiApplication>
#include <string>

#include "tests/toolbox/support/x_place.h"
#include "tests/toolbox/window_test_support.h"

namespace windowtest {

class ManagedXWindowTest : public WindowTest {
  protected:
    static void SetUpTestSuite() { displayMissing = UseManagedVirtualDisplay(); }

    void SetUp() override {
        if (!displayMissing.empty()) GTEST_SKIP() << displayMissing;
        WindowTest::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }

    static inline std::string displayMissing;
    QApplication& application = Application();
};

}  // namespace windowtest
