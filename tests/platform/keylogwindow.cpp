// A window that writes the text of every key press it receives to its
// standard output, one line each, after a line "ready" once it is on the
// screen: the application a user types into, for the tests that type on a
// display server of their own (run it with QT_QPA_PLATFORM naming it).
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <cstdio>

namespace {

class KeyLogWindow : public QWidget {
protected:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::KeyPress) {
            const QString text = static_cast<QKeyEvent *>(e)->text();
            if (!text.isEmpty()) {
                std::printf("%s\n", text.toUtf8().constData());
                std::fflush(stdout);
            }
            return true;
        }
        return QWidget::event(e);
    }

    // Painted once the display server has given the window its place.
    void paintEvent(QPaintEvent *) override
    {
        if (m_ready)
            return;
        m_ready = true;
        std::printf("ready\n");
        std::fflush(stdout);
    }

private:
    bool m_ready = false;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    KeyLogWindow window;
    window.resize(200, 100);
    window.setFocusPolicy(Qt::StrongFocus);
    window.show();
    return app.exec();
}
