// The plain equivalent of Tarvolin's start for bench/startup_bench.cpp: a Qt Widgets program
// that shows one window of Tarvolin's size and ends once it has painted its first frame.
#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace {

class FirstFrameWindow : public QWidget {
  protected:
    bool event(QEvent* event) override {
        const bool handled = QWidget::event(event);
        if (event->type() == QEvent::Paint)
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                      Qt::QueuedConnection);
        return handled;
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    FirstFrameWindow window;
    window.resize(540, 390);
    window.show();
    return QApplication::exec();
}
