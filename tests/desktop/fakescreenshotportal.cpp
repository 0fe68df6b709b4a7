// A stand-in for the desktop's Screenshot portal, for tests on a private
// session bus: it owns org.freedesktop.portal.Desktop, answers Screenshot
// the way xdg-desktop-portal does (a request object at once, its Response
// signal after the reply) with the URI of a PNG it writes, whose pixel
// (x, y) is (4x, 5y, 200), and records every call. A test steers it through
// org.dictkit.FakePortal at /org/dictkit/FakePortal, as the RemoteDesktop
// fake is steered: SetStartResponse sets the response code the user's
// choice gives (0 taken, 1 cancelled, 2 failed).
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

struct State {
    uint version = 2;
    uint response = 0;
    int shots = 0;
    QStringList calls;
    QTemporaryDir folder;
};

State *state = nullptr;

class ScreenshotPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
    Q_PROPERTY(uint version READ version)
public:
    uint version() const { return state->version; }

public Q_SLOTS:
    QDBusObjectPath Screenshot(const QString &parent, const QVariantMap &options)
    {
        Q_UNUSED(parent);
        // The portal takes booleans only: anything else is recorded as such.
        const auto flag = [&](const char *name) {
            const QVariant value = options.value(QLatin1String(name));
            return value.metaType() == QMetaType::fromType<bool>() ? value.toString() : QStringLiteral("(not a boolean)");
        };
        state->calls << QStringLiteral("Screenshot interactive=%1 modal=%2").arg(flag("interactive"), flag("modal"));
        const QString sender = message().service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                 .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        QVariantMap results;
        if (state->response == 0) {
            QImage image(64, 48, QImage::Format_RGB32);
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    image.setPixel(x, y, qRgb(4 * x, 5 * y, 200));
            const QString file = state->folder.filePath(QStringLiteral("Screenshot-%1.png").arg(++state->shots));
            image.save(file, "PNG");
            results.insert(QStringLiteral("uri"), QUrl::fromLocalFile(file).toString());
        }
        const uint code = state->response;
        // After the method's reply, as the real portal answers.
        QTimer::singleShot(0, [path, code, results] {
            QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                             QStringLiteral("Response"));
            signal << code << results;
            QDBusConnection::sessionBus().send(signal);
        });
        return QDBusObjectPath(path);
    }
};

class Control : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.dictkit.FakePortal")
public Q_SLOTS:
    QStringList Calls() const { return state->calls; }
    void ClearCalls() { state->calls.clear(); }
    void SetVersion(uint version) { state->version = version; }
    void SetStartResponse(uint response) { state->response = response; }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    State s;
    state = &s;
    QDBusConnection bus = QDBusConnection::sessionBus();
    ScreenshotPortal portal;
    Control control;
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)
        || !bus.registerObject(QStringLiteral("/org/dictkit/FakePortal"), &control, QDBusConnection::ExportAllSlots)
        || !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "fakescreenshotportal: cannot take the portal's name: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    return app.exec();
}

#include "fakescreenshotportal.moc"
