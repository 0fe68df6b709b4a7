// Notices of the hand-off against a fake notification service on a session
// bus of the test's own, which records every Notify. Files are placed as the
// hand-off places them (a hidden name, then renamed into place): a typist is
// told of a new sent file, an urgent one marked so; an author of a file that
// came back. The backlog at the start, the station's own author's files in
// the outbox and other authors' returns are not told. Without the service
// the recorder goes on and the absence is said once.
#include "privatebus.h"

#include "desktop/notifications.h"
#include "mkfformat/mkfformat.h"
#include "recorder/dictationfiles.h"
#include "recorder/recorder.h"
#include "recorder/recordersettings.h"

#include <QDBusContext>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

using recorder::Recorder;

namespace {

// Drives DictationNotices against FakeNotifications, which is exported by serve on a session bus
// connection of its own. Each Notify it receives is stored as one "app|summary|body|urgency"
// string, so tests compare whole notices as text. Each test's folders lie under a directory named
// after the test function, so no test sees another's files. init points the outbox and return
// folders there and clears the recorded calls. place writes files into those folders the way the
// hand-off does, and the Recorder's typist flag decides which folder a DictationNotices watches.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList calls;

public Q_SLOTS:
    uint Notify(const QString &app, uint replaces, const QString &icon, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int timeout)
    {
        Q_UNUSED(replaces);
        Q_UNUSED(icon);
        Q_UNUSED(actions);
        Q_UNUSED(timeout);
        const QVariant urgency = hints.value(QStringLiteral("urgency"));
        // urgency is flagged " (not a byte)" unless the hint arrived as a uchar, since the
        // notification spec types urgency as a byte; this catches a notice sent with the wrong
        // type.
        calls << QStringLiteral("%1|%2|%3|urgency %4%5")
                     .arg(app, summary, body)
                     .arg(urgency.toInt())
                     .arg(urgency.metaType() == QMetaType::fromType<uchar>() ? QString() : QStringLiteral(" (not a byte)"));
        // Returns the count of calls so far, so each notice gets an id starting at 1.
        return uint(calls.size());
    }
    // Advertises only body support.
    QStringList GetCapabilities() { return { QStringLiteral("body") }; }
};

// A dictation as the hand-off leaves it in a folder: sent (or completed,
// for the return folder), by author, placed under a hidden name first.
void place(const QString &folder, const QString &name, const QString &author, bool urgent, bool completed = false)
{
    QDir().mkpath(folder);
    // Written under a dot-prefixed .part name and renamed at the end, so the .mkf name appears
    // only once the file is complete.
    const QString hidden = QDir(folder).filePath(QLatin1Char('.') + name + QStringLiteral(".part"));
    const QByteArray path = QFile::encodeName(hidden);
    const MKFKey key = CreateMKFFile(path.constData());
    // QVERIFY here returns from place only; the calling test goes on, with the failure already
    // recorded.
    QVERIFY(key != 0);
    SetStatus(key, completed ? recorder::StatusCompleted : recorder::StatusSent);
    SetPriority(key, urgent ? recorder::PriorityUrgent : recorder::PriorityNormal);
    // A completed file is also marked 100 percent done.
    if (completed)
        SetPercentageComplete(key, 100);
    // An empty author writes no author field; severalAtOnceAreOneNotice relies on this for "b",
    // whose line has no "from".
    if (!author.isEmpty())
        AddMKFField(key, recorder::kFieldAuthor.toUtf8().constData(), author.toUtf8().constData());
    QCOMPARE(SaveMKFFile(key), MKF_OK);
    CloseMKFFile(key);
    QVERIFY(QFile::rename(hidden, QDir(folder).filePath(name + QStringLiteral(".mkf"))));
}

} // namespace

class TestNotifications : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    FakeNotifications m_service;
    // Stays unconnected until serve assigns the fake service's own connection.
    QDBusConnection m_serviceBus { QString() };

    QString folder(const QString &leaf) const
    {
        // The current test function's name keeps each test's folders apart.
        return m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('/') + leaf);
    }

    bool serve()
    {
        // A connection of its own, so the service is a separate bus client from whatever
        // DictationNotices uses.
        m_serviceBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifications"));
        // ExportAllSlots exposes Notify and GetCapabilities; registerService then claims the
        // well-known name.
        return m_serviceBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_service,
                                           QDBusConnection::ExportAllSlots)
            && m_serviceBus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(serve());
        // Set once for all tests; files with this author count as this station's own.
        recorder::SetRecorderSetting(QStringLiteral("AuthorName"), QStringLiteral("Dr Lee"));
    }

    void init()
    {
        m_service.calls.clear();
        recorder::SetRecorderSetting(QStringLiteral("OutboxFolder"), folder(QStringLiteral("outbox")));
        recorder::SetRecorderSetting(QStringLiteral("ReturnFolder"), folder(QStringLiteral("returned")));
        recorder::SetRecorderSetting(QStringLiteral("Notifications"), QStringLiteral("1"));
    }

    void typistIsToldOfNewDictations()
    {
        // Placed before the watcher exists: backlog, which is never told.
        place(folder(QStringLiteral("outbox")), QStringLiteral("waiting since yesterday"), QStringLiteral("Dr Kim"), false);
        Recorder rec;
        rec.setTypist(true);
        desktop::DictationNotices notices(rec);
        QCOMPARE(notices.folder(), folder(QStringLiteral("outbox")));

        place(folder(QStringLiteral("outbox")), QStringLiteral("20261213-001"), QStringLiteral("Dr Kim"), false);
        // Normal priority gives urgency 1.
        QTRY_COMPARE(m_service.calls, QStringList { "dictkit|New dictation|20261213-001 from Dr Kim|urgency 1" });
        place(folder(QStringLiteral("outbox")), QStringLiteral("20261213-002"), QStringLiteral("Dr Kim"), true);
        QTRY_COMPARE(m_service.calls.size(), 2);
        // Urgent priority changes the summary, adds "(urgent)" to the body and gives urgency 2.
        QCOMPARE(m_service.calls.at(1), QStringLiteral("dictkit|New urgent dictation|20261213-002 from Dr Kim (urgent)|urgency 2"));
        // What this station's author sends is not news to this station.
        place(folder(QStringLiteral("outbox")), QStringLiteral("mine"), QStringLiteral("Dr Lee"), false);
        // The 800 ms wait gives any wrongly sent notice time to arrive before the count is
        // checked.
        QTest::qWait(800);
        QCOMPARE(m_service.calls.size(), 2);
    }

    void severalAtOnceAreOneNotice()
    {
        QDir().mkpath(folder(QStringLiteral("outbox")));
        Recorder rec;
        rec.setTypist(true);
        desktop::DictationNotices notices(rec);
        // Both files are staged first and then renamed into the outbox back to back, so they
        // arrive together and are reported as one notice with a count and one body line each.
        const QString staging = folder(QStringLiteral("staging"));
        place(staging, QStringLiteral("a"), QStringLiteral("Dr Kim"), false);
        place(staging, QStringLiteral("b"), QString(), true);
        for (const char *name : { "a.mkf", "b.mkf" })
            QVERIFY(QFile::rename(staging + QLatin1Char('/') + QLatin1String(name),
                                  folder(QStringLiteral("outbox")) + QLatin1Char('/') + QLatin1String(name)));
        QTRY_COMPARE(m_service.calls, QStringList { "dictkit|2 new dictations, urgent among them|a from Dr Kim\nb (urgent)|urgency 2" });
    }

    void authorIsToldOfDictationsSentBack()
    {
        Recorder rec; // an author's, the return folder not there yet
        desktop::DictationNotices notices(rec);
        QCOMPARE(notices.folder(), folder(QStringLiteral("returned")));
        // A returned file by another author is not told.
        place(folder(QStringLiteral("returned")), QStringLiteral("someone else's"), QStringLiteral("Dr Kim"), false, true);
        place(folder(QStringLiteral("returned")), QStringLiteral("20261213-001"), QStringLiteral("Dr Lee"), false, true);
        QTRY_COMPARE(m_service.calls, QStringList { "dictkit|Dictation typed and sent back|20261213-001|urgency 1" });
        // Working as typist now: the outbox, with what lies there known.
        place(folder(QStringLiteral("outbox")), QStringLiteral("backlog"), QStringLiteral("Dr Kim"), false);
        // Switching to typist moves the watch to the outbox, and the "backlog" placed there is
        // taken as already known. The return folder is no longer watched, so 20261213-002 adds
        // nothing.
        rec.setTypist(true);
        QCOMPARE(notices.folder(), folder(QStringLiteral("outbox")));
        place(folder(QStringLiteral("returned")), QStringLiteral("20261213-002"), QStringLiteral("Dr Lee"), false, true);
        QTest::qWait(800);
        QCOMPARE(m_service.calls.size(), 1);
    }

    void offInTheSettingsTellsNothing()
    {
        recorder::SetRecorderSetting(QStringLiteral("Notifications"), QStringLiteral("0"));
        Recorder rec;
        rec.setTypist(true);
        desktop::DictationNotices notices(rec);
        // With notifications off, no folder is watched.
        QCOMPARE(notices.folder(), QString());
        place(folder(QStringLiteral("outbox")), QStringLiteral("x"), QStringLiteral("Dr Kim"), false);
        QTest::qWait(800);
        QCOMPARE(m_service.calls, QStringList());
    }

    void noServiceSaysSoOnce()
    {
        // The name is dropped, so Notify has no recipient.
        m_serviceBus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        Recorder rec;
        rec.setTypist(true);
        desktop::DictationNotices notices(rec);
        QSignalSpy unavailable(&notices, &desktop::DictationNotices::unavailable);
        place(folder(QStringLiteral("outbox")), QStringLiteral("one"), QStringLiteral("Dr Kim"), false);
        // Reported once, with its reason; the second file must not report it again.
        QTRY_COMPARE(unavailable.size(), 1);
        QVERIFY2(unavailable.at(0).at(0).toString().startsWith(QLatin1String("no desktop notifications:")),
                 qPrintable(unavailable.at(0).at(0).toString()));
        place(folder(QStringLiteral("outbox")), QStringLiteral("two"), QStringLiteral("Dr Kim"), false);
        QTest::qWait(800);
        QCOMPARE(unavailable.size(), 1);
        // The name is claimed again for any test that runs after this one.
        QVERIFY(m_serviceBus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }
};

DICTKIT_PRIVATE_BUS_TEST_MAIN(TestNotifications)

#include "tst_notifications.moc"
