// Tests of cMKFDriver's field access and composed texts (comments with the
// typist history, requested time, content protection, the two mode tests),
// the decoding of numeric character references, and pathMapping.
#include "dictation/fieldnames.h"
#include "dictation/mkfdriver.h"
#include "dictation/pathmapping.h"
#include "mkfformat/mkfformat.h"

#include <sqlite3.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Ends every line of the composed comment text.
const QString kCrLf = QStringLiteral("\r\n");
// The 90 stars that close each block of the composed comments.
const QString kStars = QString(90, u'*');

} // namespace

// Every slot works on one shared driver; openFresh gives it a new file, and cleanup closes it
// after each test and each data row.
class TestMkfFields : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Shared across all slots, so a key set by one test lasts into the next unless it is reset, as
    // contentProtectedByAPasswordThatDoesNotOpen does.
    cMKFDriver m_driver;
    QString file(const QString &name) const { return m_dir.filePath(name); }

    // The driver's own file, new for each test.
    void openFresh(const QString &name)
    {
        // Removed first because a create refuses an existing path.
        QFile::remove(file(name));
        QVERIFY(m_driver.MKF_CreateFile(file(name)));
    }

    void add(const QString &name, const QString &value) { QVERIFY(m_driver.MKF_AddField(name, value)); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    // Runs after every test function and every data row, even a failed one, so the next test
    // starts with no file open.
    void cleanup() { m_driver.MKF_CloseFile(); }

    void fieldsListReadAddRemove()
    {
        openFresh("fields.mkf");
        add(QStringLiteral("F_Comments"), QStringLiteral("hello"));
        add(QStringLiteral("T_Requred"), QStringLiteral("125"));
        // Adding a name that already exists replaces its value, so the count stays at 2 and the
        // order is the order of first addition.
        add(QStringLiteral("F_Comments"), QStringLiteral("replaced"));
        QCOMPARE(m_driver.MKF_GetNumFields(), qint16(2));
        QCOMPARE(m_driver.MKF_GetFieldName(0), QStringLiteral("F_Comments"));
        QCOMPARE(m_driver.MKF_GetFieldName(1), QStringLiteral("T_Requred"));
        QCOMPARE(m_driver.MKF_GetFieldName(2), QString());
        QCOMPARE(m_driver.MKF_GetFieldValue(QStringLiteral("F_Comments")), QStringLiteral("replaced"));
        QCOMPARE(m_driver.MKF_RemoveField(QStringLiteral("T_Requred")), qint16(MKF_OK));
        // A second removal of the same name reports MKF_NOT_FOUND; a field with an empty name is
        // refused.
        QCOMPARE(m_driver.MKF_RemoveField(QStringLiteral("T_Requred")), qint16(MKF_NOT_FOUND));
        QVERIFY(!m_driver.MKF_AddField(QString(), QStringLiteral("no name")));

        // Private fields form a list of their own, counted and indexed apart from the plain
        // fields.
        QVERIFY(m_driver.MKF_AddPrivateField(QStringLiteral("a"), QStringLiteral("1")));
        QVERIFY(m_driver.MKF_AddPrivateField(QStringLiteral("b"), QStringLiteral("2")));
        QCOMPARE(m_driver.MKF_GetNumPrivateFields(), 2);
        QCOMPARE(m_driver.MKF_GetPrivateFieldName(1), QStringLiteral("b"));
        QCOMPARE(m_driver.MKF_GetPrivateFieldValue(QStringLiteral("a")), QStringLiteral("1"));
        QCOMPARE(m_driver.MKF_RemovePrivateField(QStringLiteral("a")), qint16(MKF_OK));
        QCOMPARE(m_driver.MKF_GetPrivateFieldValue(QStringLiteral("a")), QString());
    }

    // The limit is 32000 UTF-16 units, not bytes: 40000 of the two-byte é come back as 32000, and
    // a pair that would end past the limit is dropped whole.
    void longTextsComeBackWithAtMost32000Characters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kept");
        const QString grin = QString::fromUtf8("😀");
        QTest::newRow("ASCII, cut") << QString(40000, u'x') << QString(32000, u'x');
        QTest::newRow("two-byte characters, whole") << QString(20000, u'é') << QString(20000, u'é');
        QTest::newRow("two-byte characters, cut") << QString(40000, u'é') << QString(32000, u'é');
        QTest::newRow("three-byte characters, cut") << QString(40000, u'€') << QString(32000, u'€');
        // 16000 pairs take exactly 32000 units, so nothing is cut.
        QTest::newRow("pairs exactly fill it") << grin.repeated(16000) << grin.repeated(16000);
        // Around 512 bytes, where a short text is read in one go.
        for (int bytes : { 508, 509, 511, 512, 513 })
            QTest::addRow("%d ASCII bytes", bytes) << QString(bytes, u'x') << QString(bytes, u'x');
        // 171 characters of three UTF-8 bytes each make 513 bytes, so the last one straddles byte
        // 512.
        QTest::newRow("three-byte characters across 512 bytes") << QString(171, u'€') << QString(171, u'€');
        // 510 ASCII bytes plus the four-byte pair make 514, so the pair crosses byte 512.
        QTest::newRow("a pair across 512 bytes") << QString(510, u'x') + grin << QString(510, u'x') + grin;
        // Never half of a pair.
        QTest::newRow("a pair across the limit") << QString(31999, u'x') + grin + u'y' << QString(31999, u'x');
    }

    // The same cut applies to plain values, private values and both kinds of names.
    void longTextsComeBackWithAtMost32000Characters()
    {
        QFETCH(QString, text);
        QFETCH(QString, kept);
        openFresh("long.mkf");
        add(QStringLiteral("long"), text);
        QCOMPARE(m_driver.MKF_GetFieldValue(QStringLiteral("long")), kept);
        QVERIFY(m_driver.MKF_AddPrivateField(QStringLiteral("long"), text));
        QCOMPARE(m_driver.MKF_GetPrivateFieldValue(QStringLiteral("long")), kept);
        // Names are texts out of the library too.
        QCOMPARE(m_driver.MKF_RemoveField(QStringLiteral("long")), qint16(MKF_OK));
        add(text, QStringLiteral("v"));
        QCOMPARE(m_driver.MKF_GetFieldName(0), kept);
        QVERIFY(m_driver.MKF_AddPrivateField(text, QStringLiteral("v")));
        // The private field "long" is at index 0, so the one named by the long text is at index 1.
        QCOMPARE(m_driver.MKF_GetPrivateFieldName(1), kept);
    }

    // Fields written from one file are read into another; reading a file that does not exist
    // returns false.
    void fieldFilesThroughTheDriver()
    {
        openFresh("ff-a.mkf");
        add(QStringLiteral("F_Comments"), QStringLiteral("exported"));
        QVERIFY(m_driver.WriteMKFFieldsToFile(file("fields.txt")));
        openFresh("ff-b.mkf");
        QVERIFY(m_driver.ReadMKFFieldsFromFile(file("fields.txt")));
        QCOMPARE(m_driver.MKF_GetFieldValue(QStringLiteral("F_Comments")), QStringLiteral("exported"));
        QVERIFY(!m_driver.ReadMKFFieldsFromFile(file("no-such-fields.txt")));
    }

    // The matter field is compared exactly: case matters and a trailing blank fails; both
    // "Presentation Mode" and "Training Mode" count as presentation.
    void modes_data()
    {
        QTest::addColumn<QString>("matter");
        QTest::addColumn<bool>("education");
        QTest::addColumn<bool>("presentation");
        QTest::newRow("education") << "Education Mode" << true << false;
        QTest::newRow("education in lower case") << "education mode" << false << false;
        QTest::newRow("presentation") << "Presentation Mode" << false << true;
        QTest::newRow("training") << "Training Mode" << false << true;
        QTest::newRow("trailing blank") << "Training Mode " << false << false;
        QTest::newRow("none") << QString() << false << false;
    }

    void modes()
    {
        QFETCH(QString, matter);
        QFETCH(bool, education);
        QFETCH(bool, presentation);
        openFresh("mode.mkf");
        if (!matter.isNull())
            add(kFieldMatter, matter);
        // The mode checks take a path, so the value is saved before they run.
        QVERIFY(m_driver.MKF_SaveFile());
        const qint32 own = m_driver.GetPrivateKey();
        QCOMPARE(bool(m_driver.FileIsEducationMode(file("mode.mkf"))), education);
        QCOMPARE(bool(m_driver.FileIsPresentationMode(file("mode.mkf"))), presentation);
        // Checking a file by path does not replace the driver's own open file.
        QCOMPARE(m_driver.GetPrivateKey(), own);
    }

    // A path that cannot be opened is in neither mode, and the driver's own file keeps its key and
    // its unsaved change.
    void aFileThatCannotBeOpenedIsInNoMode()
    {
        openFresh("own.mkf");
        add(kFieldMatter, kEducationMode);
        const qint32 own = m_driver.GetPrivateKey();
        QVERIFY(!m_driver.FileIsEducationMode(file("missing.mkf")));
        QVERIFY(!m_driver.FileIsPresentationMode(file("missing.mkf")));
        QCOMPARE(m_driver.GetPrivateKey(), own);
        QCOMPARE(m_driver.MKF_GetFieldValue(kFieldMatter), kEducationMode); // unsaved change still there
    }

    // Only "&#", decimal digits and ";" form a reference; without the ";" the text stays as it is,
    // and a reference with no usable value is removed whole.
    void decoding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("decoded");
        QTest::newRow("ampersand") << "Tom &#38; Jerry" << "Tom & Jerry";
        QTest::newRow("no semicolon") << "AT&#38 T" << "AT&#38 T";
        // The decimal reference becomes "&", while the hex one, which has no decimal digits,
        // vanishes.
        QTest::newRow("not a number drops itself") << "A&#38;B&#x;C" << "A&BC";
        QTest::newRow("hex is not decimal") << "&#x26;x" << "x";
        QTest::newRow("empty number") << "a&#;b" << "ab";
        // The first semicolon closes the reference; the ones after it stay as text.
        QTest::newRow("rest keeps its semicolons") << "&#65;;b;c" << "A;b;c";
        QTest::newRow("first piece as it is") << "x;y&#66;" << "x;yB";
        QTest::newRow("many") << "&#72;&#105;!" << "Hi!";
        QTest::newRow("beyond 16 bits") << "&#128512;" << QString::fromUtf8("😀");
        // Two references to the surrogate halves combine into the same character as the single
        // reference above.
        QTest::newRow("surrogate pair") << "&#55357;&#56832;" << QString::fromUtf8("😀");
        QTest::newRow("NUL gives nothing") << "a&#0;b" << "ab";
        // 1114112 is one past the last Unicode value, so the reference is dropped.
        QTest::newRow("beyond Unicode") << "a&#1114112;b" << "ab";
        QTest::newRow("overlong number") << "a&#99999999999999999999;b" << "ab";
        QTest::newRow("leading zeros") << "&#00000065;" << "A";
        // Leading zeros count for nothing, however many there are: forty of them followed by 38
        // still give "&".
        QTest::newRow("very many leading zeros") << "&#" + QString(40, u'0') + "38;" << "&";
        QTest::newRow("zeros only") << "a&#00000000;b" << "ab";
        // 4294967361 is 2^32 + 65 and does not wrap around to "A"; the next row does the same at
        // 2^64 + 65.
        QTest::newRow("65 beyond 32 bits") << "a&#4294967361;b" << "ab";
        QTest::newRow("65 beyond 64 bits") << "a&#18446744073709551681;b" << "ab";
        QTest::newRow("just past Unicode with zeros") << "a&#0001114112;b" << "ab";
        // Even with zeros in front, 1114111 is the last valid value and decodes.
        QTest::newRow("last character with zeros") << "&#0001114111;" << QString::fromUcs4(U"\U0010FFFF", 1);
        QTest::newRow("negative") << "a&#-5;b" << "ab";
        QTest::newRow("blank inside") << "a&# 65;b" << "ab";
        QTest::newRow("trailing reference open") << "end&#65" << "end&#65";
        QTest::newRow("only the marker") << "&#" << "&#";
        // The first marker has no digits before the next one, so it stays as text and the second
        // decodes to "&".
        QTest::newRow("doubled marker") << "&#&#38;" << "&#&";
        QTest::newRow("plain") << "no references" << "no references";
        QTest::newRow("empty") << "" << "";
    }

    void decoding()
    {
        QFETCH(QString, text);
        QFETCH(QString, decoded);
        QCOMPARE(DecodeCharacterReferences(text), decoded);
    }

    // Without a comments field or a history the text is empty; the author block is a header, the
    // decoded comment and a line of stars.
    void comments()
    {
        openFresh("comments.mkf");
        QCOMPARE(m_driver.GetComments(), QString());
        add(kFieldComments, QStringLiteral("Tom &#38; Jerry"));
        QCOMPARE(m_driver.GetComments(), "Author Comments:" + kCrLf + "Tom & Jerry" + kCrLf + kStars + kCrLf);

        add(kFieldNumHistory, QStringLiteral("2"));
        add(QStringLiteral("P_HIST_DATE00"), QStringLiteral("2024-01-01"));
        add(QStringLiteral("P_HIST_NAME00"), QStringLiteral("Ann"));
        add(QStringLiteral("P_HIST_TEXT00"), QStringLiteral("typed &#38; sent"));
        add(QStringLiteral("P_HIST_DATE01"), QStringLiteral("2024-01-02"));
        add(QStringLiteral("P_HIST_NAME01"), QStringLiteral("Bob"));
        add(QStringLiteral("P_HIST_TEXT01"), QStringLiteral("checked"));
        // History entries come newest first, index 01 before 00, each as date, name and decoded
        // text, followed by stars.
        QCOMPARE(m_driver.GetComments(),
                 "Author Comments:" + kCrLf + "Tom & Jerry" + kCrLf + kStars + kCrLf
                 + "Typist History:" + kCrLf
                 + "2024-01-02" + kCrLf + "Bob" + kCrLf + "checked" + kCrLf + kStars + kCrLf
                 + "2024-01-01" + kCrLf + "Ann" + kCrLf + "typed & sent" + kCrLf + kStars + kCrLf);

        // History only: the text begins with it.
        QCOMPARE(m_driver.MKF_RemoveField(kFieldComments), qint16(MKF_OK));
        // Without the comments field the author block is left out entirely.
        QVERIFY(m_driver.GetComments().startsWith("Typist History:" + kCrLf + "2024-01-02"));
    }

    // The count is read as a leading number: a fraction rounds down, "1e1" gives 10, text after
    // the number is ignored, and anything else, as well as 40000, lists no entries.
    void historyCount_data()
    {
        QTest::addColumn<QString>("count");
        QTest::addColumn<int>("entries");
        QTest::newRow("two") << "2" << 2;
        QTest::newRow("fraction rounds down") << "2.9" << 2;
        QTest::newRow("leading blanks") << "  3" << 3;
        QTest::newRow("number then text") << "2 entries" << 2;
        QTest::newRow("exponent") << "1e1" << 10;
        QTest::newRow("not a number") << "two" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("negative") << "-1" << 0;
        QTest::newRow("negative fraction") << "-0.5" << 0;
        QTest::newRow("above 16 bits lists none") << "40000" << 0;
    }

    void historyCount()
    {
        QFETCH(QString, count);
        QFETCH(int, entries);
        openFresh("history.mkf");
        add(kFieldNumHistory, count);
        const QString text = m_driver.GetComments();
        // Each entry (missing fields read as empty) is three lines and a separator.
        QCOMPARE(int(text.count(kStars)), entries);
        if (entries > 0) {
            QVERIFY(text.startsWith("Typist History:" + kCrLf));
            // 17 for the header and its line end, then 98 per entry: three empty lines of 2 each
            // and 92 for the stars with their line end; for two entries, 17 + 196 = 213.
            QCOMPARE(text.size(), QString("Typist History:" + kCrLf).size() + entries * (3 * 2 + 90 + 2));
        } else {
            QCOMPARE(text, QString());
        }
    }

    // Indexes have at least two digits, so entry 9 is read from P_HIST_NAME09; the newest entry,
    // index 100, comes first with an empty date line before "hundred".
    void historyIndexesHaveAtLeastTwoDigits()
    {
        openFresh("history-101.mkf");
        add(kFieldNumHistory, QStringLiteral("101"));
        add(QStringLiteral("P_HIST_NAME100"), QStringLiteral("hundred"));
        add(QStringLiteral("P_HIST_NAME09"), QStringLiteral("nine"));
        add(QStringLiteral("P_HIST_NAME9"), QStringLiteral("not this one"));
        const QString text = m_driver.GetComments();
        QVERIFY(text.startsWith("Typist History:" + kCrLf + kCrLf + "hundred" + kCrLf));
        QVERIFY(text.contains("nine"));
        QVERIFY(!text.contains("not this one"));
    }

    // Seconds are shown as minutes and seconds, with minutes not capped (6000 gives 100:00);
    // blanks are trimmed and a fraction rounds half to even, so 90.5 gives 90 and 90.6 gives 91.
    void authorTimeRequired_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("125") << "125" << "02:05";
        QTest::newRow("59") << "59" << "00:59";
        QTest::newRow("0") << "0" << "00:00";
        QTest::newRow("3600") << "3600" << "60:00";
        QTest::newRow("6000") << "6000" << "100:00";
        QTest::newRow("blanks around") << " 90 " << "01:30";
        QTest::newRow("fraction rounds") << "90.6" << "01:31";
        QTest::newRow("half to even") << "90.5" << "01:30";
        QTest::newRow("missing") << QString() << "";
        QTest::newRow("not a number") << "soon" << "";
        // A number followed by text is rejected here as a whole, unlike the history count.
        QTest::newRow("number then text") << "90s" << "";
        QTest::newRow("negative") << "-30" << "";
        QTest::newRow("beyond 32 bits") << "99999999999" << "";
    }

    void authorTimeRequired()
    {
        QFETCH(QString, value);
        QFETCH(QString, shown);
        openFresh("time.mkf");
        if (!value.isNull())
            add(kFieldTimeRequired, value);
        QCOMPARE(m_driver.GetAuthorTimeRequired(), shown);
    }

    // An empty password does not protect the content, a non-empty private one does, and a plain
    // field of the same name does not.
    void contentProtection()
    {
        openFresh("protected.mkf");
        QCOMPARE(m_driver.GetProtectedContentPassword(), QString());
        QVERIFY(!m_driver.GetContentProtected());
        QVERIFY(m_driver.MKF_AddPrivateField(kPrivateFieldContentPassword, QString()));
        QVERIFY(!m_driver.GetContentProtected());
        QVERIFY(m_driver.MKF_AddPrivateField(kPrivateFieldContentPassword, QStringLiteral("open sesame")));
        QCOMPARE(m_driver.GetProtectedContentPassword(), QStringLiteral("open sesame"));
        QVERIFY(m_driver.GetContentProtected());
        // A field of that name among the plain fields protects nothing.
        openFresh("unprotected.mkf");
        add(kPrivateFieldContentPassword, QStringLiteral("not private"));
        QVERIFY(!m_driver.GetContentProtected());
    }

    // A password that cannot be unsealed (another station's key, or a
    // damaged seal) is no password to show, but the content is protected.
    void contentProtectedByAPasswordThatDoesNotOpen_data()
    {
        // An empty statement means the value is sealed under another key; otherwise the statement
        // runs straight on the file as an SQLite database and overwrites every sealed value with
        // zero bytes of the same length.
        QTest::addColumn<QByteArray>("damage");
        QTest::newRow("another key") << QByteArray();
        QTest::newRow("damaged seal") << QByteArray("UPDATE private_fields SET sealed = CAST(zeroblob(length(sealed)) AS BLOB)");
    }

    void contentProtectedByAPasswordThatDoesNotOpen()
    {
        QFETCH(QByteArray, damage);
        // Key 31337 seals the password for the other-key row; the damage row seals with 0 and then
        // spoils the seal.
        QVERIFY(m_driver.SetMKFKey(damage.isEmpty() ? 31337 : 0));
        openFresh("others.mkf");
        QVERIFY(m_driver.MKF_AddPrivateField(kPrivateFieldContentPassword, QStringLiteral("their password")));
        QVERIFY(m_driver.MKF_SaveFile());
        m_driver.MKF_CloseFile();
        // Reopening under key 0 cannot unseal what 31337 sealed, and it leaves the shared driver
        // on key 0 for the later slots.
        QVERIFY(m_driver.SetMKFKey(0));
        if (!damage.isEmpty()) {
            sqlite3 *db = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(file("others.mkf")).constData(), &db), SQLITE_OK);
            // The driver closed the file before this, so the statement runs while no other handle
            // holds the file.
            QCOMPARE(sqlite3_exec(db, damage.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        QVERIFY(m_driver.MKF_OpenFile(file("others.mkf")));
        QCOMPARE(m_driver.GetProtectedContentPassword(), QString());
        QVERIFY(m_driver.GetContentProtected());
        // Clearing the password with an empty value is refused when the old one cannot be
        // unsealed, so the content stays protected.
        QVERIFY(!m_driver.MKF_AddPrivateField(kPrivateFieldContentPassword, QString()));
        QVERIFY(m_driver.GetContentProtected());
    }

    // Without a mapping nothing maps; a new setPath replaces the old one, and a source is matched
    // on its first two characters without regard to case.
    void pathMappingMapsOneDrive()
    {
        pathMapping mapping;
        QCOMPARE(mapping.getTarget(QStringLiteral("c:\\a.mkf")), QString());
        QCOMPARE(mapping.getTarget(QString()), QString());
        mapping.setPath(QStringLiteral("C:\\"), QStringLiteral("/mnt/c"));
        QCOMPARE(mapping.getTarget(QStringLiteral("c:\\dictations\\a.mkf")), QStringLiteral("/mnt/c"));
        QCOMPARE(mapping.getTarget(QStringLiteral("C:")), QStringLiteral("/mnt/c"));
        QCOMPARE(mapping.getTarget(QStringLiteral("D:\\a.mkf")), QString());
        QCOMPARE(mapping.getTarget(QStringLiteral("c")), QString());
        mapping.setPath(QStringLiteral("d:"), QStringLiteral("/mnt/d"));
        QCOMPARE(mapping.getTarget(QStringLiteral("c:\\dictations\\a.mkf")), QString());
        QCOMPARE(mapping.getTarget(QStringLiteral("D:\\x")), QStringLiteral("/mnt/d"));
        // A name shorter than two characters is taken whole.
        mapping.setPath(QStringLiteral("X"), QStringLiteral("t"));
        QCOMPARE(mapping.getTarget(QStringLiteral("x")), QStringLiteral("t"));
        QCOMPARE(mapping.getTarget(QStringLiteral("x:")), QString());
    }
};

// Creates a QCoreApplication and runs every slot of TestMkfFields.
QTEST_GUILESS_MAIN(TestMkfFields)
#include "tst_mkffields.moc"
