// Captures on Wayland go through the Screenshot portal: here a fake one on
// a private session bus. The whole screen is asked for without a dialog, a
// window or a region with one (the user picks), the picture the portal
// gives comes out as the marker's bitmap pixel for pixel, and a cancelled
// dialog, a failure and a desktop without the portal each end without a
// marker and, but for the cancel, with a reason.
#include "privatebus.h"

#include "desktop/desktopmarkersource.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

using recorder::MarkerContent;
using recorder::MarkerFetch;
using recorder::MarkerRequest;

Q_DECLARE_METATYPE(recorder::MarkerRequest)

class TestScreenshotPortal : public QObject {
    Q_OBJECT

    FakePortal m_portal;

    MarkerFetch fetch(MarkerRequest what)
    {
        desktop::DesktopMarkerSource source(desktop::CaptureBackend::Portal);
        std::optional<MarkerFetch> got;
        source.fetch(what, QRect(0, 0, 10, 10), [&](MarkerFetch f) { got = f; });
        // Never answered from inside the request: the host must see it come later.
        if (got)
            return MarkerFetch::failed(QStringLiteral("answered before the portal could"));
        [&] { QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 10000); }();
        return got.value_or(MarkerFetch::failed(QStringLiteral("no answer")));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_portal.start(), "the fake portal did not come up"); }

    void init()
    {
        if (!m_portal.running())
            QVERIFY(m_portal.start());
        m_portal.setStartResponse(0);
        m_portal.clearCalls();
    }

    void capturesThroughThePortal_data()
    {
        QTest::addColumn<MarkerRequest>("request");
        QTest::addColumn<QString>("call");
        QTest::newRow("full screen") << MarkerRequest::FullScreen << "Screenshot interactive=false modal=true";
        QTest::newRow("active window") << MarkerRequest::ActiveWindow << "Screenshot interactive=true modal=true";
        QTest::newRow("region") << MarkerRequest::Region << "Screenshot interactive=true modal=true";
    }

    void capturesThroughThePortal()
    {
        QFETCH(MarkerRequest, request);
        QFETCH(QString, call);
        const MarkerFetch got = fetch(request);
        QCOMPARE(got.error, QString());
        QCOMPARE(m_portal.calls(), QStringList { call });
        QCOMPARE(got.content.kind, MarkerContent::Kind::Bitmap);
        QVERIFY(got.content.data.startsWith("BM"));
        const QImage image = QImage::fromData(got.content.data, "BMP").convertToFormat(QImage::Format_RGB32);
        QCOMPARE(image.size(), QSize(64, 48));
        for (const QPoint p : { QPoint(0, 0), QPoint(63, 0), QPoint(10, 20), QPoint(63, 47) })
            QCOMPARE(image.pixel(p), qRgb(4 * p.x(), 5 * p.y(), 200));
    }

    void noPictureNoMarker_data()
    {
        QTest::addColumn<uint>("response");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<QString>("error");
        QTest::newRow("the user cancels") << 1u << true << "";
        QTest::newRow("the desktop fails") << 2u << false << "the desktop did not take the screenshot";
    }

    void noPictureNoMarker()
    {
        QFETCH(uint, response);
        QFETCH(bool, cancelled);
        QFETCH(QString, error);
        m_portal.setStartResponse(response);
        const MarkerFetch got = fetch(MarkerRequest::ActiveWindow);
        QCOMPARE(got.cancelled, cancelled);
        QCOMPARE(got.error, error);
        QVERIFY(got.content.data.isEmpty());
    }

    void noPortalSaysSo()
    {
        m_portal.stop();
        const MarkerFetch got = fetch(MarkerRequest::FullScreen);
        QVERIFY(!got.cancelled);
        QVERIFY2(got.error.startsWith(QStringLiteral("no Screenshot portal on this desktop")), qPrintable(got.error));
        QCOMPARE(desktop::ScreenshotPortal().version(), 0u);
    }

    // sway's own portal backend alone: the real xdg-desktop-portal then
    // offers no Screenshot portal, for want of an Access backend, and the
    // message names that one and its package, not the Screenshot backend
    // that is there.
    void wlrBackendAloneNamesTheAccessBackend()
    {
        const QString program = QStringLiteral("/usr/libexec/xdg-desktop-portal");
        if (!QFileInfo(program).isExecutable())
            QSKIP("xdg-desktop-portal is not installed");
        m_portal.stop();
        QTemporaryDir backends;
        QFile wlr(backends.filePath(QStringLiteral("wlr.portal")));
        QVERIFY(wlr.open(QIODevice::WriteOnly));
        wlr.write("[portal]\nDBusName=org.freedesktop.impl.portal.desktop.wlr\n"
                  "Interfaces=org.freedesktop.impl.portal.Screenshot;org.freedesktop.impl.portal.ScreenCast;\n"
                  "UseIn=wlroots;sway;\n");
        wlr.close();
        qputenv("XDG_DESKTOP_PORTAL_DIR", QFile::encodeName(backends.path()));
        QProcess portal;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("sway"));
        portal.setProcessEnvironment(env);
        portal.setProcessChannelMode(QProcess::MergedChannels);
        portal.start(program, { QStringLiteral("--replace") });
        QVERIFY(portal.waitForStarted());
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        QTRY_VERIFY_WITH_TIMEOUT(bus->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop")), 10000);

        const MarkerFetch got = fetch(MarkerRequest::FullScreen);
        portal.terminate();
        portal.waitForFinished();
        qunsetenv("XDG_DESKTOP_PORTAL_DIR");
        QVERIFY2(got.error.startsWith(QStringLiteral("no Screenshot portal on this desktop")), qPrintable(got.error));
        QVERIFY2(got.error.contains(QStringLiteral("no Access backend")), qPrintable(got.error));
        QVERIFY2(got.error.contains(QStringLiteral("install xdg-desktop-portal-gtk")), qPrintable(got.error));
        QTRY_VERIFY(!bus->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop")));
    }
};

DICTKIT_PRIVATE_BUS_TEST_MAIN_WITH(TestScreenshotPortal, QGuiApplication)

#include "tst_screenshotportal.moc"
