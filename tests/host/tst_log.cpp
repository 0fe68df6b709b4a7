// The log: the form of a line, where the file lies and what it is called, the
// detailed switch read afresh at every line, and the registry reader behind it.
#include "host/log.h"

#include "platform/encoding.h"
#include "platform/registry.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using platform::Registry;
using platform::RegistryRoot;
using platform::RegistryValue;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void setSwitch(const RegistryValue &value)
{
    QVERIFY(Registry::write(RegistryRoot::CurrentUser, QString::fromLatin1(kDetailedLogKeyPath),
                            QString::fromLatin1(kDetailedLogValueName), value));
}

void clearSwitch()
{
    Registry::remove(RegistryRoot::CurrentUser, QString::fromLatin1(kDetailedLogKeyPath),
                     QString::fromLatin1(kDetailedLogValueName));
}

} // namespace

class TestLog : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;

private Q_SLOTS:
    void init()
    {
        clearSwitch();
        SetLogFolder(m_folder.path());
        QFile::remove(GetLogFileName());
    }

    void logFileIsNamedAfterTheExecutable()
    {
        SetLogFolder(QString());
        QCOMPARE(GetLogFolder(), QCoreApplication::applicationDirPath());
        QCOMPARE(GetLogFileName(), QCoreApplication::applicationDirPath() + QStringLiteral("/tst_log.txt"));
        SetLogFolder(m_folder.path());
        QCOMPARE(GetLogFileName(), m_folder.path() + QStringLiteral("/tst_log.txt"));
    }

    void lineIsDateTimeDashMessageCrLf()
    {
        WriteLog(QStringLiteral("Device connected 9400/00"));
        WriteLog(QString());
        const QList<QByteArray> lines = readAll(GetLogFileName()).split('\n');
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].endsWith(" - Device connected 9400/00\r"));
        QVERIFY(lines[1].endsWith(" - \r")); // an empty message still makes a line
        QVERIFY(lines[2].isEmpty());
        const QString expectedStart = FormatLogLine(QDateTime::currentDateTime(), QString()).section(QLatin1Char(' '), 0, 0);
        QVERIFY2(lines[0].startsWith(platform::toLocale8Bit(expectedStart)), lines[0].constData());
    }

    void generalDateFormLeavesOutMidnight()
    {
        const QDate day(2026, 12, 4);
        const QString midnight = FormatLogLine(QDateTime(day, QTime(0, 0, 0)), QStringLiteral("m"));
        const QString evening = FormatLogLine(QDateTime(day, QTime(21, 51, 40)), QStringLiteral("m"));
        const QString date = QLocale::system().toString(day, QLocale::ShortFormat);
        QCOMPARE(midnight, date + QStringLiteral(" - m\r\n"));
        QVERIFY2(evening.startsWith(date + QLatin1Char(' ')), qPrintable(evening));
        QVERIFY2(evening.contains(QStringLiteral("51")) && evening.contains(QStringLiteral("40")), qPrintable(evening));
        QVERIFY2(evening.endsWith(QStringLiteral(" - m\r\n")), qPrintable(evening));
        QVERIFY2(!evening.contains(QStringLiteral("UTC")), qPrintable(evening)); // no time-zone name
    }

    void messagesAreWrittenUnchanged()
    {
        WriteLog(QStringLiteral("two\r\nlines, ümlaut & 100%"));
        const QByteArray text = readAll(GetLogFileName());
        QVERIFY(text.endsWith(platform::toLocale8Bit(QStringLiteral(" - two\r\nlines, ümlaut & 100%\r\n"))));
    }

    void missingFolderLosesTheLineQuietly()
    {
        const QString missing = m_folder.filePath(QStringLiteral("no such folder"));
        SetLogFolder(missing);
        WriteLog(QStringLiteral("lost"));
        WriteLog(QStringLiteral("lost again"));
        QVERIFY(!QFileInfo::exists(missing));
    }

    void detailedSwitch_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("on");
        QTest::newRow("integer 1") << int(platform::RegistryType::Integer32) << RegistryValue::integer(1).data << true;
        QTest::newRow("text 1") << int(platform::RegistryType::Text) << QByteArray("1") << true;
        QTest::newRow("integer 0") << int(platform::RegistryType::Integer32) << RegistryValue::integer(0).data << false;
        QTest::newRow("integer 2") << int(platform::RegistryType::Integer32) << RegistryValue::integer(2).data << false;
        QTest::newRow("text 0") << int(platform::RegistryType::Text) << QByteArray("0") << false;
        QTest::newRow("text 2") << int(platform::RegistryType::Text) << QByteArray("2") << false;
        QTest::newRow("yes") << int(platform::RegistryType::Text) << QByteArray("yes") << false;
        QTest::newRow("true") << int(platform::RegistryType::Text) << QByteArray("true") << false;
        QTest::newRow("empty text") << int(platform::RegistryType::Text) << QByteArray() << false;
        QTest::newRow("bytes 01") << int(platform::RegistryType::Bytes) << QByteArray("\x01", 1) << false;
    }

    void detailedSwitch()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, data);
        QFETCH(bool, on);
        setSwitch({ platform::RegistryType(type), data });
        QCOMPARE(IsDetailedLogOn(), Boolean(on));
        WriteDetailedLog(QStringLiteral("detail"));
        WriteLog(QStringLiteral("always"));
        const QByteArray text = readAll(GetLogFileName());
        QCOMPARE(text.contains(" - detail\r\n"), on);
        QVERIFY(text.contains(" - always\r\n"));
    }

    void absentSwitchIsOff()
    {
        QCOMPARE(IsDetailedLogOn(), False);
        WriteDetailedLog(QStringLiteral("detail"));
        QVERIFY(!QFile::exists(GetLogFileName()));
    }

    void switchingWhileRunningTakesEffectAtTheNextLine()
    {
        setSwitch(RegistryValue::integer(1));
        WriteDetailedLog(QStringLiteral("first"));
        setSwitch(RegistryValue::integer(0));
        WriteDetailedLog(QStringLiteral("second"));
        setSwitch(RegistryValue::text(QStringLiteral("1")));
        WriteDetailedLog(QStringLiteral("third"));
        const QByteArray text = readAll(GetLogFileName());
        QVERIFY(text.contains(" - first\r\n"));
        QVERIFY(!text.contains("second"));
        QVERIFY(text.contains(" - third\r\n"));
    }

    void registryValuesByType()
    {
        const QString key = QStringLiteral("Software\\Murmelkast\\Test");
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, key, QStringLiteral("t"), RegistryValue::text(QStringLiteral("abc"))));
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, key, QStringLiteral("e"), RegistryValue::expandableText(QStringLiteral("$HOME/x"))));
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, key, QStringLiteral("m"), RegistryValue::multiText({ QStringLiteral("a"), QStringLiteral("b") })));
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, key, QStringLiteral("i"), RegistryValue::integer(42)));
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, key, QStringLiteral("b"), RegistryValue::bytes(QByteArray("\0\1", 2))));
        const auto get = [&](const char *name) {
            return GetRegistryValue(RegistryRoot::CurrentUser, key, QString::fromLatin1(name), QStringLiteral("default"));
        };
        QCOMPARE(get("t"), QVariant(QStringLiteral("abc")));
        QCOMPARE(get("e"), QVariant(QStringLiteral("$HOME/x"))); // not expanded
        QCOMPARE(get("m"), QVariant(QStringLiteral("a") + QChar(0) + QStringLiteral("b")));
        QCOMPARE(get("i"), QVariant(qint32(42)));
        QCOMPARE(get("b"), QVariant(QByteArray("\0\1", 2)));
        QCOMPARE(get("absent"), QVariant(QStringLiteral("default")));
        QCOMPARE(GetRegistryValue(RegistryRoot::LocalMachine, key, QStringLiteral("t"), 7), QVariant(7));
        QVERIFY(!GetRegistryValue(RegistryRoot::CurrentUser, key, QStringLiteral("absent")).isValid());
    }

    // A damaged registry is reported once in the log and otherwise reads as
    // empty: the switch is off, and the file stays as it was.
    void damagedRegistryReadsDefaultsAndIsLoggedOnce()
    {
        const QString db = Registry::databasePath();
        QFile::remove(db);
        QFile f(db);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
        f.close();
        QCOMPARE(IsDetailedLogOn(), False);
        QCOMPARE(IsDetailedLogOn(), False);
        QCOMPARE(GetRegistryValue(RegistryRoot::CurrentUser, QStringLiteral("Software/X"), QStringLiteral("v"), 5), QVariant(5));
        const QByteArray text = readAll(GetLogFileName());
        QCOMPARE(text.count("Registry: "), 1);
        QCOMPARE(QFileInfo(db).size(), 4096);
        QFile::remove(db);
    }
};

QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
