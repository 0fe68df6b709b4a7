// The uinput sender: the input events it writes for each key string, read
// back from a file it was given in place of the uinput device, and the
// device itself where this machine has /dev/uinput to write.
#include "inputcodes.h"
#include "platform/error.h"
#include "platform/keysender_uinput.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

using platform::KeyLayout;
using platform::UinputKeySender;

namespace {

// Builds a layout from names, setting only the second field to "pc105" and the third to the given
// name.
KeyLayout layoutNamed(const QString &name) { return KeyLayout::fromNames({ {}, QStringLiteral("pc105"), name, {}, {} }); }

// "+Ctrl |" for a key going down and its SYN_REPORT; anything else shows
// as itself, and so does a time stamp that is not zero.
QString readEvents(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("(unreadable)");
    const QByteArray bytes = file.readAll();
    QStringList out;
    // A file size that is not a multiple of the event size means a part event was written; the
    // loop bound below skips the leftover bytes.
    if (bytes.size() % qsizetype(sizeof(input_event)) != 0)
        out << QStringLiteral("(torn event)");
    for (qsizetype at = 0; at + qsizetype(sizeof(input_event)) <= bytes.size(); at += sizeof(input_event)) {
        input_event event {};
        // The event is copied out because the byte buffer need not be aligned for input_event.
        std::memcpy(&event, bytes.constData() + at, sizeof event);
        // The sender's events are expected to carry zero time stamps, so any time value is
        // flagged.
        if (event.input_event_sec != 0 || event.input_event_usec != 0)
            out << QStringLiteral("(time set)");
        // Only press (1) and release (0) become "+" and "-"; a repeat value of 2 shows raw.
        if (event.type == EV_KEY && (event.value == 0 || event.value == 1))
            out << (event.value ? QStringLiteral("+") : QStringLiteral("-")) + inputCodeName(event.code);
        else if (event.type == EV_SYN && event.code == SYN_REPORT && event.value == 0)
            out << QStringLiteral("|");
        else
            out << QStringLiteral("(%1 %2 %3)").arg(event.type).arg(event.code).arg(event.value);
    }
    // Joined with spaces, a Ctrl+F5 press reads "+Ctrl | +F5 | -F5 | -Ctrl |".
    return out.join(QLatin1Char(' '));
}

} // namespace

class TestUinputKeySender : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_path;
    // Reset in cleanup() so each test's sender is destroyed before the next test makes its own.
    std::unique_ptr<UinputKeySender> m_sender;

    void useLayout(const QString &layout)
    {
        // O_TRUNC empties the same file on every use, so each row reads only its own events.
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        m_sender = std::make_unique<UinputKeySender>(fd, layoutNamed(layout));
    }

private Q_SLOTS:
    void init() { m_path = m_dir.filePath(QStringLiteral("events")); }
    void cleanup() { m_sender.reset(); }

    void eventStream_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("events");
        // Each press and each release is followed by its own SYN_REPORT; the modifiers go down
        // first and come up last, in reverse order.
        QTest::newRow("Ctrl F5") << "us" << "^{f5}" << "+Ctrl | +F5 | -F5 | -Ctrl |";
        // On the French layout the character a is on the key whose evdev name is Q; % is Alt and +
        // is Shift.
        QTest::newRow("Alt Shift a, French") << "fr" << "%+a" << "+Alt | +Shift | +Q | -Q | -Shift | -Alt |";
        QTest::newRow("Delete then space") << "us" << "{delete} " << "+Delete | -Delete | +Space | -Space |";
        // On the German layout Z sits on the Y key, and a capital needs Shift.
        QTest::newRow("capital Z, German") << "de" << "Z" << "+Shift | +Y | -Y | -Shift |";
        // On the German layout @ is AltGr with Q.
        QTest::newRow("at sign, German") << "de" << "@" << "+AltGr | +Q | -Q | -AltGr |";
        // A modifier with no key after it is still pressed and released.
        QTest::newRow("Ctrl alone") << "us" << "^" << "+Ctrl | -Ctrl |";
        // An empty string writes nothing, not even a SYN_REPORT.
        QTest::newRow("nothing") << "us" << "" << "";
    }

    void eventStream()
    {
        QFETCH(QString, layout);
        QFETCH(QString, keys);
        QFETCH(QString, events);
        useLayout(layout);
        m_sender->sendKeys(keys);
        QCOMPARE(readEvents(m_path), events);
    }

    void refusedStringWritesNothing_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("keys");
        // a and b exist on the German layout but é does not; the empty file shows the whole string
        // is checked before any event is written.
        QTest::newRow("character the layout lacks, after good ones") << "de" << "ab\u00e9";
        QTest::newRow("unknown key name") << "us" << "a{nope}";
    }

    void refusedStringWritesNothing()
    {
        QFETCH(QString, layout);
        QFETCH(QString, keys);
        useLayout(layout);
        QVERIFY_THROWS_EXCEPTION(platform::PlatformError, m_sender->sendKeys(keys));
        QCOMPARE(readEvents(m_path), QString());
    }

    void writeFailureIsReported()
    {
        // The temporary QFile creates the file, so the open without O_CREAT below finds it.
        QFile(m_path).open(QIODevice::WriteOnly);
        // A read-only descriptor makes every write fail, and the failure must come out as
        // PlatformError.
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        UinputKeySender sender(fd, layoutNamed(QStringLiteral("us")));
        QVERIFY_THROWS_EXCEPTION(platform::PlatformError, sender.sendKeys(QStringLiteral("a")));
    }

    void missingDeviceIsNamed()
    {
        const QString path = m_dir.filePath(QStringLiteral("no-uinput"));
        const Result<void> writable = platform::uinputWritable(path);
        QVERIFY(!writable);
        // The error must name the path and say it does not exist.
        QVERIFY2(writable.error().contains(path) && writable.error().contains(QStringLiteral("does not exist")),
                 qPrintable(writable.error()));
        QVERIFY_THROWS_EXCEPTION(platform::PlatformError, platform::createUinputKeyboard(path));
    }

    void deviceIsMadeOnUinput()
    {
        const QString path = QStringLiteral("/dev/uinput");
        // Skips with the reason wherever /dev/uinput cannot be written.
        if (const Result<void> writable = platform::uinputWritable(path); !writable)
            QSKIP(qPrintable(writable.error()));
        const int fd = platform::createUinputKeyboard(path);
        char sysname[64] = {};
        // Asking for one byte less than the buffer keeps its last byte zero, so the name is always
        // terminated.
        QVERIFY(ioctl(fd, UI_GET_SYSNAME(sizeof(sysname) - 1), sysname) >= 0);
        QFile name(QStringLiteral("/sys/devices/virtual/input/%1/name").arg(QString::fromLatin1(sysname)));
        QVERIFY(name.open(QIODevice::ReadOnly));
        // trimmed() drops the newline that ends the sysfs file.
        QCOMPARE(name.readAll().trimmed(), QByteArray("dictkit keystrokes"));
        // Typing releases every key it pressed; on this device that reaches
        // the machine's desktop, so only modifiers are pressed.
        UinputKeySender sender(fd, layoutNamed(QStringLiteral("us")));
        // "+" is the Shift prefix with nothing after it, the same form as the "Ctrl alone" row.
        sender.sendKeys(QStringLiteral("+"));
    }
};

QTEST_GUILESS_MAIN(TestUinputKeySender)
#include "tst_uinputkeysender.moc"
