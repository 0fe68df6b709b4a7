// The log: the form of a line, where the file lies and what it is called, the
// detailed switch read afresh at every line, and the registry reader behind it.
#include "host/log.h"

#include "platform/encoding.h"
#include "platform/registry.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using platform::Registry;
using platform::RegistryRoot;
using platform::RegistryValue;

namespace {

// Returns the whole file, or an empty array when it cannot be opened, so a missing log reads as
// empty.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Stores value as the detailed-log switch under the current user. If the write fails, QVERIFY
// returns from this helper and marks the test failed.
void setSwitch(const RegistryValue &value)
{
    QVERIFY(Registry::write(RegistryRoot::CurrentUser, QString::fromLatin1(kDetailedLogKeyPath),
                            QString::fromLatin1(kDetailedLogValueName), value));
}

// The result is ignored, because the value may already be absent.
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
    // Runs before each test: the switch is turned off, the log points at m_folder, and the
    // previous test's log is deleted.
    void init()
    {
        clearSwitch();
        SetLogFolder(m_folder.path());
        QFile::remove(GetLogFileName());
    }

    void logFileIsNamedAfterTheExecutable()
    {
        // An empty folder makes the log fall back to the folder of the executable.
        SetLogFolder(QString());
        QCOMPARE(GetLogFolder(), QCoreApplication::applicationDirPath());
        // The file name is the executable's base name with ".txt".
        QCOMPARE(GetLogFileName(), QCoreApplication::applicationDirPath() + QStringLiteral("/tst_log.txt"));
        SetLogFolder(m_folder.path());
        QCOMPARE(GetLogFileName(), m_folder.path() + QStringLiteral("/tst_log.txt"));
    }

    void lineIsDateTimeDashMessageCrLf()
    {
        WriteLog(QStringLiteral("Device connected 9400/00"));
        WriteLog(QString());
        const QList<QByteArray> lines = readAll(GetLogFileName()).split('\n');
        // Each line ends in CR LF, so splitting on LF gives two lines that end in CR plus one
        // empty piece after the last LF.
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].endsWith(" - Device connected 9400/00\r"));
        QVERIFY(lines[1].endsWith(" - \r")); // an empty message still makes a line
        QVERIFY(lines[2].isEmpty());
        // The first blank-separated field of a line formatted now is the date. It is converted
        // with toLocale8Bit because the file is written in that encoding.
        const QString expectedStart = FormatLogLine(QDateTime::currentDateTime(), QString()).section(QLatin1Char(' '), 0, 0);
        QVERIFY2(lines[0].startsWith(platform::toLocale8Bit(expectedStart)), lines[0].constData());
    }

    void generalDateFormLeavesOutMidnight()
    {
        const QDate day(2026, 12, 4);
        // At midnight only the date is written. At 21:51:40 the date is followed by a blank and
        // the time.
        const QString midnight = FormatLogLine(QDateTime(day, QTime(0, 0, 0)), QStringLiteral("m"));
        const QString evening = FormatLogLine(QDateTime(day, QTime(21, 51, 40)), QStringLiteral("m"));
        const QString date = QLocale::system().toString(day, QLocale::ShortFormat);
        QCOMPARE(midnight, date + QStringLiteral(" - m\r\n"));
        QVERIFY2(evening.startsWith(date + QLatin1Char(' ')), qPrintable(evening));
        QVERIFY2(evening.contains(QStringLiteral("51")) && evening.contains(QStringLiteral("40")), qPrintable(evening));
        QVERIFY2(evening.endsWith(QStringLiteral(" - m\r\n")), qPrintable(evening));
        // The time-zone name must not appear in the line.
        QVERIFY2(!evening.contains(QStringLiteral("UTC")), qPrintable(evening)); // no time-zone name
    }

    // Midnight is a whole second: a line within 00:00:00 carries the date
    // alone, from 00:00:01 on the time is shown.
    void midnightRuleComparesWholeSeconds_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<bool>("shown");
        QTest::newRow("00:00:00.000") << QTime(0, 0, 0, 0) << false;
        QTest::newRow("00:00:00.500") << QTime(0, 0, 0, 500) << false;
        QTest::newRow("00:00:00.999") << QTime(0, 0, 0, 999) << false;
        QTest::newRow("00:00:01.000") << QTime(0, 0, 1, 0) << true;
        QTest::newRow("00:01:00.000") << QTime(0, 1, 0, 0) << true;
        QTest::newRow("12:00:00.000") << QTime(12, 0, 0, 0) << true;
        QTest::newRow("23:59:59.999") << QTime(23, 59, 59, 999) << true;
    }

    // en_GB's 24-hour form matches HH:mm:ss, so the expected time can be built here. For example,
    // 00:00:00.999 gives the date alone, while 00:00:01.000 gives the date, a blank and
    // "00:00:01".
    void midnightRuleComparesWholeSeconds()
    {
        QFETCH(QTime, time);
        QFETCH(bool, shown);
        const QDate day(2026, 12, 4);
        const QLocale locale(QStringLiteral("en_GB"));
        const QString date = locale.toString(day, QLocale::ShortFormat);
        const QString expected = shown ? date + QLatin1Char(' ') + time.toString(QStringLiteral("HH:mm:ss")) : date;
        QCOMPARE(FormatLogLine(QDateTime(day, time), QStringLiteral("m"), locale), expected + QStringLiteral(" - m\r\n"));
    }

    // The time-zone field leaves the long time form together with what sets
    // it apart, wherever the locale puts it: after a blank, in brackets,
    // after a comma, or first.
    void timeStampLeavesOutTheZoneWithItsSeparators_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("time");
        QTest::newRow("ca_ES, zone in brackets") << "ca_ES" << "21:51:40";
        QTest::newRow("eu_ES, zone in brackets") << "eu_ES" << "21:51:40";
        QTest::newRow("nds_DE, quoted text, zone in brackets") << "nds_DE" << "Klock 21.51:40";
        QTest::newRow("be_BY, zone after a comma") << "be_BY" << "21:51:40";
        QTest::newRow("zh_CN, zone first") << "zh_CN" << "21:51:40";
        QTest::newRow("bg_BG, abbreviation's dot kept") << "bg_BG" << QStringLiteral("21:51:40 ч.");
        QTest::newRow("de_DE, zone after a blank") << "de_DE" << "21:51:40";
        QTest::newRow("en_US, after the day period") << "en_US" << QStringLiteral("9:51:40 PM");
        QTest::newRow("ja_JP") << "ja_JP" << QStringLiteral("21時51分40秒");
    }

    // The expected line is the short date, one blank, the long time with its zone field removed,
    // then " - m" and CR LF.
    void timeStampLeavesOutTheZoneWithItsSeparators()
    {
        QFETCH(QString, locale);
        QFETCH(QString, time);
        const QLocale l(locale);
        const QDate day(2026, 12, 4);
        QCOMPARE(FormatLogLine(QDateTime(day, QTime(21, 51, 40)), QStringLiteral("m"), l),
                 l.toString(day, QLocale::ShortFormat) + QLatin1Char(' ') + time + QStringLiteral(" - m\r\n"));
    }

    // The same locales as a user has them: generated by the locales package
    // and chosen through the environment, with the line written to the file.
    void timeStampInAGeneratedSystemLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("ca_ES") << "ca_ES";
        QTest::newRow("be_BY") << "be_BY";
    }

    // localedef compiles the locale into a temporary folder. The child selects it through LOCPATH
    // and LC_ALL, and then runs this same binary in its --write-line mode.
    void timeStampInAGeneratedSystemLocale()
    {
        QFETCH(QString, locale);
        const QString source = QStringLiteral("/usr/share/i18n/locales/") + locale;
        if (!QFileInfo::exists(source) || QStandardPaths::findExecutable(QStringLiteral("localedef")).isEmpty())
            QSKIP("the locales package is not installed");
        QTemporaryDir locales;
        const QString name = locale + QStringLiteral(".UTF-8");
        if (QProcess::execute(QStringLiteral("localedef"), { QStringLiteral("-i"), locale, QStringLiteral("-f"), QStringLiteral("UTF-8"),
                                                            locales.filePath(name) })
            != 0)
            QSKIP("localedef could not generate the locale");

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LOCPATH"), locales.path());
        env.insert(QStringLiteral("LC_ALL"), name);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // The child writes into m_folder, so GetLogFileName in this process names the file the
        // child wrote.
        child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--write-line"), m_folder.path() });
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);

        // The log is read as UTF-8, since the generated locale uses that character set.
        const QString line = QString::fromUtf8(readAll(GetLogFileName()));
        const QDate today = QDate::currentDate();
        // The date is today's, unless the child ran on the other side of midnight.
        QVERIFY2(line.startsWith(QLocale(locale).toString(today, QLocale::ShortFormat) + QLatin1Char(' '))
                     || line.startsWith(QLocale(locale).toString(today.addDays(-1), QLocale::ShortFormat) + QLatin1Char(' ')),
                 qPrintable(line));
        // The date holds no blank and is followed by an optional time. The message carries the
        // child's own locale name, for example "from a ca_ES session".
        QVERIFY2(QRegularExpression(QStringLiteral("^\\S+( \\d{1,2}:\\d{2}:\\d{2})? - from a %1 session\r\n$").arg(locale))
                     .match(line)
                     .hasMatch(),
                 qPrintable(line));
    }

    void messagesAreWrittenUnchanged()
    {
        WriteLog(QStringLiteral("two\r\nlines, ümlaut & 100%"));
        const QByteArray text = readAll(GetLogFileName());
        // CR LF, non-ASCII letters, "&" and "%" inside the message reach the file unchanged.
        QVERIFY(text.endsWith(platform::toLocale8Bit(QStringLiteral(" - two\r\nlines, ümlaut & 100%\r\n"))));
    }

    void missingFolderLosesTheLineQuietly()
    {
        // A folder that does not exist is not created. Both lines are dropped without an error.
        const QString missing = m_folder.filePath(QStringLiteral("no such folder"));
        SetLogFolder(missing);
        WriteLog(QStringLiteral("lost"));
        WriteLog(QStringLiteral("lost again"));
        QVERIFY(!QFileInfo::exists(missing));
    }

    // Only an integer 1 or the text "1" turns the switch on. Other numbers, words, empty text and
    // bytes leave it off.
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
        // A RegistryValue is built from the raw type and data, so texts, integers and bytes go
        // through the same path.
        setSwitch({ platform::RegistryType(type), data });
        QCOMPARE(IsDetailedLogOn(), Boolean(on));
        WriteDetailedLog(QStringLiteral("detail"));
        WriteLog(QStringLiteral("always"));
        const QByteArray text = readAll(GetLogFileName());
        // The detailed line appears exactly when the switch is on, while the plain line is written
        // either way.
        QCOMPARE(text.contains(" - detail\r\n"), on);
        QVERIFY(text.contains(" - always\r\n"));
    }

    void absentSwitchIsOff()
    {
        QCOMPARE(IsDetailedLogOn(), False);
        WriteDetailedLog(QStringLiteral("detail"));
        // With the switch absent, the detailed line is dropped and nothing else is written, so the
        // file is never created.
        QVERIFY(!QFile::exists(GetLogFileName()));
    }

    // The switch is read again at every line, so each change applies to the very next
    // WriteDetailedLog.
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

    // GetRegistryValue returns each type as its own QVariant: plain and expandable text unchanged,
    // several texts joined by NUL, an integer as qint32, and bytes as a byte array.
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
        // Nothing was written under LocalMachine, so the given default 7 comes back.
        QCOMPARE(GetRegistryValue(RegistryRoot::LocalMachine, key, QStringLiteral("t"), 7), QVariant(7));
        // With no default given, an absent value gives an invalid QVariant.
        QVERIFY(!GetRegistryValue(RegistryRoot::CurrentUser, key, QStringLiteral("absent")).isValid());
    }

    // A damaged registry is reported once in the log and otherwise reads as
    // empty: the switch is off, and the file stays as it was.
    void damagedRegistryReadsDefaultsAndIsLoggedOnce()
    {
        // The database file is replaced by 4096 bytes of 'x'.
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
        // Three reads of the damaged store write just one "Registry: " line.
        QCOMPARE(text.count("Registry: "), 1);
        // The size stays 4096, so reading never rewrites the file.
        QCOMPARE(QFileInfo(db).size(), 4096);
        QFile::remove(db);
    }
};

// With "--write-line <folder>", the program writes one line naming its system locale into that
// folder and exits with 0. The locale test uses this mode for its child process. Any other
// arguments run the tests.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--write-line") == 0) {
        SetLogFolder(QString::fromLocal8Bit(argv[2]));
        WriteLog(QStringLiteral("from a %1 session").arg(QLocale::system().name()));
        return 0;
    }
    TestLog test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_log.moc"
