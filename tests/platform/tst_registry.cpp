// The per-user registry: typed values, key paths, a database that appears,
// disappears or is not ours, and a database that must never be overwritten.
#include "platform/registry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sqlite3.h>

using namespace platform;

class TestRegistry : public QObject {
    Q_OBJECT

private:
    static QString dbPath() { return Registry::databasePath(); }

    static QByteArray digest(const QString &path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }

    static void plantSqliteFile(const char *sql)
    {
        QDir().mkpath(QFileInfo(dbPath()).absolutePath());
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(dbPath()).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

private Q_SLOTS:
    void init()
    {
        QDir(QFileInfo(dbPath()).absolutePath()).removeRecursively();
    }

    void databaseLivesUnderXdgConfigHome()
    {
        QCOMPARE(dbPath(), qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Murmelkast/registry.db"));
    }

    void readingNeverCreatesTheDatabase()
    {
        const RegistryRead read = Registry::read(RegistryRoot::CurrentUser, QStringLiteral("Software/X"), QStringLiteral("v"));
        QCOMPARE(read.status, RegistryStatus::Absent);
        QVERIFY(!QFileInfo::exists(QFileInfo(dbPath()).absolutePath()));
    }

    void firstWriteCreatesFolderAndDatabase()
    {
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, QStringLiteral("Software/X"), QStringLiteral("v"),
                                RegistryValue::text(QStringLiteral("1"))));
        QVERIFY(QFileInfo::exists(dbPath()));
    }

    void typedValuesRoundTrip_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("text") << int(RegistryType::Text) << RegistryValue::text(QStringLiteral("Grüße, 日本")).data;
        QTest::newRow("empty text") << int(RegistryType::Text) << QByteArray();
        QTest::newRow("expandable") << int(RegistryType::ExpandableText) << RegistryValue::expandableText(QStringLiteral("%HOME%/x")).data;
        QTest::newRow("multi") << int(RegistryType::MultiText) << RegistryValue::multiText({ QStringLiteral("a"), QStringLiteral("b c") }).data;
        QTest::newRow("integer") << int(RegistryType::Integer32) << RegistryValue::integer(-7).data;
        QTest::newRow("bytes with NUL") << int(RegistryType::Bytes) << QByteArray("\x00\x01\xff", 3);
    }

    void typedValuesRoundTrip()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, data);
        const RegistryValue value { RegistryType(type), data };
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, QStringLiteral("Software/Typed"), QStringLiteral("v"), value));
        const RegistryRead read = Registry::read(RegistryRoot::CurrentUser, QStringLiteral("Software/Typed"), QStringLiteral("v"));
        QCOMPARE(read.status, RegistryStatus::Ok);
        QCOMPARE(int(read.value.type), type);
        QCOMPARE(read.value.data, data);
    }

    void valueAccessors()
    {
        QCOMPARE(RegistryValue::integer(-7).toInteger(), -7);
        QCOMPARE(RegistryValue::multiText({ QStringLiteral("a"), QStringLiteral("b") }).toText(), QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
        QCOMPARE(RegistryValue::multiText({ QStringLiteral("a"), QStringLiteral("b") }).toMultiText(),
                 QStringList({ QStringLiteral("a"), QStringLiteral("b") }));
    }

    void keyPathsWithEitherSeparatorNameTheSameKey()
    {
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, QStringLiteral("Software\\Murmelkast\\Key"), QStringLiteral("Name"),
                                RegistryValue::integer(1)));
        for (const QString &path : { QStringLiteral("Software/Murmelkast/Key"), QStringLiteral("/Software//Murmelkast/Key/"),
                                     QStringLiteral("software\\murmelkast\\KEY") }) {
            const RegistryRead read = Registry::read(RegistryRoot::CurrentUser, path, QStringLiteral("name"));
            QVERIFY2(read.status == RegistryStatus::Ok, qPrintable(path));
            QCOMPARE(read.value.toInteger(), 1);
        }
    }

    void otherRootsReadAsAbsentAndRefuseWrites()
    {
        QVERIFY(!Registry::write(RegistryRoot::LocalMachine, QStringLiteral("Software/X"), QStringLiteral("v"), RegistryValue::integer(1)));
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, QStringLiteral("Software/X"), QStringLiteral("v"), RegistryValue::integer(1)));
        QCOMPARE(Registry::read(RegistryRoot::LocalMachine, QStringLiteral("Software/X"), QStringLiteral("v")).status, RegistryStatus::Absent);
    }

    void overwriteReplacesTypeAndValue()
    {
        const QString key = QStringLiteral("Software/X");
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, key, QStringLiteral("v"), RegistryValue::integer(5)));
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, key, QStringLiteral("v"), RegistryValue::text(QStringLiteral("five"))));
        const RegistryRead read = Registry::read(RegistryRoot::CurrentUser, key, QStringLiteral("v"));
        QCOMPARE(read.value.type, RegistryType::Text);
        QCOMPARE(read.value.toText(), QStringLiteral("five"));
        QVERIFY(Registry::remove(RegistryRoot::CurrentUser, key, QStringLiteral("v")));
        QCOMPARE(Registry::read(RegistryRoot::CurrentUser, key, QStringLiteral("v")).status, RegistryStatus::Absent);
    }

    void valueNamesKeepTheirFirstWriteOrder()
    {
        const QString key = QStringLiteral("Software/Names");
        for (const char *name : { "b", "a", "c" })
            QVERIFY(Registry::write(RegistryRoot::CurrentUser, key, QString::fromLatin1(name), RegistryValue::integer(0)));
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, key, QStringLiteral("b"), RegistryValue::integer(1)));
        QCOMPARE(Registry::valueNames(RegistryRoot::CurrentUser, key), QStringList({ QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c") }));
    }

    // The connection stays open between calls; a database removed or replaced
    // behind its back must not keep answering from the old file.
    void databaseRemovedOrReplacedIsSeenAtOnce()
    {
        const QString key = QStringLiteral("Software/X");
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, key, QStringLiteral("v"), RegistryValue::integer(1)));
        QVERIFY(QFile::remove(dbPath()));
        QCOMPARE(Registry::read(RegistryRoot::CurrentUser, key, QStringLiteral("v")).status, RegistryStatus::Absent);
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, key, QStringLiteral("v"), RegistryValue::integer(2)));
        QCOMPARE(Registry::read(RegistryRoot::CurrentUser, key, QStringLiteral("v")).value.toInteger(), 2);
    }

    void foreignDatabasesAreNeverTouched_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("sql");
        QTest::newRow("garbage") << QByteArray("this is not a database at all, just some text\n").repeated(200) << QByteArray();
        QTest::newRow("truncated header") << QByteArray("SQLite format 3\0\x10\0", 19) << QByteArray();
        QTest::newRow("someone else's database") << QByteArray() << QByteArray("CREATE TABLE notes(x); INSERT INTO notes VALUES (1);");
        QTest::newRow("newer schema of ours") << QByteArray()
            << QByteArray("PRAGMA application_id = 1296779847; PRAGMA user_version = 99; CREATE TABLE future(x);");
    }

    void foreignDatabasesAreNeverTouched()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, sql);
        if (sql.isEmpty()) {
            QDir().mkpath(QFileInfo(dbPath()).absolutePath());
            QFile f(dbPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        } else {
            plantSqliteFile(sql.constData());
        }
        const QByteArray before = digest(dbPath());

        const RegistryRead read = Registry::read(RegistryRoot::CurrentUser, QStringLiteral("Software/X"), QStringLiteral("v"));
        QCOMPARE(read.status, RegistryStatus::Unavailable);
        QVERIFY(!Registry::problem().isEmpty());
        QVERIFY(!Registry::write(RegistryRoot::CurrentUser, QStringLiteral("Software/X"), QStringLiteral("v"), RegistryValue::integer(1)));
        QVERIFY(!Registry::problem().isEmpty());
        QVERIFY(!Registry::remove(RegistryRoot::CurrentUser, QStringLiteral("Software/X"), QStringLiteral("v")));

        QCOMPARE(digest(dbPath()), before);
    }

    void emptyFileBecomesOursOnFirstWrite()
    {
        QDir().mkpath(QFileInfo(dbPath()).absolutePath());
        QFile f(dbPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QCOMPARE(Registry::read(RegistryRoot::CurrentUser, QStringLiteral("Software/X"), QStringLiteral("v")).status, RegistryStatus::Absent);
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, QStringLiteral("Software/X"), QStringLiteral("v"), RegistryValue::integer(3)));
        QCOMPARE(Registry::read(RegistryRoot::CurrentUser, QStringLiteral("Software/X"), QStringLiteral("v")).value.toInteger(), 3);
    }
};

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
