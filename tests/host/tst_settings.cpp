// The settings store: defaults, trimming, option keys, urgent seconds, and
// values stored by hand that are not what the program itself writes.
#include "host/settings.h"

#include "platform/registry.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

// Each test starts from an empty store. Values go into the registry database under the current
// user.
class TestSettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Deleting the database before each test keeps values from leaking between tests and data
    // rows.
    void init() { QFile::remove(platform::Registry::databasePath()); }

    void storeIsNamedAfterTheProgram()
    {
        // The application name is taken from the executable, here "tst_settings", and the section
        // is "Defaults".
        QCOMPARE(GetSettingsAppName(), QStringLiteral("tst_settings"));
        QCOMPARE(GetSettingsSection(), QStringLiteral("Defaults"));
        SaveSettingValue(QStringLiteral("JogButtonUp"), QStringLiteral("End of File"));
        // The value lands under Software/VB and VBA Program Settings/<application name>/<section>.
        const platform::RegistryRead read = platform::Registry::read(
            platform::RegistryRoot::CurrentUser, QStringLiteral("Software/VB and VBA Program Settings/tst_settings/Defaults"),
            QStringLiteral("JogButtonUp"));
        QCOMPARE(read.status, platform::RegistryStatus::Ok);
        QCOMPARE(read.value.toText(), QStringLiteral("End of File"));
    }

    // On an empty store, the default is turned into text and only the blank character is trimmed
    // from its ends.
    void defaultsOfAnEmptyStore_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("defaultValue");
        QTest::addColumn<QString>("expected");
        QTest::newRow("function name") << "JogButtonUp" << QVariant(QStringLiteral("Begining of File")) << "Begining of File";
        QTest::newRow("number 0") << "Record_Button1" << QVariant(0) << "0";
        QTest::newRow("negative number") << "X" << QVariant(-3) << "-3";
        QTest::newRow("default with blanks") << "X" << QVariant(QStringLiteral("  Send File ")) << "Send File";
        // " Send File\t " loses its outer blanks, but the tab stops the trim, so "Send File\t" is
        // left.
        QTest::newRow("default with a tab") << "X" << QVariant(QStringLiteral(" Send File\t ")) << "Send File\t";
        QTest::newRow("empty default") << "X" << QVariant(QString()) << "";
    }

    void defaultsOfAnEmptyStore()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, defaultValue);
        QFETCH(QString, expected);
        QCOMPARE(GetSettingValue(key, defaultValue), expected);
    }

    // A stored value wins over the default and is trimmed of blanks only.
    void storedValuesAreTrimmedAndWinOverDefaults_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("blanks around") << QVariant(QStringLiteral("  Send File  ")) << "Send File";
        QTest::newRow("inner blanks kept") << QVariant(QStringLiteral("Insert Marker & Paste  Image")) << "Insert Marker & Paste  Image";
        QTest::newRow("number") << QVariant(1) << "1";
        QTest::newRow("non-ASCII") << QVariant(QStringLiteral(" Diktat für Ärztin ")) << "Diktat für Ärztin";
        QTest::newRow("empty text") << QVariant(QString()) << "";
        QTest::newRow("blanks only") << QVariant(QStringLiteral("   ")) << "";
        // "Blanks" are the blank character alone; other white space is kept.
        QTest::newRow("tab kept") << QVariant(QStringLiteral("Play Audio\t")) << "Play Audio\t";
        QTest::newRow("line breaks kept") << QVariant(QStringLiteral("\r\nPlay Audio\n")) << "\r\nPlay Audio\n";
        QTest::newRow("no-break spaces kept") << QVariant(QStringLiteral("\u00A0Send File\u202F"))
                                              << QStringLiteral("\u00A0Send File\u202F");
        // The outer blanks go, and the tabs just inside them stay.
        QTest::newRow("blanks outside a tab") << QVariant(QStringLiteral("  \tSend File\t  ")) << "\tSend File\t";
    }

    void storedValuesAreTrimmedAndWinOverDefaults()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, expected);
        SaveSettingValue(QStringLiteral("Key with blanks"), stored);
        QCOMPARE(GetSettingValue(QStringLiteral("Key with blanks"), QStringLiteral("default")), expected);
    }

    // The option key is the button name without outer blanks, followed by the option number in
    // decimal.
    void optionKeys_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("option");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "JogButtonUp" << 2 << "JogButtonUp2";
        QTest::newRow("trimmed outside") << " PLAY_Button " << 1 << "PLAY_Button1";
        QTest::newRow("blank kept inside") << "REDO Button" << 1 << "REDO Button1";
        QTest::newRow("both") << "  UNDO Button  " << 2 << "UNDO Button2";
        QTest::newRow("tab kept") << "\tPLAY_Button" << 1 << "\tPLAY_Button1";
        QTest::newRow("line break kept") << "PLAY_Button\n" << 2 << "PLAY_Button\n2";
        QTest::newRow("no-break space kept, blanks trimmed") << QStringLiteral(" PLAY_Button\u00A0 ") << 1
                                                             << QStringLiteral("PLAY_Button\u00A01");
    }

    void optionKeys()
    {
        QFETCH(QString, button);
        QFETCH(int, option);
        QFETCH(QString, expected);
        QCOMPARE(GetOptionKey(button, qint16(option)), expected);
    }

    // The urgent key is the button name as given, not trimmed, followed by "SendUrgentTime". That
    // is why " PLAY_Button " and "PLAY_Button" read separate values.
    void urgentKeyKeepsTheButtonNameUntrimmed()
    {
        SaveSettingValue(QStringLiteral(" PLAY_Button SendUrgentTime"), 7);
        SaveSettingValue(QStringLiteral("PLAY_ButtonSendUrgentTime"), 3);
        QCOMPARE(GetSendUrgentTime(QStringLiteral(" PLAY_Button ")), qint16(7));
        QCOMPARE(GetSendUrgentTime(QStringLiteral("PLAY_Button")), qint16(3));
    }

    // A number is rounded half to even and clamped to 0–9. An absent or non-numeric value gives 1.
    // For example, 2.5 gives 2, 3.5 gives 4, and 1e30 gives 9.
    void urgentTime_data()
    {
        QTest::addColumn<QString>("stored"); // a null text means nothing stored
        QTest::addColumn<int>("expected");
        QTest::newRow("absent") << QString() << 1;
        QTest::newRow("0") << "0" << 0;
        QTest::newRow("5") << "5" << 5;
        QTest::newRow("9") << "9" << 9;
        QTest::newRow("12 clamps to 9") << "12" << 9;
        QTest::newRow("-3 clamps to 0") << "-3" << 0;
        QTest::newRow("2.5 to even 2") << "2.5" << 2;
        QTest::newRow("3.5 to even 4") << "3.5" << 4;
        QTest::newRow("4.6 rounds up") << "4.6" << 5;
        QTest::newRow("-0.4 rounds to 0") << "-0.4" << 0;
        QTest::newRow("huge") << "1e30" << 9;
        QTest::newRow("blanks around") << "  6 " << 6;
        // Only blanks are trimmed, so the tab makes "6\t" not a number, and the default 1 is used.
        QTest::newRow("tab after: default") << "6\t" << 1;
        QTest::newRow("not a number: default") << "soon" << 1;
        QTest::newRow("empty text: default") << "" << 1;
        QTest::newRow("number then text: default") << "3 seconds" << 1;
    }

    void urgentTime()
    {
        QFETCH(QString, stored);
        QFETCH(int, expected);
        // A null text leaves the key absent, which is what the "absent" row tests.
        if (!stored.isNull())
            SaveSettingValue(QStringLiteral("Record_ButtonSendUrgentTime"), stored);
        QCOMPARE(GetSendUrgentTime(QStringLiteral("Record_Button")), qint16(expected));
    }

    void optionWrittenAsNumberReadsAsDecimalText()
    {
        SaveSettingValue(GetOptionKey(QStringLiteral("Record_Button"), 1), 1);
        QCOMPARE(GetSettingValue(QStringLiteral("Record_Button1"), 0), QStringLiteral("1"));
        // A number saved as an integer reads back as the decimal text "1", and that text parses to
        // 1.
        QCOMPARE(ParseSettingNumber(GetSettingValue(QStringLiteral("Record_Button1"), 0)), std::optional<double>(1));
    }

    // A number has a decimal point and may have blanks around it. Other white space, a comma
    // decimal, "inf" and "nan" are rejected.
    void settingNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isNumber");
        QTest::addColumn<double>("value");
        QTest::newRow("integer") << "2" << true << 2.0;
        QTest::newRow("negative") << "-1" << true << -1.0;
        QTest::newRow("fraction") << "0.5" << true << 0.5;
        QTest::newRow("blanks") << " 3 " << true << 3.0;
        QTest::newRow("tab") << "3\t" << false << 0.0;
        QTest::newRow("line break") << "\n3" << false << 0.0;
        QTest::newRow("word") << "on" << false << 0.0;
        QTest::newRow("empty") << "" << false << 0.0;
        QTest::newRow("comma decimal") << "1,5" << false << 0.0;
        QTest::newRow("infinity") << "inf" << false << 0.0;
        QTest::newRow("nan") << "nan" << false << 0.0;
    }

    void settingNumbers()
    {
        QFETCH(QString, text);
        QFETCH(bool, isNumber);
        QFETCH(double, value);
        const std::optional<double> parsed = ParseSettingNumber(text);
        QCOMPARE(parsed.has_value(), isNumber);
        if (isNumber)
            QCOMPARE(*parsed, value);
    }

    // Once the database file is damaged, saving writes nothing, reading gives the default, and the
    // file keeps its bytes.
    void damagedStoreGivesDefaultsAndIsNeverOverwritten()
    {
        SaveSettingValue(QStringLiteral("JogButtonUp"), QStringLiteral("New File"));
        const QString db = platform::Registry::databasePath();
        QFile::remove(db);
        QFile f(db);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a database, never to be overwritten");
        f.close();
        SaveSettingValue(QStringLiteral("JogButtonUp"), QStringLiteral("Open File"));
        QCOMPARE(GetSettingValue(QStringLiteral("JogButtonUp"), QStringLiteral("Begining of File")), QStringLiteral("Begining of File"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("not a database, never to be overwritten"));
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
