// A button's stored options as every part of the program reads them: each
// stored text gives one state, a damaged one acts as off and is logged, and
// the urgent seconds come along with the two options.
#include "functions/buttonoptions.h"

#include "host/log.h"
#include "host/settings.h"
#include "platform/registry.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Lets ButtonOptionState serve as a QTest column and be read back with QFETCH.
Q_DECLARE_METATYPE(ButtonOptionState)

class TestButtonOptions : public QObject {
    Q_OBJECT

    QTemporaryDir m_logFolder;

    // Gives an empty string when the log cannot be opened, as when nothing was logged since init
    // removed it, so a row that logs nothing compares false rather than failing.
    QString logText() const
    {
        QFile log(GetLogFileName());
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_logFolder.isValid());
        // Must run before any row logs, so that every log line lands in the temporary folder.
        SetLogFolder(m_logFolder.path());
    }

    // Removing the settings database and the log before each row leaves only that row's stored
    // value and log lines.
    void init()
    {
        QFile::remove(platform::Registry::databasePath());
        QFile::remove(GetLogFileName());
    }

    void storedValues_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
        QTest::addColumn<ButtonOptionState>("state");
        QTest::addColumn<bool>("logged");
        QTest::newRow("absent") << QVariant() << ButtonOptionState::Off << false;
        QTest::newRow("0") << QVariant(0) << ButtonOptionState::Off << false;
        QTest::newRow("1") << QVariant(1) << ButtonOptionState::On << false;
        QTest::newRow("2 greyed") << QVariant(2) << ButtonOptionState::Greyed << false;
        // Nonzero numbers besides 2, such as -1 here and 32767 below, read as On.
        QTest::newRow("-1") << QVariant(-1) << ButtonOptionState::On << false;
        QTest::newRow("blanks around") << QVariant(QStringLiteral(" 1 ")) << ButtonOptionState::On << false;
        QTest::newRow("0.4 rounds to 0") << QVariant(QStringLiteral("0.4")) << ButtonOptionState::Off << false;
        QTest::newRow("2.5 rounds to 2") << QVariant(QStringLiteral("2.5")) << ButtonOptionState::Greyed << false;
        // 32767 is the largest signed 16-bit value; 32768, in the out of range row, is refused and
        // logged.
        QTest::newRow("largest 16-bit") << QVariant(32767) << ButtonOptionState::On << false;
        // Texts that give no number, or a number out of range, come back as NotSet and log their
        // option key.
        QTest::newRow("empty") << QVariant(QString()) << ButtonOptionState::NotSet << true;
        QTest::newRow("blanks only") << QVariant(QStringLiteral("   ")) << ButtonOptionState::NotSet << true;
        QTest::newRow("word") << QVariant(QStringLiteral("yes")) << ButtonOptionState::NotSet << true;
        QTest::newRow("number and text") << QVariant(QStringLiteral("1x")) << ButtonOptionState::NotSet << true;
        QTest::newRow("out of range") << QVariant(32768) << ButtonOptionState::NotSet << true;
        QTest::newRow("far out of range") << QVariant(QStringLiteral("-1e300")) << ButtonOptionState::NotSet << true;
    }

    void storedValues()
    {
        QFETCH(QVariant, stored);
        QFETCH(ButtonOptionState, state);
        QFETCH(bool, logged);
        const QString button = QStringLiteral("REDO Button");
        // An invalid variant marks the absent row, where nothing is saved at all.
        if (stored.isValid())
            SaveSettingValue(GetOptionKey(button, 2), stored);
        QCOMPARE(ReadButtonOption(button, 2), state);
        // The option key is the button name with the option number appended, so the log line names
        // "REDO Button2".
        QCOMPARE(logText().contains(QStringLiteral("REDO Button2")), logged);

        // Greyed counts as on and NotSet as off, so a damaged value acts like one stored as 0.
        const bool on = state == ButtonOptionState::On || state == ButtonOptionState::Greyed;
        QCOMPARE(IsButtonOptionOn(state), on);
        const ButtonOptions options = ReadButtonOptions(button);
        QCOMPARE(options.Option1, False); // only option 2 was stored
        QCOMPARE(options.Option2, Boolean(on));
    }

    // The options travel with the urgent seconds, and the button's name is
    // trimmed the way its option keys are.
    void optionsWithUrgentTime()
    {
        SaveSettingValue(QStringLiteral("SpeechmikeF11"), 1);
        // A word is a damaged value, so option 2 reads as False without spoiling option 1.
        SaveSettingValue(QStringLiteral("SpeechmikeF12"), QStringLiteral("on"));
        SaveSettingValue(QStringLiteral("SpeechmikeF1SendUrgentTime"), 4);
        QCOMPARE(ReadButtonOptions(QStringLiteral("SpeechmikeF1")), (ButtonOptions { True, False, 4 }));
        // Blanks around the name are trimmed before the number is appended, so this reads the
        // SpeechmikeF11 key.
        QCOMPARE(ReadButtonOption(QStringLiteral(" SpeechmikeF1 "), 1), ButtonOptionState::On);
    }
};

QTEST_GUILESS_MAIN(TestButtonOptions)
#include "tst_buttonoptions.moc"
