// Captures on a real X server (Xvfb), with no window manager and under
// openbox (two runs of this test, see CMakeLists.txt): a window of the test paints pixels that each tell where in the
// window they are, and the capture of the active window, of the full screen
// and of a region must show exactly those pixels where the window is. The
// active window is found the two ways X offers: the window manager's
// _NET_ACTIVE_WINDOW (the frame comes with it), and the input focus where
// no window manager runs.
#include "desktop/desktopmarkersource.h"
#include "desktop/x11screen.h"

#include "windowmanager.h"

#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QtTest>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

using desktop::X11Screen;
using recorder::MarkerContent;
using recorder::MarkerFetch;
using recorder::MarkerRequest;

namespace {

// Every pixel of a test window is (x, y, tag): its place and which window.
QImage pattern(QSize size, int tag)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x, y, tag));
    return image;
}

class PatternWindow : public QRasterWindow {
public:
    PatternWindow(QSize size, int tag) : m_image(pattern(size, tag))
    {
        resize(size);
        setMinimumSize(size);
        setMaximumSize(size);
    }
    const QImage &image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(0, 0, m_image); }

private:
    QImage m_image;
};

// Where in capture the window's pattern lies (its top-left pixel), checked
// pixel for pixel; nullopt when it is not there whole.
std::optional<QPoint> findPattern(const QImage &capture, const QImage &window)
{
    const QRgb first = window.pixel(0, 0);
    const QImage c = capture.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y + window.height() <= c.height(); ++y)
        for (int x = 0; x + window.width() <= c.width(); ++x) {
            if (c.pixel(x, y) != first || c.pixel(x + 1, y) != window.pixel(1, 0))
                continue;
            bool whole = true;
            for (int wy = 0; whole && wy < window.height(); ++wy)
                for (int wx = 0; whole && wx < window.width(); ++wx)
                    whole = c.pixel(x + wx, y + wy) == window.pixel(wx, wy);
            if (whole)
                return QPoint(x, y);
        }
    return std::nullopt;
}

bool managed() { return !qEnvironmentVariableIsEmpty("DICTKIT_WINDOW_MANAGER"); }

} // namespace

class TestX11Capture : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void activeWindow();
    void fullScreenAndRegion();
    void regionOffTheScreen();

private:
    std::unique_ptr<PatternWindow> show(QSize size, int tag, QPoint at);
    void showInto(std::unique_ptr<PatternWindow> &shown, QSize size, int tag, QPoint at);
};

std::unique_ptr<PatternWindow> TestX11Capture::show(QSize size, int tag, QPoint at)
{
    std::unique_ptr<PatternWindow> shown;
    showInto(shown, size, tag, at);
    return shown;
}

void TestX11Capture::showInto(std::unique_ptr<PatternWindow> &shown, QSize size, int tag, QPoint at)
{
    auto window = std::make_unique<PatternWindow>(size, tag);
    window->setPosition(at);
    window->show();
    window->requestActivate();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    // The server draws what the window sent in its own time.
    X11Screen screen;
    QTRY_VERIFY_WITH_TIMEOUT(findPattern(screen.grab(screen.screenRect()), window->image()), 5000);
    shown = std::move(window);
}

void TestX11Capture::activeWindow()
{
    const auto first = show(QSize(200, 120), 11, QPoint(40, 60));
    QVERIFY(first);
    const auto second = show(QSize(160, 100), 22, QPoint(400, 300));
    QVERIFY(second);

    desktop::DesktopMarkerSource source(desktop::CaptureBackend::X11);
    for (PatternWindow *active : { second.get(), first.get() }) {
        active->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(active));
        QTest::qWait(100);
        std::optional<MarkerFetch> got;
        source.fetch(MarkerRequest::ActiveWindow, QRect(), [&](MarkerFetch f) { got = f; });
        QVERIFY(got);
        QCOMPARE(got->error, QString());
        QCOMPARE(got->content.kind, MarkerContent::Kind::Bitmap);
        QVERIFY(got->content.data.startsWith("BM"));
        const QImage capture = QImage::fromData(got->content.data, "BMP");
        QVERIFY(!capture.isNull());
        const std::optional<QPoint> at = findPattern(capture, active->image());
        QVERIFY2(at, "the active window is not in the capture");
        if (managed()) {
            // The frame comes with it: a title bar above the window's own pixels.
            QVERIFY(capture.height() > active->height());
            QVERIFY(at->y() > 0);
        } else {
            QCOMPARE(capture.size(), active->image().size());
        }
        const auto other = active == first.get() ? second.get() : first.get();
        QVERIFY2(!findPattern(capture, other->image()), "the other window was captured");
    }
}

void TestX11Capture::fullScreenAndRegion()
{
    const auto window = show(QSize(180, 140), 33, QPoint(300, 200));
    QVERIFY(window);
    // Where the server shows the window's own pixels.
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));

    X11Screen screen;
    QVERIFY2(screen.isOpen(), qPrintable(screen.error()));
    QCOMPARE(screen.screenRect(), QRect(0, 0, 1280, 1024));
    desktop::DesktopMarkerSource source(desktop::CaptureBackend::X11);
    std::optional<MarkerFetch> got;
    source.fetch(MarkerRequest::FullScreen, QRect(), [&](MarkerFetch f) { got = f; });
    QVERIFY(got && got->error.isEmpty());
    const QImage full = QImage::fromData(got->content.data, "BMP");
    QCOMPARE(full.size(), QSize(1280, 1024));
    QCOMPARE(findPattern(full, window->image()), std::optional<QPoint>(origin));

    // A region cutting through the window: the window's pixels at the region's offset.
    const QRect region(origin + QPoint(50, 30), QSize(70, 90));
    got.reset();
    source.fetch(MarkerRequest::Region, region, [&](MarkerFetch f) { got = f; });
    QVERIFY(got && got->error.isEmpty());
    const QImage part = QImage::fromData(got->content.data, "BMP").convertToFormat(QImage::Format_RGB32);
    QCOMPARE(part.size(), region.size());
    QCOMPARE(part, window->image().copy(50, 30, 70, 90));
}

void TestX11Capture::regionOffTheScreen()
{
    X11Screen screen;
    QVERIFY(screen.isOpen());
    // Partly off the screen: what is on it.
    QCOMPARE(screen.grab(QRect(1200, 1000, 200, 100)).size(), QSize(80, 24));
    // Wholly off: no image, and a message that says where the screen ends.
    QVERIFY(screen.grab(QRect(2000, 2000, 10, 10)).isNull());
    QVERIFY2(screen.error().contains(QStringLiteral("1280x1024")), qPrintable(screen.error()));
    QVERIFY(!X11Screen(QStringLiteral(":999")).isOpen());
}

int main(int argc, char **argv)
{
    const WindowManager wm(qgetenv("DICTKIT_WINDOW_MANAGER"));
    if (wm.wanted() && !wm.up()) {
        std::fprintf(stderr, "the window manager %s did not start (package openbox)\n", qgetenv("DICTKIT_WINDOW_MANAGER").constData());
        return 1;
    }
    QGuiApplication app(argc, argv);
    TestX11Capture test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_x11capture.moc"
